// SPDX-License-Identifier: Apache-2.0
//
// Waiting for a child: ChildReaper owns a started child's process id as
// UniqueFd owns a descriptor, and waits for it when it goes out of scope,
// unless Wait() already did, so that no path leaves a child unreaped.
#ifndef VELM_PROCESS_REAPER_H_
#define VELM_PROCESS_REAPER_H_

#include <sys/types.h>

#include <utility>

#include "status/status.h"

namespace velm::process::internal {

class ChildReaper {
 public:
  ChildReaper() = default;
  ChildReaper(ChildReaper&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  ChildReaper& operator=(ChildReaper&&) = delete;
  ChildReaper(const ChildReaper&) = delete;
  ChildReaper& operator=(const ChildReaper&) = delete;
  ~ChildReaper();

  // Takes the child pid to wait for; holds none yet.
  void Adopt(pid_t pid) { pid_ = pid; }

  // The raw wait status; the child is reaped afterwards. Fails with
  // "waitpid: <reason>; how the child ended is unknown" when the system
  // cannot say how the child ended: with SIGCHLD ignored, for one, the child
  // is reaped unasked and waitpid fails with ECHILD. No status is made up
  // then, above all not a clean exit.
  status::StatusOr<int> Wait();

 private:
  pid_t pid_ = -1;
};

}  // namespace velm::process::internal

#endif  // VELM_PROCESS_REAPER_H_
