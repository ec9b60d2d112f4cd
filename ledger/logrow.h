// SPDX-License-Identifier: Apache-2.0
//
// One line of the ledger tool's JSON log, read into the four members render
// uses.
#ifndef VELM_LEDGER_LOGROW_H_
#define VELM_LEDGER_LOGROW_H_

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>

namespace velm::ledger {

// The members id, address, verb and payload of a log line; each is empty
// when absent or null. The views are valid until the decoder that filled
// them reads another line, or as long as the line for a plain row.
struct LogRow {
  std::string_view Id;
  std::string_view Address;
  std::string_view Verb;
  std::string_view Payload;
};

// Reads log lines into rows, one line after another: plain rows by their
// quotes, any other line with the JSON parser, which read every plain row
// alike. Single-threaded; memory is that of the longest line decoded
// lately.
class LogRowDecoder {
 public:
  LogRowDecoder();
  ~LogRowDecoder();
  LogRowDecoder(const LogRowDecoder&) = delete;
  LogRowDecoder& operator=(const LogRowDecoder&) = delete;

  // Reads the line that text begins with (up to its first "\n", or all of
  // text) into row: a plain row by its quotes (ReadPlain), any other line
  // with the JSON parser (Decode). Returns the line's length, without its
  // "\n"; is_row says whether the line held a row.
  std::size_t ReadLine(std::string_view text, LogRow& row, bool& is_row);

  // Reads the plain row that text begins with, if a line feed or the end of
  // text follows it: one object of string members with no white space, no
  // backslash and no control character, in valid UTF-8, as the ledger tool
  // prints its rows. Such a row reads exactly as Decode reads it, and its
  // views point into text. Returns the row's length, or 0 when text does
  // not begin with one, which says nothing about whether the line is a row.
  std::size_t ReadPlain(std::string_view text, LogRow& row) const;

  // Decodes one line, trimmed first of white space (ASCII, and every
  // character Unicode counts as white space), with the JSON parser: as
  // exactly one JSON object whose members id, address, verb and payload
  // (names matched without regard to letter case, Unicode case folding
  // included) are strings or null when present. Other members are ignored,
  // numbers beyond the parser's range included; a member named more than
  // once takes its last value that is not null. Invalid UTF-8 and escaped
  // lone surrogates in strings read as U+FFFD. Returns false, leaving row
  // unspecified, for anything else, a blank line included.
  bool Decode(std::string_view line, LogRow& row);

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

// Inline, so that a reader's loop reads a plain row with one call fewer.
inline std::size_t LogRowDecoder::ReadLine(std::string_view text, LogRow& row, bool& is_row) {
  if (const std::size_t plain = ReadPlain(text, row); plain != 0) {
    is_row = true;
    return plain;
  }
  const std::size_t end = std::min(text.find('\n'), text.size());
  is_row = Decode(text.substr(0, end), row);
  return end;
}

}  // namespace velm::ledger

#endif  // VELM_LEDGER_LOGROW_H_
