// SPDX-License-Identifier: Apache-2.0
//
// page::DecodeBundle, the commit bundle reader.
//
// Whatever it accepts holds only valid UTF-8 (invalid bytes and lone
// surrogates read as U+FFFD), and reads back the same when written out again
// as the page exports a bundle. Whatever it refuses comes with a
// description.

#include "page/bundle.h"

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "tests/support/page_bundle.h"

namespace {

// b written out again as the page exports a bundle.
std::string Write(const velm::page::Bundle& b) {
  std::vector<velm::testsupport::BundleForm> forms;
  for (const velm::page::FormEntry& f : b.Forms) forms.push_back({f.Id, f.Title, f.Type, f.Text});
  return velm::testsupport::PageBundle(forms, b.Version);
}

bool Same(const velm::page::Bundle& a, const velm::page::Bundle& b) {
  if (a.Version != b.Version || a.Forms.size() != b.Forms.size()) return false;
  for (std::size_t i = 0; i < a.Forms.size(); ++i) {
    const velm::page::FormEntry& x = a.Forms[i];
    const velm::page::FormEntry& y = b.Forms[i];
    if (x.Id != y.Id || x.Title != y.Title || x.Type != y.Type || x.Text != y.Text) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzzref::Bytes(data, size);
  velm::status::StatusOr<velm::page::Bundle> decoded = velm::page::DecodeBundle(input);
  if (!decoded.ok()) {
    FUZZ_CHECK(!decoded.status().message().empty());
    return 0;
  }
  const velm::page::Bundle& b = *decoded;
  FUZZ_CHECK(input.substr(0, 3) != "\xEF\xBB\xBF");
  for (const velm::page::FormEntry& f : b.Forms) {
    FUZZ_CHECK(fuzzref::ValidUtf8(f.Id));
    FUZZ_CHECK(fuzzref::ValidUtf8(f.Title));
    FUZZ_CHECK(fuzzref::ValidUtf8(f.Type));
    FUZZ_CHECK(fuzzref::ValidUtf8(f.Text));
  }
  velm::status::StatusOr<velm::page::Bundle> again = velm::page::DecodeBundle(Write(b));
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(Same(b, *again));
  return 0;
}
