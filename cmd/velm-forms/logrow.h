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
  bool read(std::string_view line, logRow& row);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A form's state after the replay: its descriptor and the id of the event
// that recorded it, exactly as the ledger tool printed it.
struct liveForm {
  content::Descriptor descriptor;
  std::string event;
};

// Replays a whole log, oldest line first: for addresses "forms/<id>", a
// content.put whose payload decodes sets the form, a content.delete removes
// it. Lines that are blank, do not decode, or do not apply are skipped.
std::map<std::string, liveForm> replayLog(std::string_view log);

}  // namespace cli

#endif  // VELM_CMD_LOGROW_H_
