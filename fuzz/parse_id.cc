// SPDX-License-Identifier: Apache-2.0
//
// frame::ParseId, String, Short and Hash.
//
// ParseId accepts exactly the 64-byte texts of hex digits (either case); the
// ID it returns prints back as the text in lower case, and on failure the
// ID is zero. The digest of any input prints as 64 lowercase digits that
// parse back to the same ID.

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "frame/frame.h"
#include "fuzz/check.h"

namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzzref::Bytes(data, size);

  velm::status::StatusOr<velm::frame::Id> id = velm::frame::ParseId(text);
  const bool valid = text.size() == 64 && std::all_of(text.begin(), text.end(), IsHex);
  FUZZ_CHECK(valid == id.ok());
  if (!id.ok()) {
    FUZZ_CHECK(id.status().code() == velm::status::Code::kInvalidArgument);
    FUZZ_CHECK(id.status().message().starts_with("id: "));
  } else {
    FUZZ_CHECK(id->String() == Lower(text));
    FUZZ_CHECK(id->Short() == Lower(text.substr(0, 8)));
  }

  velm::frame::Id digest = velm::frame::Hash(text);
  std::string full = digest.String();
  FUZZ_CHECK(full.size() == 64 && full == Lower(full));
  FUZZ_CHECK(digest.Short() == full.substr(0, 8));
  velm::status::StatusOr<velm::frame::Id> again = velm::frame::ParseId(full);
  FUZZ_CHECK(again.ok() && *again == digest);
  return 0;
}
