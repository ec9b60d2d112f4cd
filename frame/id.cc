// SPDX-License-Identifier: Apache-2.0
#include <openssl/evp.h>

#include "coding/bytes.h"
#include "frame/frame.h"

namespace velm::frame {

namespace {

constexpr std::size_t kHexLength = 2 * sizeof(Id::Bytes);

// SHA-256 fetched once: passing the fetched method spares every call the
// name lookup that EVP_sha256() implies, which dominates the cost of hashing
// short inputs. Kept for the process's life.
const EVP_MD* Sha256() {
  static const EVP_MD* const kMd = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return kMd;
}

// The hex decoder's complaint about the byte at offset: printable ASCII shows
// as itself, anything else (control bytes, bytes beyond ASCII) as \xHH.
status::Status BadHexDigit(unsigned char c, std::size_t offset) {
  std::string shown;
  if (c == '"' || c == '\\') {
    shown = {'\\', static_cast<char>(c)};
  } else if (c >= 0x20 && c < 0x7f) {
    shown = {static_cast<char>(c)};
  } else {
    shown = "\\x";
    coding::AppendHex(shown, c);
  }
  return status::InvalidArgumentError(
      fmt::format("invalid hex digit \"{}\" at offset {}", shown, offset));
}

}  // namespace

bool Id::IsZero() const {
  std::uint8_t any = 0;
  for (std::uint8_t b : Bytes) any |= b;
  return any == 0;
}

std::string Id::String() const {
  return coding::Hex({reinterpret_cast<const char*>(Bytes.data()), Bytes.size()});
}

std::string Id::Short() const {
  return coding::Hex({reinterpret_cast<const char*>(Bytes.data()), 4});
}

Id Hash(std::string_view data) {
  Id id;
  // EVP_Digest fails only when memory runs out or the provider is broken;
  // the zero ID then stands for "no hash", which every user refuses.
  if (EVP_Digest(data.data(), data.size(), id.Bytes.data(), nullptr, Sha256(), nullptr) != 1) {
    return Id{};
  }
  return id;
}

status::StatusOr<Id> ParseId(std::string_view text) {
  if (text.size() != kHexLength) {
    return status::Errorf(status::Code::kInvalidArgument, "id: bad length ({}, want {})",
                          text.size(), kHexLength);
  }
  Id id;
  for (std::size_t i = 0; i < kHexLength; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const int v = coding::HexValue(static_cast<char>(c));
    if (v < 0) return status::Errorf(status::Code::kInvalidArgument, "id: {}", BadHexDigit(c, i));
    id.Bytes[i / 2] = static_cast<std::uint8_t>((id.Bytes[i / 2] << 4) | v);
  }
  return id;
}

}  // namespace velm::frame
