// Hostile input: malformed and crafted JSON as commit bundles and as ledger
// log lines, hostile form ids through the whole cycle, and the passphrase,
// which must never appear in anything the program writes.
//
// The JSON conformance corpus lives in $VELM_TESTDATA/JSONTestSuite/
// test_parsing: y_ files must be accepted by a JSON reader, n_ files
// refused, i_ files either way.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "cmd/velm-forms/base64.h"
#include "cmd/velm-forms/blobstore.h"
#include "cmd/velm-forms/bundle.h"
#include "content/content.h"
#include "tests/e2e/ledger.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

struct corpusFile {
  std::string name;
  std::string data;
};

// The corpus files whose names begin with prefix, in name order.
std::vector<corpusFile> corpus(std::string_view prefix) {
  const char* base = std::getenv("VELM_TESTDATA");
  fs::path dir = fs::path(base && *base ? base : VELM_TESTDATA_DIR) / "JSONTestSuite" /
                 "test_parsing";
  std::vector<corpusFile> files;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().filename();
    if (name.starts_with(prefix)) files.push_back({name, readFile(e.path())});
  }
  std::sort(files.begin(), files.end(),
            [](const corpusFile& a, const corpusFile& b) { return a.name < b.name; });
  return files;
}

content::Descriptor describe(std::string_view text, std::string_view type = "text/plain") {
  auto [d, err] = content::New(text, type);
  EXPECT_FALSE(err);
  return d;
}

TEST(HostileBundles, ConformanceCorpusRefusedFilesFailNamingTheBundle) {
  std::vector<corpusFile> refused = corpus("n_");
  ASSERT_GT(refused.size(), 150u) << "the JSON conformance corpus is missing";
  workspace ws;
  for (const corpusFile& f : refused) {
    SCOPED_TRACE(f.name);
    writeFile(ws.bundle, f.data);
    cmdResult r = ws.commit();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("error: " + ws.bundle + ": invalid JSON: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(exists(ws.carrier)) << "nothing may be recorded";
  }
}

// Accepted JSON is never reported as invalid: what these files lack is the
// bundle's shape. The files that a reader may take either way must still
// get an answer, not a crash.
TEST(HostileBundles, ConformanceCorpusAcceptedAndImplementationDefinedFiles) {
  for (const corpusFile& f : corpus("y_")) {
    SCOPED_TRACE(f.name);
    auto [b, err] = cli::decodeBundle(f.data);
    if (err) {
      EXPECT_FALSE(err.message().starts_with("invalid JSON")) << err.message();
    }
  }
  std::vector<corpusFile> either = corpus("i_");
  ASSERT_FALSE(either.empty());
  workspace ws;
  for (const corpusFile& f : either) {
    SCOPED_TRACE(f.name);
    writeFile(ws.bundle, f.data);
    cmdResult r = ws.commit();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("error: " + ws.bundle + ": ", 0), 0u) << r.err;
    EXPECT_FALSE(exists(ws.carrier));
  }
}

TEST(HostileBundles, CraftedBundlesAreRefused) {
  const std::string forms = R"("forms":[{"id":"a","type":"text/plain","text":"x"}])";
  struct Case {
    const char* name;
    std::string bundle;
    std::string detail;  // after "<bundle>: "; empty: any description
  };
  const std::vector<Case> cases = {
      {"deep nesting in an ignored member",
       "{\"velm_forms\":1,\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "," + forms + "}",
       ""},
      {"deep nesting of objects", std::string(100000, '{'), ""},
      {"number beyond 64 bits", "{\"velm_forms\":123456789012345678901234567890," + forms + "}", ""},
      {"number beyond double", "{\"velm_forms\":1e400," + forms + "}", ""},
      {"exponent", "{\"velm_forms\":1e0," + forms + "}", "velm_forms: not an integer"},
      {"beyond 32 bits", "{\"velm_forms\":4294967297," + forms + "}",
       "velm_forms: out of the signed 32-bit range"},
      {"negative version", "{\"velm_forms\":-1," + forms + "}", "unknown bundle version -1"},
      {"text as an array", R"({"velm_forms":1,"forms":[{"id":"a","type":"text/plain","text":["x"]}]})",
       "forms[0].text: expected a string, got array"},
      {"entry as a string", R"({"velm_forms":1,"forms":["a"]})",
       "forms[0]: expected an object, got string"},
      {"top level array", "[1]", "top-level value: expected an object, got array"},
      {"truncated inside a string", R"({"velm_forms":1,"forms":[{"id":"a","text":"ab)", ""},
      {"byte-order mark", "\xEF\xBB\xBF{\"velm_forms\":1," + forms + "}", ""},
      {"NUL after the value", "{\"velm_forms\":1," + forms + "}" + std::string(1, '\0'), ""},
  };
  workspace ws;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(ws.bundle, c.bundle);
    cmdResult r = ws.commit();
    EXPECT_EQ(r.status, 1);
    const std::string prefix = "error: " + ws.bundle + ": ";
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    if (!c.detail.empty()) {
      EXPECT_EQ(r.err, prefix + c.detail + "\n");
    }
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
    EXPECT_FALSE(exists(ws.carrier));
  }
}

// Invalid UTF-8 and lone surrogates in strings are read as U+FFFD, one per
// bad byte or escape, and the mended text is what is stored and recorded.
TEST(HostileBundles, InvalidUTF8AndLoneSurrogatesAreRecordedAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string raw_id, raw_text;  // as written in the bundle, between quotes
    std::string id, text;          // as recorded
  };
  const std::vector<Case> cases = {
      {"stray bytes", "id\xFF", "a\xFF" "b\xC0\xAF" "c", "id" + fffd, "a" + fffd + "b" + fffd + fffd + "c"},
      {"encoded surrogate and too high", "x", "\xED\xA0\x80|\xF4\x90\x80\x80", "x",
       fffd + fffd + fffd + "|" + fffd + fffd + fffd + fffd},
      {"truncated sequence at the end", "y", "ok\xE2\x82", "y", "ok" + fffd + fffd},
      {"lone surrogate escapes", "\\ud800", "a\\udc00b\\ud83d", fffd, "a" + fffd + "b" + fffd},
      {"a pair stays a pair", "p", "\\ud83d\\ude00\\\\ud800", "p", "\xF0\x9F\x98\x80\\ud800"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    workspace ws;
    writeFile(ws.bundle, "{\"velm_forms\":1,\"forms\":[{\"id\":\"" + c.raw_id +
                             "\",\"type\":\"text/plain\",\"text\":\"" + c.raw_text + "\"}]}");
    cmdResult r = ws.commit();
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<loggedRow> rows = ws.log();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Address, "forms/" + c.id);
    content::Descriptor d = describe(c.text);
    EXPECT_EQ(rows[0].Payload, cli::encodeBase64(d.Encode().value));
    EXPECT_EQ(readFile(cli::blobPath(ws.root, d)), c.text);
    EXPECT_NE(r.out.find(fmt::format("  {} bytes  text/plain\n", c.text.size())), std::string::npos);
  }
}

// Each refused document of the corpus, put on one line of the log between
// good lines, is passed over; every good line still counts.
TEST(HostileLogLines, ConformanceCorpusRefusedLinesAreSkipped) {
  workspace ws;
  content::Descriptor d = describe("kept text");
  auto [path, err] = cli::writeBlob(ws.root, d, "kept text");
  ASSERT_FALSE(err) << err.message();
  const std::string payload = cli::encodeBase64(d.Encode().value);
  auto good = [&](std::size_t i) {
    return fmt::format(R"({{"id":"e{}","address":"forms/g{}","verb":"content.put","payload":"{}"}})",
                       i, i, payload);
  };
  std::vector<corpusFile> refused = corpus("n_");
  ASSERT_GT(refused.size(), 150u);
  std::string log = good(0) + "\n";
  for (std::size_t i = 0; i < refused.size(); ++i) log += refused[i].data + "\n" + good(i + 1) + "\n";
  writeFile(ws.dir / "log.jsonl", log);
  std::string tool = writeScript(ws.dir, "velm", "cat '" + ws.dir / "log.jsonl" + "'\n");
  cmdResult r = ws.render({"--velm", tool});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind(fmt::format("rendered {} form(s) to ", refused.size() + 1), 0), 0u) << r.out;

  // And each of them alone, as the reader sees a line.
  cli::LogRowReader reader;
  for (const corpusFile& f : refused) {
    std::string_view line = f.data;
    while (!line.empty() && std::string_view(" \t\r\n").find(line.front()) != std::string_view::npos) {
      line.remove_prefix(1);
    }
    while (!line.empty() && std::string_view(" \t\r\n").find(line.back()) != std::string_view::npos) {
      line.remove_suffix(1);
    }
    if (line.empty() || line.find('\n') != std::string_view::npos) continue;
    cli::LogRow row;
    EXPECT_FALSE(reader.Read(line, row)) << f.name;
  }
}

// Form ids made to break out of a command line, a path or the page's
// script element go through the whole cycle as plain data.
TEST(HostileFormIds, WholeCycleKeepsThemAsData) {
  workspace ws;
  const std::vector<std::string> ids = {"</script><script>alert(1)</script>", "$(touch pwned)",
                                        "../../../escape", "a\xE2\x80\xA8" "b", "`id`;rm -rf x",
                                        "--carrier"};
  std::vector<form> forms;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    forms.push_back({ids[i], "t", "text/plain", fmt::format("text {}", i)});
  }
  writeFile(ws.bundle, pageBundle(forms));
  ScopedChdir cd(ws.dir.path());
  cmdResult c = ws.commit();
  ASSERT_EQ(c.status, 0) << c.err;
  cmdResult r = ws.render();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind(fmt::format("rendered {} form(s)", ids.size()), 0), 0u) << r.out;
  std::string state = committedState(readFile(ws.out));
  EXPECT_EQ(state.find('<'), std::string::npos);
  EXPECT_EQ(state.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_NE(state.find(R"("\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e":)"),
            std::string::npos)
      << state;
  EXPECT_FALSE(exists(ws.dir / "pwned"));
  EXPECT_FALSE(exists(ws.dir / "x"));
  EXPECT_FALSE(exists(fs::path(ws.dir.path()).parent_path().parent_path() / "escape"));
}

// Form ids, event ids and what the ledger tool says reach the terminal with
// their control characters escaped: no id can set the terminal's title,
// clear the screen or forge a line of its own. Printable ids read as they are.
TEST(HostileFormIds, ControlCharactersNeverReachTheTerminalRaw) {
  workspace ws;
  const std::vector<std::pair<std::string, std::string>> ids = {
      // id, as the progress line shows it
      {"x\x1b]0;owned\x07\nFORGED LINE", "x\\x1b]0;owned\\a\\nFORGED LINE"},
      {"tab\there\rback", "tab\\there\\rback"},
      {"c1\xC2\x9B" "31m", "c1\\u009b31m"},
      {"bad\xff", "bad\\ufffd"},  // the bundle reader reads the byte as U+FFFD
      {"کسب\u200cوکار \"q\" \\", "کسب\u200cوکار \"q\" \\"},
  };
  std::vector<form> forms;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    forms.push_back({ids[i].first, "t", "text/plain", fmt::format("text {}", i)});
  }
  writeFile(ws.bundle, pageBundle(forms));
  cmdResult c = ws.commit();
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(std::count(c.out.begin(), c.out.end(), '\n'), static_cast<long>(2 * ids.size())) << c.out;
  for (const auto& [id, shown] : ids) {
    const std::string want = shown == "bad\\ufffd" ? "bad\uFFFD" : shown;
    EXPECT_NE(c.out.find("  " + want + "  6 bytes  text/plain\n"), std::string::npos) << want;
  }
  auto raw = [](const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char ch) {
      const auto b = static_cast<unsigned char>(ch);
      return (b < 0x20 && b != '\n') || b == 0x7f;
    });
  };
  EXPECT_FALSE(raw(c.out)) << c.out;

  // Render, with every text gone: one warning per form, each on its line.
  fs::remove_all(ws.root);
  cmdResult r = ws.render();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), static_cast<long>(ids.size())) << r.err;
  EXPECT_NE(r.err.find("warning: content for x\\x1b]0;owned\\a\\nFORGED LINE is not in the content root"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(raw(r.err)) << r.err;

  // An id from the log with a NUL byte and an escape sequence; an event id
  // and an error message from the tool with the same.
  const std::string log_line =
      R"({"id":"e\u001b[2J","address":"forms/n\u0000ul\u001b[2J","verb":"content.put","payload":")" +
      cli::encodeBase64(content::New("gone", "text/plain").value.Encode().value) + "\"}";
  writeFile(ws.dir / "log.jsonl", log_line + "\n");
  std::string tool = writeScript(ws.dir, "velm", "cat '" + ws.dir / "log.jsonl" + "'\n");
  r = ws.render({"--velm", tool});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.rfind("warning: content for n\\x00ul\\x1b[2J is not in the content root: ", 0), 0u)
      << r.err;
  EXPECT_FALSE(raw(r.err)) << r.err;

  tool = writeScript(ws.dir, "velm", "printf 'ev\\033]0;t\\007id rest\\n'\n");
  writeFile(ws.bundle, pageBundle({forms[4]}));
  c = ws.commit({"--velm", tool});
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out.rfind("ev\\x1b]0;t\\aid  ", 0), 0u) << c.out;

  tool = writeScript(ws.dir, "velm", "printf 'line one\\n\\033[31mred\\000\\n' >&2; exit 1");
  c = ws.commit({"--velm", tool});
  EXPECT_EQ(c.status, 1);
  EXPECT_NE(c.err.find(": line one\n\\x1b[31mred\\x00\n"), std::string::npos) << c.err;
  EXPECT_FALSE(raw(c.err)) << c.err;

  // A NUL byte cannot travel on a command line: the run is refused, and the
  // message shows the id escaped.
  writeFile(ws.bundle, pageBundle({{std::string("a\0b", 3), "t", "text/plain", "x"}}));
  c = ws.commit();
  EXPECT_EQ(c.status, 1);
  EXPECT_NE(c.err.find("--address forms/a\\x00b --verb"), std::string::npos) << c.err;
  EXPECT_NE(c.err.find("argument 4 holds a NUL byte"), std::string::npos) << c.err;
  EXPECT_FALSE(raw(c.err)) << c.err;
}

// A bundle that never ends fills memory only until the allocation fails,
// which is then an error line, not an abort.
TEST(HostileBundles, EndlessBundleIsAnErrorNotACrash) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
  workspace ws;
  cmdResult r = run("/bin/sh", {"-c", "ulimit -v 262144 && exec \"$@\"", "sh", kFormsBin, "commit",
                                "--carrier", ws.carrier, "--content-root", ws.root, "--bundle",
                                "/dev/zero", "--velm", kStandinBin});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: out of memory\n");
#endif
}

// The passphrase belongs to the ledger tool: nothing velm-forms prints or
// writes may hold it, in any stream or in any file of the workspace.
TEST(Passphrase, NeverAppearsInAnyOutputOrFile) {
  std::random_device seed;
  const std::string secret = fmt::format("pass-{}-{:x}", ::getpid(), seed());
  workspace ws;
  ::setenv("VELM_PASSPHRASE", secret.c_str(), 1);
  std::vector<cmdResult> results;
  results.push_back(runForms({"template"}));
  writeFile(ws.bundle, pageBundle({{"business-plan", "Business plan", "text/markdown", "plan"},
                                   {"brainstorming", "Brainstorming", "text/plain", "ideas"}}));
  results.push_back(ws.commit());
  results.push_back(ws.render());
  // A failing run, whose message carries the tool's own words.
  results.push_back(ws.commit({"--carrier", ws.dir / "velm-commit.json"}));
  ::setenv("VELM_PASSPHRASE", kPassphrase, 1);

  ASSERT_EQ(results[1].status, 0) << results[1].err;
  ASSERT_EQ(results[2].status, 0) << results[2].err;
  EXPECT_EQ(results[3].status, 1);
  for (const cmdResult& r : results) {
    EXPECT_EQ(r.out.find(secret), std::string::npos);
    EXPECT_EQ(r.err.find(secret), std::string::npos);
  }
  std::size_t files = 0;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(ws.dir.path())) {
    if (!e.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(readFile(e.path()).find(secret), std::string::npos) << e.path();
  }
  EXPECT_GE(files, 5u) << "bundle, page, two blobs and the carrier's files";
}

}  // namespace
}  // namespace e2e
