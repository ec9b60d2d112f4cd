// SPDX-License-Identifier: Apache-2.0
#include "ledger/logrow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coding/base64.h"
#include "content/content.h"
#include "tests/support/json_corpus.h"
#include "tests/support/reference_log.h"
#include "tests/support/status_testing.h"

namespace velm::ledger {
namespace {

std::string Show(const LogRow& r) {
  return std::string(r.Id) + "|" + std::string(r.Address) + "|" + std::string(r.Verb) + "|" +
         std::string(r.Payload);
}

// Each line decodes to its row; a line that is also a plain row reads the
// same by its quotes.
TEST(LogRowDecoder, ReadsRows) {
  struct Case {
    std::string Line;
    std::string Want;  // as show() gives it
  };
  const Case cases[] = {
      {R"({"id":"e1","address":"forms/a","verb":"content.put","payload":"AAAA"})",
       "e1|forms/a|content.put|AAAA"},
      {R"({"ID":"e1","Address":"forms/a","VERB":"content.put","pAyLoAd":"AAAA"})",
       "e1|forms/a|content.put|AAAA"},
      {R"({"addreſſ":"forms/a"})", "|forms/a||"},
      {R"({})", "|||"},
      {R"({"time":12,"id":"e","extra":{"verb":5},"list":[1,2]})", "e|||"},
      {R"({"id":null,"address":"forms/a","verb":null,"payload":null})", "|forms/a||"},
      {R"({"id":"first","ID":"second","id":null})", "second|||"},
      {R"( {"id":"e"} )", "e|||"},
      {R"({"id":"a\"b\\c\n\u00e9\ud83d\ude00"})", "a\"b\\c\n\u00e9\U0001F600|||"},
      {R"({"id":"\ud800x\udc00"})", "\uFFFDx\uFFFD|||"},
      {"{\"verb\":\"content\xff.put\"}", "||content\uFFFD.put|"},
      // Numbers the parser cannot hold, in members that are ignored.
      {R"({"n":1e400,"id":"e"})", "e|||"},
      {R"({"id":"e","n":-123456789012345678901234567890,"m":[1E999,0.5e-999]})", "e|||"},
      {R"({"id":"e","n":18446744073709551616,"o":{"k":-9223372036854775809}})", "e|||"},
      {R"({"s":"1e400 inside a string","id":"e","n":1e400})", "e|||"},
      // Lines as the ledger tool prints them, and near them.
      {R"({"id":"e","address":"notes/1","Address":"forms/a","ADDRESS":"forms/b"})", "e|forms/b||"},
      {R"({"address":"forms/a","x":"\"address\":\"notes/1\""})", "|forms/a||"},
      {R"({"address":"forms/a","x":{"address":"notes/1"}})", "|forms/a||"},
      {R"({"id":"","address":"","verb":"","payload":""})", "|||"},
      {R"({"ids":"x","addres":"y","verbs":"z","pay":"w","Verb\u0000":"v"})", "|||"},
      {R"({"idx":"x","addressee":"y","verbose":"z","payloads":"w","id":"e"})", "e|||"},
      {R"({"i":"x","addr":"y","ver":"z","payload":"p","payloa":"q"})", "|||p"},
      {"{\"id\":\"a\x7f\",\"address\":\"forms/\u0637\u0631\u062d\"}",
       "a\x7f|forms/\u0637\u0631\u062d||"},
      {"{\"id\":\"e\",\"addre\xc5\xbf\xc5\xbf\":\"forms/a\"}", "e|forms/a||"},
      {"{\"id\":\"e\xff\"}", "e\uFFFD|||"},
  };
  LogRowDecoder decoder;
  std::size_t plain = 0;
  for (const Case& c : cases) {
    // The row is reused: nothing of the line before may show through.
    LogRow row = {"old", "old", "old", "old"};
    ASSERT_TRUE(decoder.Decode(c.Line, row)) << c.Line;
    EXPECT_EQ(Show(row), c.Want) << c.Line;
    // Followed by a line feed and more, or by nothing.
    for (const std::string& text : {c.Line, c.Line + "\n{\"id\":\"next\"}"}) {
      row = {"old", "old", "old", "old"};
      const std::size_t n = decoder.ReadPlain(text, row);
      if (n == 0) continue;
      EXPECT_EQ(n, c.Line.size()) << c.Line;
      EXPECT_EQ(Show(row), c.Want) << c.Line;
      ++plain;
    }
  }
  EXPECT_EQ(plain, 2u * 10) << "the ten plain lines of the table read by their quotes";
}

TEST(LogRowDecoder, RefusesLinesThatAreNotOneRowObject) {
  const std::string lines[] = {
      "",
      "not json",
      "[]",
      "\"forms/a\"",
      "null",
      "{}{}",
      R"({"id":"e"} x)",
      R"({"id":"e")",
      R"({"id":5})",
      R"({"address":true})",
      R"({"verb":["content.put"]})",
      R"({"payload":{}})",
      R"({"Payload":1.5})",
      "\xEF\xBB\xBF{}",
      "{\"id\":\"e\"}\xff",
      "{\"id\":\"a\tb\"}",
      // A number out of the parser's range in a member that is read is still
      // of the wrong type; one that is not JSON stays refused.
      R"({"id":1e400})",
      R"({"payload":123456789012345678901234567890})",
      R"({"id":"e","n":01})",
      R"({"id":"e","n":1e400.5})",
      R"({"id":"e","n":-})",
      R"({"id":"e","n":1e})",
      R"({"id":"e","n":.5e400})",
      R"({"id":"e","n":1e400,})",
      // Lines that are plain but for one byte.
      R"({"id":"e","address":"forms/a"})"
      "\x01",
      R"({"id":"e","address":"forms/a"},)",
      R"({"id":"e","address":"forms/a")",
      R"({"id":"e","address":"forms/a})",
      R"({"id":"e","address":"forms/a",})",
      R"({"id":"e",,"address":"forms/a"})",
      R"({"id":"e""address":"forms/a"})",
      R"({"id":"e":"address"})",
      R"({"id":"e","address"})",
      R"({"id"})",
      R"({"id")",
      R"({")",
      "{",
      "{\"id\":\"e\x01\"}",
      "{\"id\":\"\xc0\xaf\"}x",
  };
  LogRowDecoder decoder;
  LogRow row;
  for (const std::string& line : lines) {
    EXPECT_FALSE(decoder.Decode(line, row)) << line;
    EXPECT_EQ(decoder.ReadPlain(line, row), 0u) << line;
  }
}

using testsupport::CorpusFile;
using testsupport::LoadCorpus;
using testsupport::SkipJsonSpace;

TEST(JsonCorpus, LogRowDecoder) {
  LogRowDecoder decoder;
  LogRow row;
  for (const CorpusFile& file : LoadCorpus()) {
    bool read = decoder.Decode(file.Text, row);
    if (file.Name.starts_with("n_")) {
      EXPECT_FALSE(read) << file.Name << " was accepted";
    } else if (file.Name.starts_with("y_")) {
      // Only objects are rows; none of the corpus's objects has one of the
      // row's members with a value other than a string.
      EXPECT_EQ(read, SkipJsonSpace(file.Text).starts_with("{")) << file.Name;
    }
  }
}

// A good row with a corpus text as the value of an ignored member: each
// text that is not JSON keeps the row out; each number file (the ones the
// parser cannot hold included) leaves it in.
TEST(JsonCorpus, IgnoredMembersOfARow) {
  ASSERT_OK_AND_ASSIGN(auto descriptor, content::New("text", "text/plain"));
  ASSERT_OK_AND_ASSIGN(auto payload, descriptor.Encode());
  const std::string row = R"({"id":"e","address":"forms/a","verb":"content.put","payload":")" +
                          coding::EncodeBase64(payload) + R"(","x":)";
  auto replayed = [&](const std::string& value) {
    return testsupport::ReplayInPieces(row + value + "}").size();
  };
  ASSERT_EQ(replayed("1"), 1u);
  std::size_t numbers = 0;
  for (const CorpusFile& file : LoadCorpus()) {
    if (file.Text.find_first_of("\r\n") != std::string::npos) continue;
    if (file.Name.starts_with("n_")) {
      EXPECT_EQ(replayed(file.Text), 0u) << file.Name;
    }
    if (file.Name.starts_with("i_number_") || file.Name.starts_with("y_number")) {
      EXPECT_EQ(replayed(file.Text), 1u) << file.Name;
      ++numbers;
    }
  }
  EXPECT_GE(numbers, 10u);
}

}  // namespace
}  // namespace velm::ledger
