// SPDX-License-Identifier: Apache-2.0
//
// Splits a byte stream, fed in chunks of any size, into lines at "\n".
//
// Each line is handed on, without its "\n", as soon as it is complete; the
// text after the last "\n" is handed on by Finish(). A line that lies whole
// in one chunk is handed on where it lies; one that spans chunks is gathered
// in one reused buffer, whose capacity is given back after a line longer than
// kKeptCapacity. So memory is one chunk plus the longest line, whatever the
// length of the stream. Single-threaded.
#ifndef VELM_LEDGER_LINESPLITTER_H_
#define VELM_LEDGER_LINESPLITTER_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace velm::ledger {

class LineSplitter {
 public:
  // Receives one line; the view is valid only during the call.
  using LineSink = std::function<void(std::string_view line)>;

  // The most capacity the gathering buffer keeps between lines.
  static constexpr std::size_t kKeptCapacity = 256 * 1024;

  explicit LineSplitter(LineSink on_line);

  // Hands on every line that chunk completes.
  void Feed(std::string_view chunk);

  // Ends the stream: hands on the text after the last "\n", if any.
  void Finish();

 private:
  void FlushPartial();

  LineSink on_line_;
  std::string partial_;  // the start of a line that later chunks complete
};

}  // namespace velm::ledger

#endif  // VELM_LEDGER_LINESPLITTER_H_
