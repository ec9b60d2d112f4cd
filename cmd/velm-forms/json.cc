#include "cmd/velm-forms/json.h"

#include <cstring>

#include <simdjson.h>
#include <utf8proc.h>

namespace cli {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit of the "\uXXXX" escape at s[at], or -1 when none is there.
int escapedUnit(std::string_view s, std::size_t at) {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    int digit = hexValue(s[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// The offset of the first "\uXXXX" escape at or after from that is a
// surrogate without its partner, or npos. Escapes are read from left to
// right, two characters or a whole "\uXXXX" at a time, so an escaped
// backslash never starts an escape of its own.
std::size_t nextLoneSurrogate(std::string_view s, std::size_t from) {
  while (from < s.size()) {
    const void* hit = std::memchr(s.data() + from, '\\', s.size() - from);
    if (hit == nullptr) break;
    std::size_t at = static_cast<const char*>(hit) - s.data();
    int unit = escapedUnit(s, at);
    if (unit < 0) {
      from = at + 2;
    } else if (unit >= 0xD800 && unit <= 0xDBFF) {
      int next = escapedUnit(s, at + 6);
      if (next < 0xDC00 || next > 0xDFFF) return at;
      from = at + 12;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return at;
    } else {
      from = at + 6;
    }
  }
  return std::string_view::npos;
}

void appendWithoutInvalidUTF8(std::string& out, std::string_view text) {
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = utf8SequenceLength(text.substr(i));
    if (length != 0) {
      i += length;
      continue;
    }
    out.append(text.data() + run, i - run);
    out.append("\xEF\xBF\xBD");
    run = ++i;
  }
  out.append(text.data() + run, text.size() - run);
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

std::size_t utf8SequenceLength(std::string_view s) {
  if (s.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  auto continuation = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < s.size() && p[i] >= lo && p[i] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return continuation(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // E0 needs A0.. to avoid overlongs; ED stops at 9F to exclude surrogates.
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    return continuation(1, lo, hi) && continuation(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // F0 needs 90.. to avoid overlongs; F4 stops at 8F (U+10FFFF).
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, lo, hi) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

std::string_view mendJSON(std::string_view text, std::string& scratch) {
  const bool validUTF8 = simdjson::validate_utf8(text.data(), text.size());
  std::size_t lone = nextLoneSurrogate(text, 0);
  if (validUTF8 && lone == std::string_view::npos) return text;

  scratch.clear();
  if (validUTF8) {
    scratch.assign(text);
  } else {
    scratch.reserve(text.size() + 16);
    appendWithoutInvalidUTF8(scratch, text);
    lone = nextLoneSurrogate(scratch, 0);
  }
  // Same length as the escape it replaces, so offsets stay put.
  while (lone != std::string_view::npos) {
    std::memcpy(scratch.data() + lone, "\\ufffd", 6);
    lone = nextLoneSurrogate(scratch, lone + 6);
  }
  return scratch;
}

bool nameMatches(std::string_view key, std::string_view name) {
  std::size_t at = 0;  // how much of name has been matched
  std::size_t i = 0;
  while (i < key.size()) {
    const char c = key[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      if (at == name.size() || asciiLower(c) != name[at]) return false;
      ++at;
      ++i;
      continue;
    }
    // A non-ASCII character: compare its case folding, which may be
    // shorter or longer than the character itself.
    utf8proc_int32_t code = 0;
    utf8proc_ssize_t width = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(key.data() + i),
                                              static_cast<utf8proc_ssize_t>(key.size() - i), &code);
    if (width <= 0) return false;
    i += static_cast<std::size_t>(width);
    utf8proc_int32_t folded[8];
    int boundclass = 0;
    utf8proc_ssize_t count = utf8proc_decompose_char(code, folded, 8, UTF8PROC_CASEFOLD, &boundclass);
    if (count <= 0 || count > 8) return false;
    for (utf8proc_ssize_t k = 0; k < count; ++k) {
      utf8proc_uint8_t bytes[4];
      utf8proc_ssize_t length = utf8proc_encode_char(folded[k], bytes);
      if (length <= 0 || name.size() - at < static_cast<std::size_t>(length) ||
          std::memcmp(name.data() + at, bytes, static_cast<std::size_t>(length)) != 0) {
        return false;
      }
      at += static_cast<std::size_t>(length);
    }
  }
  return at == name.size();
}

}  // namespace cli
