// SPDX-License-Identifier: Apache-2.0
#include <openssl/evp.h>

#include "frame/frame.h"

namespace frame {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::size_t kHexLength = 2 * sizeof(ID::bytes);

// SHA-256 fetched once: passing the fetched method spares every call the
// name lookup that EVP_sha256() implies, which dominates the cost of hashing
// short inputs. Kept for the process's life.
const EVP_MD* Sha256() {
  static const EVP_MD* const md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return md;
}

// The value of a hex digit, or -1.
constexpr std::array<std::int8_t, 256> kHexValue = [] {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::int8_t>(i);
  for (int i = 0; i < 6; ++i) {
    table['a' + i] = static_cast<std::int8_t>(10 + i);
    table['A' + i] = static_cast<std::int8_t>(10 + i);
  }
  return table;
}();

// The hex decoder's complaint about the byte at offset: printable ASCII shows
// as itself, anything else (control bytes, bytes beyond ASCII) as \xHH.
errors::Error badHexDigit(unsigned char c, std::size_t offset) {
  std::string shown;
  if (c == '"' || c == '\\') {
    shown = {'\\', static_cast<char>(c)};
  } else if (c >= 0x20 && c < 0x7f) {
    shown = {static_cast<char>(c)};
  } else {
    shown = {'\\', 'x', kHexDigits[c >> 4], kHexDigits[c & 0xf]};
  }
  return errors::New(fmt::format("invalid hex digit \"{}\" at offset {}", shown, offset));
}

std::string hexOf(const std::uint8_t* bytes, std::size_t n) {
  std::string out(2 * n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = kHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes[i] & 0xf];
  }
  return out;
}

}  // namespace

bool ID::IsZero() const {
  std::uint8_t any = 0;
  for (std::uint8_t b : bytes) any |= b;
  return any == 0;
}

std::string ID::String() const { return hexOf(bytes.data(), bytes.size()); }

std::string ID::Short() const { return hexOf(bytes.data(), 4); }

ID Hash(std::string_view data) {
  ID id;
  // EVP_Digest fails only when memory runs out or the provider is broken;
  // the zero ID then stands for "no hash", which every user refuses.
  if (EVP_Digest(data.data(), data.size(), id.bytes.data(), nullptr, Sha256(), nullptr) != 1) {
    return ID{};
  }
  return id;
}

errors::Result<ID> ParseID(std::string_view text) {
  if (text.size() != kHexLength) {
    return {{}, errors::Errorf("id: bad length ({}, want {})", text.size(), kHexLength)};
  }
  ID id;
  for (std::size_t i = 0; i < kHexLength; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::int8_t v = kHexValue[c];
    if (v < 0) return {{}, errors::Errorf("id: {}", badHexDigit(c, i))};
    id.bytes[i / 2] = static_cast<std::uint8_t>((id.bytes[i / 2] << 4) | v);
  }
  return {id, {}};
}

}  // namespace frame
