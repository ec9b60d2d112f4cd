// SPDX-License-Identifier: Apache-2.0
//
// UTF-8 as this program accepts it, decided by utf8proc: shortest forms only,
// no surrogates, nothing above U+10FFFF. Pure functions.
#ifndef VELM_CODING_UTF8_H_
#define VELM_CODING_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velm::coding {

// The length (1 to 4) of the valid UTF-8 sequence that begins s, or 0 when
// s is empty or no valid sequence begins it.
std::size_t Utf8SequenceLength(std::string_view s);

// The character of the valid sequence that begins s, with its length in
// *length; -1 and 0 when no valid sequence begins s.
std::int32_t DecodeUtf8(std::string_view s, std::size_t* length);

// Whether all of s is valid UTF-8.
bool IsValidUtf8(std::string_view s);

// s without the white space at either end: ASCII white space and every
// character Unicode counts as white space (U+0085, U+00A0, U+2028, U+3000
// and the other Zs, Zl and Zp characters). Bytes that are not valid UTF-8
// are not white space.
std::string_view TrimUnicodeSpace(std::string_view s);

}  // namespace velm::coding

#endif  // VELM_CODING_UTF8_H_
