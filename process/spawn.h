// SPDX-License-Identifier: Apache-2.0
//
// Starting a child with posix_spawn, no shell between: its standard input
// wired to /dev/null or to a pipe filled before it starts, its standard
// output and standard error to pipes, and the process and this process's
// ends of those pipes handed back in one owner.
#ifndef VELM_PROCESS_SPAWN_H_
#define VELM_PROCESS_SPAWN_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fileio.h"
#include "process/reaper.h"
#include "status/status.h"

namespace velm::process::internal {

// A started child and this process's ends of its pipes, each non-blocking
// and close-on-exec; the child holds the other ends.
struct Child {
  // First, so that it is destroyed last: the pipe ends are closed before it
  // waits, and a child blocked writing to a pipe nobody drains then gets
  // EPIPE instead of holding the wait forever.
  ChildReaper Reaper;
  base::UniqueFd In;       // feeds standard input; invalid once nothing is left to feed
  std::string_view Input;  // what In still has to carry: the end of the caller's payload
  base::UniqueFd Out;      // standard output
  base::UniqueFd Err;      // standard error
  base::UniqueFd Ended;    // readable once the child has ended; invalid before Linux 5.3
};

// Runs exec_path with argument zero program, then args, in this process's
// environment and working directory. Without a payload standard input is
// /dev/null; with one it is a pipe holding as much of the payload as fits,
// closed when all of it does, before the child starts. The child starts
// with SIGPIPE, SIGXFSZ and SIGCHLD at their default actions and no signal
// blocked, and holds no descriptor of ours beyond its three standard ones.
// The error is "exec <program>: <reason>" when the system refuses to run
// it (exec_path added in parentheses when it differs), or the failed
// system call's when the pipes cannot be made.
status::StatusOr<Child> Spawn(const std::string& exec_path, const std::string& program,
                              const std::vector<std::string>& args,
                              const std::optional<std::string_view>& payload);

}  // namespace velm::process::internal

#endif  // VELM_PROCESS_SPAWN_H_
