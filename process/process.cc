// SPDX-License-Identifier: Apache-2.0
#include "process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "base/fileio.h"
#include "base/quote.h"

extern char** environ;

namespace velm::process {
namespace {

// The most the parent writes to the child in one call.
constexpr std::size_t kWriteChunk = 64 * 1024;
// The most it reads in one call: standard output is handed on in pieces of
// up to this size.
constexpr std::size_t kReadChunk = 256 * 1024;
// How long the output pipes may stay silent, once the child has ended,
// before they are closed without waiting for their end.
constexpr int kLingerGraceMs = 1000;
// How long they are read at most once the child has ended, however busy
// whatever holds them keeps them.
constexpr int kLingerLimitMs = 3000;

// Waits for the child when it goes out of scope, unless Wait() already did.
// Declared before the pipe ends it belongs with, so that those are closed
// first: a child blocked writing to a pipe nobody drains then gets EPIPE
// instead of holding the wait forever.
class ChildReaper {
 public:
  ChildReaper() = default;
  ChildReaper(const ChildReaper&) = delete;
  ChildReaper& operator=(const ChildReaper&) = delete;
  ~ChildReaper() {
    if (pid_ > 0) (void)Wait();
  }

  void Adopt(pid_t pid) { pid_ = pid; }

  // The raw wait status; the child is reaped afterwards. Fails when the
  // system cannot say how the child ended: with SIGCHLD ignored, for one,
  // the child is reaped unasked and waitpid fails with ECHILD. No status is
  // made up then, above all not a clean exit.
  status::StatusOr<int> Wait() {
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    const int errnum = errno;
    pid_ = -1;
    if (got < 0) {
      return status::UnknownError(
          fmt::format("waitpid: {}; how the child ended is unknown", std::strerror(errnum)));
    }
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
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    const sigset_t pipe_only = PipeOnly();
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask_);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  ~SigpipeBlock() {
    if (!was_pending_) {
      sigset_t pending;
      sigemptyset(&pending);
      if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        const sigset_t pipe_only = PipeOnly();
        const timespec no_wait{0, 0};
        while (::sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }

 private:
  static sigset_t PipeOnly() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
  }

  sigset_t old_mask_;
  bool was_pending_ = false;
};

status::Status ErrnoError(std::string_view what, int errnum) {
  return status::UnknownError(fmt::format("{}: {}", what, std::strerror(errnum)));
}

// A close-on-exec pipe whose ends are never 0, 1 or 2, so that duplicating an
// end onto a standard descriptor in the child always clears close-on-exec.
struct PipeEnds {
  base::UniqueFd Read;
  base::UniqueFd Write;
};

status::Status AboveStandardFds(base::UniqueFd& fd) {
  if (fd.Get() > STDERR_FILENO) return {};
  int moved = ::fcntl(fd.Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return ErrnoError("fcntl", errno);
  fd.Reset(moved);
  return {};
}

status::StatusOr<PipeEnds> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) < 0) return ErrnoError("pipe", errno);
  PipeEnds p{base::UniqueFd(fds[0]), base::UniqueFd(fds[1])};
  VELM_RETURN_IF_ERROR(AboveStandardFds(p.Read));
  VELM_RETURN_IF_ERROR(AboveStandardFds(p.Write));
  return p;
}

status::Status SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    return ErrnoError("fcntl", errno);
  }
  return {};
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Finds a bare program name on PATH. The entries are tried in order; the
// first one holding an executable regular file of that name decides. When
// that entry is relative ("." or any entry not beginning with "/", the empty
// entry meaning the working directory), the match is refused rather than
// passed over: running a program from the working directory because PATH
// happens to name it is never what the user meant. An unset PATH means the
// system's default search path.
status::StatusOr<std::string> LookPath(const std::string& name) {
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
    if (IsExecutableFile(candidate)) {
      if (dir.empty() || dir[0] != '/') {
        std::string entry = dir.empty() ? "an empty entry" : "the entry " + base::Quote(dir);
        return status::UnknownError(
            fmt::format("exec {}: found on PATH only through {}, which is relative and refused",
                        base::Quote(name), entry));
      }
      return candidate;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return status::UnknownError(
      fmt::format("exec {}: executable file not found on PATH", base::Quote(name)));
}

// Where one output stream of the child goes.
class StreamReader {
 public:
  virtual ~StreamReader() = default;
  // Reads once from fd; returns what read() returned.
  virtual ssize_t ReadFrom(int fd) = 0;
};

// Standard output: each read is handed to the sink at once. The buffer
// starts on a page boundary, as cat's does: the kernel's copy out of the pipe
// into a buffer that starts 16 bytes into a page (where a large malloc puts
// it) took three times as long.
class SinkReader : public StreamReader {
 public:
  explicit SinkReader(const OutputSink& sink)
      : sink_(sink), buffer_(std::make_unique_for_overwrite<Buffer>()) {}
  ssize_t ReadFrom(int fd) override {
    ssize_t r = ::read(fd, buffer_->Bytes, kReadChunk);
    if (r > 0) sink_(std::string_view(buffer_->Bytes, static_cast<std::size_t>(r)));
    return r;
  }

 private:
  struct alignas(4096) Buffer {
    char Bytes[kReadChunk];
  };
  const OutputSink& sink_;
  std::unique_ptr<Buffer> buffer_;
};

// Standard error: the first max bytes are kept, the rest drained.
class BoundedReader : public StreamReader {
 public:
  BoundedReader(ProcessExit& exit, std::size_t max) : exit_(exit), max_(max) {}
  ssize_t ReadFrom(int fd) override {
    char buf[16 * 1024];
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r <= 0) return r;
    const auto n = static_cast<std::size_t>(r);
    const std::size_t room = max_ - exit_.Stderr.size();
    exit_.Stderr.append(buf, std::min(n, room));
    if (n > room) exit_.StderrCut = true;
    return r;
  }

 private:
  ProcessExit& exit_;
  std::size_t max_;
};

// Milliseconds on the monotonic clock.
std::int64_t NowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// Reads fd until it is empty for now or at its end, or for kReadsPerWake
// reads, so that a writer faster than the reader cannot keep it here; closes
// fd at its end. Whether anything was read.
status::StatusOr<bool> Drain(base::UniqueFd& fd, StreamReader& reader) {
  constexpr int kReadsPerWake = 64;
  bool got = false;
  for (int reads = 0; reads < kReadsPerWake;) {
    ssize_t r = reader.ReadFrom(fd.Get());
    if (r > 0) {
      got = true;
      ++reads;
      continue;
    }
    if (r == 0) {
      fd.Reset();
      return got;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return got;
    return ErrnoError("read from child", errno);
  }
  return got;
}

// Feeds input (when in_fd is valid) and drains out_fd and err_fd until both
// reach end of file. A reader of the input that goes away early ends the
// feeding quietly. All three descriptors are non-blocking; each is closed
// when it is done with.
// ended_fd, when valid, becomes readable once the child has ended. From then
// on nothing more is fed, and the outputs are read until end of file, until
// they have been silent for kLingerGraceMs, or for kLingerLimitMs in all,
// whichever comes first, then closed: a process the child started and left
// behind may hold their write ends, or keep writing to them, for ever, while
// the child's own output is in the pipes by then.
status::Status Pump(base::UniqueFd& in_fd, std::string_view input, base::UniqueFd& out_fd,
                    base::UniqueFd& err_fd, base::UniqueFd& ended_fd, StreamReader& out,
                    StreamReader& err) {
  if (in_fd.Valid() && input.empty()) in_fd.Reset();
  // Both set once the child has ended.
  std::optional<std::int64_t> silent_until;
  std::optional<std::int64_t> give_up_at;
  while (in_fd.Valid() || out_fd.Valid() || err_fd.Valid()) {
    if (give_up_at && NowMs() >= *give_up_at) {
      // Whatever still writes to the pipes is not the child, and is not
      // waited for.
      out_fd.Reset();
      err_fd.Reset();
      break;
    }
    pollfd pfds[4];
    nfds_t n = 0;
    int in_slot = -1, out_slot = -1, err_slot = -1, ended_slot = -1;
    if (in_fd.Valid()) {
      in_slot = static_cast<int>(n);
      pfds[n++] = {in_fd.Get(), POLLOUT, 0};
    }
    if (out_fd.Valid()) {
      out_slot = static_cast<int>(n);
      pfds[n++] = {out_fd.Get(), POLLIN, 0};
    }
    if (err_fd.Valid()) {
      err_slot = static_cast<int>(n);
      pfds[n++] = {err_fd.Get(), POLLIN, 0};
    }
    if (ended_fd.Valid()) {
      ended_slot = static_cast<int>(n);
      pfds[n++] = {ended_fd.Get(), POLLIN, 0};
    }
    int timeout = -1;
    if (silent_until) {
      const std::int64_t until = std::min(*silent_until, *give_up_at);
      timeout = static_cast<int>(std::max<std::int64_t>(0, until - NowMs()));
    }
    int ready = ::poll(pfds, n, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("poll", errno);
    }
    if (ready == 0) {
      // The child has ended and its pipes stayed silent for the grace time,
      // or were read for as long as they may be: what they held is read,
      // and whoever still holds them is not waited for.
      out_fd.Reset();
      err_fd.Reset();
      break;
    }

    if (ended_slot >= 0 && pfds[ended_slot].revents != 0) {
      ended_fd.Reset();
      in_fd.Reset();  // the rest of the input has no reader that counts
      silent_until = NowMs() + kLingerGraceMs;
      give_up_at = NowMs() + kLingerLimitMs;
    }

    if (in_slot >= 0 && in_fd.Valid() && pfds[in_slot].revents != 0) {
      ssize_t w = ::write(in_fd.Get(), input.data(), std::min(input.size(), kWriteChunk));
      if (w >= 0) {
        input.remove_prefix(static_cast<std::size_t>(w));
        if (input.empty()) in_fd.Reset();  // end of input for the child
      } else if (errno == EPIPE) {
        in_fd.Reset();  // the child stopped reading; not an error
      } else if (errno != EINTR && errno != EAGAIN) {
        return ErrnoError("write to child", errno);
      }
    }

    struct Stream {
      int Slot;
      base::UniqueFd* Fd;
      StreamReader* Reader;
    };
    for (const Stream& s : {Stream{out_slot, &out_fd, &out}, Stream{err_slot, &err_fd, &err}}) {
      if (s.Slot < 0 || pfds[s.Slot].revents == 0) continue;
      VELM_ASSIGN_OR_RETURN(auto got, Drain(*s.Fd, *s.Reader));
      if (got && silent_until) silent_until = NowMs() + kLingerGraceMs;
    }
  }
  return {};
}

// Owns the attributes and file actions of one posix_spawn call.
class SpawnSetup {
 public:
  SpawnSetup() {
    rc_ = posix_spawn_file_actions_init(&actions_);
    if (rc_ != 0) return;
    rc_ = posix_spawnattr_init(&attr_);
    if (rc_ != 0) {
      posix_spawn_file_actions_destroy(&actions_);
      return;
    }
    ready_ = true;
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (!ready_) return;
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }

  // The child gets SIGPIPE, SIGXFSZ and SIGCHLD at their default actions
  // (this process may ignore them, and an ignored SIGCHLD would cost the
  // child the exit status of its own children), no blocked signal, and the three descriptors as 0,
  // 1 and 2. dup2 onto a standard descriptor clears close-on-exec there; every other descriptor of
  // ours is close-on-exec and stays behind.
  int Prepare(int in, int out, int err) {
    if (!ready_) return rc_;
    sigset_t default_sigs, empty_mask;
    sigemptyset(&default_sigs);
    sigaddset(&default_sigs, SIGPIPE);
    sigaddset(&default_sigs, SIGXFSZ);
    sigaddset(&default_sigs, SIGCHLD);
    sigemptyset(&empty_mask);
    int rc = posix_spawnattr_setsigdefault(&attr_, &default_sigs);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr_, &empty_mask);
    if (rc == 0) {
      rc = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions_, in, STDIN_FILENO);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions_, out, STDOUT_FILENO);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions_, err, STDERR_FILENO);
    return rc;
  }

  const posix_spawn_file_actions_t* Actions() const { return &actions_; }
  const posix_spawnattr_t* Attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  bool ready_ = false;
  int rc_ = 0;
};

// Writes as much of input as the pipe takes now; closes it when all is in.
status::Status Prefill(base::UniqueFd& pipe, std::string_view& input) {
  VELM_RETURN_IF_ERROR(SetNonBlocking(pipe.Get()));
  while (!input.empty()) {
    ssize_t w = ::write(pipe.Get(), input.data(), std::min(input.size(), kWriteChunk));
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;  // full: the rest goes once the child reads
      return ErrnoError("write to child", errno);
    }
    input.remove_prefix(static_cast<std::size_t>(w));
  }
  if (input.empty()) pipe.Reset();
  return {};
}

}  // namespace

status::StatusOr<ProcessExit> RunProcess(const std::string& program,
                                         const std::optional<std::string_view>& payload,
                                         const std::vector<std::string>& args,
                                         const OutputSink& out, std::size_t max_stderr) {
  if (program.empty()) return status::UnknownError("exec \"\": empty program name");
  // A command line is a list of C strings: a word holding a NUL byte would
  // reach the child cut short, as another word than the caller's.
  for (std::size_t i = 0; i <= args.size(); ++i) {
    const std::string& word = i == 0 ? program : args[i - 1];
    if (word.find('\0') != std::string::npos) {
      return status::UnknownError(
          fmt::format("exec {}: argument {} holds a NUL byte, which a "
                      "command line cannot carry",
                      base::Quote(program), i));
    }
  }
  std::string exec_path = program;
  if (program.find('/') == std::string::npos) {
    VELM_ASSIGN_OR_RETURN(auto found, LookPath(program));
    exec_path = std::move(found);
  }

  // The reaper comes first so that it is destroyed after the pipe ends.
  ChildReaper reaper;
  base::UniqueFd stdin_child, stdin_parent;
  if (payload) {
    VELM_ASSIGN_OR_RETURN(auto p, MakePipe());
    stdin_child = std::move(p.Read);
    stdin_parent = std::move(p.Write);
  } else {
    stdin_child.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!stdin_child.Valid()) return base::SysError("open", "/dev/null", errno);
    VELM_RETURN_IF_ERROR(AboveStandardFds(stdin_child));
  }
  VELM_ASSIGN_OR_RETURN(auto out_pipe, MakePipe());
  (void)::fcntl(out_pipe.Read.Get(), F_SETPIPE_SZ, 1 << 20);
  VELM_ASSIGN_OR_RETURN(auto err_pipe, MakePipe());

  std::string_view input = payload.value_or(std::string_view());
  if (stdin_parent.Valid()) {
    VELM_RETURN_IF_ERROR(Prefill(stdin_parent, input));
  }

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  {
    SpawnSetup setup;
    if (int rc = setup.Prepare(stdin_child.Get(), out_pipe.Write.Get(), err_pipe.Write.Get());
        rc != 0) {
      return ErrnoError("posix_spawn", rc);
    }
    int rc =
        ::posix_spawn(&pid, exec_path.c_str(), setup.Actions(), setup.Attr(), argv.data(), environ);
    if (rc != 0) {
      std::string shown = exec_path == program ? base::Quote(program)
                                               : fmt::format("{} ({})", base::Quote(program),
                                                             base::TerminalSafe(exec_path));
      return status::UnknownError(fmt::format("exec {}: {}", shown, std::strerror(rc)));
    }
  }
  reaper.Adopt(pid);
  // Readable once the child has ended, so that the pipes are not waited on
  // for ever when something the child left behind still holds them. Without
  // it (a kernel before 5.3) their end of file alone ends the reading.
  // (glibc's own pidfd_open wrapper cannot be linked from C++ on every
  // release that has it, so the system call is made directly.)
  base::UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  // Only the parent's ends stay open here, so that end of file arrives when
  // the child (and anything it started) closes its copies.
  stdin_child.Reset();
  out_pipe.Write.Reset();
  err_pipe.Write.Reset();

  for (const base::UniqueFd* fd : {&stdin_parent, &out_pipe.Read, &err_pipe.Read}) {
    if (!fd->Valid()) continue;
    VELM_RETURN_IF_ERROR(SetNonBlocking(fd->Get()));
  }

  ProcessExit result;
  {
    std::optional<SigpipeBlock> block;
    if (stdin_parent.Valid()) block.emplace();
    SinkReader out_reader(out);
    BoundedReader err_reader(result, max_stderr);
    // On failure the pipe ends close, then the reaper waits.
    VELM_RETURN_IF_ERROR(
        Pump(stdin_parent, input, out_pipe.Read, err_pipe.Read, ended, out_reader, err_reader));
  }

  VELM_ASSIGN_OR_RETURN(auto status, reaper.Wait());
  if (WIFEXITED(status)) {
    result.Exited = true;
    result.Status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.Status = WTERMSIG(status);
    result.CoreDumped = WCOREDUMP(status);
  }
  return result;
}

std::string SignalDescription(int signal_number) {
  switch (signal_number) {
    case SIGHUP:
      return "hangup";
    case SIGINT:
      return "interrupt";
    case SIGQUIT:
      return "quit";
    case SIGILL:
      return "illegal instruction";
    case SIGTRAP:
      return "trace/breakpoint trap";
    case SIGABRT:
      return "aborted";
    case SIGBUS:
      return "bus error";
    case SIGFPE:
      return "floating point exception";
    case SIGKILL:
      return "killed";
    case SIGUSR1:
      return "user defined signal 1";
    case SIGSEGV:
      return "segmentation fault";
    case SIGUSR2:
      return "user defined signal 2";
    case SIGPIPE:
      return "broken pipe";
    case SIGALRM:
      return "alarm clock";
    case SIGTERM:
      return "terminated";
    case SIGCHLD:
      return "child exited";
    case SIGCONT:
      return "continued";
    case SIGSTOP:
      return "stopped (signal)";
    case SIGTSTP:
      return "stopped";
    case SIGTTIN:
      return "stopped (tty input)";
    case SIGTTOU:
      return "stopped (tty output)";
    case SIGURG:
      return "urgent I/O condition";
    case SIGXCPU:
      return "CPU time limit exceeded";
    case SIGXFSZ:
      return "file size limit exceeded";
    case SIGVTALRM:
      return "virtual timer expired";
    case SIGPROF:
      return "profiling timer expired";
    case SIGWINCH:
      return "window changed";
    case SIGIO:
      return "I/O possible";
    case SIGSYS:
      return "bad system call";
    default:
      return fmt::format("signal {}", signal_number);
  }
}

}  // namespace velm::process
