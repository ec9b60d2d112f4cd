// SPDX-License-Identifier: Apache-2.0
#include "process/pipes.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace velm::process::internal {
namespace {

// Small wrappers around descriptor and signal calls that turn a failing errno into a status.
// Making a pipe goes through the step that lifts each end above the standard descriptors. The
// SIGPIPE guard works as a pair: its constructor records the pending state and the old mask, and
// its destructor needs both to undo the block.
sigset_t PipeOnly() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

}  // namespace

status::Status ErrnoError(std::string_view what, int errnum) {
  return status::IoError(fmt::format("{}: {}", what, std::strerror(errnum)));
}

status::Status AboveStandardFds(base::UniqueFd& fd) {
  if (fd.Get() > STDERR_FILENO) return {};
  // The copy gets the lowest free number from 3 up, so an fd of 0 may become 3.
  int moved = ::fcntl(fd.Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return ErrnoError("fcntl", errno);
  fd.Reset(moved);
  return {};
}

status::StatusOr<PipeEnds> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) < 0) return ErrnoError("pipe", errno);
  // Both ends have an owner before the moves below, which can return early.
  PipeEnds p{base::UniqueFd(fds[0]), base::UniqueFd(fds[1])};
  VELM_RETURN_IF_ERROR(AboveStandardFds(p.Read));
  VELM_RETURN_IF_ERROR(AboveStandardFds(p.Write));
  return p;
}

status::Status SetNonBlocking(int fd) {
  // The current flags are read first because F_SETFL replaces the whole set.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    return ErrnoError("fcntl", errno);
  }
  return {};
}

SigpipeBlock::SigpipeBlock() {
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  // Sampled before blocking, so a SIGPIPE raised under the block is not mistaken for an older one.
  was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  const sigset_t pipe_only = PipeOnly();
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask_);
}

SigpipeBlock::~SigpipeBlock() {
  if (!was_pending_) {
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      const sigset_t pipe_only = PipeOnly();
      const timespec no_wait{0, 0};
      // The signal must be taken while still blocked, since restoring the mask would deliver it.
      // The zero timeout keeps this from waiting if it is already gone.
      while (::sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
      }
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

}  // namespace velm::process::internal
