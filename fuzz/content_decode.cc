// SPDX-License-Identifier: Apache-2.0
//
// content::Decode and Descriptor::Encode.
//
// What Decode accepts is a valid descriptor that re-encodes to exactly the
// input. The input is also read as a descriptor (32 hash bytes, 8 size
// bytes, the rest the type): Encode accepts it exactly when the hash is not
// zero and the type is 1 to 64 printable ASCII characters other than space,
// and Decode(Encode(d)) == d. Extension never yields a path separator.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "content/content.h"
#include "fuzz/check.h"

namespace {

bool ValidType(std::string_view type) {
  if (type.empty() || type.size() > 64) return false;
  return std::all_of(type.begin(), type.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

void CheckExtension(const velm::content::Descriptor& d) {
  std::string ext = d.Extension();
  FUZZ_CHECK(!ext.empty() && ext[0] == '.');
  FUZZ_CHECK(ext.find('/') == std::string::npos);
  FUZZ_CHECK(ext.find('\0') == std::string::npos);
}

void DecodeAndReencode(std::string_view data) {
  velm::status::StatusOr<velm::content::Descriptor> decoded = velm::content::Decode(data);
  if (!decoded.ok()) return;
  const velm::content::Descriptor& d = *decoded;
  FUZZ_CHECK(!d.Hash.IsZero());
  FUZZ_CHECK(ValidType(d.Type));
  FUZZ_CHECK(data.size() == 58 + d.Type.size());
  velm::status::StatusOr<std::string> payload = d.Encode();
  FUZZ_CHECK(payload.ok());
  FUZZ_CHECK(*payload == data);
  CheckExtension(d);
}

void EncodeAndDecode(std::string_view data) {
  velm::content::Descriptor d;
  std::size_t n = std::min<std::size_t>(32, data.size());
  std::memcpy(d.Hash.Bytes.data(), data.data(), n);
  data.remove_prefix(n);
  for (int i = 0; i < 8 && !data.empty(); ++i) {
    d.Size = d.Size << 8 | static_cast<unsigned char>(data[0]);
    data.remove_prefix(1);
  }
  d.Type = std::string(data);

  velm::status::StatusOr<std::string> payload = d.Encode();
  const bool valid = !d.Hash.IsZero() && ValidType(d.Type);
  FUZZ_CHECK(valid == payload.ok());
  if (!payload.ok()) {
    FUZZ_CHECK(payload.status().code() == velm::status::Code::kInvalidArgument);
    FUZZ_CHECK(payload.status().message().starts_with(velm::content::kBadDescriptor));
    return;
  }
  FUZZ_CHECK(payload->size() == 58 + d.Type.size());
  velm::status::StatusOr<velm::content::Descriptor> back = velm::content::Decode(*payload);
  FUZZ_CHECK(back.ok());
  FUZZ_CHECK(*back == d);
  CheckExtension(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzzref::Bytes(data, size);
  DecodeAndReencode(input);
  EncodeAndDecode(input);
  return 0;
}
