// velm-forms commit, driven through the binary against the stand-in ledger
// tool and small fake tools.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "cmd/velm-forms/base64.h"
#include "cmd/velm-forms/blobstore.h"
#include "content/content.h"
#include "tests/e2e/ledger.h"

namespace e2e {
namespace {

const form kPlan{"business-plan", "Business plan", "text/markdown", "abc"};
const form kSheet{"brainstorming", "Brainstorming", "text/plain", "loose\nthoughts"};

TEST(CommitCommand, RecordsEachFormAndPrintsTwoLinesPerForm) {
  workspace ws;
  writeFile(ws.bundle, pageBundle({kPlan, kSheet}));
  cmdResult r = ws.commit();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  std::vector<loggedRow> rows = ws.log();
  ASSERT_EQ(rows.size(), 2u);
  std::string expected;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const form& f = i == 0 ? kPlan : kSheet;
    auto [d, err] = content::New(f.text, f.type);
    ASSERT_FALSE(err);
    EXPECT_EQ(rows[i].Address, "forms/" + f.id);
    EXPECT_EQ(rows[i].Verb, "content.put");
    auto [payload, perr] = d.Encode();
    EXPECT_EQ(rows[i].Payload, cli::encodeBase64(payload));
    std::string path = cli::blobPath(ws.root, d);
    EXPECT_EQ(readFile(path), f.text);
    expected += fmt::format("{}  {}  {} bytes  {}\n           content {}\n", rows[i].ID, f.id,
                            f.text.size(), f.type, path);
  }
  EXPECT_EQ(r.out, expected);
  EXPECT_NE(r.out.find(ws.root + "/ba/7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.md"),
            std::string::npos);
}

TEST(CommitCommand, RelativeContentRootIsPrintedAbsolute) {
  workspace ws;
  writeFile(ws.bundle, pageBundle({kPlan}));
  ScopedChdir cd(ws.dir.path());
  cmdResult r = runForms({"commit", "--carrier", "carrier", "--content-root", "./texts/", "--bundle",
                          "velm-commit.json", "--velm", kStandinBin});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("           content " + ws.dir.path() + "/texts/ba/"), std::string::npos)
      << r.out;
}

// Failures before any form is processed: the message, and whether the
// content root exists afterwards.
TEST(CommitCommand, FailuresBeforeTheForms) {
  struct Case {
    const char* name;
    const char* bundle;  // nullptr: no bundle file at all
    std::vector<std::string> args;  // "{c}" carrier, "{r}" root, "{b}" bundle
    std::string message;            // "{b}" stands for the bundle path
    bool root_created;
  };
  const std::vector<Case> cases = {
      {"bundle without carrier", "{}", {"--content-root", "{r}", "--bundle", "{b}"},
       "--carrier and --bundle are required", false},
      {"no content root", "{}", {"--carrier", "{c}", "--bundle", "{b}"},
       "--content-root is required and must be declared explicitly", false},
      {"root inside carrier", "{}",
       {"--carrier", "{c}", "--content-root", "{c}/texts", "--bundle", "{b}"},
       "the content root must be outside the carrier; {c}/texts is inside {c}", false},
      {"missing bundle", nullptr, {"--carrier", "{c}", "--content-root", "{r}", "--bundle", "{b}"},
       "open {b}: No such file or directory", true},
      {"version 2 tested before the list", R"({"velm_forms":2,"forms":[]})",
       {"--carrier", "{c}", "--content-root", "{r}", "--bundle", "{b}"},
       "{b}: unknown bundle version 2", true},
      {"empty object", "{}", {"--carrier", "{c}", "--content-root", "{r}", "--bundle", "{b}"},
       "{b}: unknown bundle version 0", true},
      {"top-level null", "null", {"--carrier", "{c}", "--content-root", "{r}", "--bundle", "{b}"},
       "{b}: unknown bundle version 0", true},
      {"no forms member", R"({"velm_forms":1})",
       {"--carrier", "{c}", "--content-root", "{r}", "--bundle", "{b}"},
       "bundle contains no forms; nothing to record", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    workspace ws;
    if (c.bundle) writeFile(ws.bundle, c.bundle);
    auto fill = [&](std::string s) {
      for (auto [key, value] : {std::pair{"{c}", ws.carrier}, {"{r}", ws.root}, {"{b}", ws.bundle}}) {
        for (std::size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, 3, value);
      }
      return s;
    };
    std::vector<std::string> args = {"commit", "--velm", kStandinBin};
    for (const std::string& a : c.args) args.push_back(fill(a));
    cmdResult r = runForms(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + fill(c.message) + "\n");
    EXPECT_EQ(exists(ws.root), c.root_created);
    EXPECT_FALSE(exists(ws.carrier)) << "nothing may be recorded";
  }
}

TEST(CommitCommand, UndecodableBundlesNameTheBundleAndRecordNothing) {
  const std::vector<std::string> bundles = {
      R"({"velm_forms":"1","forms":[]})",
      R"({"velm_forms":1.0,"forms":[]})",
      R"({"velm_forms":1,"forms":[{"id":"a","title":7,"type":"text/plain","text":"x"}]})",
      "\xEF\xBB\xBF{\"velm_forms\":1}",
      R"({"velm_forms":1,"forms":[]} {})",
      "",
      R"({"velm_forms":1,"forms":{}})",
      R"({"velm_forms":1,"forms":[{"id":"a","type":"text/plain","text":"x"})",
  };
  for (const std::string& b : bundles) {
    SCOPED_TRACE(b);
    workspace ws;
    writeFile(ws.bundle, b);
    cmdResult r = ws.commit();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("error: " + ws.bundle + ": ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(exists(ws.carrier));
  }
}

TEST(CommitCommand, UpperCaseMemberNamesAreRead) {
  workspace ws;
  writeFile(ws.bundle,
            R"({"VELM_FORMS":1,"Forms":[{"ID":"x","Title":"t","TYPE":"text/plain","Text":"hi"}]})");
  cmdResult r = ws.commit();
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<loggedRow> rows = ws.log();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Address, "forms/x");
}

// A form that fails stops the command; the forms before it stay recorded and
// printed, the ones after it are not touched.
TEST(CommitCommand, StopsAtTheFirstBadFormKeepingEarlierOnes) {
  struct Case {
    const char* name;
    form bad;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no type", {"b", "B", "", "x"}, "a form is missing its id or type"},
      {"no id", {"", "B", "text/plain", "x"}, "a form is missing its id or type"},
      {"type with a parameter", {"b", "B", "text/plain; charset=utf-8", "x"},
       "content: bad descriptor: media type must be printable ASCII"},
      {"type too long", {"b", "B", "text/" + std::string(60, 'x'), "x"},
       "content: bad descriptor: media type length (65)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    workspace ws;
    writeFile(ws.bundle, pageBundle({kPlan, c.bad, kSheet}));
    cmdResult r = ws.commit();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: " + c.message + "\n");
    std::vector<loggedRow> rows = ws.log();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Address, "forms/business-plan");
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
  }
}

TEST(CommitCommand, EmptyTextIsRecordedWithSizeZero) {
  workspace ws;
  writeFile(ws.bundle, pageBundle({{"e", "E", "text/plain", ""}}));
  cmdResult r = ws.commit();
  ASSERT_EQ(r.status, 0) << r.err;
  std::string path =
      ws.root + "/e3/b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855.txt";
  EXPECT_NE(r.out.find("  e  0 bytes  text/plain\n           content " + path + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(readFile(path), "");
}

TEST(CommitCommand, SameIdTwiceRecordsTwoEventsAndStoresTheTextOnce) {
  workspace ws;
  writeFile(ws.bundle, pageBundle({kPlan, kPlan}));
  cmdResult r = ws.commit();
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<loggedRow> rows = ws.log();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0].ID, rows[1].ID);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4);
  std::size_t files = 0;
  for (auto& e : std::filesystem::recursive_directory_iterator(ws.root)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

// Form ids are passed to the ledger tool as one argument each and never
// touch a path.
TEST(CommitCommand, HostileFormIdsReachTheToolAsOneWord) {
  workspace ws;
  const std::vector<std::string> ids = {"a b", "\"q\"", "$(touch pwned)", "line\nbreak",
                                        "../../escape", "-rf", "*"};
  std::vector<form> forms;
  for (const std::string& id : ids) forms.push_back({id, "t", "text/plain", "same text"});
  writeFile(ws.bundle, pageBundle(forms));
  ScopedChdir cd(ws.dir.path());
  cmdResult r = ws.commit();
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<loggedRow> rows = ws.log();
  ASSERT_EQ(rows.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(rows[i].Address, "forms/" + ids[i]);
  EXPECT_FALSE(exists(ws.dir / "pwned"));
  EXPECT_FALSE(exists(ws.dir.path() + "/../escape"));
}

// A form id holding a NUL byte cannot travel as one command-line word; it is
// refused rather than recorded at the address of its first part.
TEST(CommitCommand, FormIdWithNulByteIsRefused) {
  workspace ws;
  writeFile(ws.bundle, R"({"velm_forms":1,"forms":[)"
                       R"({"id":"a","type":"text/plain","text":"one"},)"
                       R"({"id":"a\u0000b","type":"text/plain","text":"two"}]})");
  cmdResult r = ws.commit();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("argument 4 holds a NUL byte"), std::string::npos) << r.err;
  std::vector<loggedRow> rows = ws.log();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Address, "forms/a");
}

// What the ledger tool prints and how it fails, with fake tools.
TEST(CommitCommand, LedgerToolOutputAndFailures) {
  struct Case {
    const char* name;
    const char* script;
    int status;
    std::string first_line_prefix;  // of stdout, or the whole stderr on failure
  };
  const std::vector<Case> cases = {
      {"several words", "cat >/dev/null; echo 'evt-1 second third'", 0, "evt-1  x  3 bytes  text/plain\n"},
      {"no output", "cat >/dev/null", 0, "  x  3 bytes  text/plain\n"},
      {"leading white space", "cat >/dev/null; printf '\\n\\t evt-2\\n'", 0, "evt-2  x  3 bytes"},
      {"exit without reading input", "echo evt-3", 0, "evt-3  x"},
      {"fails with a message", "echo '  ledger is locked  ' >&2; exit 4", 1,
       "error: velm write {c} --address forms/x --verb content.put --payload-file -: ledger is locked\n"},
      {"fails silently", "echo '   ' >&2; exit 3", 1,
       "error: velm write {c} --address forms/x --verb content.put --payload-file -: exit status 3\n"},
      {"killed", "kill -9 $$", 1,
       "error: velm write {c} --address forms/x --verb content.put --payload-file -: signal: killed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    workspace ws;
    std::string tool = writeScript(ws.dir, "velm", c.script);
    writeFile(ws.bundle, pageBundle({{"x", "X", "text/plain", "abc"}}));
    cmdResult r = runForms({"commit", "--carrier", ws.carrier, "--content-root", ws.root, "--bundle",
                            ws.bundle, "--velm", tool});
    EXPECT_EQ(r.status, c.status);
    std::string want = c.first_line_prefix;
    if (std::size_t at = want.find("{c}"); at != std::string::npos) want.replace(at, 3, ws.carrier);
    if (c.status == 0) {
      EXPECT_EQ(r.out.rfind(want, 0), 0u) << r.out;
    } else {
      EXPECT_EQ(r.err, want);
      EXPECT_EQ(r.out, "");
    }
    // The text is stored before the tool runs, whatever the tool does.
    EXPECT_EQ(readFile(ws.root + "/ba/7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.txt"),
              "abc");
  }
}

TEST(CommitCommand, MissingLedgerToolIsReportedAsVelm) {
  workspace ws;
  writeFile(ws.bundle, pageBundle({kPlan}));
  cmdResult r = runForms({"commit", "--carrier", ws.carrier, "--content-root", ws.root, "--bundle",
                          ws.bundle, "--velm", ws.dir / "no-such-tool"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("error: velm write " + ws.carrier +
                            " --address forms/business-plan --verb content.put --payload-file -: ",
                        0),
            0u)
      << r.err;
}

TEST(CommitCommand, WrongPassphraseIsTheToolsOwnMessage) {
  workspace ws;
  writeFile(ws.bundle, pageBundle({kPlan}));
  ASSERT_EQ(ws.commit().status, 0);
  ::setenv("VELM_PASSPHRASE", "not the one", 1);
  cmdResult r = ws.commit();
  ::setenv("VELM_PASSPHRASE", kPassphrase, 1);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("wrong passphrase"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("not the one"), std::string::npos);
  EXPECT_EQ(ws.log().size(), 1u);
}

}  // namespace
}  // namespace e2e
