// A replay that takes every line of a log through the full JSON reader, in
// order, deciding each put as it comes: nothing is passed over early and
// nothing decoded late. Tests and the fuzzer hold replayLog, whose fast
// paths do both, to this plain reading.
#ifndef VELM_CMD_REPLAY_REFERENCE_H_
#define VELM_CMD_REPLAY_REFERENCE_H_

#include <map>
#include <string>
#include <string_view>

#include "cmd/velm-forms/base64.h"
#include "cmd/velm-forms/logrow.h"
#include "content/content.h"

namespace cli {

inline std::map<std::string, liveForm> replayLogLineByLine(std::string_view log) {
  constexpr std::string_view kPrefix = "forms/";
  std::map<std::string, liveForm> forms;
  logRowReader reader;
  logRow row;
  std::string payload;
  std::size_t next = 0;
  for (bool more = true; more;) {
    std::size_t stop = log.find('\n', next);
    more = stop != std::string_view::npos;
    if (!more) stop = log.size();
    std::string_view line = trimLogLine(log.substr(next, stop - next));
    next = stop + 1;
    if (line.empty() || !reader.read(line, row)) continue;
    std::string_view address = row.Address;
    if (address.substr(0, kPrefix.size()) != kPrefix) continue;
    std::string id(address.substr(kPrefix.size()));
    if (row.Verb == "content.put") {
      if (!decodeBase64(row.Payload, payload)) continue;
      auto [descriptor, err] = content::Decode(payload);
      if (err) continue;
      forms.insert_or_assign(id, liveForm{std::move(descriptor), row.ID});
    } else if (row.Verb == "content.delete") {
      forms.erase(id);
    }
  }
  return forms;
}

}  // namespace cli

#endif  // VELM_CMD_REPLAY_REFERENCE_H_
