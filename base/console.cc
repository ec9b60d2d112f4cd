// SPDX-License-Identifier: Apache-2.0
#include "base/console.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/fileio.h"
#include "base/quote.h"

namespace velm::base {

// Formats each kind of message and hands it to WriteOut or WriteErr, which StandardConsole sends
// to the process's descriptors. Messages ignore the write's result; Output alone examines it and
// turns a failure into a status or the end of the process.
void Console::Progress(std::string_view lines) { (void)WriteOut(TerminalSafeLines(lines)); }

void Console::Warning(std::string_view lines) { (void)WriteErr(TerminalSafeLines(lines)); }

void Console::Usage(std::string_view text) { (void)WriteErr(text); }

void Console::Error(std::string_view message) {
  (void)WriteErr("error: " + TerminalSafeLines(message) + "\n");
}

void Console::OutOfMemory() { (void)WriteErr("error: out of memory\n"); }

status::Status Console::Output(std::string_view data) {
  const int errnum = WriteOut(data);
  if (errnum == 0) return {};
  // If this returns, the EPIPE is still reported as an ordinary write error below.
  if (errnum == EPIPE) EndByBrokenPipe();
  return SysError("write", "standard output", errnum);
}

int StandardConsole::WriteOut(std::string_view data) { return WriteAll(STDOUT_FILENO, data); }

int StandardConsole::WriteErr(std::string_view data) { return WriteAll(STDERR_FILENO, data); }

void StandardConsole::EndByBrokenPipe() {
  // The program ignores SIGPIPE so that a reader gone from its progress
  // cannot kill it midway; here the signal's default action is wanted.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
  // Raised while blocked, SIGPIPE would only stay pending, so it is unblocked before the raise.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::sigprocmask(SIG_UNBLOCK, &pipe_only, nullptr);
  ::raise(SIGPIPE);
}

}  // namespace velm::base
