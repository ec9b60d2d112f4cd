// SPDX-License-Identifier: Apache-2.0
#include "store/layout.h"

#include <array>

#include "coding/bytes.h"

namespace velm::store {
namespace {

// "00\0" "01\0" ... "ff\0": every name with the NUL after it.
constexpr std::array<char, kTextDirectoryCount* 3> kNameBytes = [] {
  // The braces zero the whole array, and the loop never writes index 3 * b + 2, which is how each
  // name gets its NUL.
  std::array<char, kTextDirectoryCount * 3> bytes{};
  for (std::size_t b = 0; b < kTextDirectoryCount; ++b) {
    // For b = 0xdb the high four bits give 'd' at index 657 and the low four give 'b' at 658;
    // index 659 stays NUL.
    bytes[3 * b] = coding::kHexDigits[b >> 4];
    bytes[3 * b + 1] = coding::kHexDigits[b & 0xf];
  }
  return bytes;
}();

constexpr std::array<std::string_view, kTextDirectoryCount> kNames = [] {
  std::array<std::string_view, kTextDirectoryCount> names{};
  for (std::size_t b = 0; b < kTextDirectoryCount; ++b) {
    // The length is given as 2 so that the view leaves out the NUL behind it.
    names[b] = std::string_view(kNameBytes.data() + 3 * b, 2);
  }
  return names;
}();

}  // namespace

std::span<const std::string_view, kTextDirectoryCount> TextDirectories() { return kNames; }

std::string_view TextDirectoryOf(const frame::Id& hash) { return kNames[hash.Bytes[0]]; }

bool IsTextDirectoryName(std::string_view name) {
  // The size is tested first, so name[0] and name[1] exist when they are read.
  return name.size() == 2 && coding::HexValue(name[0]) >= 0 && coding::HexValue(name[1]) >= 0;
}

}  // namespace velm::store
