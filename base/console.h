// SPDX-License-Identifier: Apache-2.0
//
// What the program says to whoever runs it, and how: progress and summaries
// on standard output, warnings, usage text and the error that ends a command
// on standard error, and the one product a command prints whole (the page
// that `template` prints).
//
// The policy lives here, in the non-virtual members; an implementation only
// moves bytes. Messages reach the descriptor with every control character
// but the line feed escaped (TerminalSafeLines, quote.h), so no message can
// drive a terminal; words from outside (form ids, paths, event ids) are
// escaped by the caller with TerminalSafe as well, line feeds included, so
// that none can forge a line of its own. Escaping twice changes nothing.
// A message that cannot be written is dropped: a reader that has gone must
// not stop the work (commit goes on recording). Only the product's loss is
// an error, and a reader gone from it ends the process as a Unix filter
// ends, by SIGPIPE.
#ifndef VELM_BASE_CONSOLE_H_
#define VELM_BASE_CONSOLE_H_

#include <string_view>

#include "status/status.h"

namespace velm::base {

class Console {
 public:
  Console() = default;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  virtual ~Console() = default;

  // Progress or a summary, one or more whole lines, on standard output in
  // one write.
  void Progress(std::string_view lines);
  // A warning, one or more whole lines, on standard error in one write.
  void Warning(std::string_view lines);
  // The program's own help and usage text on standard error, as it is (it
  // holds tabs).
  void Usage(std::string_view text);
  // The error a command ends with, as the line "error: <message>\n" on
  // standard error; the line breaks of a message of several lines stay.
  void Error(std::string_view message);
  // The line "error: out of memory\n" on standard error, written without
  // taking any memory.
  void OutOfMemory();

  // The product, unchanged, on standard output. A reader that has gone
  // (EPIPE) ends the process by SIGPIPE; any other failure is the error
  // "write standard output: <reason>".
  status::Status Output(std::string_view data);

 protected:
  // Write all of data to standard output or standard error; 0 or the errno
  // of the write that failed.
  virtual int WriteOut(std::string_view data) = 0;
  virtual int WriteErr(std::string_view data) = 0;
  // Ends the process as SIGPIPE ends it; returns only if it could not.
  virtual void EndByBrokenPipe() = 0;
};

// The process's descriptors 1 and 2.
class StandardConsole final : public Console {
 protected:
  int WriteOut(std::string_view data) override;
  int WriteErr(std::string_view data) override;
  void EndByBrokenPipe() override;
};

}  // namespace velm::base

#endif  // VELM_BASE_CONSOLE_H_
