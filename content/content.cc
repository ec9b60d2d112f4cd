// SPDX-License-Identifier: Apache-2.0
#include "content/content.h"

#include "coding/utf8.h"

namespace velm::content {

namespace {

// In bytes and inclusive: 64 passes, 65 is refused.
constexpr std::size_t kMaxTypeLength = 64;

// True for an empty string too, so Check has to test the length first. The cast makes bytes 0x80
// to 0xFF compare as 128 to 255, whatever the signedness of char.
bool PrintableAscii(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

}  // namespace

status::Status Descriptor::Check() const {
  if (Hash.IsZero())
    return status::Errorf(status::Code::kInvalidArgument, "{}: no hash", kBadDescriptor);
  if (Type.empty() || Type.size() > kMaxTypeLength) {
    return status::Errorf(status::Code::kInvalidArgument, "{}: media type length ({})",
                          kBadDescriptor, Type.size());
  }
  if (PrintableAscii(Type)) return {};
  // Some byte is outside 0x21..0x7E: either the text is not UTF-8 at all, or
  // it holds a character that is not printable ASCII.
  if (!coding::IsValidUtf8(Type))
    return status::Errorf(status::Code::kInvalidArgument, "{}: media type is not valid UTF-8",
                          kBadDescriptor);
  return status::Errorf(status::Code::kInvalidArgument, "{}: media type must be printable ASCII",
                        kBadDescriptor);
}

// Empty data is accepted, since its SHA-256 is not zero. The hash is computed before the type is
// looked at, so a bad type still costs a full hash.
status::StatusOr<Descriptor> New(std::string_view data, std::string_view type) {
  Descriptor d{frame::Hash(data), data.size(), std::string(type)};
  VELM_RETURN_IF_ERROR(d.Check());
  return d;
}

// A mismatch is kDataLoss, unlike Check's kInvalidArgument, so callers can tell wrong bytes from a
// malformed descriptor.
status::Status Descriptor::VerifySize(std::uint64_t size) const {
  if (size == Size) return {};
  return status::Errorf(status::Code::kDataLoss, "{}: size {}, want {}", kBadDescriptor, size,
                        Size);
}

status::Status Descriptor::Verify(std::string_view data) const {
  VELM_RETURN_IF_ERROR(VerifySize(data.size()));
  const frame::Id got = frame::Hash(data);
  if (got == Hash) return {};
  return status::Errorf(status::Code::kDataLoss, "{}: hash {}, want {}", kBadDescriptor,
                        got.Short(), Hash.Short());
}

std::string Descriptor::Extension() const {
  // Matching is case-sensitive: "Text/Plain" misses these and yields ".Plain" below.
  if (Type == "text/plain") return ".txt";
  if (Type == "text/markdown") return ".md";
  if (Type == "application/json") return ".json";

  const std::size_t slash = Type.find('/');
  if (slash == std::string::npos || slash + 1 == Type.size()) return ".bin";
  std::string_view kept = std::string_view(Type).substr(slash + 1);
  // Only the first '+' cuts: "ld+json" keeps "json", "+json+xml" keeps "json+xml", and "x+" keeps
  // nothing, giving a lone ".".
  if (const std::size_t plus = kept.find('+'); plus != std::string_view::npos) {
    kept = kept.substr(plus + 1);
  }
  // Tested after the '+' cut, so "a/b/c+d" gives ".d" but "a/b+c/d" gives ".bin"; no extension
  // contains a slash.
  if (kept.find('/') != std::string_view::npos) return ".bin";
  std::string ext;
  ext.reserve(1 + kept.size());
  ext += '.';
  ext += kept;
  return ext;
}

}  // namespace velm::content
