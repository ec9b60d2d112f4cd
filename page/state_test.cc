// SPDX-License-Identifier: Apache-2.0
#include "page/state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "tests/support/status_testing.h"

namespace velm::page {
namespace {

using ::testing::StrEq;
using testsupport::StatusIs;

// Starts from an empty string, so each comparison covers the whole literal, both quotes included.
std::string AsJson(std::string_view s) {
  std::string out;
  AppendJsonString(out, s);
  return out;
}

TEST(EncodeState, Example) {
  std::map<std::string, CommittedForm> forms;
  // Initialised in field order: Event, Hash, Size, Text, Type. The string fields are views, so
  // what they point at must outlive the map; literals do.
  forms["brainstorming"] = {"0f1e2d3c", "ba7816bf", 3, "abc", "text/plain"};
  EXPECT_EQ(
      EncodeState(forms),
      R"({"brainstorming":{"event":"0f1e2d3c","hash":"ba7816bf","size":3,"text":"abc","type":"text/plain"}})");
}

TEST(EncodeState, EmptyProjection) { EXPECT_EQ(EncodeState({}), "{}"); }

// The map sorts raw ids as unsigned bytes, before any escaping: the empty id, then 0x3C, 0x42,
// 0x62 and 0xC3. Sorting the escaped ids would differ, since the backslash (0x5C) that would then
// begin the script id falls after "B".
TEST(EncodeState, FormsInByteOrderAndSizesInFull) {
  std::map<std::string, CommittedForm> forms;
  // The largest 64-bit value has 20 digits and so exactly fills the digit buffer in EncodeMember.
  forms["\xc3\xa9"] = {"e", "h", std::numeric_limits<std::uint64_t>::max(), "", "t"};
  forms["b"] = {"e", "h", 0, "", "t"};
  forms["B"] = {"e", "h", 10, "", "t"};
  forms[""] = {"e", "h", 1, "", "t"};
  forms["</script>"] = {"e", "h", 2, "", "t"};
  EXPECT_EQ(EncodeState(forms),
            R"({"":{"event":"e","hash":"h","size":1,"text":"","type":"t"},)"
            R"("\u003c/script\u003e":{"event":"e","hash":"h","size":2,"text":"","type":"t"},)"
            R"("B":{"event":"e","hash":"h","size":10,"text":"","type":"t"},)"
            R"("b":{"event":"e","hash":"h","size":0,"text":"","type":"t"},)"
            "\"\xc3\xa9\":{\"event\":\"e\",\"hash\":\"h\",\"size\":18446744073709551615,\"text\":"
            "\"\",\"type\":\"t\"}}");
}

TEST(AppendJsonString, Escapes) {
  struct Case {
    std::string_view In, Want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"a<b&c\n", R"("a\u003cb\u0026c\n")"},
      {"</script>", R"("\u003c/script\u003e")"},
      {"\"\\/", R"("\"\\/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string_view("\0\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"\x1a\x1b", R"("\u001a\u001b")"},
      {" ~\x7f", "\" ~\x7f\""},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"\u2027\u202a\u00e9\u20ac\U0001F600\U0010FFFF\uFEFF",
       "\"\u2027\u202a\u00e9\u20ac\U0001F600\U0010FFFF\uFEFF\""},
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\x80", R"("\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},  // overlong
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xe2\x82", R"("\ufffd\ufffd")"},                      // cut short at the end
      {"\xe2\x80<", R"("\ufffd\ufffd\u003c")"},               // a line separator cut short
      {"\xf0\x9f\x98"
       "x\xf0\x9f\x98\x80",
       "\"\\ufffd\\ufffd\\ufffdx\U0001F600\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsJson(c.In), c.Want) << testing::PrintToString(std::string(c.In));
  }
}

// Each round begins with 14 bytes that need no escape. The scan skips eight at once, three singly,
// then steps over the two-byte é without ending the run, so all 14 must come out as one piece.
TEST(AppendJsonString, LongTextsKeepEveryPiece) {
  std::string text, want = "\"";
  for (int i = 0; i < 20000; ++i) {
    text += "plain text é ";
    want += "plain text é ";
    // Alternates the two ways a run ends: at an ASCII escape, or at an invalid byte followed by a
    // line separator.
    text += i % 2 ? "<\n" : "\xff\u2028";
    want += i % 2 ? "\\u003c\\n" : "\\ufffd\\u2028";
  }
  want += "\"";
  EXPECT_EQ(AsJson(text), want);
}

// Whatever goes in, a JSON parser reads back the same text, with U+FFFD for
// each byte that is not UTF-8; and the output has no line terminator and no
// "</" that could end a script element.
TEST(AppendJsonString, ParsesBackToTheSameText) {
  std::string every_ascii;
  for (int c = 0; c < 0x80; ++c) every_ascii.push_back(static_cast<char>(c));
  const std::pair<std::string, std::string> cases[] = {
      {every_ascii, every_ascii},
      {"é€😀\u2028\u2029 \u0085\u00a0", "é€😀\u2028\u2029 \u0085\u00a0"},
      {"x\xff\xc0y", "x\uFFFD\uFFFDy"},
  };
  simdjson::dom::parser parser;
  for (const auto& [in, want] : cases) {
    std::string json = AsJson(in);
    EXPECT_EQ(json.find('\n'), std::string::npos);
    EXPECT_EQ(json.find('\r'), std::string::npos);
    EXPECT_EQ(json.find("\u2028"), std::string::npos);
    EXPECT_EQ(json.find("\u2029"), std::string::npos);
    EXPECT_EQ(json.find("</"), std::string::npos);
    std::string_view back;
    // The parsed view points into the parser's own storage, which the next parse reuses, so it is
    // compared within the same round.
    ASSERT_EQ(parser.parse(json).get(back), simdjson::SUCCESS) << json;
    EXPECT_EQ(back, want);
  }
}

// The writer gives the same document as EncodeState, in pieces no longer
// than kPiece but for runs of plain bytes, which it hands on whole; texts
// that grow sixfold when escaped never make a larger piece.
TEST(StateWriter, WritesTheDocumentInBoundedPieces) {
  // Three full pieces and a remainder, 196625 bytes; as markup it grows to 1179750.
  const std::size_t big = 3 * StateWriter::kPiece + 17;
  const std::string plain(big, 'a');
  const std::string markup(big, '<');
  // No plain run here is longer than two bytes, so everything passes through the buffer.
  std::string mixed;
  for (std::size_t i = 0; mixed.size() < big; ++i)
    mixed += i % 3 == 0 ? "<&\xe2\x80\xa8" : "ab\x01";
  struct Case {
    const char* Name;
    std::map<std::string, CommittedForm> Forms;
    // An upper bound, not an exact size. An empty document is the two bytes "{}", handed on
    // together by End; the small one takes 122 bytes, also in one piece.
    std::size_t LargestPiece;
  } cases[] = {
      {"none", {}, 2},
      {"small", {{"a", {"e", "h", 1, "x", "t"}}, {"b", {"e", "h", 2, "yz", "t"}}}, 200},
      {"markup", {{"m", {"e", "h", big, markup, "t"}}}, StateWriter::kPiece},
      {"mixed",
       {{"a", {"e", "h", 1, "x", "t"}}, {"m", {"e", "h", big, mixed, "t"}}},
       StateWriter::kPiece},
      {"plain", {{"p", {"e", "h", big, plain, "t"}}}, big},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string doc;
    std::size_t largest = 0;
    StateWriter writer([&](std::string_view piece) {
      EXPECT_FALSE(piece.empty());
      largest = std::max(largest, piece.size());
      doc.append(piece);
      return status::Status();
    });
    ASSERT_TRUE(writer.Begin().ok());
    // Member does not sort, so the map's order supplies the byte order that EncodeState also
    // follows.
    for (const auto& [id, form] : c.Forms) ASSERT_TRUE(writer.Member(id, form).ok());
    ASSERT_TRUE(writer.End().ok());
    EXPECT_EQ(doc, EncodeState(c.Forms));
    EXPECT_LE(largest, c.LargestPiece);
  }
}

// The sink's first error stops the writing and is every later result.
TEST(StateWriter, TheSinksFirstErrorStopsIt) {
  int calls = 0;
  StateWriter writer([&calls](std::string_view) {
    ++calls;
    return status::IoError("write page: No space left on device");
  });
  ASSERT_TRUE(writer.Begin().ok());  // held back until a piece is full
  // Escaped, this is 24 times kPiece, so the buffer must be flushed in the middle of the member.
  const std::string text(4 * StateWriter::kPiece, '<');
  const auto full = StatusIs(status::Code::kIoError, StrEq("write page: No space left on device"));
  EXPECT_THAT(writer.Member("a", {"e", "h", text.size(), text, "t"}), full);
  // This entry would fit in the buffer, so its error can only be the stored one.
  EXPECT_THAT(writer.Member("b", {"e", "h", 1, "x", "t"}), full);
  EXPECT_THAT(writer.End(), full);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace velm::page
