// SPDX-License-Identifier: Apache-2.0
#include "process/process.h"

#include <signal.h>
#include <sys/wait.h>

#include "base/quote.h"
#include "process/lookpath.h"
#include "process/pump.h"
#include "process/spawn.h"

namespace velm::process {

// Runs one child from start to finish: check the words, settle the path, spawn, pump the pipes,
// then wait and decode the wait status. The checks and the PATH search come first, so a bad
// request returns before a child exists. Pumping fills in the standard error part of the result,
// and the wait fills in how the child ended. A separate table turns signal numbers into words.
status::StatusOr<ProcessExit> RunProcess(const std::string& program,
                                         const std::optional<std::string_view>& payload,
                                         const std::vector<std::string>& args,
                                         const OutputSink& out, std::size_t max_stderr) {
  if (program.empty()) return status::InvalidArgumentError("exec \"\": empty program name");
  // A command line is a list of C strings: a word holding a NUL byte would
  // reach the child cut short, as another word than the caller's.
  for (std::size_t i = 0; i <= args.size(); ++i) {
    // Index 0 is the program and i is args[i - 1], so the number in the message is the child's
    // argument number: a NUL in args[3] is reported as argument 4.
    const std::string& word = i == 0 ? program : args[i - 1];
    if (word.find('\0') != std::string::npos) {
      return status::InvalidArgumentError(
          fmt::format("exec {}: argument {} holds a NUL byte, which a "
                      "command line cannot carry",
                      base::Quote(program), i));
    }
  }
  std::string exec_path = program;
  // Any '/' makes the name a path, so "./velm" skips the search and "velm" does not.
  if (program.find('/') == std::string::npos) {
    VELM_ASSIGN_OR_RETURN(exec_path, internal::LookPath(program));
  }

  // The resolved path and the name as given are both passed on: the first says which file to run,
  // the second is argument zero. For "velm" found in /opt/bin they are "/opt/bin/velm" and "velm".
  VELM_ASSIGN_OR_RETURN(internal::Child child, internal::Spawn(exec_path, program, args, payload));
  ProcessExit result;
  // On failure the child's pipe ends close, then it is waited for.
  VELM_RETURN_IF_ERROR(internal::Pump(child, out, result, max_stderr));
  // Waiting comes after pumping because a child blocked on a full output pipe would never end if
  // nobody read it.
  VELM_ASSIGN_OR_RETURN(int status, child.Reaper.Wait());
  // The raw wait status packs both outcomes, so it has to be taken apart by these macros: "exit 3"
  // gives Exited true and Status 3.
  if (WIFEXITED(status)) {
    result.Exited = true;
    result.Status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // Exited stays false here, which is what tells a caller that Status is a signal number: a
    // child killed by SIGKILL gives 9, and so would "exit 9", but with Exited true.
    result.Status = WTERMSIG(status);
    result.CoreDumped = WCOREDUMP(status);
  }
  return result;
}

std::string SignalDescription(int signal_number) {
  // The cases use the signal constants because some numbers differ between platforms.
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
    // On Linux SIGPOLL has the same value, so a case of its own would not compile.
    case SIGIO:
      return "I/O possible";
    case SIGSYS:
      return "bad system call";
    default:
      // Real-time signals and unknown numbers end up here, so 64 gives "signal 64" and the result
      // is never empty.
      return fmt::format("signal {}", signal_number);
  }
}

}  // namespace velm::process
