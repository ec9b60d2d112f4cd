// SPDX-License-Identifier: Apache-2.0
//
// Small helpers shared by the fuzz targets: a property check that aborts
// with a message (so libFuzzer saves the input), and a reference UTF-8
// reader written independently of the program's own, on the table of
// well-formed sequences in tests/support/utf8.h.
#ifndef VELM_FUZZ_CHECK_H_
#define VELM_FUZZ_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/support/utf8.h"

// Aborts when cond is false, naming the property that failed.
#define FUZZ_CHECK(cond)                                                               \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

namespace fuzzref {

using velm::testsupport::WellFormedUtf8Length;

inline bool ValidUtf8(std::string_view s) {
  while (!s.empty()) {
    std::size_t n = WellFormedUtf8Length(s);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

// s with each byte that does not belong to a well-formed sequence replaced,
// one by one, by U+FFFD (EF BF BD).
inline std::string ReplaceInvalid(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    std::size_t n = WellFormedUtf8Length(s);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      n = 1;
    } else {
      out.append(s.substr(0, n));
    }
    s.remove_prefix(n);
  }
  return out;
}

// The code point of the well-formed sequence of n bytes at the start of s.
inline char32_t Decode(std::string_view s, std::size_t n) {
  auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
  switch (n) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

inline std::string_view Bytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzzref

#endif  // VELM_FUZZ_CHECK_H_
