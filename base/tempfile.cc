// SPDX-License-Identifier: Apache-2.0
#include "base/tempfile.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

namespace velm::base {
namespace {

// The signals whose default action ends the process and that can be caught,
// but for the real-time ones, which are added from SIGRTMIN to SIGRTMAX.
constexpr int kEndingSignals[] = {
    SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
    SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,
};

sigset_t EndingSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kEndingSignals) sigaddset(&set, s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
  return set;
}

// What the handler may read: whether a slot holds a file, and the file as a
// directory descriptor and a name, written before the slot is marked.
struct Slot {
  volatile sig_atomic_t Active;
  int Dir;
  char Name[NAME_MAX + 1];
};
Slot slots[4];
int slots_in_use = 0;  // changed only while the ending signals are blocked

extern "C" void RemoveAndEnd(int signal_number) {
  for (Slot& slot : slots) {
    if (slot.Active) ::unlinkat(slot.Dir, slot.Name, 0);
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  // Pending until the handler returns; the default action then ends the
  // process (a fault repeats its instruction and ends it the same way).
  ::raise(signal_number);
}

// A stack for the handler, so that a stack overflow still removes the files.
alignas(16) char handler_stack[64 * 1024];

template <typename F>
void ForEachEndingSignal(F f) {
  for (int s : kEndingSignals) f(s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) f(s);
}

void Install() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    stack_t stack{};
    stack.ss_sp = handler_stack;
    stack.ss_size = sizeof handler_stack;
    ::sigaltstack(&stack, nullptr);
  }
  const sigset_t ending = EndingSet();
  ForEachEndingSignal([&ending](int s) {
    struct sigaction old_action {};
    if (::sigaction(s, nullptr, &old_action) != 0 || (old_action.sa_flags & SA_SIGINFO) != 0 ||
        old_action.sa_handler != SIG_DFL) {
      return;
    }
    struct sigaction action {};
    action.sa_handler = RemoveAndEnd;
    action.sa_mask = ending;
    action.sa_flags = SA_ONSTACK | SA_RESTART;
    ::sigaction(s, &action, nullptr);
  });
}

void Uninstall() {
  ForEachEndingSignal([](int s) {
    struct sigaction old_action {};
    if (::sigaction(s, nullptr, &old_action) != 0 || (old_action.sa_flags & SA_SIGINFO) != 0 ||
        old_action.sa_handler != RemoveAndEnd) {
      return;
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(s, &action, nullptr);
  });
}

// Holds the ending signals back for its lifetime, so that none comes
// between a change of a file and the note of it.
class SignalsHeld {
 public:
  SignalsHeld() {
    const sigset_t ending = EndingSet();
    ::pthread_sigmask(SIG_BLOCK, &ending, &old_);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

// Six letters or digits, different on every call.
std::string NameSuffix() {
  static unsigned counter = 0;
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    const unsigned mix = static_cast<unsigned>(::getpid()) * 2654435761u + counter * 40503u;
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(mix >> i);
  }
  ++counter;
  constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (unsigned char b : bytes) suffix += kChars[b % 62];
  return suffix;
}

}  // namespace

int TempFile::CreateBeside(int dir, std::string_view target) {
  std::string name = ".";
  name.append(target.substr(0, 200));
  name.append(".tmp-");
  const std::size_t prefix = name.size();
  for (int attempt = 0;; ++attempt) {
    name.resize(prefix);
    name.append(NameSuffix());
    const int fd = Create(dir, name);
    if (fd >= 0 || errno != EEXIST || attempt == 100) return fd;
  }
}

int TempFile::Create(int dir, const std::string& name) {
  Remove();
  if (name.size() > NAME_MAX || name.find('/') != std::string::npos) {
    errno = ENAMETOOLONG;
    return -1;
  }
  UniqueFd own_dir(fs_.Dup(dir));
  if (!own_dir.Valid()) return -1;
  SignalsHeld held;
  int slot = 0;
  while (slot < static_cast<int>(std::size(slots)) && slots[slot].Active) ++slot;
  if (slot == static_cast<int>(std::size(slots))) {
    errno = EMFILE;
    return -1;
  }
  const int fd =
      fs_.OpenAt(own_dir.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  slots[slot].Dir = own_dir.Get();
  std::memcpy(slots[slot].Name, name.c_str(), name.size() + 1);
  slots[slot].Active = 1;
  if (slots_in_use++ == 0) Install();
  slot_ = slot;
  dir_ = std::move(own_dir);
  name_ = name;
  return fd;
}

int TempFile::RenameTo(int to_dir, const std::string& to_name, unsigned flags) {
  if (slot_ < 0) return ENOENT;
  SignalsHeld held;
  if (fs_.RenameAt(dir_.Get(), name_.c_str(), to_dir, to_name.c_str(), flags) != 0) return errno;
  Forget();
  return 0;
}

void TempFile::Remove() {
  if (slot_ < 0) return;
  SignalsHeld held;
  (void)fs_.UnlinkAt(dir_.Get(), name_.c_str(), 0);
  Forget();
}

// Called with the ending signals held.
void TempFile::Forget() {
  slots[slot_].Active = 0;
  if (--slots_in_use == 0) Uninstall();
  slot_ = -1;
  dir_.Reset();
  name_.clear();
}

}  // namespace velm::base
