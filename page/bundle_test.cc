// SPDX-License-Identifier: Apache-2.0
#include "page/bundle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/json_corpus.h"
#include "tests/support/status_testing.h"

namespace velm::page {
namespace {

using status::Code;
using ::testing::AllOf;
using ::testing::Gt;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;
using ::testing::StrEq;
using testsupport::StatusIs;

// A form entry written as "id|title|type|text" for short tables.
std::string Show(const FormEntry& e) { return e.Id + "|" + e.Title + "|" + e.Type + "|" + e.Text; }

// An input that must decode, with the whole result expected from it. Bundle starts with Version 0
// and no forms, so a case whose JSON leaves out velm_forms, or gives it as null, expects 0, and
// one without forms expects an empty list.
struct GoodCase {
  std::string Name;
  std::string Json;
  std::int32_t Version;
  // Absent and null members both show as empty text, so {"id":"b"} is "b|||". Show does not escape
  // the separator: a field that itself held "|" could be mistaken for two.
  std::vector<std::string> Forms;  // each as show() gives it
};

// Plain cases pass on the first parse. Those with invalid UTF-8, lone surrogate escapes or numbers
// beyond the parser's range take the second parse, after MendJson. There is just one retry, so the
// case with huge numbers beside invalid UTF-8 checks that a single pass mends both kinds.
TEST(DecodeBundle, ReadsWhatTheRulesAllow) {
  const GoodCase cases[] = {
      {"plain",
       R"({"velm_forms":1,"forms":[{"id":"a","title":"A","type":"text/plain","text":"x"},)"
       R"({"id":"b","title":"B","type":"text/markdown","text":""}]})",
       1,
       {"a|A|text/plain|x", "b|B|text/markdown|"}},
      {"white space around the value", " \t\r\n{\"velm_forms\":1}\n\n ", 1, {}},
      {"member names in any letter case",
       R"({"VELM_FORMS":1,"Forms":[{"ID":"a","Title":"A","TYPE":"t/p","tExT":"x"}]})",
       1,
       {"a|A|t/p|x"}},
      {"names folded beyond ASCII", R"({"velm_formſ":1})", 1, {}},
      {"other members ignored",
       R"({"x":[1,{"y":null}],"velm_forms":1,"forms":[{"id":"a","extra":{"id":5},"note":true}],"z":"q"})",
       1,
       {"a|||"}},
      {"empty object", "{}", 0, {}},
      {"top-level null", "null", 0, {}},
      {"null members",
       R"({"velm_forms":null,"forms":[{"id":null,"title":null,"type":null,"text":null}]})",
       0,
       {"|||"}},
      {"null forms", R"({"velm_forms":1,"forms":null})", 1, {}},
      {"null form entry", R"({"forms":[null,{"id":"b"}]})", 0, {"|||", "b|||"}},
      {"empty forms", R"({"forms":[]})", 0, {}},
      {"velm_forms -2147483648", R"({"velm_forms":-2147483648})", -2147483648, {}},
      {"velm_forms 2147483647", R"({"velm_forms":2147483647})", 2147483647, {}},
      {"velm_forms -0", R"({"velm_forms":-0})", 0, {}},
      {"escapes",
       R"({"forms":[{"id":"\"\\\/\b\f\n\r\t","text":"\u00e9\u20AC\ud83d\ude00"}]})",
       0,
       {"\"\\/\b\f\n\r\t|||\u00e9\u20ac\U0001F600"}},
      {"escaped NUL", R"({"forms":[{"id":"a\u0000b"}]})", 0, {std::string("a\0b|||", 6)}},
      {"raw UTF-8", "{\"forms\":[{\"text\":\"é€😀\"}]}", 0, {"|||é€😀"}},
      {"lone high surrogate", R"({"forms":[{"id":"a\ud800b"}]})", 0, {"a\uFFFDb|||"}},
      {"lone low surrogate", R"({"forms":[{"id":"\udc00"}]})", 0, {"\uFFFD|||"}},
      {"high surrogate then other escape",
       R"({"forms":[{"id":"\uD800\u0041"}]})",
       0,
       {"\uFFFDA|||"}},
      {"lone surrogate before a pair",
       R"({"forms":[{"id":"\ud800\ud800\udc00"}]})",
       0,
       {"\uFFFD\U00010000|||"}},
      {"escaped backslash before u", R"({"forms":[{"id":"\\ud800"}]})", 0, {"\\ud800|||"}},
      {"lone surrogate in a member name", R"({"forms":[{"\ud800":"x","id":"a"}]})", 0, {"a|||"}},
      {"invalid byte",
       "{\"forms\":[{\"id\":\"a\xff"
       "b\"}]}",
       0,
       {"a\uFFFDb|||"}},
      {"truncated sequence, each byte",
       "{\"forms\":[{\"id\":\"\xe2\x82\"}]}",
       0,
       {"\uFFFD\uFFFD|||"}},
      {"overlong", "{\"forms\":[{\"id\":\"\xc0\xaf\"}]}", 0, {"\uFFFD\uFFFD|||"}},
      {"encoded surrogate",
       "{\"forms\":[{\"id\":\"\xed\xa0\x80\"}]}",
       0,
       {"\uFFFD\uFFFD\uFFFD|||"}},
      {"invalid bytes in an ignored name", "{\"\xff\xfe\":1,\"velm_forms\":1}", 1, {}},
      {"last duplicate wins",
       R"({"forms":[{"id":"a"}],"FORMS":[{"id":"b"},{"id":"c","ID":"d"}]})",
       0,
       {"b|||", "d|||"}},
      {"numbers of any size in ignored members",
       R"({"n":1e400,"velm_forms":1,"big":123456789012345678901234567890,)"
       R"("forms":[{"id":"1e400","w":-1E+9999,"x":[0.4e0066999999999999999,-18446744073709551617]}]})",
       1,
       {"1e400|||"}},
      {"huge numbers beside invalid UTF-8",
       "{\"n\":1e400,\"velm_forms\":1,\"forms\":[{\"id\":\"a\xff\",\"x\":99999999999999999999}]}",
       1,
       {"a\uFFFD|||"}},
      {"null duplicate leaves the earlier value",
       R"({"velm_forms":1,"velm_forms":null,"forms":[{"id":"a","id":null}]})",
       1,
       {"a|||"}},
  };
  for (const GoodCase& c : cases) {
    // The cases share the assertions below, so the name is what tells which row failed.
    SCOPED_TRACE(c.Name);
    ASSERT_OK_AND_ASSIGN(auto b, DecodeBundle(c.Json));
    EXPECT_EQ(b.Version, c.Version);
    std::vector<std::string> forms;
    // FormEntry has no equality operator, so the entries are compared as strings, which also read
    // well in a failure. Comparing the vectors checks the number and order of entries too.
    for (const FormEntry& e : b.Forms) forms.push_back(Show(e));
    EXPECT_EQ(forms, c.Forms);
  }
}

// The parser walks ignored members as well, so their depth counts although ReadBundle does not
// look into them.
TEST(DecodeBundle, NestingInIgnoredMembers) {
  // Well-formed nested arrays, the innermost one empty. With the enclosing object that makes 501
  // levels, within simdjson's default limit of 1024.
  std::string deep = std::string(500, '[') + std::string(500, ']');
  ASSERT_OK_AND_ASSIGN(Bundle b, DecodeBundle(R"({"velm_forms":1,"x":)" + deep + "}"));
  EXPECT_EQ(b.Version, 1);

  // Beyond the parser's depth limit: refused, not a crash.
  std::string deeper = std::string(100000, '[') + std::string(100000, ']');
  // The failed first parse sends this text through MendJson too, so the test also shows that
  // function coping with 100000 levels.
  EXPECT_THAT(DecodeBundle(R"({"velm_forms":1,"x":)" + deeper + "}"),
              StatusIs(Code::kInvalidArgument, StartsWith("invalid JSON: ")));
}

// An input that must be refused with kInvalidArgument, and the message expected for it.
struct BadCase {
  std::string Name;
  std::string Json;
  // The prefix form is for messages that end in the parser's own reason, whose wording belongs to
  // simdjson and is not pinned here.
  std::string Message;  // exact; a message ending in "*" is a prefix
};

TEST(DecodeBundle, RefusesWhatTheRulesRefuse) {
  // The velm_forms numbers reach the range error by different routes: 2147483648 is an INT64 that
  // fails the 32-bit comparison, 9223372036854775808 is one past the INT64 maximum and so a
  // UINT64, and longer integers first fail to parse and come back from MendJson as a 64-bit bound.
  // 1e400 is mended too but stays a double, hence "not an integer". Reading stops at the first
  // error, so a wrong type in an earlier duplicate is refused even when a later one is good.
  const BadCase cases[] = {
      {"empty file", "", "invalid JSON: *"},
      {"only white space", " \n", "invalid JSON: *"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "invalid JSON: byte-order mark at the start"},
      {"two values", "{}{}", "invalid JSON: *"},
      {"text after the value", "{} x", "invalid JSON: *"},
      {"trailing comma", R"({"velm_forms":1,})", "invalid JSON: *"},
      {"syntax error in an ignored member", R"({"velm_forms":1,"x":[1,,2]})", "invalid JSON: *"},
      {"invalid byte outside a string", "{\"velm_forms\":1\xff}", "invalid JSON: *"},
      {"lone surrogate escape outside a string", R"({"velm_forms":1 \ud800})", "invalid JSON: *"},
      {"unescaped control character", "{\"forms\":[{\"id\":\"a\tb\"}]}", "invalid JSON: *"},
      {"number that is not JSON in an ignored member", R"({"velm_forms":1,"n":01})",
       "invalid JSON: *"},
      {"huge number that is not JSON", R"({"velm_forms":1,"n":1e400.5})", "invalid JSON: *"},
      {"top-level array", "[]", "top-level value: expected an object, got array"},
      {"top-level string", R"("x")", "top-level value: expected an object, got string"},
      {"top-level number", "1", "top-level value: expected an object, got number"},
      {"velm_forms as a string", R"({"velm_forms":"1"})",
       "velm_forms: expected a number, got string"},
      {"velm_forms as a boolean", R"({"velm_forms":true})",
       "velm_forms: expected a number, got boolean"},
      {"velm_forms as an array", R"({"velm_forms":[1]})",
       "velm_forms: expected a number, got array"},
      {"velm_forms 1.0", R"({"velm_forms":1.0})", "velm_forms: not an integer"},
      {"velm_forms 1e0", R"({"velm_forms":1e0})", "velm_forms: not an integer"},
      {"velm_forms 1E+0", R"({"velm_forms":1E+0})", "velm_forms: not an integer"},
      {"velm_forms -0.0", R"({"velm_forms":-0.0})", "velm_forms: not an integer"},
      {"velm_forms 2147483648", R"({"velm_forms":2147483648})",
       "velm_forms: out of the signed 32-bit range"},
      {"velm_forms -2147483649", R"({"velm_forms":-2147483649})",
       "velm_forms: out of the signed 32-bit range"},
      {"velm_forms beyond int64", R"({"velm_forms":9223372036854775808})",
       "velm_forms: out of the signed 32-bit range"},
      {"velm_forms beyond 64 bits", R"({"velm_forms":100000000000000000000})",
       "velm_forms: out of the signed 32-bit range"},
      {"velm_forms far below", R"({"velm_forms":-123456789012345678901234567890})",
       "velm_forms: out of the signed 32-bit range"},
      {"velm_forms beyond double", R"({"velm_forms":1e400})", "velm_forms: not an integer"},
      {"title as a huge number", R"({"velm_forms":1,"forms":[{"title":1e400}]})",
       "forms[0].title: expected a string, got number"},
      {"wrong type in an earlier duplicate", R"({"velm_forms":"1","velm_forms":1})",
       "velm_forms: expected a number, got string"},
      {"forms as an object", R"({"forms":{}})", "forms: expected an array, got object"},
      {"forms as a string", R"({"forms":"a"})", "forms: expected an array, got string"},
      {"entry as a number", R"({"forms":[{},1]})", "forms[1]: expected an object, got number"},
      {"entry as an array", R"({"forms":[[]]})", "forms[0]: expected an object, got array"},
      {"title as a number", R"({"forms":[{"id":"a"},{"title":7}]})",
       "forms[1].title: expected a string, got number"},
      {"id as a boolean", R"({"forms":[{"ID":false}]})",
       "forms[0].id: expected a string, got boolean"},
      {"type as an object", R"({"forms":[{"type":{}}]})",
       "forms[0].type: expected a string, got object"},
      {"text as an array", R"({"forms":[{"text":["x"]}]})",
       "forms[0].text: expected a string, got array"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Message.ends_with('*')) {
      // The prefix, then the parser's reason.
      const std::string prefix = c.Message.substr(0, c.Message.size() - 1);
      // The size check demands a reason after the prefix: "invalid JSON: " is 14 characters, so a
      // message of just those would pass StartsWith but fails here.
      EXPECT_THAT(
          DecodeBundle(c.Json),
          StatusIs(Code::kInvalidArgument, AllOf(StartsWith(prefix), SizeIs(Gt(prefix.size())))));
    } else {
      // The exact match also pins the path in the message, such as the zero-based index in
      // "forms[1].title" for the second entry.
      EXPECT_THAT(DecodeBundle(c.Json), StatusIs(Code::kInvalidArgument, StrEq(c.Message)));
    }
  }
}

using testsupport::CorpusFile;
using testsupport::LoadCorpus;
using testsupport::SkipJsonSpace;

// Runs the decoder over general JSON texts, with the file name's prefix telling what to expect. A
// file whose name fits neither branch is still decoded, but its result is not checked.
TEST(JsonCorpus, BundleReader) {
  for (const CorpusFile& file : LoadCorpus()) {
    SCOPED_TRACE(file.Name);
    const status::StatusOr<Bundle> bundle = DecodeBundle(file.Text);
    if (file.Name.starts_with("n_")) {
      // The message matters as well as the code: a shape error such as "top-level value: ..." has
      // the same code, but would mean that the parser had accepted the text.
      EXPECT_THAT(bundle, StatusIs(Code::kInvalidArgument, StartsWith("invalid JSON: ")));
    } else if (file.Name.starts_with("y_") || file.Name.starts_with("i_number_")) {
      // Valid JSON; only the bundle's shape may be wrong.
      if (SkipJsonSpace(file.Text).starts_with("{")) {
        // Members with other names are ignored whatever they hold, so a valid object decodes as
        // long as it has no ill-typed velm_forms or forms.
        EXPECT_OK(bundle);
      } else {
        // The outcome itself varies here: a top-level null decodes to an empty bundle, while an
        // array or a number gets a shape error. Only a complaint about the syntax would be wrong.
        EXPECT_THAT(bundle.status().message(), Not(StartsWith("invalid JSON")));
      }
    }
  }
}

}  // namespace
}  // namespace velm::page
