#include "cmd/velm-forms/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "cmd/velm-forms/fileio.h"

extern char** environ;

namespace cli {
namespace {

// The most the parent writes or reads in one call.
constexpr std::size_t kChunk = 64 * 1024;

// Output up to this size stays in a string; more goes into a mapping.
constexpr std::size_t kSmallOutput = kChunk;
// A pipe this large lets a child that writes in big pieces (a ledger log)
// hand over a whole piece per wake-up; the default holds 64 KiB.
constexpr int kPipeSize = 1 << 20;

// Collects one output stream of unknown length. A small output (the ledger
// tool's reply to write, or an error message) is read into a string as it
// comes; a large one continues in a growable mapping, read into directly,
// so that growing never copies or touches again what is already there.
class outputSink {
 public:
  // Reads once from fd into the sink; returns what read() returned.
  ssize_t readFrom(int fd) {
    if (large_.empty()) {
      char buf[kChunk];
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r <= 0) return r;
      const auto n = static_cast<std::size_t>(r);
      if (small_.size() + n <= kSmallOutput) {
        small_.append(buf, n);
        return r;
      }
      // Too large for a string: from here on, read into a mapping.
      if (!large_.reserve(small_.size() + n + kChunk)) return -1;
      std::memcpy(large_.spare(), small_.data(), small_.size());
      large_.grow(small_.size());
      std::memcpy(large_.spare(), buf, n);
      large_.grow(n);
      small_ = std::string();
      return r;
    }
    if (large_.spareSize() < kChunk && !large_.reserve(kChunk)) return -1;
    ssize_t r = ::read(fd, large_.spare(), large_.spareSize());
    if (r > 0) large_.grow(static_cast<std::size_t>(r));
    return r;
  }

  std::string takeString() { return large_.empty() ? std::move(small_) : std::string(large_.bytes()); }
  capturedOutput take() {
    return large_.empty() ? capturedOutput(std::move(small_)) : capturedOutput(std::move(large_));
  }

 private:
  std::string small_;
  growableMapping large_;
};

// Waits for the child when it goes out of scope, unless wait() already did.
// Declared before the pipe ends it belongs with, so that those are closed
// first: a child blocked writing to a pipe nobody drains then gets EPIPE
// instead of holding the wait forever.
class childReaper {
 public:
  childReaper() = default;
  childReaper(const childReaper&) = delete;
  childReaper& operator=(const childReaper&) = delete;
  ~childReaper() {
    if (pid_ > 0) wait();
  }

  void adopt(pid_t pid) { pid_ = pid; }

  // The raw wait status; the child is reaped afterwards.
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

// Blocks SIGPIPE in the calling thread for its lifetime, so that writing to a
// pipe whose reader has gone fails with EPIPE instead of killing the process,
// whatever the process's disposition of SIGPIPE. A SIGPIPE raised meanwhile
// is consumed before the old mask comes back; one that was pending before is
// left alone.
class sigpipeBlock {
 public:
  sigpipeBlock() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask_);
  }
  sigpipeBlock(const sigpipeBlock&) = delete;
  sigpipeBlock& operator=(const sigpipeBlock&) = delete;
  ~sigpipeBlock() {
    if (!was_pending_) {
      sigset_t pending;
      sigemptyset(&pending);
      if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        const timespec no_wait{0, 0};
        while (::sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }

 private:
  sigset_t old_mask_;
  bool was_pending_ = false;
};

// A close-on-exec pipe whose ends are never 0, 1 or 2, so that duplicating an
// end onto a standard descriptor in the child always clears close-on-exec.
struct pipeEnds {
  UniqueFd read;
  UniqueFd write;
};

errors::Error aboveStandardFds(UniqueFd& fd) {
  if (fd.get() > STDERR_FILENO) return {};
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return errors::New(fmt::format("fcntl: {}", std::strerror(errno)));
  fd.reset(moved);
  return {};
}

errors::Result<pipeEnds> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) < 0) {
    return {{}, errors::New(fmt::format("pipe: {}", std::strerror(errno)))};
  }
  pipeEnds p{UniqueFd(fds[0]), UniqueFd(fds[1])};
  if (auto err = aboveStandardFds(p.read)) return {{}, err};
  if (auto err = aboveStandardFds(p.write)) return {{}, err};
  return {std::move(p), {}};
}

errors::Error setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    return errors::New(fmt::format("fcntl: {}", std::strerror(errno)));
  }
  return {};
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// Finds a bare program name on PATH. The entries are tried in order; the
// first one holding an executable regular file of that name decides. When
// that entry is relative ("." or any entry not beginning with "/", the empty
// entry meaning the working directory), the match is refused rather than
// passed over: running a program from the working directory because PATH
// happens to name it is never what the user meant. An unset PATH means the
// system's default search path.
errors::Result<std::string> lookPath(const std::string& name) {
  std::string path;
  if (const char* env = std::getenv("PATH")) {
    path = env;
  } else {
    std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
    if (n > 0) {
      path.resize(n);
      ::confstr(_CS_PATH, path.data(), n);
      path.resize(n - 1);
    }
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? colon : colon - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (isExecutableFile(candidate)) {
      if (dir.empty() || dir[0] != '/') {
        std::string entry = dir.empty() ? "an empty entry" : fmt::format("the entry {:?}", dir);
        return {{},
                errors::New(fmt::format(
                    "exec {:?}: found on PATH only through {}, which is relative and refused",
                    name, entry))};
      }
      return {std::move(candidate), {}};
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {{}, errors::New(fmt::format("exec {:?}: executable file not found on PATH", name))};
}

// Feeds input (when in_fd is valid) and drains out_fd and err_fd until both
// reach end of file. A reader of the input that goes away early ends the
// feeding quietly. All three descriptors are non-blocking; each is closed
// when it is done with.
errors::Error pump(UniqueFd& in_fd, std::string_view input, UniqueFd& out_fd, UniqueFd& err_fd,
                   outputSink& out, outputSink& err) {
  if (in_fd.valid() && input.empty()) in_fd.reset();
  while (in_fd.valid() || out_fd.valid() || err_fd.valid()) {
    pollfd pfds[3];
    nfds_t n = 0;
    int in_slot = -1, out_slot = -1, err_slot = -1;
    if (in_fd.valid()) {
      in_slot = static_cast<int>(n);
      pfds[n++] = {in_fd.get(), POLLOUT, 0};
    }
    if (out_fd.valid()) {
      out_slot = static_cast<int>(n);
      pfds[n++] = {out_fd.get(), POLLIN, 0};
    }
    if (err_fd.valid()) {
      err_slot = static_cast<int>(n);
      pfds[n++] = {err_fd.get(), POLLIN, 0};
    }
    if (::poll(pfds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return errors::New(fmt::format("poll: {}", std::strerror(errno)));
    }

    if (in_slot >= 0 && pfds[in_slot].revents != 0) {
      std::size_t len = input.size() < kChunk ? input.size() : kChunk;
      ssize_t w = ::write(in_fd.get(), input.data(), len);
      if (w >= 0) {
        input.remove_prefix(static_cast<std::size_t>(w));
        if (input.empty()) in_fd.reset();  // end of input for the child
      } else if (errno == EPIPE) {
        in_fd.reset();  // the child stopped reading; not an error
      } else if (errno != EINTR && errno != EAGAIN) {
        return errors::New(fmt::format("write to child: {}", std::strerror(errno)));
      }
    }

    struct stream {
      int slot;
      UniqueFd* fd;
      outputSink* sink;
    };
    for (const stream& s : {stream{out_slot, &out_fd, &out}, stream{err_slot, &err_fd, &err}}) {
      if (s.slot < 0 || pfds[s.slot].revents == 0) continue;
      // Read until the pipe is empty for now or at its end.
      for (;;) {
        ssize_t r = s.sink->readFrom(s.fd->get());
        if (r > 0) continue;
        if (r == 0) {
          s.fd->reset();
          break;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN) break;
        return errors::New(fmt::format("read from child: {}", std::strerror(errno)));
      }
    }
  }
  return {};
}

// A short lowercase description of a signal, as a shell or Go would show it.
std::string signalDescription(int sig) {
  switch (sig) {
    case SIGHUP: return "hangup";
    case SIGINT: return "interrupt";
    case SIGQUIT: return "quit";
    case SIGILL: return "illegal instruction";
    case SIGTRAP: return "trace/breakpoint trap";
    case SIGABRT: return "aborted";
    case SIGBUS: return "bus error";
    case SIGFPE: return "floating point exception";
    case SIGKILL: return "killed";
    case SIGUSR1: return "user defined signal 1";
    case SIGSEGV: return "segmentation fault";
    case SIGUSR2: return "user defined signal 2";
    case SIGPIPE: return "broken pipe";
    case SIGALRM: return "alarm clock";
    case SIGTERM: return "terminated";
    case SIGCHLD: return "child exited";
    case SIGCONT: return "continued";
    case SIGSTOP: return "stopped (signal)";
    case SIGTSTP: return "stopped";
    case SIGTTIN: return "stopped (tty input)";
    case SIGTTOU: return "stopped (tty output)";
    case SIGURG: return "urgent I/O condition";
    case SIGXCPU: return "CPU time limit exceeded";
    case SIGXFSZ: return "file size limit exceeded";
    case SIGVTALRM: return "virtual timer expired";
    case SIGPROF: return "profiling timer expired";
    case SIGWINCH: return "window changed";
    case SIGIO: return "I/O possible";
    case SIGSYS: return "bad system call";
    default: return fmt::format("signal {}", sig);
  }
}

std::string_view trimASCIISpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  std::size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  std::size_t last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

}  // namespace

errors::Result<processResult> runProcess(const std::string& program,
                                         const std::optional<std::string_view>& payload,
                                         const std::vector<std::string>& args) {
  if (program.empty()) return {{}, errors::New("exec \"\": empty program name")};
  // A command line is a list of C strings: a word holding a NUL byte would
  // reach the child cut short, as another word than the caller's.
  for (std::size_t i = 0; i <= args.size(); ++i) {
    const std::string& word = i == 0 ? program : args[i - 1];
    if (word.find('\0') != std::string::npos) {
      return {{}, errors::New(fmt::format("exec {:?}: argument {} holds a NUL byte, which a "
                                          "command line cannot carry",
                                          program.c_str(), i))};
    }
  }
  std::string exec_path = program;
  if (program.find('/') == std::string::npos) {
    auto [found, err] = lookPath(program);
    if (err) return {{}, err};
    exec_path = std::move(found);
  }

  // The reaper comes first so that it is destroyed after the pipe ends.
  childReaper reaper;
  UniqueFd stdin_child, stdin_parent;
  if (payload) {
    auto [p, err] = makePipe();
    if (err) return {{}, err};
    stdin_child = std::move(p.read);
    stdin_parent = std::move(p.write);
  } else {
    stdin_child.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!stdin_child.valid()) return {{}, sysError("open", "/dev/null", errno)};
    if (auto err = aboveStandardFds(stdin_child)) return {{}, err};
  }
  auto [out_pipe, out_err] = makePipe();
  if (out_err) return {{}, out_err};
  (void)::fcntl(out_pipe.read.get(), F_SETPIPE_SZ, kPipeSize);  // only a hint
  auto [err_pipe, err_err] = makePipe();
  if (err_err) return {{}, err_err};

  // A payload that fits in the pipe is written, and the pipe closed, before
  // the child starts: the child then reads the whole payload and its end
  // even if this process dies while the child runs, so a killed caller can
  // never make the ledger tool record a cut-short payload.
  std::string_view input = payload.value_or(std::string_view());
  if (stdin_parent.valid()) {
    if (auto err = setNonBlocking(stdin_parent.get())) return {{}, err};
    while (!input.empty()) {
      ssize_t w = ::write(stdin_parent.get(), input.data(), std::min(input.size(), kChunk));
      if (w < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) break;  // full: the rest goes once the child reads
        return {{}, errors::New(fmt::format("write to child: {}", std::strerror(errno)))};
      }
      input.remove_prefix(static_cast<std::size_t>(w));
    }
    if (input.empty()) stdin_parent.reset();
  }

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) {
    return {{}, errors::New(fmt::format("posix_spawn: {}", std::strerror(rc)))};
  }
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return {{}, errors::New(fmt::format("posix_spawn: {}", std::strerror(rc)))};
  }
  // The child starts with SIGPIPE at its default action (this process may
  // ignore it) and no signal blocked.
  sigset_t default_sigs, empty_mask;
  sigemptyset(&default_sigs);
  sigaddset(&default_sigs, SIGPIPE);
  sigemptyset(&empty_mask);
  int rc = posix_spawnattr_setsigdefault(&attr, &default_sigs);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &empty_mask);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  // dup2 onto 0, 1 and 2 clears close-on-exec there; every other descriptor
  // of ours is close-on-exec and stays behind.
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, stdin_child.get(), STDIN_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out_pipe.write.get(), STDOUT_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, err_pipe.write.get(), STDERR_FILENO);
  pid_t pid = -1;
  bool spawn_call_failed = rc != 0;
  if (rc == 0) rc = ::posix_spawn(&pid, exec_path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (spawn_call_failed) {
      return {{}, errors::New(fmt::format("posix_spawn: {}", std::strerror(rc)))};
    }
    std::string shown = exec_path == program ? fmt::format("{:?}", program)
                                             : fmt::format("{:?} ({})", program, exec_path);
    return {{}, errors::New(fmt::format("exec {}: {}", shown, std::strerror(rc)))};
  }
  reaper.adopt(pid);

  // Only the parent's ends stay open here, so that end of file arrives when
  // the child (and anything it started) closes its copies.
  stdin_child.reset();
  out_pipe.write.reset();
  err_pipe.write.reset();

  for (const UniqueFd* fd : {&stdin_parent, &out_pipe.read, &err_pipe.read}) {
    if (!fd->valid()) continue;
    if (auto err = setNonBlocking(fd->get())) return {{}, err};
  }

  processResult result;
  errors::Error io_err;
  {
    std::optional<sigpipeBlock> block;
    if (stdin_parent.valid()) block.emplace();
    outputSink out, err;
    io_err = pump(stdin_parent, input, out_pipe.read, err_pipe.read, out, err);
    if (!io_err) {
      result.out = out.take();
      result.err = err.takeString();
    }
  }
  if (io_err) return {{}, io_err};  // the pipe ends close, then the reaper waits

  int status = reaper.wait();
  if (WIFEXITED(status)) {
    result.exited = true;
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.status = WTERMSIG(status);
    result.core_dumped = WCOREDUMP(status);
  }
  return {std::move(result), {}};
}

growableMapping::growableMapping(growableMapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      used_(std::exchange(other.used_, 0)) {}

growableMapping& growableMapping::operator=(growableMapping&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ::munmap(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    used_ = std::exchange(other.used_, 0);
  }
  return *this;
}

growableMapping::~growableMapping() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
}

bool growableMapping::reserve(std::size_t n) {
  if (capacity_ - used_ >= n) return true;
  constexpr std::size_t kFirst = 4 << 20;
  std::size_t capacity = capacity_ == 0 ? kFirst : capacity_;
  while (capacity - used_ < n) {
    if (capacity > SIZE_MAX / 2) {
      errno = ENOMEM;
      return false;
    }
    capacity *= 2;
  }
  void* p = data_ == nullptr
                ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                : ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) return false;  // the old mapping, if any, is still whole
  data_ = static_cast<char*>(p);
  capacity_ = capacity;
  // Only advice: without huge pages the mapping works the same, more slowly.
  (void)::madvise(data_, capacity_, MADV_HUGEPAGE);
  return true;
}

errors::Result<capturedOutput> runVelm(const std::string& program,
                                    const std::optional<std::string_view>& payload,
                                    const std::vector<std::string>& args) {
  auto [proc, start_err] = runProcess(program, payload, args);
  std::string detail;
  if (start_err) {
    detail = start_err.message();
  } else if (proc.exited && proc.status == 0) {
    return {std::move(proc.out), {}};
  } else if (std::string_view trimmed = trimASCIISpace(proc.err); !trimmed.empty()) {
    detail = std::string(trimmed);
  } else if (proc.exited) {
    detail = fmt::format("exit status {}", proc.status);
  } else {
    detail = "signal: " + signalDescription(proc.status);
    if (proc.core_dumped) detail += " (core dumped)";
  }
  return {{}, errors::New(fmt::format("velm {}: {}", fmt::join(args, " "), detail))};
}

}  // namespace cli
