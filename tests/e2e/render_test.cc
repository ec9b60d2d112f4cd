// SPDX-License-Identifier: Apache-2.0
//
// velm-forms render, driven through the binary. Most cases feed a prepared
// log through a fake ledger tool, so that every kind of line can be tried.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "coding/base64.h"
#include "content/content.h"
#include "store/blobstore.h"
#include "tests/e2e/ledger.h"
#include "tests/support/descriptor.h"
#include "tests/support/status_testing.h"

namespace velm::e2e {
namespace {

namespace fs = std::filesystem;

std::string HexId(char digit) { return std::string(64, digit); }

using testsupport::PutPayload;

// A descriptor for text, its blob stored under the workspace's root.
content::Descriptor Store(const Workspace& ws, std::string_view text,
                          std::string_view type = "text/plain") {
  const content::Descriptor d = testsupport::Describe(text, type);
  // A failed write is recorded but does not stop the caller, which gets the descriptor either way.
  EXPECT_OK(store::WriteBlob(base::Posix(), ws.Root, d, text));
  return d;
}

std::string Line(std::string_view id, std::string_view address, std::string_view verb,
                 std::string_view payload) {
  // The doubled braces are fmt's way to print one brace. The arguments are pasted in without JSON
  // escaping, so they must hold no quote, backslash or control character.
  return fmt::format(R"({{"id":"{}","address":"{}","verb":"{}","payload":"{}","time":"t"}})", id,
                     address, verb, payload);
}

// Renders a workspace whose ledger tool prints log, with default options
// otherwise; returns the result and the page's committed state.
struct Rendered {
  CmdResult Result;
  // Stays empty when render fails, which differs from the "{}" of a page that was written with no
  // forms.
  std::string State;
};
Rendered RenderLog(const Workspace& ws, const std::string& log) {
  WriteFile(ws.Dir / "log.jsonl", log);
  // The script ignores its arguments and prints the file, so render gets this log whatever command
  // line it builds. The path stands in single quotes and so must not contain one.
  std::string tool = WriteScript(ws.Dir, "velm", "cat '" + ws.Dir / "log.jsonl" + "'\n");
  CmdResult r = RunForms({"render", "--carrier", ws.Carrier, "--content-root", ws.Root, "--out",
                          ws.Out, "--velm", tool});
  Rendered out{r, {}};
  // After a failure the page may be absent or left from an earlier render, so it is read only on
  // success.
  if (r.Status == 0) out.State = CommittedState(ReadFile(ws.Out));
  return out;
}

ShownForm Entry(std::string event, const content::Descriptor& d, std::string text) {
  // The event is taken as the page should show it, so callers pass an id that is already shortened
  // and in small letters.
  return {std::move(event), d.Hash.Short(), d.Size, std::move(text), d.Type};
}

// The cases share one workspace: the three texts stay stored throughout, and each render replaces
// the page of the case before it.
TEST(RenderCommand, ReplayKeepsTheLatestPutOfEachForm) {
  Workspace ws;
  content::Descriptor a = Store(ws, "first");
  content::Descriptor b = Store(ws, "second");
  content::Descriptor c = Store(ws, "third", "text/markdown");
  struct Case {
    const char* Name;
    std::string Log;
    std::map<std::string, ShownForm> Want;
  };
  // Want is keyed by what follows "forms/" in the address, so the address "forms/" alone gives the
  // key "". Events are shown by at most eight characters in small letters: 64 capital A's become
  // "aaaaaaaa", "0123456789-long-id" becomes "01234567", and "short" stays whole. The white space
  // case also ends its last line with a carriage return and no newline, and that line must still
  // count.
  const std::vector<Case> cases = {
      {"no form events", Line("e1", "other/x", "content.put", PutPayload(a)) + "\n", {}},
      {"put then delete",
       Line("e1", "forms/p", "content.put", PutPayload(a)) + "\n" +
           Line("e2", "forms/p", "content.delete", "") + "\n",
       {}},
      {"delete then put",
       Line("e1", "forms/p", "content.delete", "") + "\n" +
           Line("e2", "forms/p", "content.put", PutPayload(b)) + "\n",
       {{"p", Entry("e2", b, "second")}}},
      {"two puts",
       Line("e1", "forms/p", "content.put", PutPayload(a)) + "\n" +
           Line("e2", "forms/p", "content.put", PutPayload(c)) + "\n",
       {{"p", Entry("e2", c, "third")}}},
      {"bad payloads keep the earlier put",
       Line("e1", "forms/p", "content.put", PutPayload(a)) + "\n" +
           Line("e2", "forms/p", "content.put", "not base64!") + "\n" +
           Line("e3", "forms/p", "content.put", coding::EncodeBase64("\x00\x01")) + "\n",
       {{"p", Entry("e1", a, "first")}}},
      {"delete of a form never put", Line("e1", "forms/q", "content.delete", "") + "\n", {}},
      {"white space, CR, blank and broken lines",
       "\n   \n" + std::string(" \t") + Line("e1", "forms/p", "content.put", PutPayload(a)) +
           " \r\n" + "not json\n{\"id\":1}\n" +
           Line("e2", "forms/q", "content.put", PutPayload(b)) + "\r",
       {{"p", Entry("e1", a, "first")}, {"q", Entry("e2", b, "second")}}},
      {"prefix and verbs are exact",
       Line("e1", "Forms/p", "content.put", PutPayload(a)) + "\n" +
           Line("e2", "forms-p", "content.put", PutPayload(a)) + "\n" +
           Line("e3", "forms/p", "Content.Put", PutPayload(a)) + "\n" +
           Line("e4", "forms/p", "content.update", PutPayload(a)) + "\n",
       {}},
      {"the bare prefix is the empty form id",
       Line("e1", "forms/", "content.put", PutPayload(a)) + "\n",
       {{"", Entry("e1", a, "first")}}},
      {"event ids: 64 hex digits in capitals, long, short",
       Line(HexId('A'), "forms/x", "content.put", PutPayload(a)) + "\n" +
           Line("0123456789-long-id", "forms/y", "content.put", PutPayload(b)) + "\n" +
           Line("short", "forms/z", "content.put", PutPayload(c)) + "\n",
       {{"x", Entry("aaaaaaaa", a, "first")},
        {"y", Entry("01234567", b, "second")},
        {"z", Entry("short", c, "third")}}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.Name);
    Rendered r = RenderLog(ws, tc.Log);
    ASSERT_EQ(r.Result.Status, 0) << r.Result.Err;
    // Broken lines, undecodable payloads and foreign events are passed over silently; a warning
    // for one of them would fail here.
    EXPECT_EQ(r.Result.Err, "");
    EXPECT_EQ(r.State, ExpectedState(tc.Want));
    // The count in the message is of forms shown, not of log lines: two puts of p give 1, and a
    // put followed by a delete gives 0.
    EXPECT_EQ(r.Result.Out, fmt::format("rendered {} form(s) to {}\nthis page is a projection of "
                                        "the ledger, not history\n",
                                        tc.Want.size(), ws.Out));
  }
}

TEST(RenderCommand, MissingOrChangedTextsAreLeftOutWithAWarning) {
  Workspace ws;
  content::Descriptor kept = Store(ws, "kept");
  // Described but not stored, so the ledger names a text that has no file under the root.
  content::Descriptor gone = testsupport::Describe("never stored");
  content::Descriptor changed = Store(ws, "original");
  std::string changed_path = store::BlobPath(ws.Root, changed);
  ::chmod(changed_path.c_str(), 0600);
  // "tampered" is 8 bytes long, the same as "original", so the size agrees and the hash has to
  // show the change.
  WriteFile(changed_path, "tampered");
  content::Descriptor truncated = Store(ws, "longer text");
  // Cut from 11 bytes to 6, which is reported as a size mismatch, unlike the changed text above.
  WriteFile(store::BlobPath(ws.Root, truncated), "longer");

  // The last line has no newline, and its form must still be replayed: the third warning below is
  // about it.
  Rendered r =
      RenderLog(ws, Line("e1", "forms/kept", "content.put", PutPayload(kept)) + "\n" +
                        Line("e2", "forms/gone", "content.put", PutPayload(gone)) + "\n" +
                        Line("e3", "forms/changed", "content.put", PutPayload(changed)) + "\n" +
                        Line("e4", "forms/cut", "content.put", PutPayload(truncated)));
  ASSERT_EQ(r.Result.Status, 0) << r.Result.Err;
  EXPECT_EQ(r.State, ExpectedState({{"kept", Entry("e1", kept, "kept")}}));
  // rfind with position 0 looks at the start of the string alone, so this asks whether the output
  // begins with these words.
  EXPECT_EQ(r.Result.Out.rfind("rendered 1 form(s) to ", 0), 0u);
  const std::string& err = r.Result.Err;
  EXPECT_NE(err.find("warning: content for gone is not in the content root: open " +
                     store::BlobPath(ws.Root, gone) + ": No such file or directory\n"),
            std::string::npos)
      << err;
  // The expected words stop at "hash ", so the hashes that follow in the message are not checked.
  EXPECT_NE(err.find("warning: content for changed does not match its descriptor: content: bad "
                     "descriptor: hash "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("warning: content for cut does not match its descriptor: content: bad "
                     "descriptor: size 6, want 11\n"),
            std::string::npos)
      << err;
  // One line for each text left out; this also rules out a warning for the kept one.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3);
}

TEST(RenderCommand, MarkupInTextsCannotCloseTheBlock) {
  Workspace ws;
  // The text tries to end the script element and start another. Its last two characters before the
  // newline are U+2028 and U+2029 in UTF-8, which older JavaScript treats as line ends inside a
  // string.
  const std::string text = "</script><script>alert(1)</script> a<b&c \xE2\x80\xA8\xE2\x80\xA9\n";
  content::Descriptor d = Store(ws, text);
  Rendered r = RenderLog(ws, Line("e1", "forms/x", "content.put", PutPayload(d)));
  ASSERT_EQ(r.Result.Status, 0) << r.Result.Err;
  EXPECT_EQ(r.State.find("</"), std::string::npos);
  EXPECT_EQ(r.State.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_NE(r.State.find(R"(\u003c/script\u003e\u003cscript\u003ealert(1))"), std::string::npos);
  EXPECT_NE(r.State.find(R"(a\u003cb\u0026c \u2028\u2029\n)"), std::string::npos);
  // Everything around the block is the page, byte for byte.
  std::string page = ReadFile(ws.Out);
  std::string templ = ReadFile(kPageHtml);
  // The expected page is built from the template and the state just read, so this check covers
  // what surrounds the block, while the checks above cover the state itself.
  EXPECT_EQ(page, testsupport::WithState(templ, r.State));
}

TEST(RenderCommand, OptionAndToolFailures) {
  Workspace ws;
  // The spaces around the tool's message are deliberate: the expected error has them trimmed off.
  std::string failing =
      WriteScript(ws.Dir, "velm-fails", "echo ' cannot open ledger ' >&2\nexit 1\n");
  WriteFile(ws.Out, "old page");
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    std::string Err;
  };
  // The first row lacks both options and shows that the carrier is asked for first. In the last
  // row the carrier is itself a possible text directory: those are named by two hex digits, and
  // "db" is such a name, so the error gives the same path twice.
  const std::vector<Case> cases = {
      {"no carrier and no root", {"render"}, "error: --carrier is required\n"},
      {"no root",
       {"render", "--carrier", ws.Carrier},
       "error: --content-root is required and must be declared explicitly\n"},
      {"tool fails",
       {"render", "--carrier", ws.Carrier, "--content-root", ws.Root, "--out", ws.Out, "--velm",
        failing},
       "error: velm log " + ws.Carrier + " --json: cannot open ledger\n"},
      {"out in a missing directory",
       {"render", "--carrier", ws.Carrier, "--content-root", ws.Root, "--out",
        ws.Dir / "no/such.html", "--velm", kStandinBin},
       "error: open " + ws.Dir / "no/such.html" + ": No such file or directory\n"},
      {"out is a device",
       {"render", "--carrier", ws.Carrier, "--content-root", ws.Root, "--out", "/dev/full",
        "--velm", kStandinBin},
       "error: the page must be written to a regular file; /dev/full is a character device\n"},
      {"a mistyped carrier",
       {"render", "--carrier", ws.Dir / "ledgr", "--content-root", ws.Root, "--out", ws.Out,
        "--velm", kStandinBin},
       "error: velm log " + ws.Dir / "ledgr" + " --json: velm-standin: no ledger at " +
           ws.Dir / "ledgr" + "\n"},
      {"carrier among the text directories",
       {"render", "--carrier", ws.Dir / "texts/db", "--content-root", ws.Dir / "texts", "--out",
        ws.Out, "--velm", kStandinBin},
       "error: the carrier must be outside the content root's text directories; " +
           ws.Dir / "texts/db" + " is inside " + ws.Dir / "texts/db" + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    CmdResult r = RunForms(c.Args);
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, c.Err);
    EXPECT_EQ(r.Out, "");
    // Checked after each case, including those that name another --out, so the case that touched
    // the page is the one that fails.
    EXPECT_EQ(ReadFile(ws.Out), "old page") << "an earlier failure leaves the output alone";
  }
  // These two come after the loop because they look for anything the refused runs left on disk.
  EXPECT_FALSE(Exists(ws.Dir / "texts")) << "a refused content root is not made";
  EXPECT_FALSE(Exists(ws.Dir / "ledgr")) << "nor is a mistyped carrier";
}

TEST(RenderCommand, OutputFileModes) {
  Workspace ws;
  // The mask is fixed so that the result does not depend on the caller's. A file created with mode
  // 0666 would come out as 0644 under it, so 0600 below shows that the page was made private on
  // purpose.
  mode_t old_mask = ::umask(022);
  Rendered first = RenderLog(ws, "");
  ASSERT_EQ(first.Result.Status, 0) << first.Result.Err;
  struct stat st {};
  ASSERT_EQ(::stat(ws.Out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a new page is private";
  ASSERT_EQ(::chmod(ws.Out.c_str(), 0644), 0);
  // Far longer content than the new page needs, so that any old tail left behind would show in the
  // size.
  WriteFile(ws.Out, std::string(100000, 'x'));
  Rendered again = RenderLog(ws, "");
  ASSERT_EQ(again.Result.Status, 0);
  ASSERT_EQ(::stat(ws.Out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "an existing page keeps its mode";
  // The sizes can agree because an empty log gives the state "{}", which takes as much room as
  // what the template's block holds.
  EXPECT_EQ(ReadFile(ws.Out).size(), ReadFile(kPageHtml).size()) << "and is truncated";
  EXPECT_EQ(again.State, "{}");

  // Only the permission bits carry over, not set-user-ID, set-group-ID or
  // sticky.
  for (const auto& [before, after] :
       {std::pair<mode_t, mode_t>{04755, 0755}, {02640, 0640}, {01600, 0600}, {07777, 0777}}) {
    SCOPED_TRACE(fmt::format("{:04o}", before));
    ASSERT_EQ(::chmod(ws.Out.c_str(), before), 0);
    ASSERT_EQ(::stat(ws.Out.c_str(), &st), 0);
    // chmod may succeed and yet drop the set-group-ID bit, so the starting mode is confirmed
    // first; otherwise the check after the render could pass without testing anything.
    ASSERT_EQ(st.st_mode & 07777, before);
    ASSERT_EQ(RenderLog(ws, "").Result.Status, 0);
    ASSERT_EQ(::stat(ws.Out.c_str(), &st), 0);
    // The mask 07777 takes in the three special bits, where 0777 would hide them: 04755 must
    // become 0755, not merely keep its last three digits.
    EXPECT_EQ(st.st_mode & 07777, after);
  }
  ::umask(old_mask);
}

// A page is written only where it cannot destroy the ledger, a stored text
// or anything that is not a regular file: such an --out is refused before
// the ledger tool runs, with symbolic links resolved.
TEST(RenderCommand, OutThatWouldDestroyDataIsRefused) {
  Workspace ws;
  content::Descriptor d = Store(ws, "kept");
  const std::string blob = store::BlobPath(ws.Root, d);
  // Gives the carrier a real events file to protect. The payload "x" is no valid descriptor, so
  // this event adds no form to the pages rendered at the end.
  ASSERT_EQ(RunProgram(kStandinBin,
                       {"write", ws.Carrier, "--address", "forms/a", "--verb", "content.put",
                        "--payload-file", "-"},
                       std::string_view("x"))
                .Status,
            0);
  const std::string events = ws.Carrier + "/events";
  ASSERT_TRUE(Exists(events));
  const std::string ledger_before = ReadFile(events);
  // A tool that leaves a mark when it runs.
  const std::string tool = WriteScript(ws.Dir, "velm", "touch '" + ws.Dir / "ran" + "'\n");
  ASSERT_EQ(::symlink(events.c_str(), (ws.Dir / "to-events").c_str()), 0);
  ASSERT_EQ(::symlink(ws.Root.c_str(), (ws.Dir / "to-root").c_str()), 0);
  // Dangling links whose chain ends at a new name in the carrier.
  ASSERT_EQ(::symlink((ws.Carrier + "/new.html").c_str(), (ws.Dir / "to-new").c_str()), 0);
  // A relative target is resolved from the link's own directory, so this leads to to-new and from
  // there to the absent file in the carrier.
  ASSERT_EQ(::symlink("to-new", (ws.Dir / "to-to-new").c_str()), 0);
  ASSERT_EQ(::symlink("loop", (ws.Dir / "loop").c_str()), 0);
  // A text directory that is itself a link to a store elsewhere, holding a
  // text; and the name of a text directory not made yet.
  const std::string hex = d.Hash.String().substr(0, 2);
  // The hash decides where the stored text lies, so both names step aside if they would meet it:
  // "cd" gives way to "ce", and "ab" to "ac". The two can never equal each other.
  const std::string linked_dir = hex == "cd" ? "ce" : "cd";
  const std::string missing_dir = hex == "ab" ? "ac" : "ab";
  const std::string store = ws.Dir / "store";
  // The substring keeps the slash, giving the same file name under store as the real text has
  // under the root.
  const std::string stored_elsewhere = store + blob.substr(blob.rfind('/'));
  fs::create_directory(store);
  WriteFile(stored_elsewhere, "kept elsewhere");
  // The text directory now lies inside the root by name but outside it on disk, so comparing
  // resolved paths with the root alone would miss it.
  ASSERT_EQ(::symlink(store.c_str(), (ws.Root + "/" + linked_dir).c_str()), 0);

  const std::string outside = "error: the page must be written outside the carrier; ";
  const std::string among = "error: the page must not be written among the stored texts; ";
  struct Case {
    const char* Name;
    std::string Out;
    std::string Err;
  };
  // The errors name the path the link leads to, not the one given. For the linked text directory,
  // the file is named where it really lies and the directory by its name under the root. The loop
  // and the directory not made yet lead to no file that could be judged, so there the system's own
  // error is expected.
  const std::vector<Case> cases = {
      {"the ledger's own file", events, outside + events + " is inside " + ws.Carrier + "\n"},
      {"the carrier itself", ws.Carrier, outside + ws.Carrier + " is inside " + ws.Carrier + "\n"},
      {"a new file in the carrier", ws.Carrier + "/page.html",
       outside + ws.Carrier + "/page.html is inside " + ws.Carrier + "\n"},
      {"a link to the ledger's file", ws.Dir / "to-events",
       outside + events + " is inside " + ws.Carrier + "\n"},
      {"a stored text", blob,
       among + blob + " is inside " + ws.Root + "/" + d.Hash.String().substr(0, 2) + "\n"},
      {"a stored text through a linked root", ws.Dir / "to-root" + blob.substr(ws.Root.size()),
       among + blob + " is inside " + ws.Root + "/" + d.Hash.String().substr(0, 2) + "\n"},
      {"a new file among the texts", ws.Root + "/" + hex + "/page.html",
       among + ws.Root + "/" + hex + "/page.html is inside " + ws.Root + "/" + hex + "\n"},
      {"a dangling link to a new name in the carrier", ws.Dir / "to-new",
       outside + ws.Carrier + "/new.html is inside " + ws.Carrier + "\n"},
      {"a chain of links ending there", ws.Dir / "to-to-new",
       outside + ws.Carrier + "/new.html is inside " + ws.Carrier + "\n"},
      {"a stored text through a text directory that is a link",
       ws.Root + "/" + linked_dir + blob.substr(blob.rfind('/')),
       among + stored_elsewhere + " is inside " + ws.Root + "/" + linked_dir + "\n"},
      {"a link that leads to itself", ws.Dir / "loop",
       "error: open " + ws.Dir / "loop" + ": Too many levels of symbolic links\n"},
      {"a text directory not made yet", ws.Root + "/" + missing_dir + "/page.html",
       "error: open " + ws.Root + "/" + missing_dir + "/page.html: No such file or directory\n"},
      {"a named pipe", ws.Dir / "pipe",
       "error: the page must be written to a regular file; " + ws.Dir / "pipe" +
           " is a named pipe\n"},
  };
  // The table holds just the pipe's name, so it has to be made before the loop. Opening a pipe for
  // writing normally waits for a reader, so a render that did so would hang here instead of
  // failing.
  ASSERT_EQ(::mkfifo((ws.Dir / "pipe").c_str(), 0600), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // These options come after the workspace's own --out and --velm and take their place, so the
    // marking tool would be the one to run.
    CmdResult r = ws.Render({"--out", c.Out, "--velm", tool});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, c.Err);
    EXPECT_EQ(r.Out, "");
    // The mark is not removed between cases, so once a tool has run, the cases after it fail here
    // as well.
    EXPECT_FALSE(Exists(ws.Dir / "ran")) << "the ledger tool ran";
  }
  EXPECT_EQ(ReadFile(events), ledger_before);
  EXPECT_EQ(ReadFile(blob), "kept");
  EXPECT_EQ(ReadFile(stored_elsewhere), "kept elsewhere");
  // Opening a dangling link for writing can create its target, so the new name is checked as well
  // as the existing files.
  EXPECT_FALSE(Exists(ws.Carrier + "/new.html"));

  // Beside the text directories, and through a link to a file elsewhere, a
  // page is written as before; the link stays a link.
  WriteFile(ws.Dir / "real.html", "old");
  ASSERT_EQ(::symlink((ws.Dir / "real.html").c_str(), (ws.Dir / "link.html").c_str()), 0);
  for (const std::string& out : {ws.Root + "/forms.html", ws.Dir / "link.html"}) {
    SCOPED_TRACE(out);
    CmdResult r = ws.Render({"--out", out});
    EXPECT_EQ(r.Status, 0) << r.Err;
  }
  EXPECT_EQ(CommittedState(ReadFile(ws.Root + "/forms.html")), "{}");
  EXPECT_EQ(CommittedState(ReadFile(ws.Dir / "real.html")), "{}");
  struct stat st {};
  // lstat looks at the link itself, where stat would follow it to real.html and could not tell
  // whether the link had been replaced by a file.
  ASSERT_EQ(::lstat((ws.Dir / "link.html").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// The check follows --out all the way even where the whole path is longer
// than the system takes in one piece: from a working directory 4,094
// characters long, "L/../<text directory>/<text>" with L a link into the
// content root leads to a stored text, and is refused; a path beside the
// text directories is written, through the same link.
TEST(RenderCommand, OutBeyondThePathLengthLimitIsFollowedAllTheWay) {
  Workspace ws;
  ASSERT_EQ(::mkdir(ws.Carrier.c_str(), 0700), 0);  // a ledger with no event yet
  content::Descriptor d = Store(ws, "kept");
  const std::string blob = store::BlobPath(ws.Root, d);
  const std::string hex = d.Hash.String().substr(0, 2);
  std::string deep = ws.Dir.Path();
  while (deep.size() < 4094) {
    // Appended in two steps: g++ 12 at -O3 takes "/" + string for an
    // overlapping copy (-Wrestrict).
    deep += '/';
    // Names are kept to 200 characters because common file systems allow 255 in one. From a start
    // of 14 characters, 20 rounds of 201 reach 4034; the last adds a slash and 59 letters to make
    // 4094.
    deep.append(std::min<std::size_t>(200, 4094 - deep.size()), 'd');
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0) << deep.size();
  }
  // Linux takes paths of at most 4095 characters besides the ending zero. The directory can still
  // be named whole, but "/L" brings it to 4096, one too many.
  ASSERT_EQ(deep.size(), 4094u);
  ASSERT_EQ(::symlink((ws.Root + "/" + hex).c_str(), (deep + "/L").c_str()), -1)
      << "the link's own path is too long to name whole";
  WriteFile(ws.Out, "old page");
  {
    // From inside the directory the short name "L" is enough. The scope ends before the final
    // check, which needs no special working directory.
    ScopedChdir cd(deep);
    ASSERT_EQ(::symlink((ws.Root + "/" + hex).c_str(), "L"), 0);
    // The system applies ".." to the directory L leads to, so "L/.." is the content root. Dropping
    // "L/.." from the text of the path would instead leave a name in the deep directory and miss
    // the stored text.
    const std::string to_text = "L/../" + blob.substr(ws.Root.size() + 1);
    CmdResult r = ws.Render({"--out", to_text});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, "error: the page must not be written among the stored texts; " + blob +
                         " is inside " + ws.Root + "/" + hex + "\n");
    EXPECT_EQ(ReadFile(blob), "kept");

    r = ws.Render({"--out", "L/../forms.html"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    // The message repeats --out as it was given, while the page itself lands in the content root,
    // where it is read back below.
    EXPECT_EQ(r.Out.rfind("rendered 0 form(s) to L/../forms.html\n", 0), 0u) << r.Out;
    // Removed while still inside the directory, because its whole path is too long to use from
    // elsewhere.
    EXPECT_EQ(::unlink("L"), 0);
  }
  EXPECT_EQ(CommittedState(ReadFile(ws.Root + "/forms.html")), "{}");
}

// --out is checked again just before the page is put in place: a path
// changed while the ledger tool ran (here by the tool itself) is refused,
// and nothing it now leads to is touched.
TEST(RenderCommand, OutChangedWhileTheToolRunsIsRefused) {
  Workspace ws;
  // Creates the events file that the first case points --out at. Its payload is not a valid
  // descriptor, which does not matter as no page is to be written.
  ws.Record("forms/a", "content.put", "x");
  const std::string events = ws.Carrier + "/events";
  const std::string ledger_before = ReadFile(events);
  WriteFile(ws.Dir / "first.html", "first page");
  WriteFile(ws.Dir / "second.html", "second page");
  struct Case {
    const char* Name;
    std::string Link;  // what --out is made a link to while the tool runs
    std::string Err;
  };
  const std::vector<Case> cases = {
      {"a link to the ledger's file", events,
       "error: the page must be written outside the carrier; " + events + " is inside " +
           ws.Carrier + "\n"},
      {"a link to another page", ws.Dir / "second.html",
       "error: the page's path changed while the page was written; " + ws.Out + " now leads to " +
           ws.Dir / "second.html" + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Removes the link, not the page it leads to, and does nothing in the first round, when there
    // is no link yet. Each case then starts from a link to first.html, which the check before the
    // tool accepts.
    fs::remove(ws.Out);
    ASSERT_EQ(::symlink((ws.Dir / "first.html").c_str(), ws.Out.c_str()), 0);
    const std::string tool = WriteScript(
        ws.Dir, "velm",
        "ln -sfn '" + c.Link + "' '" + ws.Out + "'\nexec '" + StandinBin() + "' \"$@\"\n");
    CmdResult r = ws.Render({"--velm", tool});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, c.Err);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(ReadFile(events), ledger_before);
    EXPECT_EQ(ReadFile(ws.Dir / "first.html"), "first page");
    EXPECT_EQ(ReadFile(ws.Dir / "second.html"), "second page");
    // The temporary file would be named after first.html, where --out led at the start, and not
    // after the link, so that is the name to look for.
    for (const auto& entry : fs::directory_iterator(ws.Dir.Path())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".first.html.tmp-"))
          << "left behind: " << entry.path();
    }
  }
}

// A page that cannot be written whole is not written at all: with the file
// size limited below the page's size, render fails with the system's words,
// the old page stays as it was, and no temporary file is left.
TEST(RenderCommand, PageThatCannotBeWrittenWholeLeavesTheOldOne) {
  Workspace ws;
  WriteFile(ws.Out, "old page");
  WriteFile(ws.Dir / "log.jsonl", "");
  // The log is empty so that the tool needs little output and the size limit, which it inherits as
  // well, falls on the page.
  std::string tool = WriteScript(ws.Dir, "velm", "cat '" + ws.Dir / "log.jsonl" + "'\n");
  // The shell sets the limit and then becomes velm-forms, which keeps it. POSIX counts ulimit -f
  // in 512-byte blocks, so 8 means 4096 bytes, and the page must be larger than that for the test
  // to work. The "sh" after the script fills $0, so "$@" begins with the binary.
  CmdResult r = RunProgram(
      "/bin/sh", {"-c", "ulimit -f 8 && exec \"$@\"", "sh", kFormsBin, "render", "--carrier",
                  ws.Carrier, "--content-root", ws.Root, "--out", ws.Out, "--velm", tool});
  // Passing the limit also raises SIGXFSZ, which by default ends the process. An ordinary exit
  // status shows that velm-forms lives on to report the failed write.
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "error: write " + ws.Out + ": File too large\n");
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(ReadFile(ws.Out), "old page");
  // The prefix begins with a dot, so it matches a hidden temporary file but not forms.html itself.
  for (const auto& entry : std::filesystem::directory_iterator(ws.Dir.Path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".forms.html")) << entry.path();
  }
}

TEST(RenderCommand, DefaultOutIsFormsHtmlInTheWorkingDirectory) {
  Workspace ws;
  WriteFile(ws.Dir / "log.jsonl", "");
  std::string tool = WriteScript(ws.Dir, "velm", "cat '" + ws.Dir / "log.jsonl" + "'\n");
  // Declared after the workspace and so destroyed before it: the working directory is left before
  // the scratch directory goes away.
  ScopedChdir cd(ws.Dir.Path());
  // The carrier and root are relative too, so they are resolved in the scratch directory like the
  // default page. The tool's path is built from the workspace's own.
  CmdResult r =
      RunForms({"render", "--carrier", "carrier", "--content-root", "root", "--velm", tool});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(
      r.Out,
      "rendered 0 form(s) to forms.html\nthis page is a projection of the ledger, not history\n");
  // Read through the workspace's path, which shows that the page went into the working directory
  // and not somewhere else of the same name.
  EXPECT_EQ(CommittedState(ReadFile(ws.Dir / "forms.html")), "{}");
}

}  // namespace
}  // namespace velm::e2e
