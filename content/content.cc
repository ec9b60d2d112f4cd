#include "content/content.h"

namespace content {

namespace {

constexpr std::size_t kMaxTypeLength = 64;

// Whether s is well-formed UTF-8: shortest forms only, no surrogates, nothing
// above U+10FFFF.
bool validUTF8(std::string_view s) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  auto continuation = [&](std::size_t k) { return k < n && (at(k) & 0xc0) == 0x80; };
  while (i < n) {
    const unsigned char c = at(i);
    if (c < 0x80) {
      i += 1;
    } else if (c >= 0xc2 && c <= 0xdf) {
      if (!continuation(i + 1)) return false;
      i += 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      if (!continuation(i + 1) || !continuation(i + 2)) return false;
      const unsigned char c1 = at(i + 1);
      if (c == 0xe0 && c1 < 0xa0) return false;  // overlong
      if (c == 0xed && c1 > 0x9f) return false;  // surrogate
      i += 3;
    } else if (c >= 0xf0 && c <= 0xf4) {
      if (!continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) return false;
      const unsigned char c1 = at(i + 1);
      if (c == 0xf0 && c1 < 0x90) return false;  // overlong
      if (c == 0xf4 && c1 > 0x8f) return false;  // above U+10FFFF
      i += 4;
    } else {
      return false;  // stray continuation byte, overlong lead, or 0xf5..0xff
    }
  }
  return true;
}

bool printableASCII(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

}  // namespace

errors::Error Descriptor::check() const {
  if (Hash.IsZero()) return errors::Errorf("{}: no hash", ErrBadDescriptor);
  if (Type.empty() || Type.size() > kMaxTypeLength) {
    return errors::Errorf("{}: media type length ({})", ErrBadDescriptor, Type.size());
  }
  if (printableASCII(Type)) return {};
  // Some byte is outside 0x21..0x7E: either the text is not UTF-8 at all, or
  // it holds a character that is not printable ASCII.
  if (!validUTF8(Type)) return errors::Errorf("{}: media type is not valid UTF-8", ErrBadDescriptor);
  return errors::Errorf("{}: media type must be printable ASCII", ErrBadDescriptor);
}

errors::Result<Descriptor> New(std::string_view data, std::string_view type) {
  Descriptor d{frame::Hash(data), data.size(), std::string(type)};
  if (errors::Error err = d.check()) return {{}, err};
  return {std::move(d), {}};
}

errors::Error Descriptor::VerifySize(std::uint64_t size) const {
  if (size == Size) return {};
  return errors::Errorf("{}: size {}, want {}", ErrBadDescriptor, size, Size);
}

errors::Error Descriptor::Verify(std::string_view data) const {
  if (errors::Error err = VerifySize(data.size())) return err;
  const frame::ID got = frame::Hash(data);
  if (got == Hash) return {};
  return errors::Errorf("{}: hash {}, want {}", ErrBadDescriptor, got.Short(), Hash.Short());
}

std::string Descriptor::Extension() const {
  if (Type == "text/plain") return ".txt";
  if (Type == "text/markdown") return ".md";
  if (Type == "application/json") return ".json";

  const std::size_t slash = Type.find('/');
  if (slash == std::string::npos || slash + 1 == Type.size()) return ".bin";
  std::string_view kept = std::string_view(Type).substr(slash + 1);
  if (const std::size_t plus = kept.find('+'); plus != std::string_view::npos) {
    kept = kept.substr(plus + 1);
  }
  if (kept.find('/') != std::string_view::npos) return ".bin";
  std::string ext;
  ext.reserve(1 + kept.size());
  ext += '.';
  ext += kept;
  return ext;
}

}  // namespace content
