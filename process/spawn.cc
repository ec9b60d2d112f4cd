// SPDX-License-Identifier: Apache-2.0
#include "process/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/quote.h"
#include "process/pipes.h"

extern char** environ;

namespace velm::process::internal {
namespace {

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
  // child the exit status of its own children), no blocked signal, and the
  // three descriptors as 0, 1 and 2. dup2 onto a standard descriptor clears
  // close-on-exec there; every other descriptor of ours is close-on-exec and
  // stays behind.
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

// Makes pipe non-blocking, writes as much of input as it takes now, and
// closes it when all is in.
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

status::StatusOr<Child> Spawn(const std::string& exec_path, const std::string& program,
                              const std::vector<std::string>& args,
                              const std::optional<std::string_view>& payload) {
  Child child;
  base::UniqueFd stdin_child;
  if (payload) {
    VELM_ASSIGN_OR_RETURN(auto p, MakePipe());
    stdin_child = std::move(p.Read);
    child.In = std::move(p.Write);
  } else {
    stdin_child.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!stdin_child.Valid()) return base::SysError("open", "/dev/null", errno);
    VELM_RETURN_IF_ERROR(AboveStandardFds(stdin_child));
  }
  VELM_ASSIGN_OR_RETURN(auto out_pipe, MakePipe());
  // A larger pipe wakes this process less often while a big output streams;
  // the default size does if the system says no.
  (void)::fcntl(out_pipe.Read.Get(), F_SETPIPE_SZ, 1 << 20);
  VELM_ASSIGN_OR_RETURN(auto err_pipe, MakePipe());

  child.Input = payload.value_or(std::string_view());
  if (child.In.Valid()) {
    VELM_RETURN_IF_ERROR(Prefill(child.In, child.Input));
  }
  // O_NONBLOCK belongs to the open file, so the child's ends stay blocking.
  VELM_RETURN_IF_ERROR(SetNonBlocking(out_pipe.Read.Get()));
  VELM_RETURN_IF_ERROR(SetNonBlocking(err_pipe.Read.Get()));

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
      return status::Status(rc == ENOENT ? status::Code::kNotFound : status::Code::kIoError,
                            fmt::format("exec {}: {}", shown, std::strerror(rc)));
    }
  }
  child.Reaper.Adopt(pid);
  // Readable once the child has ended, so that the pipes are not waited on
  // for ever when something the child left behind still holds them. Without
  // it (a kernel before 5.3) their end of file alone ends the reading.
  // (glibc's own pidfd_open wrapper cannot be linked from C++ on every
  // release that has it, so the system call is made directly.)
  child.Ended.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  // Only this process's ends stay open, so that end of file arrives when the
  // child (and anything it started) closes its copies.
  stdin_child.Reset();
  out_pipe.Write.Reset();
  err_pipe.Write.Reset();
  child.Out = std::move(out_pipe.Read);
  child.Err = std::move(err_pipe.Read);
  return child;
}

}  // namespace velm::process::internal
