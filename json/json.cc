// SPDX-License-Identifier: Apache-2.0
#include "json/json.h"

#include <simdjson.h>
#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "coding/bytes.h"
#include "coding/utf8.h"

namespace velm::json {
namespace {

// The UTF-16 unit of the "\uXXXX" escape at s[at], or -1 when none is there.
int EscapedUnit(std::string_view s, std::size_t at) {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    int digit = coding::HexValue(s[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// The offset of the first "\uXXXX" escape at or after from that is a
// surrogate without its partner, or npos. Escapes are read from left to
// right, two characters or a whole "\uXXXX" at a time, so an escaped
// backslash never starts an escape of its own.
std::size_t NextLoneSurrogate(std::string_view s, std::size_t from) {
  while (from < s.size()) {
    const void* hit = std::memchr(s.data() + from, '\\', s.size() - from);
    if (hit == nullptr) break;
    std::size_t at = static_cast<const char*>(hit) - s.data();
    int unit = EscapedUnit(s, at);
    if (unit < 0) {
      from = at + 2;
    } else if (unit >= 0xD800 && unit <= 0xDBFF) {
      int next = EscapedUnit(s, at + 6);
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

void AppendWithoutInvalidUtf8(std::string& out, std::string_view text) {
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = coding::Utf8SequenceLength(text.substr(i));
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

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether s is one number as JSON spells it; integer tells whether it has
// neither a fraction nor an exponent.
bool IsJsonNumber(std::string_view s, bool& integer) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  integer = true;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
    integer = false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
    integer = false;
  }
  return i == s.size();
}

// An integer beyond what the parser holds: below -2^63 or above 2^64 - 1.
bool BeyondIntegerRange(std::string_view s) {
  const bool negative = s.starts_with('-');
  if (negative) s.remove_prefix(1);
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  return s.size() > limit.size() || (s.size() == limit.size() && s > limit);
}

// A number with a fraction or an exponent whose magnitude rounds to
// infinity as a double. (One that rounds to zero is read as zero.)
bool BeyondDoubleRange(std::string_view s) {
  // strtod reads the C locale's decimal point, which this program never
  // changes, and needs the token on its own.
  const std::string token(s);
  return std::isinf(std::strtod(token.c_str(), nullptr));
}

// Writes text to out with each number outside strings that the parser
// refuses for its magnitude replaced by one it reads as the same kind of
// number: an integer beyond the 64-bit ranges by the bound on its side, and
// a number with a fraction or an exponent beyond the range of a double by
// 0.0 (only the kind of such a number is ever looked at). Text that is not a number is left as it
// is, so nothing invalid becomes valid. Returns whether anything was replaced.
bool MendNumbers(std::string_view text, std::string& out) {
  constexpr std::string_view kNumberBytes = "0123456789+-.eE";
  bool changed = false;
  bool in_string = false;
  std::size_t copied = 0;  // text before this is in out already
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    if (c != '-' && !IsDigit(c)) continue;
    std::size_t end = text.find_first_not_of(kNumberBytes, i);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view token = text.substr(i, end - i);
    bool integer = false;
    std::string_view replacement;
    if (IsJsonNumber(token, integer)) {
      if (!integer) {
        if (BeyondDoubleRange(token)) replacement = "0.0";
      } else if (BeyondIntegerRange(token)) {
        replacement = token.starts_with('-') ? "-9223372036854775808" : "18446744073709551615";
      }
    }
    if (!replacement.empty()) {
      if (!changed) out.clear();
      changed = true;
      out.append(text.data() + copied, i - copied);
      out.append(replacement);
      copied = end;
    }
    i = end - 1;
  }
  if (changed) out.append(text.data() + copied, text.size() - copied);
  return changed;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// The general case of NameMatches: compares the case folding of each of the
// key's characters, which may be shorter or longer than the character.
bool FoldedMatches(std::string_view key, std::string_view name) {
  std::size_t at = 0;  // how much of name has been matched
  std::size_t i = 0;
  while (i < key.size()) {
    std::size_t width = 0;
    const std::int32_t code = coding::DecodeUtf8(key.substr(i), &width);
    if (width == 0) return false;
    i += width;
    utf8proc_int32_t folded[8];
    int boundclass = 0;
    utf8proc_ssize_t count =
        utf8proc_decompose_char(code, folded, 8, UTF8PROC_CASEFOLD, &boundclass);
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

}  // namespace

std::string_view MendJson(std::string_view text, std::string& scratch) {
  const bool valid_utf8 = simdjson::validate_utf8(text.data(), text.size());
  std::size_t lone = NextLoneSurrogate(text, 0);
  std::string_view mended = text;
  if (!valid_utf8 || lone != std::string_view::npos) {
    scratch.clear();
    if (valid_utf8) {
      scratch.assign(text);
    } else {
      scratch.reserve(text.size() + 16);
      AppendWithoutInvalidUtf8(scratch, text);
      lone = NextLoneSurrogate(scratch, 0);
    }
    // Same length as the escape it replaces, so offsets stay put.
    while (lone != std::string_view::npos) {
      std::memcpy(scratch.data() + lone, "\\ufffd", 6);
      lone = NextLoneSurrogate(scratch, lone + 6);
    }
    mended = scratch;
  }
  std::string renumbered;
  if (MendNumbers(mended, renumbered)) {
    scratch = std::move(renumbered);
    mended = scratch;
  }
  return mended;
}

bool NameMatches(std::string_view key, std::string_view name) {
  // ASCII characters fold one to one, so while the key is ASCII its bytes
  // line up with the name's and the first difference decides.
  const std::size_t common = std::min(key.size(), name.size());
  for (std::size_t i = 0; i < common; ++i) {
    const char c = key[i];
    if (c == name[i]) continue;
    if (static_cast<unsigned char>(c) >= 0x80) return FoldedMatches(key.substr(i), name.substr(i));
    if (AsciiLower(c) != name[i]) return false;
  }
  // Whatever is left of the key cannot fold to nothing.
  return key.size() == name.size();
}

}  // namespace velm::json
