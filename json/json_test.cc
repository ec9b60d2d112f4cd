// SPDX-License-Identifier: Apache-2.0
#include "json/json.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "coding/base64.h"
#include "ledger/logrow.h"
#include "ledger/replay.h"
#include "page/bundle.h"

namespace velm::json {
namespace {

TEST(MendJSON, LeavesCleanTextAlone) {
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

TEST(MendJSON, MendsInvalidBytesAndLoneSurrogates) {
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

// The JSON conformance corpus: y_ files are JSON, n_ files are not, and i_
// files may go either way.
struct CorpusFile {
  std::string Name;
  std::string Text;
};

std::vector<CorpusFile> LoadCorpus() {
  const char* root = std::getenv("VELM_TESTDATA");
  if (root == nullptr) {
    ADD_FAILURE() << "VELM_TESTDATA is not set; point it at the shared test data (e.g. "
                     "/work/shared/testdata)";
    return {};
  }
  std::filesystem::path dir = std::filesystem::path(root) / "JSONTestSuite" / "test_parsing";
  std::error_code ec;
  std::vector<CorpusFile> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    auto [text, err] = base::ReadFile(entry.path().string());
    if (err) {
      ADD_FAILURE() << err.Message();
      continue;
    }
    files.push_back({entry.path().filename().string(), std::move(text)});
  }
  if (ec || files.size() < 100) {
    ADD_FAILURE() << "JSON conformance corpus missing or incomplete at " << dir << ": "
                  << ec.message();
  }
  return files;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string_view SkipJsonSpace(std::string_view s) {
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t' || s[0] == '\n' || s[0] == '\r'))
    s.remove_prefix(1);
  return s;
}

TEST(JSONCorpus, BundleReader) {
  for (const CorpusFile& file : LoadCorpus()) {
    auto [value, err] = page::DecodeBundle(file.Text);
    if (StartsWith(file.Name, "n_")) {
      ASSERT_TRUE(err) << file.Name << " was accepted";
      EXPECT_TRUE(StartsWith(err.Message(), "invalid JSON: "))
          << file.Name << ": " << err.Message();
    } else if (StartsWith(file.Name, "y_") || StartsWith(file.Name, "i_number_")) {
      // Valid JSON; only the bundle's shape may be wrong.
      if (err) {
        EXPECT_FALSE(StartsWith(err.Message(), "invalid JSON"))
            << file.Name << ": " << err.Message();
      }
      if (StartsWith(SkipJsonSpace(file.Text), "{")) {
        EXPECT_FALSE(err) << file.Name << ": " << err.Message();
      }
    }
  }
}

TEST(JSONCorpus, LogRowReader) {
  ledger::LogRowReader reader;
  ledger::LogRow row;
  for (const CorpusFile& file : LoadCorpus()) {
    bool read = reader.Read(file.Text, row);
    if (StartsWith(file.Name, "n_")) {
      EXPECT_FALSE(read) << file.Name << " was accepted";
    } else if (StartsWith(file.Name, "y_")) {
      // Only objects are rows; none of the corpus's objects has one of the
      // row's members with a value other than a string.
      EXPECT_EQ(read, StartsWith(SkipJsonSpace(file.Text), "{")) << file.Name;
    }
  }
}

// A good row with a corpus text as the value of an ignored member: each
// text that is not JSON keeps the row out; each number file (the ones the
// parser cannot hold included) leaves it in.
TEST(JSONCorpus, IgnoredMembersOfARow) {
  auto [descriptor, err] = content::New("text", "text/plain");
  ASSERT_FALSE(err);
  auto [payload, err2] = descriptor.Encode();
  ASSERT_FALSE(err2);
  const std::string row = R"({"id":"e","address":"forms/a","verb":"content.put","payload":")" +
                          coding::EncodeBase64(payload) + R"(","x":)";
  auto replayed = [&](const std::string& value) {
    ledger::Replay replay;
    replay.Line(row + value + "}");
    return replay.TakeForms().size();
  };
  ASSERT_EQ(replayed("1"), 1u);
  std::size_t numbers = 0;
  for (const CorpusFile& file : LoadCorpus()) {
    if (file.Text.find_first_of("\r\n") != std::string::npos) continue;
    if (StartsWith(file.Name, "n_")) {
      EXPECT_EQ(replayed(file.Text), 0u) << file.Name;
    }
    if (StartsWith(file.Name, "i_number_") || StartsWith(file.Name, "y_number")) {
      EXPECT_EQ(replayed(file.Text), 1u) << file.Name;
      ++numbers;
    }
  }
  EXPECT_GE(numbers, 10u);
}

TEST(JSONCorpus, MendingLeavesValidJSONAlone) {
  for (const CorpusFile& file : LoadCorpus()) {
    if (!StartsWith(file.Name, "y_")) continue;
    std::string scratch;
    EXPECT_EQ(MendJson(file.Text, scratch).data(), file.Text.data()) << file.Name;
  }
}

}  // namespace
}  // namespace velm::json
