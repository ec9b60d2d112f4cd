// Shared helpers for reading JSON written by others (the commit bundle and
// the ledger tool's log lines) and for writing JSON strings.
#ifndef VELM_CMD_JSON_H_
#define VELM_CMD_JSON_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace cli {

// Returns text unchanged when the parser can read it as far as this goes;
// otherwise a mended copy, stored in scratch, in which each invalid UTF-8
// byte is EF BF BD, each lone \uD800-\uDFFF escape is \ufffd, and each
// number outside strings that the parser refuses for its size is one it
// reads as the same kind of number: an integer beyond the 64-bit ranges
// becomes the bound on its side, and a number with a fraction or exponent
// beyond the range of a double becomes 0.0. The parser then reads the first two as U+FFFD and the numbers
// as numbers, instead of refusing the document. A "\u" escape is one only
// when its backslash is not itself escaped, so "\\uD800" is left alone.
// Mending never makes invalid JSON valid: a replaced byte or escape outside a
// string is still out of place there, and text that is not a number is left
// as it is.
std::string_view mendJSON(std::string_view text, std::string& scratch);

// Whether a JSON member name matches name (given in lower case) without
// regard to letter case, Unicode case folding included: "ID" and "Id" match
// "id", and so does any key whose characters fold to the name's.
bool nameMatches(std::string_view key, std::string_view name);

// The length (1 to 4) of the valid UTF-8 sequence that begins s, or 0 when
// s is empty or its first byte begins none. Overlong forms, surrogates
// (ED A0..ED BF) and code points above U+10FFFF are not valid.
inline std::size_t utf8SequenceLength(std::string_view s) {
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
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    return continuation(1, lo, hi) && continuation(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // F0 needs 90.. to avoid overlongs; F4 stops at 8F (U+10FFFF).
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, lo, hi) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

}  // namespace cli

#endif  // VELM_CMD_JSON_H_
