// SPDX-License-Identifier: Apache-2.0
//
// The ledger tool's log, fed in pieces as it arrives, read into rows.
//
// Lines end at "\n"; each is trimmed of Unicode white space, and one that
// is blank or does not decode as a row (LogRowDecoder::Decode) is passed
// over. Only lines that may hold a form event are read at all: a line that
// holds neither the beginning of a form verb ("content.) nor a backslash
// (which could spell one) is passed over unread, as most lines of a busy
// ledger are about other things. Rows are handed on in the log's order.
//
// Lines as the ledger tool prints them are read where they lie, by their
// quotes (LogRowDecoder::ReadPlain); any other line goes through the JSON
// parser. Memory is one piece of the log plus the longest line.
// Single-threaded.
#ifndef VELM_LEDGER_LOGREADER_H_
#define VELM_LEDGER_LOGREADER_H_

#include <functional>
#include <string_view>

#include "ledger/linesplitter.h"
#include "ledger/logrow.h"

namespace velm::ledger {

class LogReader {
 public:
  // Receives each row read; the row and its views are valid only during the
  // call.
  using RowSink = std::function<void(const LogRow& row)>;

  explicit LogReader(RowSink on_row);
  LogReader(const LogReader&) = delete;
  LogReader& operator=(const LogReader&) = delete;

  // The next piece of the log, of any size: every row of the lines it
  // completes is handed on.
  void Feed(std::string_view piece);

  // Ends the log: the text after its last "\n", if any, is its last line.
  void Finish();

 private:
  // Reads the lines of one run of whole lines that may hold form events.
  void ReadRun(std::string_view run);

  RowSink on_row_;
  LogRowDecoder decoder_;
  LogRow row_;
  LineSplitter lines_;
};

}  // namespace velm::ledger

#endif  // VELM_LEDGER_LOGREADER_H_
