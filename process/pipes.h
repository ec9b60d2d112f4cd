// SPDX-License-Identifier: Apache-2.0
//
// The system-call wrappers the rest of process/ stands on: errno as a
// status, pipes whose ends are never a standard descriptor, non-blocking
// descriptors, and SIGPIPE held off while a child's input is fed.
// Every descriptor made here is close-on-exec and owned by a base::UniqueFd.
#ifndef VELM_PROCESS_PIPES_H_
#define VELM_PROCESS_PIPES_H_

#include <signal.h>

#include <cstddef>
#include <string_view>

#include "base/fileio.h"
#include "status/status.h"

namespace velm::process::internal {

// The most written to a child's input pipe in one call.
inline constexpr std::size_t kWriteChunk = 64 * 1024;

// "<what>: <strerror(errnum)>", of the code kIoError.
status::Status ErrnoError(std::string_view what, int errnum);

// The two ends of a close-on-exec pipe, neither of them 0, 1 or 2, so that
// duplicating an end onto a standard descriptor in the child always makes a
// new descriptor there, one without close-on-exec.
struct PipeEnds {
  base::UniqueFd Read;
  base::UniqueFd Write;
};
status::StatusOr<PipeEnds> MakePipe();

// Moves fd above the standard descriptors (keeping close-on-exec on the
// copy) when it is one of them.
status::Status AboveStandardFds(base::UniqueFd& fd);

// Sets O_NONBLOCK on fd, which is shared by every copy of its open file.
status::Status SetNonBlocking(int fd);

// Blocks SIGPIPE in the calling thread for its lifetime, so that writing to a
// pipe whose reader has gone fails with EPIPE instead of killing the process,
// whatever the process's disposition of SIGPIPE. A SIGPIPE raised meanwhile
// is consumed before the old mask comes back; one that was pending before is
// left alone.
class SigpipeBlock {
 public:
  SigpipeBlock();
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  ~SigpipeBlock();

 private:
  sigset_t old_mask_;
  bool was_pending_ = false;
};

}  // namespace velm::process::internal

#endif  // VELM_PROCESS_PIPES_H_
