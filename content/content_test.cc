// SPDX-License-Identifier: Apache-2.0
#include "content/content.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tests/support/status_testing.h"

namespace velm::content {
namespace {

using ::testing::StrEq;
using testsupport::StatusIs;

// The SHA-256 of "abc". Its first eight digits, ba7816bf, are the short form that the Verify
// messages below expect.
const std::string kAbcHash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kBad = "content: bad descriptor: ";
constexpr std::uint64_t kMaxSize = std::numeric_limits<std::uint64_t>::max();

// A function that returns a value cannot use the ASSERT macros, so a bad hex string is recorded as
// a failure and the zero id is returned instead of reading a missing value.
frame::Id IdOf(const std::string& hex) {
  status::StatusOr<frame::Id> id = frame::ParseId(hex);
  EXPECT_OK(id);
  return id.ok() ? *id : frame::Id{};
}

// The hash as raw bytes, not hex. The size is passed explicitly because a hash may contain NUL
// bytes.
std::string Raw(const frame::Id& id) {
  return std::string(reinterpret_cast<const char*>(id.Bytes.data()), id.Bytes.size());
}

// One frame field: big-endian tag, big-endian length, value.
std::string Field(frame::Tag tag, const std::string& value) {
  // Built by hand rather than with frame::EncodeFields, which gives the Encode tests an
  // independent layout to compare with. It also lets the Decode tests make frames that
  // EncodeFields would refuse or reorder, such as an empty value or descending tags. A value of
  // 9000 bytes gets the length 00 00 23 28.
  const auto n = static_cast<std::uint32_t>(value.size());
  return std::string{static_cast<char>(tag >> 8),        static_cast<char>(tag & 0xff),
                     static_cast<char>(n >> 24),         static_cast<char>((n >> 16) & 0xff),
                     static_cast<char>((n >> 8) & 0xff), static_cast<char>(n & 0xff)} +
         value;
}

std::string Size8(std::uint64_t v) {
  std::string out(8, '\0');
  // Fills from the last byte backwards, taking the low byte of v each time: 3 becomes seven zero
  // bytes and then 03.
  for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<char>(v & 0xff);
  return out;
}

// The payload of abc as text/plain, written out byte by byte.
const std::string kAbcPayload =
    std::string("\x00\x01\x00\x00\x00\x20", 6) +
    std::string(
        "\xba\x78\x16\xbf\x8f\x01\xcf\xea\x41\x41\x40\xde\x5d\xae\x22\x23"
        "\xb0\x03\x61\xa3\x96\x17\x7a\x9c\xb4\x10\xff\x61\xf2\x00\x15\xad",
        32) +
    std::string("\x00\x02\x00\x00\x00\x08", 6) +
    std::string("\x00\x00\x00\x00\x00\x00\x00\x03", 8) +
    std::string("\x00\x03\x00\x00\x00\x0a", 6) + "text/plain";

TEST(New, DescribesContent) {
  ASSERT_OK_AND_ASSIGN(auto d, New("abc", "text/plain"));
  EXPECT_EQ(d.Hash.String(), kAbcHash);
  EXPECT_EQ(d.Size, 3u);
  EXPECT_EQ(d.Type, "text/plain");
}

TEST(New, AcceptsEmptyDataAndTypesAsPassed) {
  struct Case {
    std::string Data;
    std::string Type;
  };
  // A type needs neither a slash nor a known name, only 1 to 64 bytes in the printable range, so
  // "x" and a run of punctuation pass. The two-byte data row contains a NUL and 0xFF, showing that
  // content is treated as plain bytes and is not held to the rules for the type.
  const std::vector<Case> cases = {
      {"", "text/plain"},
      {"abc", "Text/Plain"},  // case kept
      {"abc", "x"},
      {"abc", std::string(64, 'a')},
      {std::string("\0\xff", 2), "application/octet-stream"},
      {"abc", "!~/\"'();<>@[]{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Type);
    ASSERT_OK_AND_ASSIGN(auto d, New(c.Data, c.Type));
    EXPECT_EQ(d.Hash, frame::Hash(c.Data));
    EXPECT_FALSE(d.Hash.IsZero());
    EXPECT_EQ(d.Size, c.Data.size());
    EXPECT_EQ(d.Type, c.Type);
  }
}

// The media type rules, in order: length, then UTF-8, then printable ASCII.
TEST(New, RefusesBadMediaTypes) {
  struct Case {
    const char* Name;
    std::string Type;
    std::string Detail;
  };
  const std::string printable = "media type must be printable ASCII";
  const std::string not_ut_f8 = "media type is not valid UTF-8";
  // Rows with two faults fix the order of the rules: 65 bytes of 0xFF report the length, and "a
  // b\xff" reports bad UTF-8 although the space comes first. "a\xf4\x8f\xbf\xbf" is valid UTF-8 at
  // the top of the range, so it gets as far as the ASCII rule.
  const std::vector<Case> cases = {
      {"empty", "", "media type length (0)"},
      {"65 bytes", std::string(65, 'a'), "media type length (65)"},
      {"65 bytes, also not UTF-8", std::string(65, '\xff'), "media type length (65)"},
      {"space", "text/plain; charset=utf-8", printable},
      {"tab", "text/\tplain", printable},
      {"NUL", std::string("text\0", 5), printable},
      {"DEL", "text/\x7f", printable},
      {"accented letter", "t\xc3\xa9xt/plain", printable},
      {"largest code point", "a\xf4\x8f\xbf\xbf", printable},
      {"byte 0xFF", "text/\xff", not_ut_f8},
      {"lone continuation byte", "\x80", not_ut_f8},
      {"overlong slash", "text\xc0\xafplain", not_ut_f8},
      {"overlong three bytes", "\xe0\x80\xaf", not_ut_f8},
      {"surrogate", "\xed\xa0\x80", not_ut_f8},
      {"above U+10FFFF", "\xf4\x90\x80\x80", not_ut_f8},
      {"cut-short sequence at the end", "text/\xe2\x82", not_ut_f8},
      {"malformed after a space", "a b\xff", not_ut_f8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_THAT(New("abc", c.Type),
                StatusIs(status::Code::kInvalidArgument, StrEq(kBad + c.Detail)));
  }
}

TEST(Verify, ComparesSizeThenHash) {
  const Descriptor abc = New("abc", "text/plain").value();
  // Differs from abc in Size alone. Checked against "hello", both size and hash are wrong, so the
  // expected size message proves that the size is compared first.
  Descriptor seven_bytes = abc;
  seven_bytes.Size = 7;
  // Size 5 matches "hello", so the comparison reaches the hash, and the zero id prints as eight
  // zeros.
  Descriptor zero_hash{frame::Id{}, 5, ""};
  // The spaces in the type would fail Check, yet Verify must succeed because it compares only size
  // and hash.
  Descriptor invalid_but_right{frame::Hash("hello"), 5, "not a type"};

  struct Case {
    const char* Name;
    Descriptor D;
    std::string Data;
    std::string Message;  // empty: no error
  };
  // "abd" is as long as "abc", so only the hash can tell them apart. The kMaxSize row shows that
  // the size is printed as an unsigned 64-bit number.
  const std::vector<Case> cases = {
      {"right bytes", abc, "abc", ""},
      {"no validity rules", invalid_but_right, "hello", ""},
      {"size mismatch", seven_bytes, "hello", kBad + "size 5, want 7"},
      {"size mismatch, zero hash", Descriptor{frame::Id{}, 7, ""}, "hello",
       kBad + "size 5, want 7"},
      {"size mismatch, empty data", abc, "", kBad + "size 0, want 3"},
      {"largest size", Descriptor{abc.Hash, kMaxSize, "text/plain"}, "abc",
       kBad + "size 3, want 18446744073709551615"},
      {"other bytes", abc, "abd", kBad + "hash " + frame::Hash("abd").Short() + ", want ba7816bf"},
      {"zero hash", zero_hash, "hello", kBad + "hash 2cf24dba, want 00000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Message.empty()) {
      EXPECT_OK(c.D.Verify(c.Data));
    } else {
      EXPECT_THAT(c.D.Verify(c.Data), StatusIs(status::Code::kDataLoss, StrEq(c.Message)));
    }
  }
}

TEST(Extension, FromMediaType) {
  struct Case {
    std::string Type;
    std::string Want;
  };
  // The first slash is found before any '+' is considered, so "a+b/c" gives ".c". A trailing '+'
  // also defeats the fixed names: "text/plain+" is not "text/plain" and ends up as ".".
  const std::vector<Case> cases = {
      {"text/plain", ".txt"},
      {"text/markdown", ".md"},
      {"application/json", ".json"},
      {"image/png", ".png"},
      {"application/ld+json", ".json"},
      {"text/csv", ".csv"},
      {"Text/Plain", ".Plain"},
      {"TEXT/MARKDOWN", ".MARKDOWN"},
      {"text", ".bin"},
      {"", ".bin"},
      {"text/", ".bin"},
      {"/json", ".json"},
      {"/", ".bin"},
      {"application/x+", "."},
      {"a/b/c", ".bin"},
      {"a/b/c+d", ".d"},
      {"a/b+c/d", ".bin"},
      {"a+b/c", ".c"},
      {"a/+json+xml", ".json+xml"},
      {"text/plain+", "."},
  };
  for (const Case& c : cases) {
    // Extension reads Type alone, so the hash and size are fillers. Building the descriptor
    // directly skips Check, which would refuse the empty type.
    EXPECT_EQ((Descriptor{frame::Hash("x"), 1, c.Type}.Extension()), c.Want) << c.Type;
  }
}

TEST(Encode, AbcExample) {
  const Descriptor d = New("abc", "text/plain").value();
  ASSERT_OK_AND_ASSIGN(auto payload, d.Encode());
  // Three 6-byte headers, 32 bytes of hash, 8 of size and 10 of "text/plain" make 68.
  ASSERT_EQ(payload.size(), 68u);
  EXPECT_EQ(payload, kAbcPayload);
}

// The payload is the field frame of the three fields, 58 + L bytes long.
TEST(Encode, IsTheThreeFieldFrame) {
  // The rows cover the shortest type, then the longest type with the largest size. The last size
  // has eight different bytes, so a wrong byte order would show, which it could not with 0 or all
  // ones.
  const std::vector<Descriptor> cases = {
      {frame::Hash(""), 0, "x"},
      {frame::Hash("abc"), kMaxSize, std::string(64, '~')},
      {IdOf(std::string(64, 'f')), 0x0102030405060708u, "application/ld+json"},
  };
  for (const Descriptor& d : cases) {
    SCOPED_TRACE(d.Type);
    ASSERT_OK_AND_ASSIGN(auto payload, d.Encode());
    EXPECT_EQ(payload.size(), 58 + d.Type.size());
    EXPECT_EQ(payload,
              Field(TagHash, Raw(d.Hash)) + Field(TagSize, Size8(d.Size)) + Field(TagType, d.Type));
  }
}

TEST(Encode, RefusesInvalidDescriptors) {
  const frame::Id h = frame::Hash("abc");
  struct Case {
    const char* Name;
    Descriptor D;
    std::string Detail;
  };
  // These are built directly because New would not return them. Apart from the two "no hash" rows,
  // the hash is good, so the type alone causes the refusal.
  const std::vector<Case> cases = {
      {"zero descriptor", Descriptor{}, "no hash"},
      {"zero hash, good type", Descriptor{frame::Id{}, 3, "text/plain"}, "no hash"},
      {"empty type", Descriptor{h, 3, ""}, "media type length (0)"},
      {"65-byte type", Descriptor{h, 3, std::string(65, 'a')}, "media type length (65)"},
      {"not UTF-8", Descriptor{h, 3, "\xff"}, "media type is not valid UTF-8"},
      {"space", Descriptor{h, 3, "a b"}, "media type must be printable ASCII"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_THAT(c.D.Encode(), StatusIs(status::Code::kInvalidArgument, StrEq(kBad + c.Detail)));
  }
}

TEST(Decode, AbcExample) {
  ASSERT_OK_AND_ASSIGN(auto d, Decode(kAbcPayload));
  // The defaulted comparison covers Hash, Size and Type, so one check is enough for the whole
  // descriptor.
  EXPECT_EQ(d, New("abc", "text/plain").value());
}

TEST(Decode, InvertsEncode) {
  // The size 1u << 31 would turn negative if it passed through a signed 32-bit value. The last
  // hash is zero except for its final byte, so it must not be taken for a missing hash. Its size
  // of 0 is accepted as well, because Decode has no content to compare it with.
  const std::vector<Descriptor> cases = {
      New("abc", "text/plain").value(),
      New("", "x").value(),
      {frame::Hash("big"), kMaxSize, "application/octet-stream"},
      {frame::Hash("t"), 1u << 31, std::string(64, '!')},
      {IdOf("00000000000000000000000000000000000000000000000000000000000000ff"), 0, "a/b"},
  };
  for (const Descriptor& d : cases) {
    SCOPED_TRACE(d.Type);
    ASSERT_OK_AND_ASSIGN(auto payload, d.Encode());
    ASSERT_OK_AND_ASSIGN(auto back, Decode(payload));
    EXPECT_EQ(back, d);
  }
}

TEST(Decode, LargestSizeIsEightBytesFF) {
  const Descriptor d{frame::Hash("abc"), kMaxSize, "text/plain"};
  const std::string payload = d.Encode().value();
  // The size value starts at 44: the hash field takes 6 + 32 = 38 bytes and the size field's
  // header another 6.
  EXPECT_EQ(payload.substr(44, 8), std::string(8, '\xff'));
  EXPECT_EQ(Decode(payload).value().Size, kMaxSize);
}

TEST(Decode, Errors) {
  const frame::Id abc = frame::Hash("abc");
  // In this order the three pieces form a valid payload; the rows below drop, resize, swap or add
  // to them.
  const std::string hash = Field(TagHash, Raw(abc));
  const std::string size = Field(TagSize, Size8(3));
  const std::string type = Field(TagType, "text/plain");
  const std::string empty_field = "frame: empty field, a field is present or absent";
  // Message is the whole text here, not a detail to follow kBad, because errors from the frame
  // layer lack that prefix.
  struct Case {
    const char* Name;
    std::string Payload;
    std::string Message;
  };
  // Several rows hold more than one fault to fix which is reported. The 31-byte hash is followed
  // by a short size and an unknown tag, yet the hash decides because it comes first. A lone tag 7
  // is reported as unknown, not as missing fields. The 9000-byte type is stopped by the frame's
  // limit before the 64-byte rule is reached.
  const std::vector<Case> cases = {
      {"empty payload", "", kBad + "a required field is missing"},
      {"tags 1 and 3", hash + type, kBad + "a required field is missing"},
      {"only tag 2", size, kBad + "a required field is missing"},
      {"hash of 31 bytes",
       Field(TagHash, std::string(31, 'h')) + Field(TagSize, "x") + Field(9, "?"),
       kBad + "hash size"},
      {"hash of 33 bytes", Field(TagHash, std::string(33, 'h')) + size + type, kBad + "hash size"},
      {"size of 7 bytes", hash + Field(TagSize, "1234567") + type,
       kBad + "size field must be 8 bytes"},
      {"size of 9 bytes, unknown tag after", hash + Field(TagSize, "123456789") + Field(4, "x"),
       kBad + "size field must be 8 bytes"},
      {"tags 1, 2 and 4", hash + size + Field(4, "x"), kBad + "unknown field (tag=4)"},
      {"tag 0 first", Field(0, "x") + hash + size + type, kBad + "unknown field (tag=0)"},
      {"tag 65535 last", hash + size + type + Field(65535, "x"),
       kBad + "unknown field (tag=65535)"},
      {"unknown tag, missing fields", Field(7, "x"), kBad + "unknown field (tag=7)"},
      {"zero hash", Field(TagHash, std::string(32, '\0')) + size + type, kBad + "no hash"},
      {"65-byte type", hash + size + Field(TagType, std::string(65, 't')),
       kBad + "media type length (65)"},
      {"type not UTF-8", hash + size + Field(TagType, "\xfe"),
       kBad + "media type is not valid UTF-8"},
      {"type with a space", hash + size + Field(TagType, "a b"),
       kBad + "media type must be printable ASCII"},
      // The frame's own errors come through as they are.
      {"type of length 0", hash + size + Field(TagType, ""), empty_field + " (tag=3)"},
      {"out of order", hash + type + size, "frame: fields not strictly ascending (tag=2 after 3)"},
      {"last field cut short", hash + size + type.substr(0, type.size() - 1),
       "frame: truncated field"},
      {"type of 9000 bytes", hash + size + Field(TagType, std::string(9000, 't')),
       "frame: over limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Frame and descriptor errors share the code kInvalidArgument, so only the exact message tells
    // them apart.
    EXPECT_THAT(Decode(c.Payload), StatusIs(status::Code::kInvalidArgument, StrEq(c.Message)));
  }
}

}  // namespace
}  // namespace velm::content
