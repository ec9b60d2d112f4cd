// SPDX-License-Identifier: Apache-2.0
#include "process/reaper.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstring>

namespace velm::process::internal {

ChildReaper::~ChildReaper() {
  if (pid_ > 0) (void)Wait();
}

status::StatusOr<int> ChildReaper::Wait() {
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  // errno is saved before later calls can overwrite it. pid_ is cleared even on failure, so the
  // destructor never waits again for an id the system may have reused.
  const int errnum = errno;
  pid_ = -1;
  if (got < 0) {
    return status::IoError(
        fmt::format("waitpid: {}; how the child ended is unknown", std::strerror(errnum)));
  }
  return status;
}

}  // namespace velm::process::internal
