// SPDX-License-Identifier: Apache-2.0
#include "coding/utf8.h"

#include <utf8proc.h>

#include "coding/ascii.h"

namespace velm::coding {

// Decodes UTF-8 one character at a time through utf8proc, and builds validation and white-space
// trimming on that step. A reported length of 0, paired with code -1, means empty or invalid
// input. The validating and trimming loops stop on it, so they cannot spin without consuming
// bytes.
std::int32_t DecodeUtf8(std::string_view s, std::size_t* length) {
  utf8proc_int32_t code = -1;
  const utf8proc_ssize_t n =
      s.empty() ? 0
                : utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                                   static_cast<utf8proc_ssize_t>(s.size()), &code);
  if (n <= 0) {
    *length = 0;
    return -1;
  }
  *length = static_cast<std::size_t>(n);
  return code;
}

std::size_t Utf8SequenceLength(std::string_view s) {
  std::size_t length = 0;
  DecodeUtf8(s, &length);
  return length;
}

bool IsValidUtf8(std::string_view s) {
  while (!s.empty()) {
    const std::size_t n = Utf8SequenceLength(s);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

namespace {

// Takes the -1 of a failed decode as "not a space", so callers can pass WholeSequence's result
// straight in. U+0085 is tested apart because its category is none of the separators below.
bool IsUnicodeSpace(utf8proc_int32_t code) {
  if (code < 0) return false;
  if (code == 0x85) return true;  // NEXT LINE, a control character
  switch (utf8proc_category(code)) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

// The character s holds, when s is exactly one valid sequence; else -1.
std::int32_t WholeSequence(std::string_view s) {
  std::size_t length = 0;
  const std::int32_t code = DecodeUtf8(s, &length);
  // An empty s also passes this test (0 == 0), but code is then already -1.
  return length == s.size() ? code : -1;
}

}  // namespace

std::string_view TrimUnicodeSpace(std::string_view s) {
  while (!s.empty()) {
    const char c = s.front();
    if ((c & 0x80) == 0) {
      if (!IsAsciiSpace(c)) break;
      s.remove_prefix(1);
      continue;
    }
    const std::size_t length = Utf8SequenceLength(s);
    if (length == 0 || !IsUnicodeSpace(WholeSequence(s.substr(0, length)))) break;
    s.remove_prefix(length);
  }
  while (!s.empty()) {
    const char c = s.back();
    if ((c & 0x80) == 0) {
      if (!IsAsciiSpace(c)) break;
      s.remove_suffix(1);
      continue;
    }
    // Step back over continuation bytes to where the last character begins.
    std::size_t start = s.size() - 1;
    // Looks at no more than four bytes, the longest UTF-8 sequence. For a trailing U+3000 (E3 80
    // 80), start moves back twice and stops on E3.
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    const std::string_view last = s.substr(start);
    // A malformed tail ends the trimming and stays: for "a" followed by a stray 0x80, last is both
    // bytes but only one decodes, so WholeSequence gives -1.
    if (!IsUnicodeSpace(WholeSequence(last))) break;
    s.remove_suffix(last.size());
  }
  return s;
}

}  // namespace velm::coding
