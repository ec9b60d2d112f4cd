// SPDX-License-Identifier: Apache-2.0
//
// ASCII white space as the C locale knows it: space, \t, \n, \v, \f, \r.
// Header only; every function is pure.
#ifndef VELM_CODING_ASCII_H_
#define VELM_CODING_ASCII_H_

#include <string_view>

namespace velm::coding {

// The six ASCII white-space characters.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

constexpr bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// s without the ASCII white space at either end.
constexpr std::string_view TrimAsciiSpace(std::string_view s) {
  const std::size_t first = s.find_first_not_of(kAsciiSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kAsciiSpace) - first + 1);
}

}  // namespace velm::coding

#endif  // VELM_CODING_ASCII_H_
