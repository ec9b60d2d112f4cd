#include "content/content.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace content {
namespace {

const std::string kAbcHash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kBad = "content: bad descriptor: ";
constexpr std::uint64_t kMaxSize = std::numeric_limits<std::uint64_t>::max();

frame::ID idOf(const std::string& hex) {
  auto [id, err] = frame::ParseID(hex);
  EXPECT_FALSE(err) << err.message();
  return id;
}

std::string raw(const frame::ID& id) {
  return std::string(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size());
}

// One frame field: big-endian tag, big-endian length, value.
std::string field(frame::Tag tag, const std::string& value) {
  const auto n = static_cast<std::uint32_t>(value.size());
  return std::string{static_cast<char>(tag >> 8),       static_cast<char>(tag & 0xff),
                     static_cast<char>(n >> 24),         static_cast<char>((n >> 16) & 0xff),
                     static_cast<char>((n >> 8) & 0xff), static_cast<char>(n & 0xff)} +
         value;
}

std::string size8(std::uint64_t v) {
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<char>(v & 0xff);
  return out;
}

// The payload of abc as text/plain, written out byte by byte.
const std::string kAbcPayload =
    std::string("\x00\x01\x00\x00\x00\x20", 6) +
    std::string("\xba\x78\x16\xbf\x8f\x01\xcf\xea\x41\x41\x40\xde\x5d\xae\x22\x23"
                "\xb0\x03\x61\xa3\x96\x17\x7a\x9c\xb4\x10\xff\x61\xf2\x00\x15\xad",
                32) +
    std::string("\x00\x02\x00\x00\x00\x08", 6) + std::string("\x00\x00\x00\x00\x00\x00\x00\x03", 8) +
    std::string("\x00\x03\x00\x00\x00\x0a", 6) + "text/plain";

TEST(New, DescribesContent) {
  auto [d, err] = New("abc", "text/plain");
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(d.Hash.String(), kAbcHash);
  EXPECT_EQ(d.Size, 3u);
  EXPECT_EQ(d.Type, "text/plain");
}

TEST(New, AcceptsEmptyDataAndTypesAsPassed) {
  struct Case {
    std::string data;
    std::string type;
  };
  const std::vector<Case> cases = {
      {"", "text/plain"},
      {"abc", "Text/Plain"},  // case kept
      {"abc", "x"},
      {"abc", std::string(64, 'a')},
      {std::string("\0\xff", 2), "application/octet-stream"},
      {"abc", "!~/\"'();<>@[]{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto [d, err] = New(c.data, c.type);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(d.Hash, frame::Hash(c.data));
    EXPECT_FALSE(d.Hash.IsZero());
    EXPECT_EQ(d.Size, c.data.size());
    EXPECT_EQ(d.Type, c.type);
  }
}

// The media type rules, in order: length, then UTF-8, then printable ASCII.
TEST(New, RefusesBadMediaTypes) {
  struct Case {
    const char* name;
    std::string type;
    std::string detail;
  };
  const std::string printable = "media type must be printable ASCII";
  const std::string notUTF8 = "media type is not valid UTF-8";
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
      {"byte 0xFF", "text/\xff", notUTF8},
      {"lone continuation byte", "\x80", notUTF8},
      {"overlong slash", "text\xc0\xafplain", notUTF8},
      {"overlong three bytes", "\xe0\x80\xaf", notUTF8},
      {"surrogate", "\xed\xa0\x80", notUTF8},
      {"above U+10FFFF", "\xf4\x90\x80\x80", notUTF8},
      {"cut-short sequence at the end", "text/\xe2\x82", notUTF8},
      {"malformed after a space", "a b\xff", notUTF8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [d, err] = New("abc", c.type);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), kBad + c.detail);
    EXPECT_TRUE(errors::Is(err, ErrBadDescriptor));
    EXPECT_EQ(d, Descriptor{}) << "a refused descriptor comes back as the zero descriptor";
  }
}

TEST(Verify, ComparesSizeThenHash) {
  const Descriptor abc = New("abc", "text/plain").value;
  Descriptor sevenBytes = abc;
  sevenBytes.Size = 7;
  Descriptor zeroHash{frame::ID{}, 5, ""};
  Descriptor invalidButRight{frame::Hash("hello"), 5, "not a type"};

  struct Case {
    const char* name;
    Descriptor d;
    std::string data;
    std::string message;  // empty: no error
  };
  const std::vector<Case> cases = {
      {"right bytes", abc, "abc", ""},
      {"no validity rules", invalidButRight, "hello", ""},
      {"size mismatch", sevenBytes, "hello", kBad + "size 5, want 7"},
      {"size mismatch, zero hash", Descriptor{frame::ID{}, 7, ""}, "hello", kBad + "size 5, want 7"},
      {"size mismatch, empty data", abc, "", kBad + "size 0, want 3"},
      {"largest size", Descriptor{abc.Hash, kMaxSize, "text/plain"}, "abc",
       kBad + "size 3, want 18446744073709551615"},
      {"other bytes", abc, "abd",
       kBad + "hash " + frame::Hash("abd").Short() + ", want ba7816bf"},
      {"zero hash", zeroHash, "hello", kBad + "hash 2cf24dba, want 00000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const errors::Error err = c.d.Verify(c.data);
    if (c.message.empty()) {
      EXPECT_FALSE(err) << err.message();
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), c.message);
    EXPECT_TRUE(errors::Is(err, ErrBadDescriptor));
  }
}

TEST(Extension, FromMediaType) {
  struct Case {
    std::string type;
    std::string want;
  };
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
    EXPECT_EQ((Descriptor{frame::Hash("x"), 1, c.type}.Extension()), c.want) << c.type;
  }
}

TEST(Encode, AbcExample) {
  const Descriptor d = New("abc", "text/plain").value;
  auto [payload, err] = d.Encode();
  ASSERT_FALSE(err) << err.message();
  ASSERT_EQ(payload.size(), 68u);
  EXPECT_EQ(payload, kAbcPayload);
}

// The payload is the field frame of the three fields, 58 + L bytes long.
TEST(Encode, IsTheThreeFieldFrame) {
  const std::vector<Descriptor> cases = {
      {frame::Hash(""), 0, "x"},
      {frame::Hash("abc"), kMaxSize, std::string(64, '~')},
      {idOf(std::string(64, 'f')), 0x0102030405060708u, "application/ld+json"},
  };
  for (const Descriptor& d : cases) {
    SCOPED_TRACE(d.Type);
    auto [payload, err] = d.Encode();
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(payload.size(), 58 + d.Type.size());
    EXPECT_EQ(payload, field(TagHash, raw(d.Hash)) + field(TagSize, size8(d.Size)) +
                           field(TagType, d.Type));
  }
}

TEST(Encode, RefusesInvalidDescriptors) {
  const frame::ID h = frame::Hash("abc");
  struct Case {
    const char* name;
    Descriptor d;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"zero descriptor", Descriptor{}, "no hash"},
      {"zero hash, good type", Descriptor{frame::ID{}, 3, "text/plain"}, "no hash"},
      {"empty type", Descriptor{h, 3, ""}, "media type length (0)"},
      {"65-byte type", Descriptor{h, 3, std::string(65, 'a')}, "media type length (65)"},
      {"not UTF-8", Descriptor{h, 3, "\xff"}, "media type is not valid UTF-8"},
      {"space", Descriptor{h, 3, "a b"}, "media type must be printable ASCII"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [payload, err] = c.d.Encode();
    ASSERT_TRUE(err);
    EXPECT_TRUE(payload.empty());
    EXPECT_EQ(err.message(), kBad + c.detail);
    EXPECT_TRUE(errors::Is(err, ErrBadDescriptor));
  }
}

TEST(Decode, AbcExample) {
  auto [d, err] = Decode(kAbcPayload);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(d, New("abc", "text/plain").value);
}

TEST(Decode, InvertsEncode) {
  const std::vector<Descriptor> cases = {
      New("abc", "text/plain").value,
      New("", "x").value,
      {frame::Hash("big"), kMaxSize, "application/octet-stream"},
      {frame::Hash("t"), 1u << 31, std::string(64, '!')},
      {idOf("00000000000000000000000000000000000000000000000000000000000000ff"), 0, "a/b"},
  };
  for (const Descriptor& d : cases) {
    SCOPED_TRACE(d.Type);
    auto [payload, err] = d.Encode();
    ASSERT_FALSE(err) << err.message();
    auto [back, derr] = Decode(payload);
    ASSERT_FALSE(derr) << derr.message();
    EXPECT_EQ(back, d);
  }
}

TEST(Decode, LargestSizeIsEightBytesFF) {
  const Descriptor d{frame::Hash("abc"), kMaxSize, "text/plain"};
  const std::string payload = d.Encode().value;
  EXPECT_EQ(payload.substr(44, 8), std::string(8, '\xff'));
  EXPECT_EQ(Decode(payload).value.Size, kMaxSize);
}

TEST(Decode, Errors) {
  const frame::ID abc = frame::Hash("abc");
  const std::string hash = field(TagHash, raw(abc));
  const std::string size = field(TagSize, size8(3));
  const std::string type = field(TagType, "text/plain");
  const std::string emptyField = "frame: empty field, a field is present or absent";
  struct Case {
    const char* name;
    std::string payload;
    std::string message;
    errors::Error sentinel;
    Descriptor filled;  // what Decode returns beside the error
  };
  const std::vector<Case> cases = {
      {"empty payload", "", kBad + "a required field is missing", ErrBadDescriptor, {}},
      {"tags 1 and 3", hash + type, kBad + "a required field is missing", ErrBadDescriptor,
       {abc, 0, "text/plain"}},
      {"only tag 2", size, kBad + "a required field is missing", ErrBadDescriptor, {{}, 3, ""}},
      {"hash of 31 bytes", field(TagHash, std::string(31, 'h')) + field(TagSize, "x") + field(9, "?"),
       kBad + "hash size", ErrBadDescriptor, {}},
      {"hash of 33 bytes", field(TagHash, std::string(33, 'h')) + size + type, kBad + "hash size",
       ErrBadDescriptor, {}},
      {"size of 7 bytes", hash + field(TagSize, "1234567") + type,
       kBad + "size field must be 8 bytes", ErrBadDescriptor, {abc, 0, ""}},
      {"size of 9 bytes, unknown tag after", hash + field(TagSize, "123456789") + field(4, "x"),
       kBad + "size field must be 8 bytes", ErrBadDescriptor, {abc, 0, ""}},
      {"tags 1, 2 and 4", hash + size + field(4, "x"), kBad + "unknown field (tag=4)",
       ErrBadDescriptor, {abc, 3, ""}},
      {"tag 0 first", field(0, "x") + hash + size + type, kBad + "unknown field (tag=0)",
       ErrBadDescriptor, {}},
      {"tag 65535 last", hash + size + type + field(65535, "x"),
       kBad + "unknown field (tag=65535)", ErrBadDescriptor, {abc, 3, "text/plain"}},
      {"unknown tag, missing fields", field(7, "x"), kBad + "unknown field (tag=7)",
       ErrBadDescriptor, {}},
      {"zero hash", field(TagHash, std::string(32, '\0')) + size + type, kBad + "no hash",
       ErrBadDescriptor, {{}, 3, "text/plain"}},
      {"65-byte type", hash + size + field(TagType, std::string(65, 't')),
       kBad + "media type length (65)", ErrBadDescriptor, {abc, 3, std::string(65, 't')}},
      {"type not UTF-8", hash + size + field(TagType, "\xfe"), kBad + "media type is not valid UTF-8",
       ErrBadDescriptor, {abc, 3, "\xfe"}},
      {"type with a space", hash + size + field(TagType, "a b"),
       kBad + "media type must be printable ASCII", ErrBadDescriptor, {abc, 3, "a b"}},
      // The frame's own errors come through as they are.
      {"type of length 0", hash + size + field(TagType, ""), emptyField + " (tag=3)",
       frame::ErrEmptyField, {}},
      {"out of order", hash + type + size, "frame: fields not strictly ascending (tag=2 after 3)",
       frame::ErrFieldsNotAscending, {}},
      {"last field cut short", hash + size + type.substr(0, type.size() - 1),
       "frame: truncated field", frame::ErrTruncatedField, {}},
      {"type of 9000 bytes", hash + size + field(TagType, std::string(9000, 't')),
       "frame: over limit", frame::ErrOverLimit, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [d, err] = Decode(c.payload);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), c.message);
    EXPECT_TRUE(errors::Is(err, c.sentinel));
    EXPECT_EQ(errors::Is(err, ErrBadDescriptor), c.sentinel == ErrBadDescriptor);
    EXPECT_EQ(d, c.filled);
  }
}

}  // namespace
}  // namespace content
