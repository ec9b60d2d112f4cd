// SPDX-License-Identifier: Apache-2.0
//
// Splits a byte stream, fed in chunks of any size, into lines at "\n".
//
// The lines are handed on in runs, as soon as they are complete: a run is
// one or more whole lines joined by "\n", without the "\n" after its last
// line; the text after the last "\n" of the stream is handed on by Finish().
// The lines that lie whole in one chunk are handed on as one run, where they
// lie, so that the receiver can look at many lines at once; a line that spans
// chunks is gathered in one reused buffer and handed on as a run of its own.
// The buffer's capacity is given back after a line longer than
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
  // Receives a run of whole lines; the view is valid only during the call.
  using RunSink = std::function<void(std::string_view run)>;

  // The most capacity the gathering buffer keeps between lines.
  static constexpr std::size_t kKeptCapacity = 256 * 1024;

  explicit LineSplitter(RunSink on_run);

  // Hands on every line that chunk completes.
  void Feed(std::string_view chunk);

  // Ends the stream: hands on the text after the last "\n", if any.
  void Finish();

 private:
  void FlushPartial();

  RunSink on_run_;
  std::string partial_;  // the start of a line that later chunks complete
};

// Calls on_line with each line of run, in order.
template <typename OnLine>
void ForEachLine(std::string_view run, OnLine&& on_line) {
  for (;;) {
    const std::size_t end = run.find('\n');
    if (end == std::string_view::npos) break;
    on_line(run.substr(0, end));
    run.remove_prefix(end + 1);
  }
  on_line(run);
}

}  // namespace velm::ledger

#endif  // VELM_LEDGER_LINESPLITTER_H_
