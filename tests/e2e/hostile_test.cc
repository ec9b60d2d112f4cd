// SPDX-License-Identifier: Apache-2.0
//
// Hostile input: malformed and crafted JSON as commit bundles and as ledger
// log lines, hostile form ids through the whole cycle, and the passphrase,
// which must never appear in anything the program writes.
//
// The JSON conformance corpus lives in $VELM_TESTDATA/JSONTestSuite/
// test_parsing: y_ files must be accepted by a JSON reader, n_ files
// refused, i_ files either way.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "content/content.h"
#include "page/bundle.h"
#include "store/blobstore.h"
#include "tests/e2e/ledger.h"
#include "tests/support/descriptor.h"
#include "tests/support/json_corpus.h"
#include "tests/support/status_testing.h"

namespace velm::e2e {
namespace {

namespace fs = std::filesystem;

using ::testing::Not;
using ::testing::StartsWith;
using testsupport::CorpusFile;
using testsupport::Describe;
using testsupport::LoadCorpus;

TEST(HostileBundles, ConformanceCorpusRefusedFilesFailNamingTheBundle) {
  std::vector<CorpusFile> refused = LoadCorpus("n_");
  ASSERT_GT(refused.size(), 150u) << "the JSON conformance corpus is missing";
  Workspace ws;
  for (const CorpusFile& f : refused) {
    SCOPED_TRACE(f.Name);
    WriteFile(ws.Bundle, f.Text);
    CmdResult r = ws.Commit();
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err.rfind("error: " + ws.Bundle + ": invalid JSON: ", 0), 0u) << r.Err;
    EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << "one line";
    EXPECT_EQ(r.Out, "");
    EXPECT_FALSE(Exists(ws.Carrier)) << "nothing may be recorded";
  }
}

// Accepted JSON is never reported as invalid: what these files lack is the
// bundle's shape. The files that a reader may take either way must still
// get an answer, not a crash.
TEST(HostileBundles, ConformanceCorpusAcceptedAndImplementationDefinedFiles) {
  for (const CorpusFile& f : LoadCorpus("y_")) {
    SCOPED_TRACE(f.Name);
    // Valid JSON; only the bundle's shape may be wrong.
    EXPECT_THAT(page::DecodeBundle(f.Text).status().message(), Not(StartsWith("invalid JSON")));
  }
  std::vector<CorpusFile> either = LoadCorpus("i_");
  ASSERT_FALSE(either.empty());
  Workspace ws;
  for (const CorpusFile& f : either) {
    SCOPED_TRACE(f.Name);
    WriteFile(ws.Bundle, f.Text);
    CmdResult r = ws.Commit();
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err.rfind("error: " + ws.Bundle + ": ", 0), 0u) << r.Err;
    EXPECT_FALSE(Exists(ws.Carrier));
  }
}

TEST(HostileBundles, CraftedBundlesAreRefused) {
  const std::string forms = R"("forms":[{"id":"a","type":"text/plain","text":"x"}])";
  struct Case {
    const char* Name;
    std::string Bundle;
    std::string Detail;  // after "<bundle>: "; empty: any description
  };
  const std::vector<Case> cases = {
      {"deep nesting in an ignored member",
       "{\"velm_forms\":1,\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "," +
           forms + "}",
       ""},
      {"deep nesting of objects", std::string(100000, '{'), ""},
      {"number beyond 64 bits", "{\"velm_forms\":123456789012345678901234567890," + forms + "}",
       ""},
      {"number beyond double", "{\"velm_forms\":1e400," + forms + "}", ""},
      {"exponent", "{\"velm_forms\":1e0," + forms + "}", "velm_forms: not an integer"},
      {"beyond 32 bits", "{\"velm_forms\":4294967297," + forms + "}",
       "velm_forms: out of the signed 32-bit range"},
      {"negative version", "{\"velm_forms\":-1," + forms + "}", "unknown bundle version -1"},
      {"text as an array",
       R"({"velm_forms":1,"forms":[{"id":"a","type":"text/plain","text":["x"]}]})",
       "forms[0].text: expected a string, got array"},
      {"entry as a string", R"({"velm_forms":1,"forms":["a"]})",
       "forms[0]: expected an object, got string"},
      {"top level array", "[1]", "top-level value: expected an object, got array"},
      {"truncated inside a string", R"({"velm_forms":1,"forms":[{"id":"a","text":"ab)", ""},
      {"byte-order mark", "\xEF\xBB\xBF{\"velm_forms\":1," + forms + "}", ""},
      {"NUL after the value", "{\"velm_forms\":1," + forms + "}" + std::string(1, '\0'), ""},
  };
  Workspace ws;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(ws.Bundle, c.Bundle);
    CmdResult r = ws.Commit();
    EXPECT_EQ(r.Status, 1);
    const std::string prefix = "error: " + ws.Bundle + ": ";
    EXPECT_EQ(r.Err.rfind(prefix, 0), 0u) << r.Err;
    if (!c.Detail.empty()) {
      EXPECT_EQ(r.Err, prefix + c.Detail + "\n");
    }
    EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << "one line";
    EXPECT_FALSE(Exists(ws.Carrier));
  }
}

// Invalid UTF-8 and lone surrogates in strings are read as U+FFFD, one per
// bad byte or escape, and the mended text is what is stored and recorded.
TEST(HostileBundles, InvalidUtf8AndLoneSurrogatesAreRecordedAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* Name;
    std::string RawId, RawText;  // as written in the bundle, between quotes
    std::string Id, Text;        // as recorded
  };
  const std::vector<Case> cases = {
      {"stray bytes", "id\xFF",
       "a\xFF"
       "b\xC0\xAF"
       "c",
       "id" + fffd, "a" + fffd + "b" + fffd + fffd + "c"},
      {"encoded surrogate and too high", "x", "\xED\xA0\x80|\xF4\x90\x80\x80", "x",
       fffd + fffd + fffd + "|" + fffd + fffd + fffd + fffd},
      {"truncated sequence at the end", "y", "ok\xE2\x82", "y", "ok" + fffd + fffd},
      {"lone surrogate escapes", "\\ud800", "a\\udc00b\\ud83d", fffd, "a" + fffd + "b" + fffd},
      {"a pair stays a pair", "p", "\\ud83d\\ude00\\\\ud800", "p", "\xF0\x9F\x98\x80\\ud800"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Workspace ws;
    WriteFile(ws.Bundle, "{\"velm_forms\":1,\"forms\":[{\"id\":\"" + c.RawId +
                             "\",\"type\":\"text/plain\",\"text\":\"" + c.RawText + "\"}]}");
    CmdResult r = ws.Commit();
    ASSERT_EQ(r.Status, 0) << r.Err;
    std::vector<LoggedRow> rows = ws.Log();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Address, "forms/" + c.Id);
    content::Descriptor d = Describe(c.Text);
    EXPECT_EQ(rows[0].Payload, testsupport::PutPayload(d));
    EXPECT_EQ(ReadFile(store::BlobPath(ws.Root, d)), c.Text);
    EXPECT_NE(r.Out.find(fmt::format("  {} bytes  text/plain\n", c.Text.size())),
              std::string::npos);
  }
}

// Each refused document of the corpus, put on one line of the log between
// good lines, is passed over; every good line still counts.
TEST(HostileLogLines, ConformanceCorpusRefusedLinesAreSkipped) {
  Workspace ws;
  content::Descriptor d = Describe("kept text");
  ASSERT_OK_AND_ASSIGN(auto path, store::WriteBlob(base::Posix(), ws.Root, d, "kept text"));
  const std::string payload = testsupport::PutPayload(d);
  auto good = [&](std::size_t i) {
    return fmt::format(
        R"({{"id":"e{}","address":"forms/g{}","verb":"content.put","payload":"{}"}})", i, i,
        payload);
  };
  std::vector<CorpusFile> refused = LoadCorpus("n_");
  ASSERT_GT(refused.size(), 150u);
  std::string log = good(0) + "\n";
  for (std::size_t i = 0; i < refused.size(); ++i)
    log += refused[i].Text + "\n" + good(i + 1) + "\n";
  WriteFile(ws.Dir / "log.jsonl", log);
  std::string tool = WriteScript(ws.Dir, "velm", "cat '" + ws.Dir / "log.jsonl" + "'\n");
  CmdResult r = ws.Render({"--velm", tool});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out.rfind(fmt::format("rendered {} form(s) to ", refused.size() + 1), 0), 0u)
      << r.Out;

  // And each of them alone, as the reader sees a line.
  ledger::LogRowDecoder decoder;
  for (const CorpusFile& f : refused) {
    std::string_view line = f.Text;
    while (!line.empty() &&
           std::string_view(" \t\r\n").find(line.front()) != std::string_view::npos) {
      line.remove_prefix(1);
    }
    while (!line.empty() &&
           std::string_view(" \t\r\n").find(line.back()) != std::string_view::npos) {
      line.remove_suffix(1);
    }
    if (line.empty() || line.find('\n') != std::string_view::npos) continue;
    ledger::LogRow row;
    EXPECT_FALSE(decoder.Decode(line, row)) << f.Name;
  }
}

// Form ids made to break out of a command line, a path or the page's
// script element go through the whole cycle as plain data.
TEST(HostileFormIds, WholeCycleKeepsThemAsData) {
  Workspace ws;
  const std::vector<std::string> ids = {"</script><script>alert(1)</script>",
                                        "$(touch pwned)",
                                        "../../../escape",
                                        "a\xE2\x80\xA8"
                                        "b",
                                        "`id`;rm -rf x",
                                        "--carrier"};
  std::vector<Form> forms;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    forms.push_back({ids[i], "t", "text/plain", fmt::format("text {}", i)});
  }
  WriteFile(ws.Bundle, PageBundle(forms));
  ScopedChdir cd(ws.Dir.Path());
  CmdResult c = ws.Commit();
  ASSERT_EQ(c.Status, 0) << c.Err;
  CmdResult r = ws.Render();
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out.rfind(fmt::format("rendered {} form(s)", ids.size()), 0), 0u) << r.Out;
  std::string state = CommittedState(ReadFile(ws.Out));
  EXPECT_EQ(state.find('<'), std::string::npos);
  EXPECT_EQ(state.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_NE(state.find(R"("\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e":)"),
            std::string::npos)
      << state;
  EXPECT_FALSE(Exists(ws.Dir / "pwned"));
  EXPECT_FALSE(Exists(ws.Dir / "x"));
  EXPECT_FALSE(exists(fs::path(ws.Dir.Path()).parent_path().parent_path() / "escape"));
}

// Form ids, event ids and what the ledger tool says reach the terminal with
// their control characters escaped: no id can set the terminal's title,
// clear the screen or forge a line of its own. Printable ids read as they are.
TEST(HostileFormIds, ControlCharactersNeverReachTheTerminalRaw) {
  Workspace ws;
  const std::vector<std::pair<std::string, std::string>> ids = {
      // id, as the progress line shows it
      {"x\x1b]0;owned\x07\nFORGED LINE", "x\\x1b]0;owned\\a\\nFORGED LINE"},
      {"tab\there\rback", "tab\\there\\rback"},
      {"c1\xC2\x9B"
       "31m",
       "c1\\u009b31m"},
      {"bad\xff", "bad\\ufffd"},  // the bundle reader reads the byte as U+FFFD
      {"کسب\u200cوکار \"q\" \\", "کسب\u200cوکار \"q\" \\"},
  };
  std::vector<Form> forms;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    forms.push_back({ids[i].first, "t", "text/plain", fmt::format("text {}", i)});
  }
  WriteFile(ws.Bundle, PageBundle(forms));
  CmdResult c = ws.Commit();
  ASSERT_EQ(c.Status, 0) << c.Err;
  EXPECT_EQ(std::count(c.Out.begin(), c.Out.end(), '\n'), static_cast<long>(2 * ids.size()))
      << c.Out;
  for (const auto& [id, shown] : ids) {
    const std::string want = shown == "bad\\ufffd" ? "bad\uFFFD" : shown;
    EXPECT_NE(c.Out.find("  " + want + "  6 bytes  text/plain\n"), std::string::npos) << want;
  }
  auto raw = [](const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char ch) {
      const auto b = static_cast<unsigned char>(ch);
      return (b < 0x20 && b != '\n') || b == 0x7f;
    });
  };
  EXPECT_FALSE(raw(c.Out)) << c.Out;

  // Render, with every text gone: one warning per form, each on its line.
  fs::remove_all(ws.Root);
  CmdResult r = ws.Render();
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), static_cast<long>(ids.size())) << r.Err;
  EXPECT_NE(
      r.Err.find("warning: content for x\\x1b]0;owned\\a\\nFORGED LINE is not in the content root"),
      std::string::npos)
      << r.Err;
  EXPECT_FALSE(raw(r.Err)) << r.Err;

  // An id from the log with a NUL byte and an escape sequence; an event id
  // and an error message from the tool with the same.
  const std::string log_line =
      R"({"id":"e\u001b[2J","address":"forms/n\u0000ul\u001b[2J","verb":"content.put","payload":")" +
      testsupport::PutPayload(Describe("gone")) + "\"}";
  WriteFile(ws.Dir / "log.jsonl", log_line + "\n");
  std::string tool = WriteScript(ws.Dir, "velm", "cat '" + ws.Dir / "log.jsonl" + "'\n");
  r = ws.Render({"--velm", tool});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err.rfind("warning: content for n\\x00ul\\x1b[2J is not in the content root: ", 0),
            0u)
      << r.Err;
  EXPECT_FALSE(raw(r.Err)) << r.Err;

  tool = WriteScript(ws.Dir, "velm", "printf 'ev\\033]0;t\\007id rest\\n'\n");
  WriteFile(ws.Bundle, PageBundle({forms[4]}));
  c = ws.Commit({"--velm", tool});
  ASSERT_EQ(c.Status, 0) << c.Err;
  EXPECT_EQ(c.Out.rfind("ev\\x1b]0;t\\aid  ", 0), 0u) << c.Out;

  tool = WriteScript(ws.Dir, "velm", "printf 'line one\\n\\033[31mred\\000\\n' >&2; exit 1");
  c = ws.Commit({"--velm", tool});
  EXPECT_EQ(c.Status, 1);
  EXPECT_NE(c.Err.find(": line one\n\\x1b[31mred\\x00\n"), std::string::npos) << c.Err;
  EXPECT_FALSE(raw(c.Err)) << c.Err;

  // A NUL byte cannot travel on a command line: the run is refused, and the
  // message shows the id escaped.
  WriteFile(ws.Bundle, PageBundle({{std::string("a\0b", 3), "t", "text/plain", "x"}}));
  c = ws.Commit();
  EXPECT_EQ(c.Status, 1);
  EXPECT_NE(c.Err.find("--address forms/a\\x00b --verb"), std::string::npos) << c.Err;
  EXPECT_NE(c.Err.find("argument 4 holds a NUL byte"), std::string::npos) << c.Err;
  EXPECT_FALSE(raw(c.Err)) << c.Err;
}

// A bundle that never ends fills memory only until the allocation fails,
// which is then an error line, not an abort.
TEST(HostileBundles, EndlessBundleIsAnErrorNotACrash) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
  Workspace ws;
  CmdResult r = RunProgram("/bin/sh", {"-c", "ulimit -v 262144 && exec \"$@\"", "sh", kFormsBin,
                                       "commit", "--carrier", ws.Carrier, "--content-root", ws.Root,
                                       "--bundle", "/dev/zero", "--velm", kStandinBin});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "error: out of memory\n");
#endif
}

// The passphrase belongs to the ledger tool: nothing velm-forms prints or
// writes may hold it, in any stream or in any file of the workspace.
TEST(Passphrase, NeverAppearsInAnyOutputOrFile) {
  std::random_device seed;
  const std::string secret = fmt::format("pass-{}-{:x}", ::getpid(), seed());
  Workspace ws;
  ::setenv("VELM_PASSPHRASE", secret.c_str(), 1);
  std::vector<CmdResult> results;
  results.push_back(RunForms({"template"}));
  WriteFile(ws.Bundle, PageBundle({{"business-plan", "Business plan", "text/markdown", "plan"},
                                   {"brainstorming", "Brainstorming", "text/plain", "ideas"}}));
  results.push_back(ws.Commit());
  results.push_back(ws.Render());
  // A failing run, whose message carries the tool's own words.
  results.push_back(ws.Commit({"--carrier", ws.Dir / "velm-commit.json"}));
  ::setenv("VELM_PASSPHRASE", kPassphrase, 1);

  ASSERT_EQ(results[1].Status, 0) << results[1].Err;
  ASSERT_EQ(results[2].Status, 0) << results[2].Err;
  EXPECT_EQ(results[3].Status, 1);
  for (const CmdResult& r : results) {
    EXPECT_EQ(r.Out.find(secret), std::string::npos);
    EXPECT_EQ(r.Err.find(secret), std::string::npos);
  }
  std::size_t files = 0;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(ws.Dir.Path())) {
    if (!e.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(ReadFile(e.path()).find(secret), std::string::npos) << e.path();
  }
  EXPECT_GE(files, 5u) << "bundle, page, two blobs and the carrier's files";
}

}  // namespace
}  // namespace velm::e2e
