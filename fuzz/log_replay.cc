// cli::replayLog on the input as a whole ledger log.
//
// Every form the replay keeps has a valid descriptor (it re-encodes and
// decodes to itself) and valid UTF-8 in its id and event. A well-formed put
// appended on a line of its own after the input always takes effect for its
// form and changes no other form: no input can swallow or split the lines
// that follow it.

#include <cstdint>

#include "cmd/velm-forms/base64.h"
#include "cmd/velm-forms/logrow.h"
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
