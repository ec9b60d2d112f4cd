// SPDX-License-Identifier: Apache-2.0
//
// One line of the ledger tool's JSON log: the four members render reads.
#ifndef VELM_LEDGER_LOGROW_H_
#define VELM_LEDGER_LOGROW_H_

#include <cstddef>
#include <memory>
#include <string_view>

namespace velm::ledger {

// The members id, address, verb and payload of a log line; each is empty
// when absent or null. The views are valid until the reader that filled them
// reads another line.
struct LogRow {
  std::string_view ID;
  std::string_view Address;
  std::string_view Verb;
  std::string_view Payload;
};

// How log lines are read. Both read every line the same; the full decode is
// the plain reference that tests and fuzzing hold the fast reading to.
enum class LogReading {
  // Lines printed as the ledger tool prints them ("plain" lines: no white
  // space, escape or control character) are read by walking their quotes;
  // the rest go through the JSON parser. A replay also passes over lines
  // that cannot hold a form event without reading them.
  kFast,
  // Every line goes through the JSON parser.
  kFullDecode,
};

// Decodes log lines one after another with one reused JSON parser.
// Single-threaded; memory is that of the longest line read lately.
class LogRowReader {
 public:
  explicit LogRowReader(LogReading reading = LogReading::kFast);
  ~LogRowReader();
  LogRowReader(const LogRowReader&) = delete;
  LogRowReader& operator=(const LogRowReader&) = delete;

  // Decodes one line as exactly one JSON object whose members id, address,
  // verb and payload (names matched without regard to letter case) are
  // strings or null when present. Other members are ignored, numbers beyond
  // the parser's range included; a member named more than once takes its last
  // value that is not null. Invalid UTF-8 and escaped lone surrogates in
  // strings read as U+FFFD. Returns false, leaving row unspecified, for
  // anything else.
  bool Read(std::string_view line, LogRow& row);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  LogReading reading_;
};

// Reads the plain row that text begins with, if a line feed or the end of
// text follows it: one object of string members with no white space, no
// backslash and no control character, in valid UTF-8, as the ledger tool
// prints its rows; such a row reads exactly as LogRowReader reads it.
// Returns its length, or 0 when text does not begin with such a row, which
// says nothing about whether the line is one; LogRowReader reads any line.
std::size_t ReadPlainLine(std::string_view text, LogRow& row);

// Removes white space from both ends of a log line: ASCII white space and
// every character Unicode counts as white space (U+0085, U+00A0, U+2028,
// U+3000 and the other Zs, Zl and Zp characters).
std::string_view TrimLogLine(std::string_view line);

}  // namespace velm::ledger

#endif  // VELM_LEDGER_LOGROW_H_
