// SPDX-License-Identifier: Apache-2.0
#include "base/quote.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/utf8.h"

namespace velm::base {
namespace {

using testsupport::EncodeUtf8;

// One row of the tables that Check() runs through Quote(). Want is the whole result, the enclosing
// double quotes included.
struct QuoteCase {
  const char* Name;
  // A std::string and not a C string, so that an input can hold a NUL byte and still have its full
  // length.
  std::string In;
  std::string Want;
};

// EXPECT lets the remaining rows run after one fails. The row's Name goes into the message because
// many inputs are raw control or invalid bytes.
void Check(const std::vector<QuoteCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.In), c.Want) << c.Name;
  }
}

TEST(Quote, AsciiAndNamedEscapes) {
  using namespace std::string_literals;
  // The "other controls" row needs its s suffix: as a plain literal the input would end at its
  // leading NUL and arrive empty.
  Check({
      {"empty", "", R"("")"},
      {"plain", "commit", R"("commit")"},
      {"space kept", "a b", R"("a b")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"line feed", "a\nb", R"("a\nb")"},
      {"named controls", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"other controls", "\x00\x01\x1b\x1f"s, R"("\x00\x01\x1b\x1f")"},
      {"delete", "x\x7fy", R"("x\x7fy")"},
      {"dashes", "--help", R"("--help")"},
  });
}

// U+FFFD properly encoded is an ordinary symbol and must stay, unlike bytes that fail to decode,
// which come out as \x escapes.
TEST(Quote, PrintableNonAsciiIsUnchanged) {
  Check({
      {"latin", "h\xc3\xa9llo w\xc3\xb6rld", "\"h\xc3\xa9llo w\xc3\xb6rld\""},
      {"cjk", "\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},
      {"combining mark", "e\xcc\x81", "\"e\xcc\x81\""},
      {"emoji (symbol above U+FFFF)", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"encoded U+FFFD is a symbol", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"euro sign", "\xe2\x82\xac", "\"\xe2\x82\xac\""},
  });
}

TEST(Quote, NonPrintableCharactersUseUnicodeEscapes) {
  Check({
      {"C1 control U+0085", "\xc2\x85", R"("\u0085")"},
      {"no-break space U+00A0", "\xc2\xa0", R"("\u00a0")"},
      {"soft hyphen U+00AD (format)", "\xc2\xad", R"("\u00ad")"},
      {"ZWNJ U+200C (format)",
       "a\xe2\x80\x8c"
       "b",
       R"("a\u200cb")"},
      {"line separator U+2028", "\xe2\x80\xa8", R"("\u2028")"},
      {"paragraph separator U+2029", "\xe2\x80\xa9", R"("\u2029")"},
      {"ideographic space U+3000", "\xe3\x80\x80", R"("\u3000")"},
      {"private use U+E000", "\xee\x80\x80", R"("\ue000")"},
      {"non-character U+FFFE", "\xef\xbf\xbe", R"("\ufffe")"},
      {"unassigned U+0378", "\xcd\xb8", R"("\u0378")"},
      {"BOM U+FEFF (format)", "\xef\xbb\xbf", R"("\ufeff")"},
      {"non-character U+1FFFF", "\xf0\x9f\xbf\xbf", R"("\U0001ffff")"},
      {"private use U+F0000", "\xf3\xb0\x80\x80", R"("\U000f0000")"},
      {"highest code point U+10FFFF", "\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
      {"tag character U+E0001 (format)", "\xf3\xa0\x80\x81", R"("\U000e0001")"},
  });
}

// Decoding resumes one byte after a failure. In e2 82 e2 82 ac the first two bytes are escaped
// singly, and the last three still decode as the euro sign.
TEST(Quote, InvalidUtf8IsShownByteByByte) {
  Check({
      {"lone high byte", "\xff", R"("\xff")"},
      {"lone continuation", "a\x80z", R"("a\x80z")"},
      {"truncated at end", "\xc3", R"("\xc3")"},
      {"truncated before ASCII", "\xc3(", R"("\xc3(")"},
      {"truncated before a valid char", "\xe2\x82\xe2\x82\xac", "\"\\xe2\\x82\xe2\x82\xac\""},
      {"overlong slash", "\xc0\xaf", R"("\xc0\xaf")"},
      {"overlong three bytes", "\xe0\x80\xaf", R"("\xe0\x80\xaf")"},
      {"overlong four bytes", "\xf0\x80\x80\xaf", R"("\xf0\x80\x80\xaf")"},
      {"high surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"low surrogate", "\xed\xbf\xbf", R"("\xed\xbf\xbf")"},
      {"surrogate pair encoded separately", "\xed\xa0\xbd\xed\xb8\x80",
       R"("\xed\xa0\xbd\xed\xb8\x80")"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"five-byte lead", "\xf8\x88\x80\x80\x80", R"("\xf8\x88\x80\x80\x80")"},
  });
}

// Whatever the input, the quoted text holds no raw control byte and no
// invalid UTF-8, so it can be shown on a terminal as it is.
bool IsCleanOutput(const std::string& s) {
  // The bytes must be unsigned: where char is signed, those from 0x80 up would be negative, so
  // less than 0x20, and be taken for controls.
  for (unsigned char b : s) {
    if (b < 0x20 || b == 0x7f) return false;
  }
  return true;
}

TEST(Quote, EveryCodePointIsKeptOrEscaped) {
  for (std::uint32_t c = 0; c <= 0x10ffff; ++c) {
    if (c >= 0xd800 && c <= 0xdfff) continue;  // not encodable
    std::string in = EncodeUtf8(c);
    std::string got = Quote(in);
    ASSERT_TRUE(IsCleanOutput(got)) << std::hex << c;
    // Either the character itself, or one escape made of ASCII.
    bool kept = got == "\"" + in + "\"";
    // Index 0 is the opening quote. The shortest escaped result, such as "\n" in its quotes, has
    // four characters, so the size test tells an escape from a lone raw backslash, which would
    // give three.
    bool escaped = got.size() > 3 && got[1] == '\\';
    ASSERT_TRUE(kept != escaped) << std::hex << c << " -> " << got;
    // ASCII has its own rule because IsPrintable() is true for the double quote and the backslash,
    // yet Quote() escapes both.
    if (c < 0x80) {
      bool ascii_printable = c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
      ASSERT_EQ(kept, ascii_printable) << std::hex << c;
    } else {
      ASSERT_EQ(kept, IsPrintable(c)) << std::hex << c;
    }
  }
}

TEST(Quote, EveryByteAboveAsciiAloneIsHexEscaped) {
  // An int counter, since an unsigned char would wrap from 0xff to 0 and the loop would not end.
  for (int b = 0x80; b <= 0xff; ++b) {
    std::string in(1, static_cast<char>(b));
    // The longest result is six characters, as in "\xff" with its quotes, plus the terminator.
    char want[8];
    std::snprintf(want, sizeof want, "\"\\x%02x\"", b);
    EXPECT_EQ(Quote(in), want);
  }
}

// The terminal-safe forms escape controls and invalid bytes the way Quote()
// does, and nothing else: printable text, ZWNJ and quotes included, is kept.
TEST(TerminalSafe, EscapesOnlyWhatCanDriveATerminal) {
  // Safe and Lines differ only where the input holds a line feed.
  struct Case {
    std::string In;
    std::string Safe;   // TerminalSafe
    std::string Lines;  // TerminalSafeLines
  };
  const Case cases[] = {
      {"business-plan", "business-plan", "business-plan"},
      {"می\u200cخواهم \"q\" \\", "می\u200cخواهم \"q\" \\", "می\u200cخواهم \"q\" \\"},
      {"x\x1b]0;owned\x07\nFORGED", "x\\x1b]0;owned\\a\\nFORGED", "x\\x1b]0;owned\\a\nFORGED"},
      {std::string("a\0b\tc\rd\x7f", 8), "a\\x00b\\tc\\rd\\x7f", "a\\x00b\\tc\\rd\\x7f"},
      {"csi\u009b31m\u0085", "csi\\u009b31m\\u0085", "csi\\u009b31m\\u0085"},
      {"bad\xff\xe2\x82", "bad\\xff\\xe2\\x82", "bad\\xff\\xe2\\x82"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TerminalSafe(c.In), c.Safe) << c.In;
    EXPECT_EQ(TerminalSafeLines(c.In), c.Lines) << c.In;
  }
  for (std::uint32_t c = 0; c <= 0x10ffff; ++c) {
    if (c >= 0xd800 && c <= 0xdfff) continue;
    // C0, DEL and C1, so U+0000 to U+001F and U+007F to U+009F. U+00A0 lies just outside and is
    // kept here, though Quote() escapes it.
    const bool control = c < 0x20 || (c >= 0x7f && c < 0xa0);
    const std::string in = EncodeUtf8(c);
    // This checks only whether the text changed; the table above fixes the form of the escapes. A
    // line feed counts as a control here, which holds for TerminalSafe() but not for
    // TerminalSafeLines().
    ASSERT_EQ(TerminalSafe(in) == in, !control) << std::hex << c;
  }
}

}  // namespace
}  // namespace velm::base
