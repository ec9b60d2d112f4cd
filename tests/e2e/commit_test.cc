// SPDX-License-Identifier: Apache-2.0
//
// velm-forms commit, driven through the binary against the stand-in ledger
// tool and small fake tools.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "content/content.h"
#include "store/blobstore.h"
#include "tests/e2e/ledger.h"
#include "tests/support/descriptor.h"
#include "tests/support/status_testing.h"

namespace velm::e2e {
namespace {

// The text "abc" has a well-known SHA-256 beginning ba7816bf, so the tests below can spell out its
// path by hand instead of asking BlobPath for it.
const Form kPlan{"business-plan", "Business plan", "text/markdown", "abc"};
const Form kSheet{"brainstorming", "Brainstorming", "text/plain", "loose\nthoughts"};

TEST(CommitCommand, RecordsEachFormAndPrintsTwoLinesPerForm) {
  Workspace ws;
  WriteFile(ws.Bundle, PageBundle({kPlan, kSheet}));
  CmdResult r = ws.Commit();
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");

  std::vector<LoggedRow> rows = ws.Log();
  ASSERT_EQ(rows.size(), 2u);
  std::string expected;
  // The rows are expected in bundle order, so row 0 belongs to kPlan and row 1 to kSheet. The
  // expected output is built along the way, because the event ids in it are known only from the
  // log.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Form& f = i == 0 ? kPlan : kSheet;
    ASSERT_OK_AND_ASSIGN(auto d, content::New(f.Text, f.Type));
    EXPECT_EQ(rows[i].Address, "forms/" + f.Id);
    EXPECT_EQ(rows[i].Verb, "content.put");
    EXPECT_EQ(rows[i].Payload, testsupport::PutPayload(d));
    std::string path = store::BlobPath(ws.Root, d);
    EXPECT_EQ(ReadFile(path), f.Text);
    expected += fmt::format("{}  {}  {} bytes  {}\n           content {}\n", rows[i].Id, f.Id,
                            f.Text.size(), f.Type, path);
  }
  EXPECT_EQ(r.Out, expected);
  // The comparison above takes its paths from BlobPath and would follow any change made there.
  // This literal pins the layout itself: two digits of the hash for the directory, the other 62
  // for the file, and .md for text/markdown.
  EXPECT_NE(
      r.Out.find(ws.Root + "/ba/7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.md"),
      std::string::npos);
}

TEST(CommitCommand, RelativeContentRootIsPrintedAbsolute) {
  Workspace ws;
  WriteFile(ws.Bundle, PageBundle({kPlan}));
  // The carrier, root and bundle below are all relative paths, so the command must start in the
  // workspace directory to find the bundle and to keep what it creates inside the workspace.
  ScopedChdir cd(ws.Dir.Path());
  CmdResult r = RunForms({"commit", "--carrier", "carrier", "--content-root", "./texts/",
                          "--bundle", "velm-commit.json", "--velm", kStandinBin});
  ASSERT_EQ(r.Status, 0) << r.Err;
  // The printed path has lost both the leading "./" and the doubled slash that "./texts/" could
  // have left before "ba".
  EXPECT_NE(r.Out.find("           content " + ws.Dir.Path() + "/texts/ba/"), std::string::npos)
      << r.Out;
}

// Failures before any form is processed: the message, and whether the
// content root exists afterwards.
TEST(CommitCommand, FailuresBeforeTheForms) {
  // Args and Message hold placeholders because every case runs in a workspace of its own, whose
  // paths are not known when the table is built.
  struct Case {
    const char* Name;
    const char* Bundle;             // nullptr: no bundle file at all
    std::vector<std::string> Args;  // "{c}" carrier, "{r}" root, "{b}" bundle
    std::string Message;            // "{b}" stands for the bundle path
    bool RootCreated;
  };
  // The first five cases are refused on their arguments alone, before the root is made; from the
  // missing bundle on, the root already exists when the command fails. "{r}/./0A/ledger/" shows
  // that paths are tidied before they are compared and that "0A" counts as the text directory
  // "0a". The version 2 case also has an empty list, so its message shows which of the two is
  // checked first.
  const std::vector<Case> cases = {
      {"bundle without carrier",
       "{}",
       {"--content-root", "{r}", "--bundle", "{b}"},
       "--carrier and --bundle are required",
       false},
      {"no content root",
       "{}",
       {"--carrier", "{c}", "--bundle", "{b}"},
       "--content-root is required and must be declared explicitly",
       false},
      {"root inside carrier",
       "{}",
       {"--carrier", "{c}", "--content-root", "{c}/texts", "--bundle", "{b}"},
       "the content root must be outside the carrier; {c}/texts is inside {c}",
       false},
      {"carrier among the text directories",
       "{}",
       {"--carrier", "{r}/db", "--content-root", "{r}", "--bundle", "{b}"},
       "the carrier must be outside the content root's text directories; {r}/db is inside {r}/db",
       false},
      {"carrier beneath one",
       "{}",
       {"--carrier", "{r}/./0A/ledger/", "--content-root", "{r}", "--bundle", "{b}"},
       "the carrier must be outside the content root's text directories; {r}/0A/ledger is inside "
       "{r}/0A",
       false},
      {"missing bundle",
       nullptr,
       {"--carrier", "{c}", "--content-root", "{r}", "--bundle", "{b}"},
       "open {b}: No such file or directory",
       true},
      {"version 2 tested before the list",
       R"({"velm_forms":2,"forms":[]})",
       {"--carrier", "{c}", "--content-root", "{r}", "--bundle", "{b}"},
       "{b}: unknown bundle version 2",
       true},
      {"empty object",
       "{}",
       {"--carrier", "{c}", "--content-root", "{r}", "--bundle", "{b}"},
       "{b}: unknown bundle version 0",
       true},
      {"top-level null",
       "null",
       {"--carrier", "{c}", "--content-root", "{r}", "--bundle", "{b}"},
       "{b}: unknown bundle version 0",
       true},
      {"no forms member",
       R"({"velm_forms":1})",
       {"--carrier", "{c}", "--content-root", "{r}", "--bundle", "{b}"},
       "bundle contains no forms; nothing to record",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Workspace ws;
    if (c.Bundle) WriteFile(ws.Bundle, c.Bundle);
    auto fill = [&](std::string s) {
      for (auto [key, value] :
           {std::pair{"{c}", ws.Carrier}, {"{r}", ws.Root}, {"{b}", ws.Bundle}}) {
        // Searches again after each replacement, since a key can occur twice, as in "{r}/db is
        // inside {r}/db". The 3 is the length of every key. The loop ends because the paths put in
        // do not contain the key themselves.
        for (std::size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, 3, value);
      }
      return s;
    };
    std::vector<std::string> args = {"commit", "--velm", kStandinBin};
    for (const std::string& a : c.Args) args.push_back(fill(a));
    CmdResult r = RunForms(args);
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "");
    // Compares the whole of stderr, so an additional warning would fail the case too.
    EXPECT_EQ(r.Err, "error: " + fill(c.Message) + "\n");
    EXPECT_EQ(Exists(ws.Root), c.RootCreated);
    EXPECT_FALSE(Exists(ws.Carrier)) << "nothing may be recorded";
  }
}

TEST(CommitCommand, UndecodableBundlesNameTheBundleAndRecordNothing) {
  // In order: a version that is a string, a version written as 1.0, a title that is a number, a
  // byte order mark before the object, a second value after it, an empty file, forms given as an
  // object, and a bundle cut off after its first form.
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
    Workspace ws;
    WriteFile(ws.Bundle, b);
    CmdResult r = ws.Commit();
    EXPECT_EQ(r.Status, 1);
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
    // What follows the bundle's path is left open, as it differs from one malformed bundle to the
    // next.
    EXPECT_EQ(r.Err.rfind("error: " + ws.Bundle + ": ", 0), 0u) << r.Err;
    // The first newline must also be the last character.
    EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << "one line";
    EXPECT_EQ(r.Out, "");
    EXPECT_FALSE(Exists(ws.Carrier));
  }
}

TEST(CommitCommand, UpperCaseMemberNamesAreRead) {
  Workspace ws;
  WriteFile(ws.Bundle,
            R"({"VELM_FORMS":1,"Forms":[{"ID":"x","Title":"t","TYPE":"text/plain","Text":"hi"}]})");
  // Success already shows that "VELM_FORMS" was read: a bundle without a version counts as version
  // 0 and is refused, as the "empty object" case above shows.
  CmdResult r = ws.Commit();
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::vector<LoggedRow> rows = ws.Log();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Address, "forms/x");
}

// A form that fails stops the command; the forms before it stay recorded and
// printed, the ones after it are not touched.
TEST(CommitCommand, StopsAtTheFirstBadFormKeepingEarlierOnes) {
  struct Case {
    const char* Name;
    Form Bad;
    std::string Message;
  };
  // The last type is "text/" and 60 more characters, 5 + 60 = 65, which is the length its message
  // reports.
  const std::vector<Case> cases = {
      {"no type", {"b", "B", "", "x"}, "a form is missing its id or type"},
      {"no id", {"", "B", "text/plain", "x"}, "a form is missing its id or type"},
      {"type with a parameter",
       {"b", "B", "text/plain; charset=utf-8", "x"},
       "content: bad descriptor: media type must be printable ASCII"},
      {"type too long",
       {"b", "B", "text/" + std::string(60, 'x'), "x"},
       "content: bad descriptor: media type length (65)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Workspace ws;
    // The bad form stands between two good ones, so a single logged row shows both that the form
    // before it was kept and that the one after it was not reached.
    WriteFile(ws.Bundle, PageBundle({kPlan, c.Bad, kSheet}));
    CmdResult r = ws.Commit();
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, "error: " + c.Message + "\n");
    std::vector<LoggedRow> rows = ws.Log();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Address, "forms/business-plan");
    // Two newlines are the output of exactly one form.
    EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 2);
  }
}

TEST(CommitCommand, EmptyTextIsRecordedWithSizeZero) {
  Workspace ws;
  WriteFile(ws.Bundle, PageBundle({{"e", "E", "text/plain", ""}}));
  CmdResult r = ws.Commit();
  ASSERT_EQ(r.Status, 0) << r.Err;
  // The SHA-256 of no bytes begins e3b0c442, so an empty text has a directory and a file name like
  // any other.
  std::string path =
      ws.Root + "/e3/b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855.txt";
  EXPECT_NE(r.Out.find("  e  0 bytes  text/plain\n           content " + path + "\n"),
            std::string::npos)
      << r.Out;
  EXPECT_EQ(ReadFile(path), "");
}

TEST(CommitCommand, SameIdTwiceRecordsTwoEventsAndStoresTheTextOnce) {
  Workspace ws;
  WriteFile(ws.Bundle, PageBundle({kPlan, kPlan}));
  CmdResult r = ws.Commit();
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::vector<LoggedRow> rows = ws.Log();
  ASSERT_EQ(rows.size(), 2u);
  // The address is the same for both rows, so only the event ids tell them apart.
  EXPECT_NE(rows[0].Id, rows[1].Id);
  EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 4);
  // The path depends on the text's hash and its type, not on the form, so both forms lead to one
  // file. Four lines are still printed, two for each form.
  std::size_t files = 0;
  for (auto& e : std::filesystem::recursive_directory_iterator(ws.Root))
    files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

// Form ids are passed to the ledger tool as one argument each and never
// touch a path.
TEST(CommitCommand, HostileFormIdsReachTheToolAsOneWord) {
  Workspace ws;
  // A shell would split, expand or run several of these, "-rf" looks like an option, and
  // "../../escape" would climb out of a directory if it were used as a path.
  const std::vector<std::string> ids = {
      "a b", "\"q\"", "$(touch pwned)", "line\nbreak", "../../escape", "-rf", "*"};
  std::vector<Form> forms;
  for (const std::string& id : ids) forms.push_back({id, "t", "text/plain", "same text"});
  WriteFile(ws.Bundle, PageBundle(forms));
  // If a shell did run "touch pwned", the file would land in the current directory, so that is set
  // to the directory checked below.
  ScopedChdir cd(ws.Dir.Path());
  CmdResult r = ws.Commit();
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::vector<LoggedRow> rows = ws.Log();
  ASSERT_EQ(rows.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(rows[i].Address, "forms/" + ids[i]);
  EXPECT_FALSE(Exists(ws.Dir / "pwned"));
  EXPECT_FALSE(Exists(ws.Dir.Path() + "/../escape"));
}

// A form id holding a NUL byte cannot travel as one command-line word; it is
// refused rather than recorded at the address of its first part.
TEST(CommitCommand, FormIdWithNulByteIsRefused) {
  Workspace ws;
  WriteFile(ws.Bundle, R"({"velm_forms":1,"forms":[)"
                       R"({"id":"a","type":"text/plain","text":"one"},)"
                       R"({"id":"a\u0000b","type":"text/plain","text":"two"}]})");
  CmdResult r = ws.Commit();
  EXPECT_EQ(r.Status, 1);
  // Counting the tool's own name as 0, the words are velm, write, the carrier, --address and then
  // the address, which makes it number 4.
  EXPECT_NE(r.Err.find("argument 4 holds a NUL byte"), std::string::npos) << r.Err;
  std::vector<LoggedRow> rows = ws.Log();
  // The row count is what matters here: an id cut at its NUL would have added a second row at the
  // same address, "forms/a".
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Address, "forms/a");
}

// What the ledger tool prints and how it fails, with fake tools.
TEST(CommitCommand, LedgerToolOutputAndFailures) {
  struct Case {
    const char* Name;
    const char* Script;
    int Status;
    std::string FirstLinePrefix;  // of stdout, or the whole stderr on failure
  };
  // The event id is the first word the tool prints, after any leading white space. With no output
  // the id is empty, and the line begins with the two spaces that separate it from the form id. On
  // failure the trimmed stderr gives the reason; when that is blank, the exit status or the signal
  // does. In the "killed" case $$ is the script's own shell, so the tool itself dies by the
  // signal.
  const std::vector<Case> cases = {
      {"several words", "cat >/dev/null; echo 'evt-1 second third'", 0,
       "evt-1  x  3 bytes  text/plain\n"},
      {"no output", "cat >/dev/null", 0, "  x  3 bytes  text/plain\n"},
      {"leading white space", "cat >/dev/null; printf '\\n\\t evt-2\\n'", 0, "evt-2  x  3 bytes"},
      {"exit without reading input", "echo evt-3", 0, "evt-3  x"},
      {"fails with a message", "echo '  ledger is locked  ' >&2; exit 4", 1,
       "error: velm write {c} --address forms/x --verb content.put --payload-file -: ledger is "
       "locked\n"},
      {"fails silently", "echo '   ' >&2; exit 3", 1,
       "error: velm write {c} --address forms/x --verb content.put --payload-file -: exit status "
       "3\n"},
      {"killed", "kill -9 $$", 1,
       "error: velm write {c} --address forms/x --verb content.put --payload-file -: signal: "
       "killed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Workspace ws;
    std::string tool = WriteScript(ws.Dir, "velm", c.Script);
    WriteFile(ws.Bundle, PageBundle({{"x", "X", "text/plain", "abc"}}));
    CmdResult r = RunForms({"commit", "--carrier", ws.Carrier, "--content-root", ws.Root,
                            "--bundle", ws.Bundle, "--velm", tool});
    EXPECT_EQ(r.Status, c.Status);
    std::string want = c.FirstLinePrefix;
    // One replacement is enough, as no expected text names the carrier twice.
    if (std::size_t at = want.find("{c}"); at != std::string::npos) want.replace(at, 3, ws.Carrier);
    // On success only the start of stdout is compared, because the content line after it holds a
    // path particular to the workspace. On failure stderr must match in full.
    if (c.Status == 0) {
      EXPECT_EQ(r.Out.rfind(want, 0), 0u) << r.Out;
    } else {
      EXPECT_EQ(r.Err, want);
      EXPECT_EQ(r.Out, "");
    }
    // The text is stored before the tool runs, whatever the tool does.
    EXPECT_EQ(ReadFile(ws.Root +
                       "/ba/7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.txt"),
              "abc");
  }
}

TEST(CommitCommand, MissingLedgerToolIsReportedAsVelm) {
  Workspace ws;
  WriteFile(ws.Bundle, PageBundle({kPlan}));
  // The file given to --velm is called no-such-tool, yet the message must still begin with "velm
  // write".
  CmdResult r = RunForms({"commit", "--carrier", ws.Carrier, "--content-root", ws.Root, "--bundle",
                          ws.Bundle, "--velm", ws.Dir / "no-such-tool"});
  EXPECT_EQ(r.Status, 1);
  // Only the beginning is compared; the reason for the failed start follows it.
  EXPECT_EQ(r.Err.rfind("error: velm write " + ws.Carrier +
                            " --address forms/business-plan --verb content.put --payload-file -: ",
                        0),
            0u)
      << r.Err;
}

TEST(CommitCommand, WrongPassphraseIsTheToolsOwnMessage) {
  Workspace ws;
  WriteFile(ws.Bundle, PageBundle({kPlan}));
  // This first commit creates the carrier under the right passphrase, so that the second has an
  // existing ledger to be refused by.
  ASSERT_EQ(ws.Commit().Status, 0);
  ::setenv("VELM_PASSPHRASE", "not the one", 1);
  // The tool gets the passphrase through the environment it inherits. The right one is put back
  // straight after this run, before any check, so that the log can be read below and later tests
  // in this process are not affected.
  CmdResult r = ws.Commit();
  ::setenv("VELM_PASSPHRASE", kPassphrase, 1);
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("wrong passphrase"), std::string::npos) << r.Err;
  // The passphrase that was tried must not be repeated in the error.
  EXPECT_EQ(r.Err.find("not the one"), std::string::npos);
  // The one row comes from the first commit; the refused one added nothing.
  EXPECT_EQ(ws.Log().size(), 1u);
}

}  // namespace
}  // namespace velm::e2e
