// SPDX-License-Identifier: Apache-2.0
//
// The ledger log read and replayed as render does it, a LogReader feeding a
// Replay.
//
// The input's first two bytes choose how the rest is cut into pieces (sizes
// from one byte to more than the line splitter keeps); the log read the
// fast way (only the lines where a form verb's beginning or a backslash
// falls are read, plain lines without the JSON parser, puts decoded late),
// fed whole or in those pieces, reads exactly as the reference reading of
// tests/support (every line through the JSON parser, every put decoded as it
// comes). Every
// form the replay keeps has a valid descriptor (it re-encodes and decodes to
// itself) and valid UTF-8 in its id and event. A well-formed put appended on
// a line of its own after the input always takes effect for its form and
// changes no other form: no input can
// swallow or split the lines that follow it.

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "coding/base64.h"
#include "content/content.h"
#include "fuzz/check.h"
#include "ledger/linesplitter.h"
#include "ledger/replay.h"
#include "tests/support/reference_log.h"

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

// Replays log fed in pieces whose sizes come from seed (all at once when
// seed is 0).
velm::ledger::LiveForms Replay(std::string_view log, std::uint16_t seed) {
  std::vector<std::size_t> sizes;
  if (seed != 0) {
    std::minstd_rand random(seed);
    for (std::size_t total = 0; total < log.size();) {
      const std::size_t most =
          random() % 4 == 0 ? velm::ledger::LineSplitter::kKeptCapacity + 2 : 64;
      sizes.push_back(1 + random() % most);
      total += sizes.back();
    }
  }
  return velm::testsupport::ReplayInPieces(log, sizes);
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
  const velm::ledger::LiveForms forms = velm::testsupport::ReferenceReplay(input);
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
