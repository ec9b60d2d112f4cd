// cli::replayLog on the input as a whole ledger log.
//
// The replay finds exactly what a line-by-line reading through the full JSON
// reader finds, and wherever the plain-row reader reads a line, the full
// reader reads the same members from it. Every form the replay keeps has a valid descriptor (it re-encodes and
// decodes to itself) and valid UTF-8 in its id and event. A well-formed put
// appended on a line of its own after the input always takes effect for its
// form and changes no other form: no input can swallow or split the lines
// that follow it.

#include <cstdint>

#include "cmd/velm-forms/base64.h"
#include "cmd/velm-forms/logrow.h"
#include "cmd/velm-forms/logscan.h"
#include "cmd/velm-forms/replay_reference.h"
#include "content/content.h"
#include "fuzz/check.h"

namespace {

const content::Descriptor& probeDescriptor() {
  static const content::Descriptor d = content::New("probe", "text/plain").value;
  return d;
}

std::string probeLine() {
  return "{\"id\":\"probe-event\",\"address\":\"forms/\\u0001probe\",\"verb\":\"content.put\","
         "\"payload\":\"" +
         cli::encodeBase64(probeDescriptor().Encode().value) + "\"}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzzref::bytes(data, size);
  const std::map<std::string, cli::liveForm> forms = cli::replayLog(input);
  const std::map<std::string, cli::liveForm> reference = cli::replayLogLineByLine(input);
  FUZZ_CHECK(forms.size() == reference.size());
  for (auto a = forms.begin(), b = reference.begin(); a != forms.end(); ++a, ++b) {
    FUZZ_CHECK(a->first == b->first && a->second.event == b->second.event &&
               a->second.descriptor == b->second.descriptor);
  }

  cli::logRowReader reader;
  for (std::size_t next = 0; next <= input.size();) {
    std::size_t stop = input.find('\n', next);
    if (stop == std::string_view::npos) stop = input.size();
    std::string_view line = cli::trimLogLine(input.substr(next, stop - next));
    next = stop + 1;
    cli::logRowView plain;
    if (!cli::readPlainRow(line, plain)) continue;
    cli::logRow full;
    FUZZ_CHECK(reader.read(line, full));
    FUZZ_CHECK(plain.ID == full.ID && plain.Address == full.Address && plain.Verb == full.Verb &&
               plain.Payload == full.Payload);
  }
  for (const auto& [id, form] : forms) {
    FUZZ_CHECK(fuzzref::validUTF8(id));
    FUZZ_CHECK(fuzzref::validUTF8(form.event));
    auto [payload, err] = form.descriptor.Encode();
    FUZZ_CHECK(!err);
    auto [back, decode_err] = content::Decode(payload);
    FUZZ_CHECK(!decode_err && back == form.descriptor);
  }

  const std::string probe_id = "\x01probe";
  std::map<std::string, cli::liveForm> with_probe =
      cli::replayLog(std::string(input) + "\n" + probeLine() + "\n");
  auto it = with_probe.find(probe_id);
  FUZZ_CHECK(it != with_probe.end());
  FUZZ_CHECK(it->second.event == "probe-event");
  FUZZ_CHECK(it->second.descriptor == probeDescriptor());
  with_probe.erase(it);
  std::map<std::string, cli::liveForm> without = forms;
  without.erase(probe_id);
  FUZZ_CHECK(with_probe.size() == without.size());
  for (const auto& [id, form] : without) {
    auto other = with_probe.find(id);
    FUZZ_CHECK(other != with_probe.end());
    FUZZ_CHECK(other->second.event == form.event && other->second.descriptor == form.descriptor);
  }
  return 0;
}
