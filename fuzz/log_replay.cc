// SPDX-License-Identifier: Apache-2.0
//
// The replay of a ledger log fed through the line splitter.
//
// The input's first two bytes choose how the rest is cut into chunks (sizes
// from one byte to more than the splitter keeps); the log read the fast way
// (most lines passed over after a look at their bytes, plain lines read
// without the JSON parser), fed whole or in those chunks, reads exactly as
// the log fed whole and read with the full decode. Every form the replay keeps has a valid
// descriptor (it re-encodes and decodes to itself) and valid UTF-8 in its id
// and event. A well-formed put appended on a line of its own after the input
// always takes effect for its form and changes no other form: no input can
// swallow or split the lines that follow it.

#include <algorithm>
#include <cstdint>
#include <random>

#include "coding/base64.h"
#include "content/content.h"
#include "fuzz/check.h"
#include "ledger/linesplitter.h"
#include "ledger/logrow.h"
#include "ledger/replay.h"

namespace {

const velm::content::Descriptor& ProbeDescriptor() {
  static const velm::content::Descriptor kD = velm::content::New("probe", "text/plain").value();
  return kD;
}

std::string ProbeLine() {
  return "{\"id\":\"probe-event\",\"address\":\"forms/\\u0001probe\",\"verb\":\"content.put\","
         "\"payload\":\"" +
         velm::coding::EncodeBase64(ProbeDescriptor().Encode().value()) + "\"}";
}

// Replays log fed in chunks whose sizes come from seed (all at once when
// seed is 0).
velm::ledger::LiveForms Replay(std::string_view log, std::uint16_t seed,
                               velm::ledger::LogReading reading = velm::ledger::LogReading::kFast) {
  velm::ledger::Replay replay(reading);
  std::minstd_rand random(seed);
  while (!log.empty()) {
    std::size_t n = log.size();
    if (seed != 0) {
      const std::size_t most =
          random() % 4 == 0 ? velm::ledger::LineSplitter::kKeptCapacity + 2 : 64;
      n = std::min(n, 1 + random() % most);
    }
    replay.Feed(log.substr(0, n));
    log.remove_prefix(n);
  }
  replay.Finish();
  return replay.TakeForms();
}

bool Same(const velm::ledger::LiveForms& a, const velm::ledger::LiveForms& b) {
  if (a.size() != b.size()) return false;
  for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
    if (x->first != y->first || x->second.Event != y->second.Event ||
        !(x->second.Descriptor == y->second.Descriptor)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzzref::Bytes(data, size);
  std::uint16_t seed = 1;
  if (input.size() >= 2) {
    seed = static_cast<std::uint16_t>(
        1 +
        (static_cast<unsigned char>(input[0]) << 8 | static_cast<unsigned char>(input[1])) % 65535);
    input.remove_prefix(2);
  }
  const velm::ledger::LiveForms forms = Replay(input, 0, velm::ledger::LogReading::kFullDecode);
  FUZZ_CHECK(Same(Replay(input, 0), forms));
  FUZZ_CHECK(Same(Replay(input, seed), forms));

  for (const auto& [id, form] : forms) {
    FUZZ_CHECK(fuzzref::ValidUtf8(id));
    FUZZ_CHECK(fuzzref::ValidUtf8(form.Event));
    velm::status::StatusOr<std::string> payload = form.Descriptor.Encode();
    FUZZ_CHECK(payload.ok());
    velm::status::StatusOr<velm::content::Descriptor> back = velm::content::Decode(*payload);
    FUZZ_CHECK(back.ok() && *back == form.Descriptor);
  }

  const std::string probe_id = "\x01probe";
  velm::ledger::LiveForms with_probe = Replay(std::string(input) + "\n" + ProbeLine() + "\n", seed);
  auto it = with_probe.find(probe_id);
  FUZZ_CHECK(it != with_probe.end());
  FUZZ_CHECK(it->second.Event == "probe-event");
  FUZZ_CHECK(it->second.Descriptor == ProbeDescriptor());
  with_probe.erase(it);
  velm::ledger::LiveForms without = forms;
  without.erase(probe_id);
  FUZZ_CHECK(Same(with_probe, without));
  return 0;
}
