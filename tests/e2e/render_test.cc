// velm-forms render, driven through the binary. Most cases feed a prepared
// log through a fake ledger tool, so that every kind of line can be tried.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "cmd/velm-forms/base64.h"
#include "cmd/velm-forms/blobstore.h"
#include "cmd/velm-forms/render.h"
#include "cmd/velm-forms/state.h"
#include "content/content.h"
#include "tests/e2e/ledger.h"

namespace e2e {
namespace {

std::string hexID(char digit) { return std::string(64, digit); }

// A descriptor for text, its blob stored under the workspace's root.
content::Descriptor store(const workspace& ws, std::string_view text,
                          std::string_view type = "text/plain") {
  auto [d, err] = content::New(text, type);
  EXPECT_FALSE(err);
  auto [path, werr] = cli::writeBlob(ws.root, d, text);
  EXPECT_FALSE(werr) << werr.message();
  return d;
}

std::string putPayload(const content::Descriptor& d) {
  auto [payload, err] = d.Encode();
  EXPECT_FALSE(err);
  return cli::encodeBase64(payload);
}

std::string line(std::string_view id, std::string_view address, std::string_view verb,
                 std::string_view payload) {
  return fmt::format(R"({{"id":"{}","address":"{}","verb":"{}","payload":"{}","time":"t"}})", id,
                     address, verb, payload);
}

// Renders a workspace whose ledger tool prints log, with default options
// otherwise; returns the result and the page's committed state.
struct rendered {
  cmdResult result;
  std::string state;
};
rendered renderLog(const workspace& ws, const std::string& log) {
  writeFile(ws.dir / "log.jsonl", log);
  std::string tool = writeScript(ws.dir, "velm", "cat '" + ws.dir / "log.jsonl" + "'\n");
  cmdResult r = runForms({"render", "--carrier", ws.carrier, "--content-root", ws.root, "--out",
                          ws.out, "--velm", tool});
  rendered out{r, {}};
  if (r.status == 0) out.state = committedState(readFile(ws.out));
  return out;
}

shownForm entry(std::string event, const content::Descriptor& d, std::string text) {
  return {std::move(event), d.Hash.Short(), d.Size, std::move(text), d.Type};
}

TEST(RenderCommand, ReplayKeepsTheLatestPutOfEachForm) {
  workspace ws;
  content::Descriptor a = store(ws, "first");
  content::Descriptor b = store(ws, "second");
  content::Descriptor c = store(ws, "third", "text/markdown");
  struct Case {
    const char* name;
    std::string log;
    std::map<std::string, shownForm> want;
  };
  const std::vector<Case> cases = {
      {"no form events", line("e1", "other/x", "content.put", putPayload(a)) + "\n", {}},
      {"put then delete", line("e1", "forms/p", "content.put", putPayload(a)) + "\n" +
                              line("e2", "forms/p", "content.delete", "") + "\n",
       {}},
      {"delete then put", line("e1", "forms/p", "content.delete", "") + "\n" +
                              line("e2", "forms/p", "content.put", putPayload(b)) + "\n",
       {{"p", entry("e2", b, "second")}}},
      {"two puts", line("e1", "forms/p", "content.put", putPayload(a)) + "\n" +
                       line("e2", "forms/p", "content.put", putPayload(c)) + "\n",
       {{"p", entry("e2", c, "third")}}},
      {"bad payloads keep the earlier put",
       line("e1", "forms/p", "content.put", putPayload(a)) + "\n" +
           line("e2", "forms/p", "content.put", "not base64!") + "\n" +
           line("e3", "forms/p", "content.put", cli::encodeBase64("\x00\x01")) + "\n",
       {{"p", entry("e1", a, "first")}}},
      {"delete of a form never put", line("e1", "forms/q", "content.delete", "") + "\n", {}},
      {"white space, CR, blank and broken lines",
       "\n   \n" + std::string(" \t") + line("e1", "forms/p", "content.put", putPayload(a)) +
           " \r\n" + "not json\n{\"id\":1}\n" + line("e2", "forms/q", "content.put", putPayload(b)) +
           "\r",
       {{"p", entry("e1", a, "first")}, {"q", entry("e2", b, "second")}}},
      {"prefix and verbs are exact",
       line("e1", "Forms/p", "content.put", putPayload(a)) + "\n" +
           line("e2", "forms-p", "content.put", putPayload(a)) + "\n" +
           line("e3", "forms/p", "Content.Put", putPayload(a)) + "\n" +
           line("e4", "forms/p", "content.update", putPayload(a)) + "\n",
       {}},
      {"the bare prefix is the empty form id",
       line("e1", "forms/", "content.put", putPayload(a)) + "\n", {{"", entry("e1", a, "first")}}},
      {"event ids: 64 hex digits in capitals, long, short",
       line(hexID('A'), "forms/x", "content.put", putPayload(a)) + "\n" +
           line("0123456789-long-id", "forms/y", "content.put", putPayload(b)) + "\n" +
           line("short", "forms/z", "content.put", putPayload(c)) + "\n",
       {{"x", entry("aaaaaaaa", a, "first")},
        {"y", entry("01234567", b, "second")},
        {"z", entry("short", c, "third")}}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    rendered r = renderLog(ws, tc.log);
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(r.result.err, "");
    EXPECT_EQ(r.state, expectedState(tc.want));
    EXPECT_EQ(r.result.out, fmt::format("rendered {} form(s) to {}\nthis page is a projection of "
                                        "the ledger, not history\n",
                                        tc.want.size(), ws.out));
  }
}

TEST(RenderCommand, MissingOrChangedTextsAreLeftOutWithAWarning) {
  workspace ws;
  content::Descriptor kept = store(ws, "kept");
  auto [gone, gerr] = content::New("never stored", "text/plain");
  content::Descriptor changed = store(ws, "original");
  std::string changed_path = cli::blobPath(ws.root, changed);
  ::chmod(changed_path.c_str(), 0600);
  writeFile(changed_path, "tampered");
  content::Descriptor truncated = store(ws, "longer text");
  writeFile(cli::blobPath(ws.root, truncated), "longer");

  rendered r = renderLog(ws, line("e1", "forms/kept", "content.put", putPayload(kept)) + "\n" +
                                 line("e2", "forms/gone", "content.put", putPayload(gone)) + "\n" +
                                 line("e3", "forms/changed", "content.put", putPayload(changed)) +
                                 "\n" +
                                 line("e4", "forms/cut", "content.put", putPayload(truncated)));
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(r.state, expectedState({{"kept", entry("e1", kept, "kept")}}));
  EXPECT_EQ(r.result.out.rfind("rendered 1 form(s) to ", 0), 0u);
  const std::string& err = r.result.err;
  EXPECT_NE(err.find("warning: content for gone is not in the content root: open " +
                     cli::blobPath(ws.root, gone) + ": No such file or directory\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("warning: content for changed does not match its descriptor: content: bad "
                     "descriptor: hash "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("warning: content for cut does not match its descriptor: content: bad "
                     "descriptor: size 6, want 11\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3);
}

TEST(RenderCommand, MarkupInTextsCannotCloseTheBlock) {
  workspace ws;
  const std::string text = "</script><script>alert(1)</script> a<b&c \xE2\x80\xA8\xE2\x80\xA9\n";
  content::Descriptor d = store(ws, text);
  rendered r = renderLog(ws, line("e1", "forms/x", "content.put", putPayload(d)));
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(r.state.find("</"), std::string::npos);
  EXPECT_EQ(r.state.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_NE(r.state.find(R"(\u003c/script\u003e\u003cscript\u003ealert(1))"), std::string::npos);
  EXPECT_NE(r.state.find(R"(a\u003cb\u0026c \u2028\u2029\n)"), std::string::npos);
  // Everything around the block is the page, byte for byte.
  std::string page = readFile(ws.out);
  std::string templ = readFile(kPageHTML);
  auto [parts, err] = cli::splitPage(templ);
  ASSERT_FALSE(err);
  EXPECT_EQ(page, std::string(parts.head) + r.state + std::string(parts.tail));
}

TEST(RenderCommand, OptionAndToolFailures) {
  workspace ws;
  std::string failing = writeScript(ws.dir, "velm-fails", "echo ' cannot open ledger ' >&2\nexit 1\n");
  writeFile(ws.out, "old page");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"no carrier and no root", {"render"}, "error: --carrier is required\n"},
      {"no root", {"render", "--carrier", ws.carrier}, "error: --content-root is required and must be declared explicitly\n"},
      {"tool fails",
       {"render", "--carrier", ws.carrier, "--content-root", ws.root, "--out", ws.out, "--velm", failing},
       "error: velm log " + ws.carrier + " --json: cannot open ledger\n"},
      {"out in a missing directory",
       {"render", "--carrier", ws.carrier, "--content-root", ws.root, "--out", ws.dir / "no/such.html",
        "--velm", kStandinBin},
       "error: open " + ws.dir / "no/such.html" + ": No such file or directory\n"},
      {"out is a device",
       {"render", "--carrier", ws.carrier, "--content-root", ws.root, "--out", "/dev/full", "--velm",
        kStandinBin},
       "error: the page must be written to a regular file; /dev/full is a character device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cmdResult r = runForms(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(ws.out), "old page") << "an earlier failure leaves the output alone";
  }
}

TEST(RenderCommand, OutputFileModes) {
  workspace ws;
  mode_t old_mask = ::umask(022);
  rendered first = renderLog(ws, "");
  ASSERT_EQ(first.result.status, 0) << first.result.err;
  struct stat st {};
  ASSERT_EQ(::stat(ws.out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a new page is private";
  ASSERT_EQ(::chmod(ws.out.c_str(), 0644), 0);
  writeFile(ws.out, std::string(100000, 'x'));
  rendered again = renderLog(ws, "");
  ASSERT_EQ(again.result.status, 0);
  ASSERT_EQ(::stat(ws.out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "an existing page keeps its mode";
  EXPECT_EQ(readFile(ws.out).size(), readFile(kPageHTML).size()) << "and is truncated";
  EXPECT_EQ(again.state, "{}");
  ::umask(old_mask);
}

// A page is written only where it cannot destroy the ledger, a stored text
// or anything that is not a regular file: such an --out is refused before
// the ledger tool runs, with symbolic links resolved.
TEST(RenderCommand, OutThatWouldDestroyDataIsRefused) {
  workspace ws;
  content::Descriptor d = store(ws, "kept");
  const std::string blob = cli::blobPath(ws.root, d);
  ASSERT_EQ(run(kStandinBin, {"write", ws.carrier, "--address", "forms/a", "--verb", "content.put",
                              "--payload-file", "-"},
                std::string_view("x"))
                .status,
            0);
  const std::string events = ws.carrier + "/events";
  ASSERT_TRUE(exists(events));
  const std::string ledger_before = readFile(events);
  // A tool that leaves a mark when it runs.
  const std::string tool = writeScript(ws.dir, "velm", "touch '" + ws.dir / "ran" + "'\n");
  ASSERT_EQ(::symlink(events.c_str(), (ws.dir / "to-events").c_str()), 0);
  ASSERT_EQ(::symlink(ws.root.c_str(), (ws.dir / "to-root").c_str()), 0);

  const std::string outside = "error: the page must be written outside the carrier; ";
  const std::string among = "error: the page must not be written among the stored texts; ";
  struct Case {
    const char* name;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"the ledger's own file", events, outside + events + " is inside " + ws.carrier + "\n"},
      {"the carrier itself", ws.carrier, outside + ws.carrier + " is inside " + ws.carrier + "\n"},
      {"a new file in the carrier", ws.carrier + "/page.html",
       outside + ws.carrier + "/page.html is inside " + ws.carrier + "\n"},
      {"a link to the ledger's file", ws.dir / "to-events",
       outside + events + " is inside " + ws.carrier + "\n"},
      {"a stored text", blob, among + blob + " is inside " + ws.root + "/" + d.Hash.String().substr(0, 2) + "\n"},
      {"a stored text through a linked root", ws.dir / "to-root" + blob.substr(ws.root.size()),
       among + blob + " is inside " + ws.root + "/" + d.Hash.String().substr(0, 2) + "\n"},
      {"a new file among the texts", ws.root + "/ab/page.html",
       among + ws.root + "/ab/page.html is inside " + ws.root + "/ab\n"},
      {"a named pipe", ws.dir / "pipe",
       "error: the page must be written to a regular file; " + ws.dir / "pipe" + " is a named pipe\n"},
  };
  ASSERT_EQ(::mkfifo((ws.dir / "pipe").c_str(), 0600), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cmdResult r = ws.render({"--out", c.out, "--velm", tool});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(exists(ws.dir / "ran")) << "the ledger tool ran";
  }
  EXPECT_EQ(readFile(events), ledger_before);
  EXPECT_EQ(readFile(blob), "kept");

  // Beside the text directories, and through a link to a file elsewhere, a
  // page is written as before; the link stays a link.
  writeFile(ws.dir / "real.html", "old");
  ASSERT_EQ(::symlink((ws.dir / "real.html").c_str(), (ws.dir / "link.html").c_str()), 0);
  for (const std::string& out : {ws.root + "/forms.html", ws.dir / "link.html"}) {
    SCOPED_TRACE(out);
    cmdResult r = ws.render({"--out", out});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(committedState(readFile(ws.root + "/forms.html")), "{}");
  EXPECT_EQ(committedState(readFile(ws.dir / "real.html")), "{}");
  struct stat st {};
  ASSERT_EQ(::lstat((ws.dir / "link.html").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A page that cannot be written whole is not written at all: with the file
// size limited below the page's size, render fails with the system's words,
// the old page stays as it was, and no temporary file is left.
TEST(RenderCommand, PageThatCannotBeWrittenWholeLeavesTheOldOne) {
  workspace ws;
  writeFile(ws.out, "old page");
  writeFile(ws.dir / "log.jsonl", "");
  std::string tool = writeScript(ws.dir, "velm", "cat '" + ws.dir / "log.jsonl" + "'\n");
  cmdResult r = run("/bin/sh", {"-c", "ulimit -f 8 && exec \"$@\"", "sh", kFormsBin, "render",
                                "--carrier", ws.carrier, "--content-root", ws.root, "--out", ws.out,
                                "--velm", tool});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: write " + ws.out + ": File too large\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(readFile(ws.out), "old page");
  for (const auto& entry : std::filesystem::directory_iterator(ws.dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".forms.html")) << entry.path();
  }
}

TEST(RenderCommand, DefaultOutIsFormsHtmlInTheWorkingDirectory) {
  workspace ws;
  writeFile(ws.dir / "log.jsonl", "");
  std::string tool = writeScript(ws.dir, "velm", "cat '" + ws.dir / "log.jsonl" + "'\n");
  ScopedChdir cd(ws.dir.path());
  cmdResult r = runForms({"render", "--carrier", "carrier", "--content-root", "root", "--velm", tool});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "rendered 0 form(s) to forms.html\nthis page is a projection of the ledger, not history\n");
  EXPECT_EQ(committedState(readFile(ws.dir / "forms.html")), "{}");
}

TEST(ShortOf, EventIdentifiers) {
  EXPECT_EQ(cli::shortOf(hexID('F')), "ffffffff");
  EXPECT_EQ(cli::shortOf("0f1e2d3c" + std::string(56, '0')), "0f1e2d3c");
  EXPECT_EQ(cli::shortOf(std::string(63, 'a')), "aaaaaaaa");
  EXPECT_EQ(cli::shortOf("12345678"), "12345678");
  EXPECT_EQ(cli::shortOf("abc"), "abc");
  EXPECT_EQ(cli::shortOf(""), "");
}

TEST(SplitPage, MarkerErrors) {
  EXPECT_EQ(cli::splitPage("<html></html>").err.message(),
            "template is missing its committed-state marker");
  EXPECT_EQ(cli::splitPage(R"(<script id="committed-state" type="application/json">{})").err.message(),
            "template has an unterminated committed-state block");
  auto [parts, err] = cli::splitPage(
      R"(a</script><script id="committed-state" type="application/json">{}</script>b)");
  ASSERT_FALSE(err);
  EXPECT_EQ(parts.head, R"(a</script><script id="committed-state" type="application/json">)");
  EXPECT_EQ(parts.tail, "</script>b");
}

}  // namespace
}  // namespace e2e
