// Running child processes, and the ledger tool in particular.
//
// runProcess starts a program without a shell (posix_spawn), with the
// caller's environment and working directory, feeds the payload (if any) on
// its standard input while draining standard output and standard error at
// once, and waits for it. No output size on either stream can deadlock it,
// and a child that exits without reading its input is not an error.
#ifndef VELM_CMD_RUNNER_H_
#define VELM_CMD_RUNNER_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"

namespace cli {

struct processResult {
  bool exited = false;     // ended by exit(); status holds the exit status
  int status = 0;          // exit status, or the signal number when !exited
  bool core_dumped = false;
  std::string out;         // standard output, whole
  std::string err;         // standard error, whole
};

// program: a name with '/' is used as a path (relative to the working
// directory unless absolute). A bare name is looked up on PATH (the system
// default path when PATH is unset): the entries are tried in order and the
// first that holds an executable regular file of that name decides; when
// that entry is relative (empty, ".", or any entry not beginning with '/'),
// the run is refused instead of falling through to later entries. Argument
// zero is program exactly as given.
// payload: absent means standard input is /dev/null; present (even empty)
// means a pipe fed with the bytes and then closed.
// The error is set when the child could not be started (its message names
// the program and the reason: an empty program, not found on PATH, found
// only through a relative PATH entry, or the system refusing to execute it,
// in the system's words) or, very rarely, when feeding or draining its pipes
// failed; the child has been waited for in every case. SIGPIPE is blocked
// in the calling thread while the payload is written, whatever its
// disposition, and the child starts with default SIGPIPE handling and an
// empty signal mask.
errors::Result<processResult> runProcess(const std::string& program,
                                         const std::optional<std::string_view>& payload,
                                         const std::vector<std::string>& args);

// Runs the ledger tool. Success is exit status 0: the whole standard output,
// unchanged (standard error is discarded). Any other ending fails with
// "velm <args joined by spaces>: <detail>", the detail being the trimmed
// standard error or, when that is empty, "exit status N",
// "signal: <description>[ (core dumped)]" or the start failure.
errors::Result<std::string> runVelm(const std::string& program,
                                    const std::optional<std::string_view>& payload,
                                    const std::vector<std::string>& args);

}  // namespace cli

#endif  // VELM_CMD_RUNNER_H_
