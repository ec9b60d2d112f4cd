// Fast paths for reading a ledger log held in memory: finding the few lines
// that can hold a form event without splitting the rest, and reading the
// usual log line (an object of plain strings) without a JSON parser.
//
// Both only ever narrow the work: a line they pass over cannot be a form
// event, and a line the plain reader declines goes to the full JSON reader,
// which decides it.
#ifndef VELM_CMD_LOGSCAN_H_
#define VELM_CMD_LOGSCAN_H_

#include <cstddef>
#include <string_view>

namespace cli {

// One line of a log (without its "\n", not trimmed) that may hold a form
// event: it holds a backslash, or both "content." and "forms/". Without an
// escape a line's strings read as its own bytes (invalid UTF-8 only turns
// into U+FFFD), so a form event's verb and address must appear as written.
struct candidateLine {
  std::string_view text;
  bool has_backslash = false;
};

// Yields, in order, the lines of a log that may hold a form event, where
// the lines are what a split at every "\n" gives. The log is searched for
// "content." and backslashes; only a line holding one is split off and
// looked at further, so most lines of a busy log are never delimited.
class candidateScanner {
 public:
  explicit candidateScanner(std::string_view log) : log_(log) {}

  // Stores the next candidate line in line; false when there is none left.
  bool next(candidateLine& line);

 private:
  std::string_view log_;
  std::size_t pos_ = 0;  // where the scan goes on: the start of a line
};

// The four members render reads, as views into the line they came from;
// each is empty when absent.
struct logRowView {
  std::string_view ID;
  std::string_view Address;
  std::string_view Verb;
  std::string_view Payload;
};

// Reads a trimmed line when it is a plain row: one JSON object whose member
// values are all strings, with nothing between the tokens but JSON white
// space, and strings of valid UTF-8 without escapes or control characters.
// A member named twice keeps its last value. Returns false for anything else
// (which may still be a valid row that the full reader must decode); true
// means the full reader would read exactly these members.
bool readPlainRow(std::string_view line, logRowView& row);

// Which of the four members a JSON member name stands for, compared without
// regard to letter case (Unicode case folding included).
enum class rowMember { kNone, kID, kAddress, kVerb, kPayload };
rowMember memberNamed(std::string_view name);

}  // namespace cli

#endif  // VELM_CMD_LOGSCAN_H_
