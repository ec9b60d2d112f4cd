// SPDX-License-Identifier: Apache-2.0
//
// Fixed-width big-endian integers and hexadecimal digits: the byte codings
// the frame, the descriptor payload and the messages share. Header only;
// every function is pure.
#ifndef VELM_CODING_BYTES_H_
#define VELM_CODING_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace velm::coding {

// The lowercase hexadecimal digits, by value.
inline constexpr char kHexDigits[] = "0123456789abcdef";

// Writes value to out[0..sizeof(T)), most significant byte first.
template <typename T>
void PutBigEndian(char* out, T value) {
  static_assert(std::is_unsigned_v<T>);
  for (std::size_t i = sizeof(T); i-- > 0;) {
    out[i] = static_cast<char>(value & 0xff);
    value = static_cast<T>(value >> 8);
  }
}

// Reads sizeof(T) bytes from in, most significant byte first.
template <typename T>
T GetBigEndian(const char* in) {
  static_assert(std::is_unsigned_v<T>);
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    value = static_cast<T>((value << 8) | static_cast<unsigned char>(in[i]));
  }
  return value;
}

// The value of a hexadecimal digit of either case, or -1.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends byte as two lowercase hexadecimal digits, high half first.
inline void AppendHex(std::string& out, unsigned char byte) {
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xf];
}

// bytes as lowercase hexadecimal digits, two per byte.
inline std::string Hex(std::string_view bytes) {
  std::string out;
  out.reserve(2 * bytes.size());
  for (char b : bytes) AppendHex(out, static_cast<unsigned char>(b));
  return out;
}

}  // namespace velm::coding

#endif  // VELM_CODING_BYTES_H_
