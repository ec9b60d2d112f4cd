// One line of the ledger tool's JSON log, and the replay of a whole log into
// each form's live descriptor.
#ifndef VELM_CMD_LOGROW_H_
#define VELM_CMD_LOGROW_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "content/content.h"

namespace cli {

// The four members render reads; each is empty when absent.
struct logRow {
  std::string ID;
  std::string Address;
  std::string Verb;
  std::string Payload;
};

// Decodes log lines one after another with one reused parser.
class logRowReader {
 public:
  logRowReader();
  ~logRowReader();
  logRowReader(const logRowReader&) = delete;
  logRowReader& operator=(const logRowReader&) = delete;

  // Decodes one line (already trimmed, not blank) as exactly one JSON object
  // whose members id, address, verb and payload (any letter case) are
  // strings when present. Returns false, leaving row unspecified, otherwise.
  // Null reads as absent; other members are ignored; a member that occurs
  // more than once takes its last value that is not null. Invalid UTF-8 and
  // escaped lone surrogates in strings read as U+FFFD. The row's strings
  // keep their storage from one line to the next.
  bool read(std::string_view line, logRow& row);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Removes white space from both ends of a log line: ASCII white space and
// every character Unicode counts as white space (U+0085, U+00A0, U+2028,
// U+3000 and the other Zs, Zl and Zp characters).
std::string_view trimLogLine(std::string_view line);

// A form's state after the replay: its descriptor and the id of the event
// that recorded it, exactly as the ledger tool printed it.
struct liveForm {
  content::Descriptor descriptor;
  std::string event;
};

// Replays a whole log, oldest line first. The log is split at "\n" and each
// piece trimmed of Unicode white space at both ends. For addresses that begin
// with "forms/" (exactly; the form id is the rest, possibly empty), a
// content.put whose payload is base64 of a descriptor payload sets the form,
// a content.delete removes it; both verbs are compared exactly. Lines that
// are blank, do not decode, or do not apply are skipped; a put whose payload
// does not decode leaves the form's earlier state in effect.
std::map<std::string, liveForm> replayLog(std::string_view log);

}  // namespace cli

#endif  // VELM_CMD_LOGROW_H_
