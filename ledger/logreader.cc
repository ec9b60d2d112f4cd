// SPDX-License-Identifier: Apache-2.0
#include "ledger/logreader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace velm::ledger {
namespace {

// Without a backslash a JSON string reads as its own bytes (an invalid byte
// reads as U+FFFD, never as ASCII), so in a line without one a form verb
// stands as written, right after its opening quote.
constexpr std::string_view kFormVerb = "\"content.";  // '.' is rare in a log line

// Where word (not empty) first occurs in text at or after from, or npos.
// Searched for by its last byte, which for the word looked for here is rare
// in a log line, so that memchr does most of the work.
std::size_t Find(std::string_view text, std::string_view word, std::size_t from) {
  const std::size_t before = word.size() - 1;
  for (from += before; from < text.size();) {
    const void* hit = std::memchr(text.data() + from, word.back(), text.size() - from);
    if (hit == nullptr) break;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (std::memcmp(text.data() + at - before, word.data(), before) == 0) return at - before;
    from = at + 1;
  }
  return std::string_view::npos;
}

// The places in a run of lines that may make a line hold a form event: the
// beginnings of form verbs and the backslashes, found ahead across the whole
// run, so that the lines between are passed over without their ends being
// looked for.
class Marks {
 public:
  explicit Marks(std::string_view run)
      : run_(run), verb_(Find(run, kFormVerb, 0)), escape_(run.find('\\')) {}

  // The first mark at or after from, or npos.
  std::size_t Next(std::size_t from) {
    if (verb_ < from) verb_ = Find(run_, kFormVerb, from);
    if (escape_ < from) escape_ = run_.find('\\', from);
    return std::min(verb_, escape_);
  }

 private:
  std::string_view run_;
  std::size_t verb_;
  std::size_t escape_;
};

}  // namespace

LogReader::LogReader(RowSink on_row)
    : on_row_(std::move(on_row)), lines_([this](std::string_view run) { ReadRun(run); }) {}

void LogReader::Feed(std::string_view piece) { lines_.Feed(piece); }

void LogReader::Finish() { lines_.Finish(); }

void LogReader::ReadRun(std::string_view run) {
  Marks marks(run);
  for (std::size_t from = 0; from <= run.size();) {
    const std::size_t mark = marks.Next(from);
    if (mark == std::string_view::npos) return;
    const void* before = memrchr(run.data() + from, '\n', mark - from);
    const std::size_t start =
        before == nullptr
            ? from
            : static_cast<std::size_t>(static_cast<const char*>(before) - run.data()) + 1;
    bool is_row = false;
    const std::size_t length = decoder_.ReadLine(run.substr(start), row_, is_row);
    if (is_row) on_row_(row_);
    from = start + length + 1;
  }
}

}  // namespace velm::ledger
