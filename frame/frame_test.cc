// SPDX-License-Identifier: Apache-2.0
#include "frame/frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/status_testing.h"

namespace velm::frame {
namespace {

using ::testing::StrEq;
using testsupport::StatusIs;

// The 6-byte header of a field: big-endian tag, big-endian length.
std::string Header(Tag tag, std::uint32_t length) {
  // The braces select std::string's initializer-list constructor, so all six bytes are kept even
  // when some are zero. The length is whatever the caller passes, with no tie to the bytes that
  // follow, which lets the decode error cases claim sizes that are not there. Header(1, 8192)
  // gives 00 01 00 00 20 00.
  return {static_cast<char>(tag >> 8),
          static_cast<char>(tag & 0xff),
          static_cast<char>(length >> 24),
          static_cast<char>((length >> 16) & 0xff),
          static_cast<char>((length >> 8) & 0xff),
          static_cast<char>(length & 0xff)};
}

// Takes the length from the value, so header and value agree, but applies none of the frame's
// limits: an oversized value is written as readily as a good one. FieldBytes(1, "a") is the seven
// bytes 00 01 00 00 00 01 61.
std::string FieldBytes(Tag tag, const std::string& value) {
  return Header(tag, static_cast<std::uint32_t>(value.size())) + value;
}

// A frame of n whole fields with tags 1..n and one-byte values.
std::string WholeFields(int n) {
  // There is no cap on n, so 17 yields 119 well-formed bytes in ascending order whose only fault
  // is the field count.
  std::string out;
  for (int i = 1; i <= n; ++i) out += FieldBytes(static_cast<Tag>(i), "v");
  return out;
}

// The list counterpart of WholeFields: the same n gives the same tags and values, so each serves
// as the expected result for the other. Change the tags or the value in both together.
Fields ListOf(int n) {
  Fields out;
  for (int i = 1; i <= n; ++i) out.push_back({static_cast<Tag>(i), "v"});
  return out;
}

// The explicit size of 16 (6 + 3 + 6 + 1) is needed because the literal holds NUL bytes, at the
// first of which the plain const char* constructor would stop. The literal is split before "abc"
// because a, b and c are hex digits and would otherwise be read as part of the \x03 escape.
const std::string kExample = std::string(
    "\x00\x01\x00\x00\x00\x03"
    "abc"
    "\x00\x02\x00\x00\x00\x01\x0a",
    16);

TEST(EncodeFields, ExampleFrame) {
  // Listed with tag 2 first, so the bytes match only if the encoder sorts.
  const Fields fields = {{2, "\x0a"}, {1, "abc"}};
  ASSERT_OK_AND_ASSIGN(auto bytes, EncodeFields(fields));
  EXPECT_EQ(bytes, kExample);
}

// What a correct encoder writes for each list: the fields in tag order.
TEST(EncodeFields, WritesFieldsInTagOrder) {
  const std::string max(MaxValue, 'm');
  struct Case {
    const char* Name;
    Fields List;
    std::string Want;
  };
  // The expected bytes are joined by hand in ascending tag order, independently of the order in
  // List. Binary values carry an explicit length so that a leading NUL survives.
  const std::vector<Case> cases = {
      {"empty list", {}, ""},
      {"3 1 2",
       {{3, "c"}, {1, "a"}, {2, "bb"}},
       FieldBytes(1, "a") + FieldBytes(2, "bb") + FieldBytes(3, "c")},
      {"tags 0 and 65535", {{65535, "z"}, {0, "a"}}, FieldBytes(0, "a") + FieldBytes(65535, "z")},
      {"value of MaxValue bytes", {{9, max}}, FieldBytes(9, max)},
      {"MaxFields fields", ListOf(16), WholeFields(16)},
      {"binary values",
       {{4, std::string("\x00\xff", 2)}},
       FieldBytes(4, std::string("\x00\xff", 2))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_OK_AND_ASSIGN(auto bytes, EncodeFields(c.List));
    EXPECT_EQ(bytes, c.Want);
  }
  // The cases above build their expected bytes with FieldBytes, so these two checks pin the helper
  // itself to literal facts: tag 65535 is written as ff ff, and a largest field takes 6 + 8192 =
  // 8198 bytes.
  EXPECT_EQ(FieldBytes(65535, "z").substr(0, 2), "\xff\xff");
  EXPECT_EQ(FieldBytes(9, max).size(), 8198u);
}

TEST(EncodeFields, LeavesCallerListInItsOrder) {
  const Fields fields = {{3, "c"}, {1, "a"}, {2, "b"}};
  // A deep copy, since Field owns its Value; it would reveal a change to the order or to the
  // contents.
  const Fields before = fields;
  ASSERT_OK_AND_ASSIGN(auto bytes, EncodeFields(fields));
  EXPECT_EQ(fields, before);
}

struct ErrorCase {
  const char* Name;
  Fields List;
  std::string Message;
};

TEST(EncodeFields, Errors) {
  Fields seventeen = ListOf(17);
  // Parentheses make 17 copies of one field. Its tags repeat as well, so the expected message
  // holds only if the count is checked before any field is looked at.
  Fields seventeen_bad(17, Field{4, ""});  // repeated tags and empty values
  const std::string over(MaxValue + 1, 'x');
  // Several lists break two rules at once to fix which error wins. With tag 7 listed ahead of a
  // 9000-byte tag 2, the over-limit error is expected because tag 2 is reached first in tag order.
  // The two tag 9 fields are apart in the list and become neighbours only after sorting, where
  // comparing with the previous tag finds them.
  const std::vector<ErrorCase> cases = {
      {"17 fields", seventeen, "frame: too many fields"},
      {"17 fields before empty and duplicate", seventeen_bad, "frame: too many fields"},
      {"empty value",
       {{1, "a"}, {7, ""}},
       "frame: empty field, a field is present or absent (tag=7)"},
      {"value of MaxValue+1 bytes", {{1, over}}, "frame: over limit"},
      {"lowest tag decides", {{7, ""}, {2, std::string(9000, 'x')}}, "frame: over limit"},
      {"duplicate tag", {{5, "a"}, {5, "bb"}}, "frame: duplicate field (tag=5)"},
      {"duplicate after the first field",
       {{9, "a"}, {1, "a"}, {9, "b"}},
       "frame: duplicate field (tag=9)"},
      {"empty before its twin",
       {{5, ""}, {5, "bb"}},
       "frame: empty field, a field is present or absent (tag=5)"},
      {"empty after its twin",
       {{5, "bb"}, {5, ""}},
       "frame: empty field, a field is present or absent (tag=5)"},
      {"duplicate before an over-long field",
       {{3, "a"}, {3, "b"}, {4, over}},
       "frame: duplicate field (tag=3)"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // StrEq compares the whole message, so a missing or extra tag suffix fails the case too.
    EXPECT_THAT(EncodeFields(c.List), StatusIs(status::Code::kInvalidArgument, StrEq(c.Message)));
  }
}

TEST(DecodeFields, ReadsCanonicalFrames) {
  const std::string max(MaxValue, 'm');
  struct Case {
    const char* Name;
    std::string Data;
    Fields Want;
  };
  const std::vector<Case> cases = {
      {"no bytes", "", {}},
      {"example", kExample, {{1, "abc"}, {2, "\x0a"}}},
      {"tag 0 first, tag 65535 last",
       FieldBytes(0, "a") + FieldBytes(65535, "z"),
       {{0, "a"}, {65535, "z"}}},
      {"value of MaxValue bytes", FieldBytes(1, max), {{1, max}}},
      {"MaxFields fields", WholeFields(16), ListOf(16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_OK_AND_ASSIGN(auto fields, DecodeFields(c.Data));
    EXPECT_EQ(fields, c.Want);
  }
}

// Name is a std::string here, unlike in ErrorCase, because some names are put together at run time
// and a const char* into such a temporary would dangle.
struct DecodeErrorCase {
  std::string Name;
  std::string Data;
  std::string Message;
};

TEST(DecodeFields, Errors) {
  const std::string empty = "frame: empty field, a field is present or absent";
  const std::string v8193(MaxValue + 1, 'x');
  const std::string ok = FieldBytes(1, "a");
  // Not const, as the loop below appends to it. Length 8193 appears with and without its bytes,
  // and both expect the over-limit error, so the limit must be tested before the remaining size.
  // Length 0x80000000 would turn negative if read as a signed 32-bit number and could slip under
  // the limit.
  std::vector<DecodeErrorCase> cases = {
      {"length 0, nothing after", Header(7, 0), empty + " (tag=7)"},
      {"length 0, more after", Header(7, 0) + FieldBytes(8, "a"), empty + " (tag=7)"},
      {"length 8193, bytes present", Header(1, 8193) + v8193, "frame: over limit"},
      {"length 8193, bytes missing", Header(1, 8193), "frame: over limit"},
      {"length with top bit set", Header(1, 0x80000000u), "frame: over limit"},
      {"length UINT32_MAX", Header(1, 0xffffffffu), "frame: over limit"},
      {"value past the end", Header(1, 3) + "ab", "frame: truncated field"},
      {"MaxValue past the end", Header(1, 8192) + std::string(8191, 'x'), "frame: truncated field"},
      {"tags 2 then 2", FieldBytes(2, "a") + FieldBytes(2, "b"),
       "frame: fields not strictly ascending (tag=2 after 2)"},
      {"tags 5 then 3", FieldBytes(5, "a") + FieldBytes(3, "b"),
       "frame: fields not strictly ascending (tag=3 after 5)"},
      {"out of order after a good pair",
       FieldBytes(1, "a") + FieldBytes(9, "b") + FieldBytes(4, "c"),
       "frame: fields not strictly ascending (tag=4 after 9)"},
      // The length tests come before the order test.
      {"out of order and empty", FieldBytes(5, "a") + Header(3, 0), empty + " (tag=3)"},
      {"out of order and too long", FieldBytes(5, "a") + Header(3, 9000), "frame: over limit"},
      {"out of order and cut short", FieldBytes(5, "a") + Header(3, 2) + "x",
       "frame: truncated field"},
      // A 17th field is refused as such only when it is whole and in order.
      {"17 whole fields", WholeFields(17), "frame: too many fields"},
      {"17th cut short", WholeFields(16) + Header(17, 2) + "x", "frame: truncated field"},
      {"17th header cut short", WholeFields(16) + Header(17, 1).substr(0, 4),
       "frame: truncated field"},
      {"17th empty", WholeFields(16) + Header(17, 0), empty + " (tag=17)"},
      {"17th too long", WholeFields(16) + Header(17, 8193), "frame: over limit"},
      {"17th out of order", WholeFields(16) + FieldBytes(16, "v"),
       "frame: fields not strictly ascending (tag=16 after 16)"},
  };
  // One to five bytes are each too few for the 6-byte header, tried both at the start of a frame
  // and after a complete field.
  for (int n = 1; n <= 5; ++n) {
    cases.push_back(
        {"only " + std::to_string(n) + " bytes", std::string(n, '\0'), "frame: truncated field"});
    cases.push_back({std::to_string(n) + " bytes after a whole field", ok + std::string(n, '\x01'),
                     "frame: truncated field"});
  }
  for (const DecodeErrorCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_THAT(DecodeFields(c.Data), StatusIs(status::Code::kInvalidArgument, StrEq(c.Message)));
  }
}

TEST(DecodeFields, ValuesDoNotAliasTheInput) {
  // One short and one long value, since std::string implementations commonly keep short text
  // inside the object and longer text on the heap; both must be separate from the input.
  std::string data = FieldBytes(1, "abc") + FieldBytes(2, std::string(100, 'q'));
  const std::string original = data;
  ASSERT_OK_AND_ASSIGN(auto fields, DecodeFields(data));
  ASSERT_EQ(fields.size(), 2u);

  // Aliasing is tested in both directions: first a write to the decoded values must leave the
  // input alone, then wiping the input must leave the values alone, including the X just written.
  fields[0].Value[0] = 'X';
  fields[1].Value[0] = 'X';
  EXPECT_EQ(data, original);

  std::fill(data.begin(), data.end(), '\0');
  EXPECT_EQ(fields[0].Value, "Xbc");
  std::string want(100, 'q');
  want[0] = 'X';
  EXPECT_EQ(fields[1].Value, want);
}

TEST(Frame, DecodeOfEncodeGivesFieldsSortedByTag) {
  // The last list is in fully descending order and holds exactly MaxFields fields, so sorting has
  // to move them at the largest permitted count.
  const std::vector<Fields> lists = {
      {},
      {{0, "zero"}},
      {{65535, "top"}, {0, std::string(MaxValue, '\0')}, {300, "mid"}},
      {{16, "p"},
       {15, "o"},
       {14, "n"},
       {13, "m"},
       {12, "l"},
       {11, "k"},
       {10, "j"},
       {9, "i"},
       {8, "h"},
       {7, "g"},
       {6, "f"},
       {5, "e"},
       {4, "d"},
       {3, "c"},
       {2, "b"},
       {1, "a"}},
  };
  for (const Fields& list : lists) {
    ASSERT_OK_AND_ASSIGN(auto bytes, EncodeFields(list));
    std::size_t want = 0;
    // Six header bytes per field plus its value, with nothing for the frame as a whole.
    for (const Field& f : list) want += 6 + f.Value.size();
    EXPECT_EQ(bytes.size(), want);

    // The expected order comes from a separate sort. std::sort is not stable, which does no harm
    // because the tags within each list are distinct.
    Fields sorted = list;
    std::sort(sorted.begin(), sorted.end(),
              [](const Field& a, const Field& b) { return a.Tag < b.Tag; });
    ASSERT_OK_AND_ASSIGN(auto fields, DecodeFields(bytes));
    EXPECT_EQ(fields, sorted);
  }
}

TEST(Frame, LargestFrame) {
  Fields list;
  // Each field gets its own letter, a to p, so values swapped between tags would show up in the
  // comparison.
  for (int i = 0; i < 16; ++i)
    list.push_back({static_cast<Tag>(i), std::string(MaxValue, 'a' + i)});
  ASSERT_OK_AND_ASSIGN(auto bytes, EncodeFields(list));
  // 16 * (6 + 8192) = 131168, the largest size a canonical frame can have.
  EXPECT_EQ(bytes.size(), 131168u);
  ASSERT_OK_AND_ASSIGN(auto fields, DecodeFields(bytes));
  EXPECT_EQ(fields, list);
}

}  // namespace
}  // namespace velm::frame
