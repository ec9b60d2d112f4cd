// SPDX-License-Identifier: Apache-2.0
//
// UTF-8 for test inputs and reference checks, written from the encoding's
// table of well-formed byte sequences and apart from the program's own
// reader (coding/utf8.h), so that a test does not hold that reader to itself.
#ifndef VELM_TESTS_SUPPORT_UTF8_H_
#define VELM_TESTS_SUPPORT_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace velm::testsupport {

// The bytes of code point cp (at most U+10FFFF) in UTF-8's 1- to 4-byte
// forms. A surrogate comes out as the three bytes its form would take,
// which no strict reader accepts.
inline std::string EncodeUtf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// The length of the well-formed UTF-8 sequence at the start of s (1 to 4),
// or 0 when s is empty or does not start with one: a lead byte, then
// continuation bytes, the second one narrowed where the lead byte alone
// would allow overlong forms, surrogates (U+D800..U+DFFF) or code points
// above U+10FFFF.
inline std::size_t WellFormedUtf8Length(std::string_view s) {
  if (s.empty()) return 0;
  auto byte = [s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace velm::testsupport

#endif  // VELM_TESTS_SUPPORT_UTF8_H_
