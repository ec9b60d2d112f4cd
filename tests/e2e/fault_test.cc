// SPDX-License-Identifier: Apache-2.0
//
// Faults around commit and render that the command tests do not reach:
// outputs and directories that cannot be written or created, stored texts
// that are no longer files, ledger tools that misbehave, and very large
// bundles. Each fault gets its message and exit status, keeps what was done
// before it, and changes nothing else.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "content/content.h"
#include "frame/frame.h"
#include "store/blobstore.h"
#include "tests/e2e/ledger.h"
#include "tests/support/descriptor.h"

namespace velm::e2e {
namespace {

using testsupport::Describe;

namespace fs = std::filesystem;

std::string ReplaceAll(std::string s, std::string_view key, std::string_view value) {
  for (std::size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
  return s;
}

const Form kFirst{"first", "First", "text/plain", "xyz"};     // stored under 36/
const Form kSecond{"second", "Second", "text/plain", "abc"};  // stored under ba/

// Where render writes its page: each case fails with the system's words
// and leaves the ledger, the content root and any earlier page alone. Run
// as an unprivileged user, whom permission bits stop.
TEST(Faults, RenderOutputCannotBeWritten) {
  AsUnprivilegedUser([] {
    Workspace ws;
    WriteFile(ws.Bundle, PageBundle({kFirst}));
    ASSERT_EQ(ws.Commit().Status, 0);
    WriteFile(ws.Dir / "plain-file", "not a directory");
    fs::create_directory(ws.Dir / "a-directory");
    fs::create_directory(ws.Dir / "read-only");
    ::chmod((ws.Dir / "read-only").c_str(), 0500);
    fs::create_directory(ws.Dir / "no-search");
    ::chmod((ws.Dir / "no-search").c_str(), 0600);
    WriteFile(ws.Dir / "read-only-page.html", "old page");
    ::chmod((ws.Dir / "read-only-page.html").c_str(), 0400);

    struct Case {
      const char* Name;
      std::string Out;
      std::string Err;
    };
    const std::vector<Case> cases = {
        {"a path under a regular file", ws.Dir / "plain-file/forms.html",
         "error: open " + ws.Dir / "plain-file/forms.html" + ": Not a directory\n"},
        {"a directory", ws.Dir / "a-directory",
         "error: the page must be written to a regular file; " + ws.Dir / "a-directory" +
             " is a directory\n"},
        {"a read-only directory", ws.Dir / "read-only/forms.html",
         "error: open " + ws.Dir / "read-only/forms.html" + ": Permission denied\n"},
        {"a directory that cannot be searched", ws.Dir / "no-search/forms.html",
         "error: open " + ws.Dir / "no-search/forms.html" + ": Permission denied\n"},
    };
    const std::size_t events = ws.Log().size();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Name);
      CmdResult r = ws.Render({"--out", c.Out});
      EXPECT_EQ(r.Status, 1);
      EXPECT_EQ(r.Err, c.Err);
      EXPECT_EQ(r.Out, "");
    }
    // A read-only page in a writable directory is replaced, as the page is
    // always written anew; its mode is kept.
    CmdResult r = ws.Render({"--out", ws.Dir / "read-only-page.html"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(CommittedState(ReadFile(ws.Dir / "read-only-page.html")).substr(0, 2), "{\"");
    struct stat st {};
    ASSERT_EQ(::stat((ws.Dir / "read-only-page.html").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0400u);

    EXPECT_EQ(ReadFile(ws.Dir / "plain-file"), "not a directory");
    EXPECT_TRUE(fs::is_empty(ws.Dir / "a-directory"));
    EXPECT_TRUE(fs::is_empty(ws.Dir / "read-only"));
    ::chmod((ws.Dir / "no-search").c_str(), 0700);
    EXPECT_TRUE(fs::is_empty(ws.Dir / "no-search"));
    EXPECT_EQ(ws.Log().size(), events);
    EXPECT_EQ(ReadFile(store::BlobPath(ws.Root, Describe(kFirst.Text))), kFirst.Text);
    ::chmod((ws.Dir / "read-only").c_str(), 0700);
  });
}

// Progress lines that cannot be written do not stop the recording.
TEST(Faults, CommitIntoAFullStandardOutputStillRecords) {
  Workspace ws;
  WriteFile(ws.Bundle, PageBundle({kFirst, kSecond}));
  CmdResult r = RunProgram("/bin/sh", {"-c", "exec \"$0\" \"$@\" >/dev/full", kFormsBin, "commit",
                                       "--carrier", ws.Carrier, "--content-root", ws.Root,
                                       "--bundle", ws.Bundle, "--velm", kStandinBin});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(ws.Log().size(), 2u);
}

// The content root, or the directory of one blob, cannot be created
// because something else stands in the way, or permission is refused (run
// as an unprivileged user, whom permission bits stop).
TEST(Faults, DirectoriesThatCannotBeCreated) {
  struct Case {
    const char* Name;
    std::string Root;  // "{d}" stands for the workspace directory
    std::string Message;
  };
  const std::vector<Case> cases = {
      {"root is a regular file", "{d}/plain-file", "mkdir {d}/plain-file: Not a directory"},
      {"root beneath a regular file", "{d}/plain-file/root",
       "mkdir {d}/plain-file: Not a directory"},
      {"root in a read-only directory", "{d}/read-only/root",
       "mkdir {d}/read-only/root: Permission denied"},
  };
  AsUnprivilegedUser([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Name);
      Workspace ws;
      WriteFile(ws.Dir / "plain-file", "in the way");
      fs::create_directory(ws.Dir / "read-only");
      ::chmod((ws.Dir / "read-only").c_str(), 0500);
      WriteFile(ws.Bundle, PageBundle({kFirst}));
      const std::string root = ReplaceAll(c.Root, "{d}", ws.Dir.Path());
      const std::string want = "error: " + ReplaceAll(c.Message, "{d}", ws.Dir.Path()) + "\n";

      CmdResult committed = RunForms({"commit", "--carrier", ws.Carrier, "--content-root", root,
                                      "--bundle", ws.Bundle, "--velm", StandinBin()});
      EXPECT_EQ(committed.Status, 1);
      EXPECT_EQ(committed.Err, want);
      EXPECT_EQ(committed.Out, "");
      CmdResult rendered = RunForms({"render", "--carrier", ws.Carrier, "--content-root", root,
                                     "--out", ws.Out, "--velm", StandinBin()});
      EXPECT_EQ(rendered.Status, 1);
      EXPECT_EQ(rendered.Err, want);
      EXPECT_FALSE(Exists(ws.Carrier)) << "nothing recorded";
      EXPECT_FALSE(Exists(ws.Out)) << "no page written";
      EXPECT_EQ(ReadFile(ws.Dir / "plain-file"), "in the way");
      ::chmod((ws.Dir / "read-only").c_str(), 0700);
    }
  });
}

TEST(Faults, BlobDirectoryBlockedStopsAtThatForm) {
  Workspace ws;
  ASSERT_EQ(Describe(kSecond.Text).Hash.String().substr(0, 2), "ba");
  ASSERT_NE(Describe(kFirst.Text).Hash.String().substr(0, 2), "ba");
  fs::create_directories(ws.Root);
  WriteFile(ws.Root + "/ba", "in the way");
  WriteFile(ws.Bundle, PageBundle({kFirst, kSecond, {"third", "Third", "text/plain", "third"}}));
  CmdResult r = ws.Commit();
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "error: mkdir " + ws.Root + "/ba: Not a directory\n");
  EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 2) << "the first form's two lines";
  std::vector<LoggedRow> rows = ws.Log();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Address, "forms/first");
  EXPECT_EQ(ReadFile(ws.Root + "/ba"), "in the way");
  EXPECT_FALSE(Exists(store::BlobPath(ws.Root, Describe("third"))));
}

// A stored text that is no longer a readable file: render warns, leaves the
// form out, still writes the page, and touches nothing in the content root.
TEST(Faults, StoredTextReplacedOrUnreadable) {
  // Whatever stands at a text's name, render neither hangs nor reads without
  // bound nor follows it anywhere: it warns, leaves the form out, and the page
  // is still written.
  struct Case {
    const char* Name;
    std::function<void(const std::string& path)> Plant;
    std::string Warning;  // after "warning: content for <id> "; <path> stands for the blob path
  };
  const std::vector<Case> cases = {
      {"a directory", [](const std::string& p) { fs::create_directory(p); },
       "is not in the content root: open <path>: not a regular file"},
      {"a named pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "is not in the content root: open <path>: not a regular file"},
      {"a link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
       "is not in the content root: open <path>: not a regular file"},
      {"a dangling link", [](const std::string& p) { fs::create_symlink(p + ".nowhere", p); },
       "is not in the content root: open <path>: No such file or directory"},
      {"other bytes of the same size", [](const std::string& p) { WriteFile(p, "zz"); },
       "does not match its descriptor: content: bad descriptor: hash <hash>, want <want>"},
      {"a longer file", [](const std::string& p) { WriteFile(p, std::string(1 << 20, 'x')); },
       "does not match its descriptor: content: bad descriptor: size 1048576, want 2"},
      {"an empty file", [](const std::string& p) { WriteFile(p, ""); },
       "does not match its descriptor: content: bad descriptor: size 0, want 2"},
  };
  Workspace ws;
  std::vector<Form> forms;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    forms.push_back({fmt::format("f{}", i), "F", "text/plain", fmt::format("t{}", i)});
  }
  WriteFile(ws.Bundle, PageBundle(forms));
  ASSERT_EQ(ws.Commit().Status, 0);
  std::vector<std::string> want;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const content::Descriptor d = Describe(forms[i].Text);
    const std::string path = store::BlobPath(ws.Root, d);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    cases[i].Plant(path);
    std::string line = "warning: content for " + forms[i].Id + " " + cases[i].Warning + "\n";
    line = ReplaceAll(line, "<path>", path);
    line = ReplaceAll(line, "<hash>", frame::Hash("zz").Short());
    want.push_back(ReplaceAll(line, "<want>", d.Hash.Short()));
  }

  CmdResult r =
      RunProgram("timeout", {"20", kFormsBin, "render", "--carrier", ws.Carrier, "--content-root",
                             ws.Root, "--out", ws.Out, "--velm", kStandinBin});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out.rfind("rendered 0 form(s) to " + ws.Out + "\n", 0), 0u) << r.Out;
  std::string all;
  for (const std::string& line : want) all += line;
  EXPECT_EQ(r.Err, all);
  EXPECT_EQ(CommittedState(ReadFile(ws.Out)), "{}");
}

// What stands at a text's name when commit stores the text: other bytes
// and a dangling link are replaced by the text, with a warning, before the
// event is recorded; a directory stops the commit before the ledger tool
// runs.
TEST(Faults, CommitReplacesWhatDoesNotHoldTheText) {
  Workspace ws;
  const std::string first = store::BlobPath(ws.Root, Describe(kFirst.Text));
  const std::string second = store::BlobPath(ws.Root, Describe(kSecond.Text));
  fs::create_directories(fs::path(first).parent_path());
  fs::create_directories(fs::path(second).parent_path());
  WriteFile(first, "planted");
  ASSERT_EQ(::symlink((ws.Dir / "nowhere").c_str(), second.c_str()), 0);

  WriteFile(ws.Bundle, PageBundle({kFirst, kSecond}));
  CmdResult c = ws.Commit();
  ASSERT_EQ(c.Status, 0) << c.Err;
  EXPECT_EQ(c.Err, "warning: " + first + " did not hold the text named after it; replaced it\n" +
                       "warning: " + second +
                       " did not hold the text named after it; replaced it\n");
  std::vector<LoggedRow> rows = ws.Log();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(c.Out, rows[0].Id + "  first  3 bytes  text/plain\n           content " + first + "\n" +
                       rows[1].Id + "  second  3 bytes  text/plain\n           content " + second +
                       "\n");
  EXPECT_EQ(ReadFile(first), kFirst.Text);
  EXPECT_EQ(ReadFile(second), kSecond.Text);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(second)));
  EXPECT_FALSE(Exists(ws.Dir / "nowhere")) << "nothing was written through the link";
  CmdResult r = ws.Render();
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");

  // A directory in the way: an error, and no event for that form.
  const Form third{"third", "Third", "text/plain", "pqr"};
  const std::string blocked = store::BlobPath(ws.Root, Describe(third.Text));
  fs::create_directories(blocked);
  WriteFile(ws.Bundle, PageBundle({third}));
  c = ws.Commit();
  EXPECT_EQ(c.Status, 1);
  EXPECT_EQ(c.Err, "error: cannot store a text at " + blocked + ": a directory stands there\n");
  EXPECT_EQ(c.Out, "");
  EXPECT_EQ(ws.Log().size(), 2u);
}

// A link at a text's name to a file that holds exactly the text (a store
// that links its texts into another, deduplicated or annexed, tree) counts
// as stored: nothing is written, no warning, the link stays.
TEST(Faults, CommitKeepsALinkToAFileHoldingTheText) {
  Workspace ws;
  const std::string blob = store::BlobPath(ws.Root, Describe(kFirst.Text));
  const std::string annexed = ws.Dir / "annex-object";
  fs::create_directories(fs::path(blob).parent_path());
  WriteFile(annexed, kFirst.Text);
  ::chmod(annexed.c_str(), 0444);
  ASSERT_EQ(::symlink(annexed.c_str(), blob.c_str()), 0);
  WriteFile(ws.Bundle, PageBundle({kFirst}));
  CmdResult c = ws.Commit();
  ASSERT_EQ(c.Status, 0) << c.Err;
  EXPECT_EQ(c.Err, "");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(blob)));
  EXPECT_EQ(ReadFile(annexed), kFirst.Text);
  EXPECT_EQ(fs::directory_iterator(fs::path(blob).parent_path())->path(), blob)
      << "nothing else in the text directory";
  CmdResult r = ws.Render();
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out.rfind("rendered 1 form(s) to ", 0), 0u) << r.Out;
}

// One stored text too large to hold in memory (a sparse file of 2 GiB whose
// size matches its descriptor, under a 512 MiB address-space limit) is that
// form's warning; the other forms are written.
TEST(Faults, StoredTextTooLargeForMemoryIsLeftOutWithAWarning) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
  Workspace ws;
  WriteFile(ws.Bundle, PageBundle({kFirst}));
  ASSERT_EQ(ws.Commit().Status, 0);
  content::Descriptor huge;
  huge.Hash = frame::Hash("a text of two gibibytes");
  huge.Size = std::uint64_t{2} << 30;
  huge.Type = "text/plain";
  const std::string path = store::BlobPath(ws.Root, huge);
  fs::create_directories(fs::path(path).parent_path());
  WriteFile(path, "");
  fs::resize_file(path, huge.Size);
  ws.Record("forms/huge", "content.put", huge.Encode().value());
  CmdResult r = RunProgram(
      "/bin/sh", {"-c", "ulimit -v 524288 && exec \"$@\"", "sh", kFormsBin, "render", "--carrier",
                  ws.Carrier, "--content-root", ws.Root, "--out", ws.Out, "--velm", kStandinBin});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "warning: content for huge is not in the content root: read " + path +
                       ": Cannot allocate memory\n");
  EXPECT_EQ(r.Out.rfind("rendered 1 form(s) to ", 0), 0u) << r.Out;
  EXPECT_NE(CommittedState(ReadFile(ws.Out)).find("\"first\":"), std::string::npos);
#endif
}

// A text of markup, each byte of which the page escapes to six, is written
// into the page in pieces: 12 MiB of "<" render under an address-space limit
// of 128 MiB, and the page holds the text whole.
TEST(Faults, MarkupHeavyTextRendersUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
  Workspace ws;
  const Form markup{"markup", "Markup", "text/plain", std::string(12 << 20, '<')};
  WriteFile(ws.Bundle, PageBundle({kFirst, markup}));
  ASSERT_EQ(ws.Commit().Status, 0);
  CmdResult r = RunProgram(
      "/bin/sh", {"-c", "ulimit -v 131072 && exec \"$@\"", "sh", kFormsBin, "render", "--carrier",
                  ws.Carrier, "--content-root", ws.Root, "--out", ws.Out, "--velm", kStandinBin});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out.rfind("rendered 2 form(s) to ", 0), 0u) << r.Out;
  const std::string state = CommittedState(ReadFile(ws.Out));
  std::string escaped;
  escaped.reserve(6 * markup.Text.size());
  for (std::size_t i = 0; i < markup.Text.size(); ++i) escaped += "\\u003c";
  EXPECT_NE(state.find("\"text\":\"" + escaped + "\""), std::string::npos);
#endif
}

// A content root of 64,000 path elements: both commands end with an error
// line, not a crash, and within a few hundred MiB of address space. Beneath
// a regular file nothing is made; elsewhere the directories are made until
// the path grows too long for the system.
TEST(Faults, DeepContentRootIsAnErrorNotACrash) {
  Workspace ws;
  WriteFile(ws.Dir / "plain-file", "in the way");
  std::string deep;
  deep.reserve(2 * 64000);
  for (int i = 0; i < 64000; ++i) deep += "/a";
  WriteFile(ws.Bundle, PageBundle({kFirst}));
  struct Case {
    const char* Name;
    std::string Root;
    std::string Ending;  // of the error line
  };
  const std::vector<Case> cases = {
      {"beneath a regular file", ws.Dir / "plain-file" + deep,
       "error: mkdir " + ws.Dir / "plain-file" + ": Not a directory\n"},
      {"made until too long", ws.Dir / "deep" + deep, ": File name too long\n"},
  };
  for (const Case& c : cases) {
    for (const char* command : {"commit", "render"}) {
      SCOPED_TRACE(fmt::format("{}, {}", c.Name, command));
      std::vector<std::string> args = {
#if !defined(__SANITIZE_ADDRESS__)
        "/bin/sh",
        "-c",
        "ulimit -v 262144 && exec \"$@\"",
        "sh",
#endif
        kFormsBin,
        command,
        "--carrier",
        ws.Carrier,
        "--content-root",
        c.Root,
        "--velm",
        kStandinBin
      };
      if (command == std::string_view("commit")) {
        args.insert(args.end(), {"--bundle", ws.Bundle});
      } else {
        args.insert(args.end(), {"--out", ws.Out});
      }
      CmdResult r = RunProgram(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
      EXPECT_EQ(r.Status, 1);
      EXPECT_TRUE(r.Err.starts_with("error: mkdir ")) << r.Err.substr(0, 100);
      EXPECT_TRUE(r.Err.ends_with(c.Ending))
          << r.Err.substr(r.Err.size() - std::min<std::size_t>(r.Err.size(), 100));
      EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1);
    }
  }
  EXPECT_EQ(ReadFile(ws.Dir / "plain-file"), "in the way");
  EXPECT_FALSE(Exists(ws.Carrier));
  EXPECT_FALSE(Exists(ws.Out));
  // The tree made is deeper than the tests' own clean-up can reach.
  EXPECT_EQ(RunProgram("rm", {"-rf", ws.Dir / "deep"}).Status, 0);
}

// Ledger tools that cannot run or fail while render reads the log: render
// fails with the tool's message (or the failure's own description) and
// writes no page, leaving an earlier one as it was.
TEST(Faults, RenderWithFailingLedgerTools) {
  Workspace ws;
  content::Descriptor d = Describe("abc");
  std::string good =
      fmt::format(R"({{"id":"e1","address":"forms/x","verb":"content.put","payload":"{}"}})",
                  testsupport::PutPayload(d));
  WriteFile(ws.Dir / "not-executable", "#!/bin/sh\necho never\n");
  ::chmod((ws.Dir / "not-executable").c_str(), 0600);
  struct Case {
    const char* Name;
    std::string Tool;  // a script body, or a path when it begins with '/'
    std::string Detail;
  };
  const std::vector<Case> cases = {
      {"fails halfway through its output",
       "echo '" + good + "'\necho '" + good + "'\necho 'ledger damaged at event 3' >&2\nexit 1\n",
       "ledger damaged at event 3"},
      {"dies by a signal after some output", "echo '" + good + "'\nkill -9 $$\n", "signal: killed"},
      {"exits silently with a status", "echo '" + good + "'\nexit 7\n", "exit status 7"},
      {"fails after megabytes of log",
       "yes '" + good + "' | head -n 100000\necho 'ledger damaged at event 100001' >&2\nexit 1\n",
       "ledger damaged at event 100001"},
      {"killed after megabytes of log", "yes '" + good + "' | head -n 100000\nkill -9 $$\n",
       "signal: killed"},
      {"megabytes of standard error", "yes 'disk error' | head -c 5000000 >&2\nexit 1\n",
       std::string("disk error\n").append(65536 - 11, 'x')},
      {"missing", ws.Dir / "no-such-tool", ""},
      {"not executable", ws.Dir / "not-executable", ""},
  };
  WriteFile(ws.Out, "earlier page");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string tool = c.Tool.starts_with('/') ? c.Tool : WriteScript(ws.Dir, "velm", c.Tool);
    CmdResult r = ws.Render({"--velm", tool});
    EXPECT_EQ(r.Status, 1);
    const std::string prefix = "error: velm log " + ws.Carrier + " --json: ";
    EXPECT_EQ(r.Err.rfind(prefix, 0), 0u) << r.Err;
    if (c.Detail.ends_with("xxxx")) {
      // Only the first 64 KiB of it are kept, and the message says so.
      EXPECT_EQ(r.Err.rfind(prefix + "disk error\ndisk error\n", 0), 0u);
      EXPECT_TRUE(r.Err.ends_with(" [standard error cut after its first 65536 bytes]\n"));
      EXPECT_LT(r.Err.size(), 66000u);
    } else {
      if (!c.Detail.empty()) {
        EXPECT_EQ(r.Err, prefix + c.Detail + "\n");
      }
      EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
    }
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(ReadFile(ws.Out), "earlier page");
  }
  for (const auto& entry : fs::directory_iterator(ws.Dir.Path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".forms.html"))
        << "left behind: " << entry.path();
  }
}

// A log far larger than the memory render may use is replayed as it arrives:
// under an address-space limit well below the log's size, render succeeds.
TEST(Faults, RenderMemoryDoesNotGrowWithTheLog) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
  Workspace ws;
  WriteFile(ws.Bundle, PageBundle({kFirst, kSecond}));
  ASSERT_EQ(ws.Commit().Status, 0);
  CmdResult log = RunProgram(kStandinBin, {"log", ws.Carrier, "--json"});
  ASSERT_EQ(log.Status, 0) << log.Err;
  WriteFile(ws.Dir / "ledger.jsonl", log.Out);
  // About 200 MB of events that are not form events, then the real log.
  const std::string filler =
      R"({"id":"0f1e2d3c","address":"notes/1","verb":"note.add","payload":"AAAA","time":"x"})";
  std::string tool = WriteScript(
      ws.Dir, "velm",
      "yes '" + filler + "' | head -n 2400000\ncat '" + ws.Dir / "ledger.jsonl" + "'\n");
  CmdResult r = RunProgram(
      "/bin/sh", {"-c", "ulimit -v 98304 && exec \"$@\"", "sh", kFormsBin, "render", "--carrier",
                  ws.Carrier, "--content-root", ws.Root, "--out", ws.Out, "--velm", tool});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out.rfind("rendered 2 form(s) to ", 0), 0u) << r.Out;
#endif
}

// A tool that succeeds after megabytes on standard error: the page is
// written and nothing of what it said is shown.
TEST(Faults, RenderIgnoresAToolsStandardErrorOnSuccess) {
  Workspace ws;
  WriteFile(ws.Dir / "log.jsonl", "");
  std::string tool = WriteScript(
      ws.Dir, "velm", "yes 'chatter' | head -c 5000000 >&2\ncat '" + ws.Dir / "log.jsonl" + "'\n");
  CmdResult r = ws.Render({"--velm", tool});
  ASSERT_EQ(r.Status, 0) << r.Err.substr(0, 200);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(CommittedState(ReadFile(ws.Out)), "{}");
}

TEST(Faults, DefaultLedgerToolNotOnThePath) {
  Workspace ws;
  WriteFile(ws.Bundle, PageBundle({kFirst}));
  fs::create_directory(ws.Dir / "empty-bin");
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", (ws.Dir / "empty-bin").c_str(), 1);
  CmdResult committed = RunForms(
      {"commit", "--carrier", ws.Carrier, "--content-root", ws.Root, "--bundle", ws.Bundle});
  CmdResult rendered =
      RunForms({"render", "--carrier", ws.Carrier, "--content-root", ws.Root, "--out", ws.Out});
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(committed.Status, 1);
  EXPECT_EQ(committed.Err.rfind("error: velm write " + ws.Carrier + " --address forms/first", 0),
            0u)
      << committed.Err;
  EXPECT_EQ(rendered.Status, 1);
  EXPECT_EQ(rendered.Err.rfind("error: velm log " + ws.Carrier + " --json: ", 0), 0u)
      << rendered.Err;
  EXPECT_FALSE(Exists(ws.Out));
  // The text was stored before the tool was looked for; nothing else.
  EXPECT_EQ(ReadFile(store::BlobPath(ws.Root, Describe(kFirst.Text))), kFirst.Text);
}

// An id too long to travel as one command-line word cannot be recorded:
// the system refuses to start the tool, and the forms before it stay.
TEST(Faults, FormIdTooLongForACommandLine) {
  Workspace ws;
  WriteFile(ws.Bundle,
            PageBundle({kFirst, {std::string(200000, 'x'), "Long", "text/plain", "abc"}}));
  CmdResult r = ws.Commit();
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err.rfind("error: velm write " + ws.Carrier + " --address forms/xxx", 0), 0u);
  EXPECT_TRUE(r.Err.ends_with(": Argument list too long\n")) << r.Err.substr(r.Err.size() - 100);
  EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 2);
  std::vector<LoggedRow> rows = ws.Log();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Address, "forms/first");
}

// A tool that fills both of its output streams with megabytes before it
// reads its input must neither block the commit nor lose the payload.
TEST(Faults, ToolWritingMegabytesBeforeReadingItsInput) {
  Workspace ws;
  WriteFile(ws.Bundle, PageBundle({kFirst, kSecond}));
  std::string tool = WriteScript(ws.Dir, "velm",
                                 "printf 'event-1 '\n"
                                 "head -c 4000000 /dev/zero | tr '\\0' o\n"
                                 "head -c 4000000 /dev/zero | tr '\\0' e >&2\n"
                                 "cat >>'" +
                                     ws.Dir / "payloads" +
                                     "'\n"
                                     "exit 0\n");
  CmdResult r = ws.Commit({"--velm", tool});
  ASSERT_EQ(r.Status, 0) << r.Err.substr(0, 200);
  EXPECT_EQ(r.Err, "");
  // The event identifier is the first word; the megabytes after it go.
  EXPECT_EQ(r.Out.rfind("event-1  first  3 bytes  text/plain\n", 0), 0u) << r.Out.substr(0, 100);
  EXPECT_EQ(ReadFile(ws.Dir / "payloads"),
            Describe(kFirst.Text).Encode().value() + Describe(kSecond.Text).Encode().value());
}

// A ledger tool that prints a gigabyte after the event id: commit keeps the
// id only, and records and reports the form within a 256 MiB address space.
TEST(Faults, ToolPrintingAGigabyteAfterTheEventId) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
  Workspace ws;
  WriteFile(ws.Bundle, PageBundle({kFirst}));
  std::string tool =
      WriteScript(ws.Dir, "velm", "cat > /dev/null\necho event-1\nhead -c 1000000000 /dev/zero\n");
  CmdResult r = RunProgram(
      "/bin/sh", {"-c", "ulimit -v 262144 && exec \"$@\"", "sh", kFormsBin, "commit", "--carrier",
                  ws.Carrier, "--content-root", ws.Root, "--bundle", ws.Bundle, "--velm", tool});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out.rfind("event-1  first  3 bytes  text/plain\n", 0), 0u) << r.Out.substr(0, 100);
#endif
}

TEST(Faults, HundredMegabyteTextIsRecordedWhole) {
  Workspace ws;
  constexpr std::size_t kSize = 100u << 20;
  std::string text(kSize, 'a');
  for (std::size_t i = 4095; i < kSize; i += 4096) text[i] = '\n';
  WriteFile(ws.Bundle, PageBundle({{"huge", "Huge", "text/plain", text}}));
  CmdResult r = ws.Commit();
  ASSERT_EQ(r.Status, 0) << r.Err;
  content::Descriptor d = Describe(text);
  const std::string path = store::BlobPath(ws.Root, d);
  std::vector<LoggedRow> rows = ws.Log();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(r.Out,
            rows[0].Id + "  huge  104857600 bytes  text/plain\n           content " + path + "\n");
  EXPECT_EQ(rows[0].Payload, testsupport::PutPayload(d));
  EXPECT_EQ(frame::Hash(ReadFile(path)), d.Hash);
}

// Ten thousand forms, recorded in order by a small fake tool that reads its
// input and appends the address to a file (the stand-in's durable writes
// would make this take minutes).
TEST(Faults, TenThousandFormsAreAllRecorded) {
  Workspace ws;
  constexpr int kForms = 10000;
  std::vector<Form> forms;
  for (int i = 0; i < kForms; ++i)
    forms.push_back({fmt::format("f{}", i), "T", "text/plain", "same"});
  WriteFile(ws.Bundle, PageBundle(forms));
  std::string tool = WriteScript(ws.Dir, "velm",
                                 "while IFS= read -r line || [ -n \"$line\" ]; do :; done\n"
                                 "printf '%s\\n' \"$4\" >>\"$2\"\n"
                                 "echo \"evt-$$\"\n");
  const std::string events = ws.Dir / "events";
  CmdResult r = RunForms({"commit", "--carrier", events, "--content-root", ws.Root, "--bundle",
                          ws.Bundle, "--velm", tool});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 2 * kForms);
  std::string want;
  for (int i = 0; i < kForms; ++i) want += fmt::format("forms/f{}\n", i);
  EXPECT_EQ(ReadFile(events), want);
}

}  // namespace
}  // namespace velm::e2e
