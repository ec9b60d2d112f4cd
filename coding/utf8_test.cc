// SPDX-License-Identifier: Apache-2.0
#include "coding/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "coding/bytes.h"

namespace velm::coding {
namespace {

// Each row is checked twice: Want is the length of the leading sequence, and the whole input must
// be valid exactly when that length equals its size. This holds because a row is empty, a single
// whole sequence, or bad from its first byte; a row such as "ab" (length 1, size 2) would fail the
// second check.
TEST(Utf8SequenceLength, AcceptsOnlyWellFormedSequences) {
  struct Case {
    std::string_view In;
    std::size_t Want;
  };
  const Case cases[] = {
      {"", 0},
      {"a", 1},
      {std::string_view("\0", 1), 1},
      {"\x7f", 1},
      {"\xc2\x80", 2},
      {"\xdf\xbf", 2},
      {"\xc0\x80", 0},  // overlong
      {"\xc1\xbf", 0},
      {"\xc2", 0},
      {"\xc2"
       "a",
       0},
      {"\x80", 0},
      {"\xe0\xa0\x80", 3},
      {"\xe0\x9f\xbf", 0},  // overlong
      {"\xed\x9f\xbf", 3},  // U+D7FF
      {"\xed\xa0\x80", 0},  // U+D800
      {"\xee\x80\x80", 3},
      {"\xef\xbf\xbf", 3},
      {"\xe2\x82", 0},
      {"\xf0\x90\x80\x80", 4},
      {"\xf0\x8f\xbf\xbf", 0},  // overlong
      {"\xf4\x8f\xbf\xbf", 4},  // U+10FFFF
      {"\xf4\x90\x80\x80", 0},
      {"\xf5\x80\x80\x80", 0},
      {"\xff", 0},
      {"\xf0\x90\x80", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8SequenceLength(c.In), c.Want) << testing::PrintToString(std::string(c.In));
    EXPECT_EQ(IsValidUtf8(c.In), c.Want == c.In.size())
        << testing::PrintToString(std::string(c.In));
  }
  // Starting from 9 shows that both calls write length: the first sets 4, leaving the '!'
  // uncounted, and the failing one sets 0.
  std::size_t length = 9;
  EXPECT_EQ(DecodeUtf8("\xf0\x9f\x98\x80!", &length), 0x1F600);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(DecodeUtf8("\xed\xa0\x80", &length), -1);
  EXPECT_EQ(length, 0u);
}

TEST(Bytes, BigEndianAndHex) {
  char buf[8];
  PutBigEndian<std::uint16_t>(buf, 0xfffe);
  // Only the first two bytes are compared, since the rest of buf is not yet set.
  EXPECT_EQ(std::string(buf, 2), "\xff\xfe");
  PutBigEndian<std::uint32_t>(buf, 0x01020304);
  EXPECT_EQ(std::string(buf, 4), "\x01\x02\x03\x04");
  EXPECT_EQ(GetBigEndian<std::uint32_t>(buf), 0x01020304u);
  PutBigEndian<std::uint64_t>(buf, ~std::uint64_t{0});
  EXPECT_EQ(GetBigEndian<std::uint64_t>(buf), ~std::uint64_t{0});
  // The explicit count is needed because the input starts with a NUL, where a plain C string would
  // end.
  EXPECT_EQ(Hex(std::string("\x00\x0f\xf0\xff", 4)), "000ff0ff");
  EXPECT_EQ(HexValue('7'), 7);
  EXPECT_EQ(HexValue('b'), 11);
  EXPECT_EQ(HexValue('F'), 15);
  EXPECT_EQ(HexValue('g'), -1);
}

}  // namespace
}  // namespace velm::coding
