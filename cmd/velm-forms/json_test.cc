#include "cmd/velm-forms/json.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/velm-forms/base64.h"
#include "cmd/velm-forms/bundle.h"
#include "cmd/velm-forms/fileio.h"
#include "cmd/velm-forms/logrow.h"
#include "cmd/velm-forms/replay.h"

namespace cli {
namespace {

TEST(MendJSON, LeavesCleanTextAlone) {
  const std::string_view clean[] = {
      "",
      R"({"a":"b"})",
      R"(["\ud83d\ude00"])",                // a surrogate pair
      R"(["\\ud800"])",                     // an escaped backslash, then text
      R"(["\\\\ud800"])",
      R"(["\u00e9 é € 😀"])",
      R"(["\uDBFF\uDFFF"])",
      R"(["\u12"])",                        // not an escape of four digits
  };
  for (std::string_view text : clean) {
    std::string scratch;
    std::string_view out = mendJSON(text, scratch);
    EXPECT_EQ(out.data(), text.data()) << text;
    EXPECT_EQ(out, text);
  }
}

TEST(MendJSON, MendsInvalidBytesAndLoneSurrogates) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"[\"a\xff" "b\"]", "[\"a\xEF\xBF\xBD" "b\"]"},
      {"[\"\xe2\x82\"]", "[\"\xEF\xBF\xBD\xEF\xBF\xBD\"]"},                     // truncated: each byte
      {"[\"\xc0\xaf\"]", "[\"\xEF\xBF\xBD\xEF\xBF\xBD\"]"},                     // overlong
      {"[\"\xed\xa0\x80\"]", "[\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"]"},     // encoded surrogate
      {"[\"\xf4\x90\x80\x80\"]",
       "[\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"]"},                // above U+10FFFF
      {"[1]\xff", "[1]\xEF\xBF\xBD"},                                           // outside a string too
      {R"(["\ud800"])", R"(["\ufffd"])"},
      {R"(["\uDC00"])", R"(["\ufffd"])"},
      {R"(["\ud800\u0041"])", R"(["\ufffd\u0041"])"},
      {R"(["\ud800\ud800\udc00"])", R"(["\ufffd\ud800\udc00"])"},
      {R"(["\udc00\ud800"])", R"(["\ufffd\ufffd"])"},
      {R"(["\\\ud800"])", R"(["\\\ufffd"])"},                                   // odd run of backslashes
      {R"(["\ud800\\udc00"])", R"(["\ufffd\\udc00"])"},                         // partner is escaped away
      {R"(["\ud800)", R"(["\ufffd)"},
      {"[\"\xff\\ud800\"]", "[\"\xEF\xBF\xBD\\ufffd\"]"},                        // both at once
  };
  for (const Case& c : cases) {
    std::string scratch;
    EXPECT_EQ(mendJSON(c.in, scratch), c.want) << c.in;
  }
}

TEST(NameMatches, IgnoresLetterCase) {
  struct Case {
    std::string_view key, name;
    bool want;
  };
  const Case cases[] = {
      {"id", "id", true},
      {"ID", "id", true},
      {"iD", "id", true},
      {"VELM_FORMS", "velm_forms", true},
      {"Velm_Forms", "velm_forms", true},
      {"velm_formſ", "velm_forms", true},   // U+017F LATIN SMALL LETTER LONG S folds to s
      {"ADDREſſ", "address", true},
      {"PAYLOAD", "payload", true},
      {"", "", true},
      {"ids", "id", false},
      {"i", "id", false},
      {"", "id", false},
      {"i d", "id", false},
      {"velm\x7f" "forms", "velm_forms", false},
      {"ｉｄ", "id", false},                // full-width letters are other letters
      {"ɪᴅ", "id", false},                  // small capitals are not capitals
      {"i\xff", "id", false},
      {"\xc4\xb0" "d", "id", false},        // U+0130 folds to i and a combining dot
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nameMatches(c.key, c.name), c.want) << c.key << " / " << c.name;
  }
}

TEST(UTF8SequenceLength, AcceptsOnlyWellFormedSequences) {
  struct Case {
    std::string_view in;
    std::size_t want;
  };
  const Case cases[] = {
      {"", 0},
      {"a", 1},
      {std::string_view("\0", 1), 1},
      {"\x7f", 1},
      {"\xc2\x80", 2},
      {"\xdf\xbf", 2},
      {"\xc0\x80", 0},           // overlong
      {"\xc1\xbf", 0},
      {"\xc2", 0},
      {"\xc2" "a", 0},
      {"\x80", 0},
      {"\xe0\xa0\x80", 3},
      {"\xe0\x9f\xbf", 0},       // overlong
      {"\xed\x9f\xbf", 3},       // U+D7FF
      {"\xed\xa0\x80", 0},       // U+D800
      {"\xee\x80\x80", 3},
      {"\xef\xbf\xbf", 3},
      {"\xe2\x82", 0},
      {"\xf0\x90\x80\x80", 4},
      {"\xf0\x8f\xbf\xbf", 0},   // overlong
      {"\xf4\x8f\xbf\xbf", 4},   // U+10FFFF
      {"\xf4\x90\x80\x80", 0},
      {"\xf5\x80\x80\x80", 0},
      {"\xff", 0},
      {"\xf0\x90\x80", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8SequenceLength(c.in), c.want) << testing::PrintToString(std::string(c.in));
  }
}

// The JSON conformance corpus: y_ files are JSON, n_ files are not, and i_
// files may go either way.
struct corpusFile {
  std::string name;
  std::string text;
};

std::vector<corpusFile> loadCorpus() {
  const char* root = std::getenv("VELM_TESTDATA");
  if (root == nullptr) {
    ADD_FAILURE() << "VELM_TESTDATA is not set; point it at the shared test data (e.g. /work/shared/testdata)";
    return {};
  }
  std::filesystem::path dir = std::filesystem::path(root) / "JSONTestSuite" / "test_parsing";
  std::error_code ec;
  std::vector<corpusFile> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    auto [text, err] = readFile(entry.path().string());
    if (err) {
      ADD_FAILURE() << err.message();
      continue;
    }
    files.push_back({entry.path().filename().string(), std::move(text)});
  }
  if (ec || files.size() < 100) {
    ADD_FAILURE() << "JSON conformance corpus missing or incomplete at " << dir << ": " << ec.message();
  }
  return files;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string_view skipJSONSpace(std::string_view s) {
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t' || s[0] == '\n' || s[0] == '\r')) s.remove_prefix(1);
  return s;
}

TEST(JSONCorpus, BundleReader) {
  for (const corpusFile& file : loadCorpus()) {
    auto [value, err] = decodeBundle(file.text);
    if (startsWith(file.name, "n_")) {
      ASSERT_TRUE(err) << file.name << " was accepted";
      EXPECT_TRUE(startsWith(err.message(), "invalid JSON: ")) << file.name << ": " << err.message();
    } else if (startsWith(file.name, "y_") || startsWith(file.name, "i_number_")) {
      // Valid JSON; only the bundle's shape may be wrong.
      if (err) {
        EXPECT_FALSE(startsWith(err.message(), "invalid JSON")) << file.name << ": " << err.message();
      }
      if (startsWith(skipJSONSpace(file.text), "{")) {
        EXPECT_FALSE(err) << file.name << ": " << err.message();
      }
    }
  }
}

TEST(JSONCorpus, LogRowReader) {
  LogRowReader reader;
  LogRow row;
  for (const corpusFile& file : loadCorpus()) {
    bool read = reader.Read(file.text, row);
    if (startsWith(file.name, "n_")) {
      EXPECT_FALSE(read) << file.name << " was accepted";
    } else if (startsWith(file.name, "y_")) {
      // Only objects are rows; none of the corpus's objects has one of the
      // row's members with a value other than a string.
      EXPECT_EQ(read, startsWith(skipJSONSpace(file.text), "{")) << file.name;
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
  const std::string row =
      R"({"id":"e","address":"forms/a","verb":"content.put","payload":")" + encodeBase64(payload) + R"(","x":)";
  auto replayed = [&](const std::string& value) {
    Replay replay;
    replay.Line(row + value + "}");
    return replay.TakeForms().size();
  };
  ASSERT_EQ(replayed("1"), 1u);
  std::size_t numbers = 0;
  for (const corpusFile& file : loadCorpus()) {
    if (file.text.find_first_of("\r\n") != std::string::npos) continue;
    if (startsWith(file.name, "n_")) {
      EXPECT_EQ(replayed(file.text), 0u) << file.name;
    }
    if (startsWith(file.name, "i_number_") || startsWith(file.name, "y_number")) {
      EXPECT_EQ(replayed(file.text), 1u) << file.name;
      ++numbers;
    }
  }
  EXPECT_GE(numbers, 10u);
}

TEST(JSONCorpus, MendingLeavesValidJSONAlone) {
  for (const corpusFile& file : loadCorpus()) {
    if (!startsWith(file.name, "y_")) continue;
    std::string scratch;
    EXPECT_EQ(mendJSON(file.text, scratch).data(), file.text.data()) << file.name;
  }
}

}  // namespace
}  // namespace cli
