// SPDX-License-Identifier: Apache-2.0
//
// page::DecodeBundle, the commit bundle reader.
//
// Whatever it accepts holds only valid UTF-8 (invalid bytes and lone
// surrogates read as U+FFFD), and reads back the same when written out again
// as plain JSON. Whatever it refuses comes with a description.

#include "page/bundle.h"

#include <fmt/format.h>

#include <cstdint>

#include "fuzz/check.h"

namespace {

// A JSON string with only the escapes JSON requires, written independently
// of the program's own encoder.
std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string Write(const velm::page::Bundle& b) {
  std::string out = fmt::format("{{\"velm_forms\":{},\"forms\":[", b.Version);
  for (std::size_t i = 0; i < b.Forms.size(); ++i) {
    const velm::page::FormEntry& f = b.Forms[i];
    if (i) out += ',';
    out += "{\"id\":" + JsonString(f.ID) + ",\"title\":" + JsonString(f.Title) +
           ",\"type\":" + JsonString(f.Type) + ",\"text\":" + JsonString(f.Text) + "}";
  }
  return out + "]}";
}

bool Same(const velm::page::Bundle& a, const velm::page::Bundle& b) {
  if (a.Version != b.Version || a.Forms.size() != b.Forms.size()) return false;
  for (std::size_t i = 0; i < a.Forms.size(); ++i) {
    const velm::page::FormEntry& x = a.Forms[i];
    const velm::page::FormEntry& y = b.Forms[i];
    if (x.ID != y.ID || x.Title != y.Title || x.Type != y.Type || x.Text != y.Text) return false;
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
    FUZZ_CHECK(fuzzref::ValidUtf8(f.ID));
    FUZZ_CHECK(fuzzref::ValidUtf8(f.Title));
    FUZZ_CHECK(fuzzref::ValidUtf8(f.Type));
    FUZZ_CHECK(fuzzref::ValidUtf8(f.Text));
  }
  velm::status::StatusOr<velm::page::Bundle> again = velm::page::DecodeBundle(Write(b));
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(Same(b, *again));
  return 0;
}
