// SPDX-License-Identifier: Apache-2.0
//
// Running a child process: spawn without a shell, feed its standard input,
// drain its standard output and standard error at once, wait for it.
//
// Standard output is handed to a callback chunk by chunk as it arrives, so a
// caller can consume an output of any size in constant memory. Standard
// error is kept up to a bound, and the rest drained and dropped. Nothing here
// knows what the child is or what its output means.
#ifndef VELM_PROCESS_PROCESS_H_
#define VELM_PROCESS_PROCESS_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "status/status.h"

namespace velm::process {

// Receives standard output as it arrives; a chunk is valid only during the
// call. Called on the calling thread, never with an empty chunk.
using OutputSink = std::function<void(std::string_view chunk)>;

// How a child ended, and what it said on standard error.
struct ProcessExit {
  bool Exited = false;      // ended by exit(); Status holds the exit status
  int Status = 0;           // the exit status, or the signal number
  bool CoreDumped = false;  // killed by a signal and left a core
  std::string Stderr;       // its first max_stderr bytes
  bool StderrCut = false;   // more followed and was dropped
};

// How much of a child's standard error is kept unless the caller says.
inline constexpr std::size_t kMaxStderr = 64 * 1024;

// Runs program with args (argument zero is program as given).
// program: a name with '/' is used as a path, relative to the working
// directory unless absolute. A bare name is looked up on PATH (the system's
// default path when PATH is unset): the first entry holding an executable
// regular file of that name decides, and when that entry is relative (empty,
// "." or any entry not beginning with '/') the run is refused.
// payload: absent means standard input is /dev/null; present (even empty)
// means a pipe fed with the bytes and then closed. A payload that fits in the
// pipe is in it, closed, before the child starts, so the child reads it whole
// even if this process dies meanwhile. A child that ends without reading its
// input is not an error.
// The environment and working directory are the caller's; the child starts
// with SIGPIPE, SIGXFSZ and SIGCHLD at their default actions and no signal
// blocked, and holds no descriptor of ours beyond its three standard ones.
// Once the child has ended, its output pipes are read until their end,
// until they have been silent for about a second, or for about three seconds
// in all, whichever comes first: anything the child started may hold them
// open long after, or keep writing to them, and what the child itself wrote
// is in them by then.
// The error is set when the child could not be started (the message names
// the program and why: an empty program, a word holding a NUL byte, not found
// on PATH, found only through a relative entry, or the system's refusal),
// when the system cannot say how it ended (waitpid fails, as it does with
// ECHILD when this process ignores SIGCHLD), or, very rarely, when feeding
// or draining its pipes failed. The child has been waited for in every case;
// out has then seen all its output or part of it.
status::StatusOr<ProcessExit> RunProcess(const std::string& program,
                                         const std::optional<std::string_view>& payload,
                                         const std::vector<std::string>& args,
                                         const OutputSink& out,
                                         std::size_t max_stderr = kMaxStderr);

// A short lowercase description of a signal: "killed", "terminated", ...
std::string SignalDescription(int signal_number);

}  // namespace velm::process

#endif  // VELM_PROCESS_PROCESS_H_
