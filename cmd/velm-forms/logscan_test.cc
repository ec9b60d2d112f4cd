#include "cmd/velm-forms/logscan.h"

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cmd/velm-forms/logrow.h"

namespace cli {
namespace {

// The candidate lines of a log as "text" or "text [\]" (when the scanner
// saw a backslash), in order.
std::vector<std::string> candidates(std::string_view log) {
  std::vector<std::string> out;
  candidateScanner scanner(log);
  candidateLine line;
  while (scanner.next(line)) {
    out.push_back(std::string(line.text) + (line.has_backslash ? " [\\]" : ""));
  }
  EXPECT_FALSE(scanner.next(line)) << "the scanner starts over";
  return out;
}

// What the scanner must yield: every piece of a split at "\n" that holds a
// backslash, or both "content." and "forms/".
std::vector<std::string> expectedCandidates(std::string_view log) {
  std::vector<std::string> out;
  std::size_t next = 0;
  for (bool more = true; more;) {
    std::size_t stop = log.find('\n', next);
    more = stop != std::string_view::npos;
    if (!more) stop = log.size();
    std::string_view line = log.substr(next, stop - next);
    next = stop + 1;
    const bool backslash = line.find('\\') != std::string_view::npos;
    if (backslash || (line.find("content.") != std::string_view::npos &&
                      line.find("forms/") != std::string_view::npos)) {
      out.push_back(std::string(line) + (backslash ? " [\\]" : ""));
    }
  }
  return out;
}

TEST(CandidateScanner, FindsTheLinesThatMayHoldFormEvents) {
  struct Case {
    std::string name;
    std::string log;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"empty log", "", {}},
      {"a put", R"({"address":"forms/a","verb":"content.put"})",
       {R"({"address":"forms/a","verb":"content.put"})"}},
      {"only the verb", "{\"address\":\"notes/a\",\"verb\":\"content.put\"}\n", {}},
      {"only the address", "{\"address\":\"forms/a\",\"verb\":\"note.add\"}\n", {}},
      {"words on two lines", "content.\nforms/\n", {}},
      {"a word cut by a line break", "forms/ conte\nnt.\n", {}},
      {"a backslash alone", "x\n{\"a\":\"\\u0041\"}\ny", {"{\"a\":\"\\u0041\"} [\\]"}},
      {"a backslash after the verb", "content. forms/ \\\n", {"content. forms/ \\ [\\]"}},
      {"both words twice on one line", "content. forms/ content. forms/", {"content. forms/ content. forms/"}},
      {"the line's carriage return stays", "forms/ content.\r\nx\r\n", {"forms/ content.\r"}},
      {"near misses", "c......forms/.\ncontentforms/\nContent.forms/\ncontent.Forms/\n", {}},
      {"first and last byte", "content.forms/", {"content.forms/"}},
      {"empty lines around", "\n\ncontent.forms/\n\n", {"content.forms/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(candidates(c.log), c.want);
    EXPECT_EQ(expectedCandidates(c.log), c.want);  // the reference agrees on the table
  }
}

// The scanner works in blocks of bytes with a plain loop for the tail, so
// every word and line break is tried at every offset of a block, near the
// log's end too, and in random logs built from the pieces that matter.
TEST(CandidateScanner, AgreesWithALineByLineSearchAtEveryOffset) {
  const std::vector<std::string> marks = {"content.", "forms/", "\\", "\n", "c      .", "f    /"};
  for (std::size_t a = 0; a < marks.size(); ++a) {
    for (std::size_t b = 0; b < marks.size(); ++b) {
      for (std::size_t i = 0; i < 40; ++i) {
        for (std::size_t tail : {std::size_t{0}, std::size_t{1}, std::size_t{9}, std::size_t{33}}) {
          std::string log = std::string(i, 'x') + marks[a] + std::string(i % 7, 'y') + marks[b] + std::string(tail, 'z');
          ASSERT_EQ(candidates(log), expectedCandidates(log)) << fmt::format("{:?}", log);
        }
      }
    }
  }
  std::mt19937 random(7);
  const std::vector<std::string> pieces = {"content.", "forms/", "\\", "\n", "\r\n", "c", ".", "f", "/",
                                           "content", "forms", "xxxxxxxxxxxxxxxxxxxxxxxx", "\xd9\xbe", " "};
  for (int round = 0; round < 2000; ++round) {
    std::string log;
    const int n = static_cast<int>(random() % 40);
    for (int k = 0; k < n; ++k) log += pieces[random() % pieces.size()];
    ASSERT_EQ(candidates(log), expectedCandidates(log)) << fmt::format("{:?}", log);
  }
}

std::string show(const logRowView& r) {
  return fmt::format("{}|{}|{}|{}", r.ID, r.Address, r.Verb, r.Payload);
}
std::string show(const logRow& r) { return r.ID + "|" + r.Address + "|" + r.Verb + "|" + r.Payload; }

// The lines the ledger tool writes, and the ordinary variations on them,
// are read without the JSON parser.
TEST(ReadPlainRow, ReadsPlainRows) {
  struct Case {
    std::string line;
    std::string want;
  };
  const Case cases[] = {
      {R"({"id":"e1","address":"forms/a","verb":"content.put","payload":"QUJD","time":"2025-01-01T00:00:00Z"})",
       "e1|forms/a|content.put|QUJD"},
      {R"({"ID":"e1","Address":"forms/a","VERB":"content.put","pAyLoAd":"AAAA"})", "e1|forms/a|content.put|AAAA"},
      {R"({"addreſſ":"forms/a"})", "|forms/a||"},
      {"{ \"id\" :\t\"e\" ,\r\"verb\" : \"v\" }", "e||v|"},
      {R"({})", "|||"},
      {"{ }", "|||"},
      {R"({"id":"first","ID":"second"})", "second|||"},
      {R"({"address":"forms/پرسش‌نامه","note":"«»"})", "|forms/پرسش‌نامه||"},
      {R"({"id":"a/b <&> '"})", "a/b <&> '|||"},
      {"{\"id\":\"\x7f\"}", "\x7f|||"},
      {"{\"id\":\"\xf4\x8f\xbf\xbf\"}", "\xf4\x8f\xbf\xbf|||"},
      {R"({"":"x","id":""})", "|||"},
  };
  logRowReader reader;
  for (const Case& c : cases) {
    logRowView row{"old", "old", "old", "old"};
    ASSERT_TRUE(readPlainRow(c.line, row)) << c.line;
    EXPECT_EQ(show(row), c.want) << c.line;
    logRow full;
    ASSERT_TRUE(reader.read(c.line, full)) << c.line;
    EXPECT_EQ(show(full), c.want) << c.line;
  }
}

// Anything else is left to the full reader, whether it is a row or not.
TEST(ReadPlainRow, DeclinesAllElse) {
  const std::string lines[] = {
      "",
      "{",
      "}",
      "[]",
      "\"x\"",
      R"({"id":null})",
      R"({"id":5})",
      R"({"x":true,"id":"e"})",
      R"({"x":{"id":"e"}})",
      R"({"id":"e\"x"})",
      R"({"id":"\u0065"})",
      "{\"id\":\"a\tb\"}",
      "{\"id\":\"a\x01\"}",
      "{\"id\":\"\xff\"}",
      "{\"id\":\"\xc0\xaf\"}",
      "{\"id\":\"\xed\xa0\x80\"}",
      "{\"id\":\"\xe2\x80\"}",
      R"({"id":"e",})",
      R"({,"id":"e"})",
      R"({"id""e"})",
      R"({"id":"e" "verb":"v"})",
      R"({"id":"e"}})",
      R"({"id":"e"} )",
      R"({"id":"e")",
      R"({"id":"e)",
      R"({id:"e"})",
      "\xEF\xBB\xBF{}",
      "{\f\"id\":\"e\"}",
      "{\"id\":\"e\"\v}",
  };
  for (const std::string& line : lines) {
    logRowView row;
    EXPECT_FALSE(readPlainRow(line, row)) << fmt::format("{:?}", line);
  }
}

// Whenever the plain reader reads a line, the full reader reads the same
// members from it: tried on every single-byte change and every cut of a
// typical line.
TEST(ReadPlainRow, NeverDisagreesWithTheFullReader) {
  const std::string base =
      "{\"id\":\"e1\",\"address\":\"forms/\xd9\xbe\",\"verb\":\"content.put\",\"payload\":\"QUJD\",\"n\":\"1\"}";
  static const char kReplacements[] = "\0\t\n\r \"\\,:{}[]0nt\x7f\x80\xbf\xc2\xd9\xe2\xed\xf0\xf4\xff";
  const std::string replacements(kReplacements, sizeof kReplacements - 1);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < base.size(); ++i) {
    lines.push_back(base.substr(0, i));
    lines.push_back(base.substr(i));
    for (char c : replacements) {
      std::string changed = base;
      changed[i] = c;
      lines.push_back(changed);
      lines.push_back(base.substr(0, i) + c + base.substr(i));
    }
  }
  logRowReader reader;
  int plain = 0;
  for (const std::string& line : lines) {
    logRowView view;
    if (!readPlainRow(line, view)) continue;
    ++plain;
    logRow full;
    ASSERT_TRUE(reader.read(line, full)) << fmt::format("{:?}", line);
    EXPECT_EQ(show(view), show(full)) << fmt::format("{:?}", line);
  }
  EXPECT_GT(plain, 100);  // the changes that keep the line plain were tried
}

}  // namespace
}  // namespace cli
