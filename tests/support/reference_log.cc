// SPDX-License-Identifier: Apache-2.0
#include "tests/support/reference_log.h"

#include <algorithm>
#include <string>

#include "coding/base64.h"
#include "content/content.h"
#include "ledger/logreader.h"
#include "ledger/logrow.h"

namespace velm::testsupport {

// Turns a log into its live forms in two ways, so that a test can compare the results. The first
// walks the lines and applies each put and delete to a map at once; the second feeds the log in
// pieces to the reader and replay under test. In the first, a later put replaces an earlier one,
// and a put that cannot be decoded leaves the earlier form standing.
ledger::LiveForms ReferenceReplay(std::string_view log) {
  constexpr std::string_view kPrefix = "forms/";
  ledger::LiveForms forms;
  ledger::LogRowDecoder decoder;
  ledger::LogRow row;
  std::string payload;
  for (std::size_t start = 0; start <= log.size();) {
    // Without a newline left, find gives npos and min makes it the end of the log; start then
    // passes the size and the loop ends.
    const std::size_t end = std::min(log.find('\n', start), log.size());
    const std::string_view line = log.substr(start, end - start);
    start = end + 1;
    if (!decoder.Decode(line, row) || !row.Address.starts_with(kPrefix)) continue;
    const std::string id(row.Address.substr(kPrefix.size()));
    if (row.Verb == "content.delete") {
      forms.erase(id);
    } else if (row.Verb == "content.put" && coding::DecodeBase64(row.Payload, payload)) {
      if (status::StatusOr<content::Descriptor> d = content::Decode(payload); d.ok()) {
        forms[id] = ledger::LiveForm{*std::move(d), std::string(row.Id)};
      }
    }
  }
  return forms;
}

ledger::LiveForms ReplayInPieces(std::string_view log, const std::vector<std::size_t>& pieces) {
  ledger::Replay replay;
  ledger::LogReader reader([&replay](const ledger::LogRow& row) { replay.Apply(row); });
  for (std::size_t i = 0; !log.empty(); ++i) {
    // Sizes {1, 4} cut ten bytes into 1, 4, 4 and 1. The last size must be above zero, or the log
    // would never shrink.
    const std::size_t n =
        pieces.empty() ? log.size() : std::min(log.size(), pieces[std::min(i, pieces.size() - 1)]);
    reader.Feed(log.substr(0, n));
    log.remove_prefix(n);
  }
  reader.Finish();
  return replay.TakeForms();
}

}  // namespace velm::testsupport
