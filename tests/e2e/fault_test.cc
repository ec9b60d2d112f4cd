// Faults around commit and render that the command tests do not reach:
// outputs and directories that cannot be written or created, stored texts
// that are no longer files, ledger tools that misbehave, and very large
// bundles. Each fault gets its message and exit status, keeps what was done
// before it, and changes nothing else.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "cmd/velm-forms/base64.h"
#include "cmd/velm-forms/blobstore.h"
#include "content/content.h"
#include "frame/frame.h"
#include "tests/e2e/ledger.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::string replaceAll(std::string s, std::string_view key, std::string_view value) {
  for (std::size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
  return s;
}

content::Descriptor describe(std::string_view text, std::string_view type = "text/plain") {
  auto [d, err] = content::New(text, type);
  EXPECT_FALSE(err);
  return d;
}

const form kFirst{"first", "First", "text/plain", "xyz"};    // stored under 36/
const form kSecond{"second", "Second", "text/plain", "abc"};  // stored under ba/

// Where render writes its page: each case fails with the system's words
// and leaves the ledger, the content root and any earlier page alone. Run
// as an unprivileged user, whom permission bits stop.
TEST(Faults, RenderOutputCannotBeWritten) {
  asUnprivilegedUser([] {
    workspace ws;
    writeFile(ws.bundle, pageBundle({kFirst}));
    ASSERT_EQ(ws.commit().status, 0);
    writeFile(ws.dir / "plain-file", "not a directory");
    fs::create_directory(ws.dir / "a-directory");
    fs::create_directory(ws.dir / "read-only");
    ::chmod((ws.dir / "read-only").c_str(), 0500);
    writeFile(ws.dir / "read-only-page.html", "old page");
    ::chmod((ws.dir / "read-only-page.html").c_str(), 0400);

    struct Case {
      const char* name;
      std::string out;
      std::string err;
    };
    const std::vector<Case> cases = {
        {"a path under a regular file", ws.dir / "plain-file/forms.html",
         "error: open " + ws.dir / "plain-file/forms.html" + ": Not a directory\n"},
        {"a directory", ws.dir / "a-directory",
         "error: the page must be written to a regular file; " + ws.dir / "a-directory" +
             " is a directory\n"},
        {"a read-only directory", ws.dir / "read-only/forms.html",
         "error: open " + ws.dir / "read-only/forms.html" + ": Permission denied\n"},
    };
    const std::size_t events = ws.log().size();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      cmdResult r = ws.render({"--out", c.out});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.out, "");
    }
    // A read-only page in a writable directory is replaced, as the page is
    // always written anew; its mode is kept.
    cmdResult r = ws.render({"--out", ws.dir / "read-only-page.html"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(committedState(readFile(ws.dir / "read-only-page.html")).substr(0, 2), "{\"");
    struct stat st {};
    ASSERT_EQ(::stat((ws.dir / "read-only-page.html").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0400u);

    EXPECT_EQ(readFile(ws.dir / "plain-file"), "not a directory");
    EXPECT_TRUE(fs::is_empty(ws.dir / "a-directory"));
    EXPECT_TRUE(fs::is_empty(ws.dir / "read-only"));
    EXPECT_EQ(ws.log().size(), events);
    EXPECT_EQ(readFile(cli::blobPath(ws.root, describe(kFirst.text))), kFirst.text);
    ::chmod((ws.dir / "read-only").c_str(), 0700);
  });
}

// Progress lines that cannot be written do not stop the recording.
TEST(Faults, CommitIntoAFullStandardOutputStillRecords) {
  workspace ws;
  writeFile(ws.bundle, pageBundle({kFirst, kSecond}));
  cmdResult r = run("/bin/sh", {"-c", "exec \"$0\" \"$@\" >/dev/full", kFormsBin, "commit", "--carrier",
                                ws.carrier, "--content-root", ws.root, "--bundle", ws.bundle, "--velm",
                                kStandinBin});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ws.log().size(), 2u);
}

// The content root, or the directory of one blob, cannot be created
// because something else stands in the way, or permission is refused (run
// as an unprivileged user, whom permission bits stop).
TEST(Faults, DirectoriesThatCannotBeCreated) {
  struct Case {
    const char* name;
    std::string root;  // "{d}" stands for the workspace directory
    std::string message;
  };
  const std::vector<Case> cases = {
      {"root is a regular file", "{d}/plain-file", "mkdir {d}/plain-file: Not a directory"},
      {"root beneath a regular file", "{d}/plain-file/root", "mkdir {d}/plain-file: Not a directory"},
      {"root in a read-only directory", "{d}/read-only/root",
       "mkdir {d}/read-only/root: Permission denied"},
  };
  asUnprivilegedUser([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      workspace ws;
      writeFile(ws.dir / "plain-file", "in the way");
      fs::create_directory(ws.dir / "read-only");
      ::chmod((ws.dir / "read-only").c_str(), 0500);
      writeFile(ws.bundle, pageBundle({kFirst}));
      const std::string root = replaceAll(c.root, "{d}", ws.dir.path());
      const std::string want = "error: " + replaceAll(c.message, "{d}", ws.dir.path()) + "\n";

      cmdResult committed = runForms({"commit", "--carrier", ws.carrier, "--content-root", root,
                                      "--bundle", ws.bundle, "--velm", standinBin()});
      EXPECT_EQ(committed.status, 1);
      EXPECT_EQ(committed.err, want);
      EXPECT_EQ(committed.out, "");
      cmdResult rendered = runForms({"render", "--carrier", ws.carrier, "--content-root", root,
                                     "--out", ws.out, "--velm", standinBin()});
      EXPECT_EQ(rendered.status, 1);
      EXPECT_EQ(rendered.err, want);
      EXPECT_FALSE(exists(ws.carrier)) << "nothing recorded";
      EXPECT_FALSE(exists(ws.out)) << "no page written";
      EXPECT_EQ(readFile(ws.dir / "plain-file"), "in the way");
      ::chmod((ws.dir / "read-only").c_str(), 0700);
    }
  });
}

TEST(Faults, BlobDirectoryBlockedStopsAtThatForm) {
  workspace ws;
  ASSERT_EQ(describe(kSecond.text).Hash.String().substr(0, 2), "ba");
  ASSERT_NE(describe(kFirst.text).Hash.String().substr(0, 2), "ba");
  fs::create_directories(ws.root);
  writeFile(ws.root + "/ba", "in the way");
  writeFile(ws.bundle, pageBundle({kFirst, kSecond, {"third", "Third", "text/plain", "third"}}));
  cmdResult r = ws.commit();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: mkdir " + ws.root + "/ba: Not a directory\n");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << "the first form's two lines";
  std::vector<loggedRow> rows = ws.log();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Address, "forms/first");
  EXPECT_EQ(readFile(ws.root + "/ba"), "in the way");
  EXPECT_FALSE(exists(cli::blobPath(ws.root, describe("third"))));
}

// A stored text that is no longer a readable file: render warns, leaves the
// form out, still writes the page, and touches nothing in the content root.
TEST(Faults, StoredTextReplacedOrUnreadable) {
  // Whatever stands at a text's name, render neither hangs nor reads without
  // bound nor follows it anywhere: it warns, leaves the form out, and the page
  // is still written.
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> plant;
    std::string warning;  // after "warning: content for <id> "; <path> stands for the blob path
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
      {"other bytes of the same size", [](const std::string& p) { writeFile(p, "zz"); },
       "does not match its descriptor: content: bad descriptor: hash <hash>, want <want>"},
      {"a longer file", [](const std::string& p) { writeFile(p, std::string(1 << 20, 'x')); },
       "does not match its descriptor: content: bad descriptor: size 1048576, want 2"},
      {"an empty file", [](const std::string& p) { writeFile(p, ""); },
       "does not match its descriptor: content: bad descriptor: size 0, want 2"},
  };
  workspace ws;
  std::vector<form> forms;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    forms.push_back({fmt::format("f{}", i), "F", "text/plain", fmt::format("t{}", i)});
  }
  writeFile(ws.bundle, pageBundle(forms));
  ASSERT_EQ(ws.commit().status, 0);
  std::vector<std::string> want;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const content::Descriptor d = describe(forms[i].text);
    const std::string path = cli::blobPath(ws.root, d);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    cases[i].plant(path);
    std::string line = "warning: content for " + forms[i].id + " " + cases[i].warning + "\n";
    line = replaceAll(line, "<path>", path);
    line = replaceAll(line, "<hash>", frame::Hash("zz").Short());
    want.push_back(replaceAll(line, "<want>", d.Hash.Short()));
  }

  cmdResult r = run("timeout", {"20", kFormsBin, "render", "--carrier", ws.carrier, "--content-root",
                                ws.root, "--out", ws.out, "--velm", kStandinBin});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("rendered 0 form(s) to " + ws.out + "\n", 0), 0u) << r.out;
  std::string all;
  for (const std::string& line : want) all += line;
  EXPECT_EQ(r.err, all);
  EXPECT_EQ(committedState(readFile(ws.out)), "{}");
}

// What stands at a text's name when commit stores the text: other bytes
// and a dangling link are replaced by the text, with a warning, before the
// event is recorded; a directory stops the commit before the ledger tool
// runs.
TEST(Faults, CommitReplacesWhatDoesNotHoldTheText) {
  workspace ws;
  const std::string first = cli::blobPath(ws.root, describe(kFirst.text));
  const std::string second = cli::blobPath(ws.root, describe(kSecond.text));
  fs::create_directories(fs::path(first).parent_path());
  fs::create_directories(fs::path(second).parent_path());
  writeFile(first, "planted");
  ASSERT_EQ(::symlink((ws.dir / "nowhere").c_str(), second.c_str()), 0);

  writeFile(ws.bundle, pageBundle({kFirst, kSecond}));
  cmdResult c = ws.commit();
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.err, "warning: " + first + " did not hold the text named after it; replaced it\n" +
                       "warning: " + second + " did not hold the text named after it; replaced it\n");
  std::vector<loggedRow> rows = ws.log();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(c.out, rows[0].ID + "  first  3 bytes  text/plain\n           content " + first + "\n" +
                       rows[1].ID + "  second  3 bytes  text/plain\n           content " + second +
                       "\n");
  EXPECT_EQ(readFile(first), kFirst.text);
  EXPECT_EQ(readFile(second), kSecond.text);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(second)));
  EXPECT_FALSE(exists(ws.dir / "nowhere")) << "nothing was written through the link";
  cmdResult r = ws.render();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // A directory in the way: an error, and no event for that form.
  const form third{"third", "Third", "text/plain", "pqr"};
  const std::string blocked = cli::blobPath(ws.root, describe(third.text));
  fs::create_directories(blocked);
  writeFile(ws.bundle, pageBundle({third}));
  c = ws.commit();
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err, "error: cannot store a text at " + blocked + ": a directory stands there\n");
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(ws.log().size(), 2u);
}

// Ledger tools that cannot run or fail while render reads the log: render
// fails with the tool's message (or the failure's own description) and
// writes no page, leaving an earlier one as it was.
TEST(Faults, RenderWithFailingLedgerTools) {
  workspace ws;
  content::Descriptor d = describe("abc");
  std::string good = fmt::format(
      R"({{"id":"e1","address":"forms/x","verb":"content.put","payload":"{}"}})",
      cli::encodeBase64(d.Encode().value));
  writeFile(ws.dir / "not-executable", "#!/bin/sh\necho never\n");
  ::chmod((ws.dir / "not-executable").c_str(), 0600);
  struct Case {
    const char* name;
    std::string tool;  // a script body, or a path when it begins with '/'
    std::string detail;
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
      {"missing", ws.dir / "no-such-tool", ""},
      {"not executable", ws.dir / "not-executable", ""},
  };
  writeFile(ws.out, "earlier page");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string tool = c.tool.starts_with('/') ? c.tool : writeScript(ws.dir, "velm", c.tool);
    cmdResult r = ws.render({"--velm", tool});
    EXPECT_EQ(r.status, 1);
    const std::string prefix = "error: velm log " + ws.carrier + " --json: ";
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    if (c.detail.ends_with("xxxx")) {
      // Only the first 64 KiB of it are kept, and the message says so.
      EXPECT_EQ(r.err.rfind(prefix + "disk error\ndisk error\n", 0), 0u);
      EXPECT_TRUE(r.err.ends_with(" [standard error cut after its first 65536 bytes]\n"));
      EXPECT_LT(r.err.size(), 66000u);
    } else {
      if (!c.detail.empty()) {
        EXPECT_EQ(r.err, prefix + c.detail + "\n");
      }
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(ws.out), "earlier page");
  }
  for (const auto& entry : fs::directory_iterator(ws.dir.path())) {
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
  workspace ws;
  writeFile(ws.bundle, pageBundle({kFirst, kSecond}));
  ASSERT_EQ(ws.commit().status, 0);
  cmdResult log = run(kStandinBin, {"log", ws.carrier, "--json"});
  ASSERT_EQ(log.status, 0) << log.err;
  writeFile(ws.dir / "ledger.jsonl", log.out);
  // About 200 MB of events that are not form events, then the real log.
  const std::string filler =
      R"({"id":"0f1e2d3c","address":"notes/1","verb":"note.add","payload":"AAAA","time":"x"})";
  std::string tool = writeScript(ws.dir, "velm", "yes '" + filler + "' | head -n 2400000\ncat '" +
                                                     ws.dir / "ledger.jsonl" + "'\n");
  cmdResult r = run("/bin/sh", {"-c", "ulimit -v 98304 && exec \"$@\"", "sh", kFormsBin, "render",
                                "--carrier", ws.carrier, "--content-root", ws.root, "--out", ws.out,
                                "--velm", tool});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("rendered 2 form(s) to ", 0), 0u) << r.out;
#endif
}

// A tool that succeeds after megabytes on standard error: the page is
// written and nothing of what it said is shown.
TEST(Faults, RenderIgnoresAToolsStandardErrorOnSuccess) {
  workspace ws;
  writeFile(ws.dir / "log.jsonl", "");
  std::string tool = writeScript(ws.dir, "velm", "yes 'chatter' | head -c 5000000 >&2\ncat '" +
                                                     ws.dir / "log.jsonl" + "'\n");
  cmdResult r = ws.render({"--velm", tool});
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 200);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(committedState(readFile(ws.out)), "{}");
}

TEST(Faults, DefaultLedgerToolNotOnThePath) {
  workspace ws;
  writeFile(ws.bundle, pageBundle({kFirst}));
  fs::create_directory(ws.dir / "empty-bin");
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", (ws.dir / "empty-bin").c_str(), 1);
  cmdResult committed = runForms({"commit", "--carrier", ws.carrier, "--content-root", ws.root,
                                  "--bundle", ws.bundle});
  cmdResult rendered =
      runForms({"render", "--carrier", ws.carrier, "--content-root", ws.root, "--out", ws.out});
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(committed.status, 1);
  EXPECT_EQ(committed.err.rfind("error: velm write " + ws.carrier + " --address forms/first", 0), 0u)
      << committed.err;
  EXPECT_EQ(rendered.status, 1);
  EXPECT_EQ(rendered.err.rfind("error: velm log " + ws.carrier + " --json: ", 0), 0u) << rendered.err;
  EXPECT_FALSE(exists(ws.out));
  // The text was stored before the tool was looked for; nothing else.
  EXPECT_EQ(readFile(cli::blobPath(ws.root, describe(kFirst.text))), kFirst.text);
}

// An id too long to travel as one command-line word cannot be recorded:
// the system refuses to start the tool, and the forms before it stay.
TEST(Faults, FormIdTooLongForACommandLine) {
  workspace ws;
  writeFile(ws.bundle, pageBundle({kFirst, {std::string(200000, 'x'), "Long", "text/plain", "abc"}}));
  cmdResult r = ws.commit();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("error: velm write " + ws.carrier + " --address forms/xxx", 0), 0u);
  EXPECT_TRUE(r.err.ends_with(": Argument list too long\n")) << r.err.substr(r.err.size() - 100);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
  std::vector<loggedRow> rows = ws.log();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Address, "forms/first");
}

// A tool that fills both of its output streams with megabytes before it
// reads its input must neither block the commit nor lose the payload.
TEST(Faults, ToolWritingMegabytesBeforeReadingItsInput) {
  workspace ws;
  writeFile(ws.bundle, pageBundle({kFirst, kSecond}));
  std::string tool = writeScript(
      ws.dir, "velm",
      "head -c 4000000 /dev/zero | tr '\\0' o\n"
      "head -c 4000000 /dev/zero | tr '\\0' e >&2\n"
      "cat >>'" + ws.dir / "payloads" + "'\n"
      "exit 0\n");
  cmdResult r = ws.commit({"--velm", tool});
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 200);
  EXPECT_EQ(r.err, "");
  // The event identifier is the first word: the whole run of o's.
  EXPECT_EQ(r.out.rfind(std::string(4000000, 'o') + "  first  3 bytes  text/plain\n", 0), 0u);
  EXPECT_EQ(readFile(ws.dir / "payloads"),
            describe(kFirst.text).Encode().value + describe(kSecond.text).Encode().value);
}

TEST(Faults, HundredMegabyteTextIsRecordedWhole) {
  workspace ws;
  constexpr std::size_t kSize = 100u << 20;
  std::string text(kSize, 'a');
  for (std::size_t i = 4095; i < kSize; i += 4096) text[i] = '\n';
  writeFile(ws.bundle, pageBundle({{"huge", "Huge", "text/plain", text}}));
  cmdResult r = ws.commit();
  ASSERT_EQ(r.status, 0) << r.err;
  content::Descriptor d = describe(text);
  const std::string path = cli::blobPath(ws.root, d);
  std::vector<loggedRow> rows = ws.log();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(r.out, rows[0].ID + "  huge  104857600 bytes  text/plain\n           content " + path + "\n");
  EXPECT_EQ(rows[0].Payload, cli::encodeBase64(d.Encode().value));
  EXPECT_EQ(frame::Hash(readFile(path)), d.Hash);
}

// Ten thousand forms, recorded in order by a small fake tool that reads its
// input and appends the address to a file (the stand-in's durable writes
// would make this take minutes).
TEST(Faults, TenThousandFormsAreAllRecorded) {
  workspace ws;
  constexpr int kForms = 10000;
  std::vector<form> forms;
  for (int i = 0; i < kForms; ++i) forms.push_back({fmt::format("f{}", i), "T", "text/plain", "same"});
  writeFile(ws.bundle, pageBundle(forms));
  std::string tool = writeScript(ws.dir, "velm",
                                 "while IFS= read -r line || [ -n \"$line\" ]; do :; done\n"
                                 "printf '%s\\n' \"$4\" >>\"$2\"\n"
                                 "echo \"evt-$$\"\n");
  const std::string events = ws.dir / "events";
  cmdResult r = runForms({"commit", "--carrier", events, "--content-root", ws.root, "--bundle",
                          ws.bundle, "--velm", tool});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2 * kForms);
  std::string want;
  for (int i = 0; i < kForms; ++i) want += fmt::format("forms/f{}\n", i);
  EXPECT_EQ(readFile(events), want);
}

}  // namespace
}  // namespace e2e
