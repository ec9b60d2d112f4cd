// SPDX-License-Identifier: Apache-2.0
#include "coding/base64.h"

#include <array>
#include <cstdint>

namespace velm::coding {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// For each of the four positions in a quantum, each character's 6-bit value
// already shifted into place; kInvalid, a bit that no value has, for every
// byte outside the alphabet ("=" included). A quantum's 24 bits are then four
// lookups joined, and one test at the end finds any invalid character.
constexpr std::uint32_t kInvalid = 0x80000000;
using ShiftedTable = std::array<std::uint32_t, 256>;

constexpr ShiftedTable MakeTable(int shift) {
  ShiftedTable table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint32_t>(i) << shift;
  }
  return table;
}

constexpr ShiftedTable kFirst = MakeTable(18);
constexpr ShiftedTable kSecond = MakeTable(12);
constexpr ShiftedTable kThird = MakeTable(6);
constexpr ShiftedTable kFourth = MakeTable(0);

}  // namespace

bool DecodeBase64(std::string_view text, std::string& out) {
  out.clear();
  const std::size_t n = text.size();
  if (n % 4 != 0) return false;
  if (n == 0) return true;
  const std::size_t padding = text[n - 1] != '=' ? 0 : text[n - 2] != '=' ? 1 : 2;
  out.resize(n / 4 * 3 - padding);

  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  const std::size_t whole = padding == 0 ? n / 4 : n / 4 - 1;  // quanta without padding
  std::uint32_t seen = 0;
  for (std::size_t q = 0; q < whole; ++q, in += 4, o += 3) {
    const std::uint32_t bits = kFirst[in[0]] | kSecond[in[1]] | kThird[in[2]] | kFourth[in[3]];
    seen |= bits;
    o[0] = static_cast<unsigned char>(bits >> 16);
    o[1] = static_cast<unsigned char>(bits >> 8);
    o[2] = static_cast<unsigned char>(bits);
  }
  std::uint32_t leftover = 0;  // the bits that no output byte takes
  if (padding != 0) {
    std::uint32_t bits = kFirst[in[0]] | kSecond[in[1]];
    if (padding == 1) bits |= kThird[in[2]];
    seen |= bits;
    o[0] = static_cast<unsigned char>(bits >> 16);
    if (padding == 1) o[1] = static_cast<unsigned char>(bits >> 8);
    leftover = bits & (padding == 1 ? 0xFF : 0xFFFF);
  }
  if ((seen & kInvalid) != 0 || leftover != 0) {
    out.clear();
    return false;
  }
  return true;
}

std::string EncodeBase64(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t bits = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    out.push_back(kAlphabet[bits >> 18]);
    out.push_back(kAlphabet[bits >> 12 & 0x3F]);
    out.push_back(kAlphabet[bits >> 6 & 0x3F]);
    out.push_back(kAlphabet[bits & 0x3F]);
  }
  const std::size_t rest = data.size() - i;
  if (rest != 0) {
    std::uint32_t bits =
        std::uint32_t{in[i]} << 16 | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
    out.push_back(kAlphabet[bits >> 18]);
    out.push_back(kAlphabet[bits >> 12 & 0x3F]);
    out.push_back(rest == 2 ? kAlphabet[bits >> 6 & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace velm::coding
