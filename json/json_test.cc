// SPDX-License-Identifier: Apache-2.0
#include "json/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/json_corpus.h"

namespace velm::json {
namespace {

using testsupport::CorpusFile;
using testsupport::LoadCorpus;

TEST(MendJson, LeavesCleanTextAlone) {
  const std::string_view clean[] = {
      "",
      R"({"a":"b"})",
      R"(["\ud83d\ude00"])",  // a surrogate pair
      R"(["\\ud800"])",       // an escaped backslash, then text
      R"(["\\\\ud800"])",
      R"(["\u00e9 é € 😀"])",
      R"(["\uDBFF\uDFFF"])",
      R"(["\u12"])",  // not an escape of four digits
  };
  for (std::string_view text : clean) {
    std::string scratch;
    std::string_view out = MendJson(text, scratch);
    EXPECT_EQ(out.data(), text.data()) << text;
    EXPECT_EQ(out, text);
  }
}

TEST(MendJson, MendsInvalidBytesAndLoneSurrogates) {
  struct Case {
    std::string_view In, Want;
  };
  const Case cases[] = {
      {"[\"a\xff"
       "b\"]",
       "[\"a\xEF\xBF\xBD"
       "b\"]"},
      {"[\"\xe2\x82\"]", "[\"\xEF\xBF\xBD\xEF\xBF\xBD\"]"},                  // truncated: each byte
      {"[\"\xc0\xaf\"]", "[\"\xEF\xBF\xBD\xEF\xBF\xBD\"]"},                  // overlong
      {"[\"\xed\xa0\x80\"]", "[\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"]"},  // encoded surrogate
      {"[\"\xf4\x90\x80\x80\"]",
       "[\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"]"},  // above U+10FFFF
      {"[1]\xff", "[1]\xEF\xBF\xBD"},                              // outside a string too
      {R"(["\ud800"])", R"(["\ufffd"])"},
      {R"(["\uDC00"])", R"(["\ufffd"])"},
      {R"(["\ud800\u0041"])", R"(["\ufffd\u0041"])"},
      {R"(["\ud800\ud800\udc00"])", R"(["\ufffd\ud800\udc00"])"},
      {R"(["\udc00\ud800"])", R"(["\ufffd\ufffd"])"},
      {R"(["\\\ud800"])", R"(["\\\ufffd"])"},            // odd run of backslashes
      {R"(["\ud800\\udc00"])", R"(["\ufffd\\udc00"])"},  // partner is escaped away
      {R"(["\ud800)", R"(["\ufffd)"},
      {"[\"\xff\\ud800\"]", "[\"\xEF\xBF\xBD\\ufffd\"]"},  // both at once
  };
  for (const Case& c : cases) {
    std::string scratch;
    EXPECT_EQ(MendJson(c.In, scratch), c.Want) << c.In;
  }
}

TEST(NameMatches, IgnoresLetterCase) {
  struct Case {
    std::string_view Key, Name;
    bool Want;
  };
  const Case cases[] = {
      {"id", "id", true},
      {"ID", "id", true},
      {"iD", "id", true},
      {"VELM_FORMS", "velm_forms", true},
      {"Velm_Forms", "velm_forms", true},
      {"velm_formſ", "velm_forms", true},  // U+017F LATIN SMALL LETTER LONG S folds to s
      {"ADDREſſ", "address", true},
      {"PAYLOAD", "payload", true},
      {"", "", true},
      {"ids", "id", false},
      {"i", "id", false},
      {"", "id", false},
      {"i d", "id", false},
      {"velm\x7f"
       "forms",
       "velm_forms", false},
      {"ｉｄ", "id", false},  // full-width letters are other letters
      {"ɪᴅ", "id", false},    // small capitals are not capitals
      {"i\xff", "id", false},
      {"\xc4\xb0"
       "d",
       "id", false},  // U+0130 folds to i and a combining dot
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NameMatches(c.Key, c.Name), c.Want) << c.Key << " / " << c.Name;
  }
}

TEST(JsonCorpus, MendingLeavesValidJsonAlone) {
  for (const CorpusFile& file : LoadCorpus()) {
    if (!file.Name.starts_with("y_")) continue;
    std::string scratch;
    EXPECT_EQ(MendJson(file.Text, scratch).data(), file.Text.data()) << file.Name;
  }
}

}  // namespace
}  // namespace velm::json
