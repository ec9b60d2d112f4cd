// SPDX-License-Identifier: Apache-2.0
//
// commit and render run in-process, on a real directory through a file
// system that fails on demand, with a ledger in memory and a console that
// keeps what they say. What needs a real process (exit statuses, signals,
// the tool's own ending, PATH lookup, the environment) is tested end to end
// in tests/e2e.
#include "cli/commands.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/quote.h"
#include "content/content.h"
#include "page/page.h"
#include "store/blobstore.h"
#include "tests/support/committed_state.h"
#include "tests/support/descriptor.h"
#include "tests/support/fake_console.h"
#include "tests/support/fake_ledger.h"
#include "tests/support/faulty_fs.h"
#include "tests/support/page_bundle.h"
#include "tests/support/scratch.h"
#include "tests/support/status_testing.h"

namespace velm::cli {
namespace {

using status::Code;
using ::testing::StrEq;
using testsupport::FsCall;
using testsupport::PageBundle;
using testsupport::PathHas;
using testsupport::StatusIs;
using testsupport::WriteFile;

using Form = testsupport::BundleForm;

// The text and the type alone make the descriptor, as in CommitForm, so a form's id and title have
// no part in where its text is stored.
content::Descriptor Describe(const Form& form) {
  return testsupport::Describe(form.Text, form.Type);
}

// Reads straight from the disk, without fs_, so an armed fault cannot disturb a check.
std::string Contents(const std::string& path) { return testsupport::ReadFile(path); }

// A directory of its own for each test: the carrier, the content root, the
// bundle and the page go in it; the ledger, the console and the faults are
// the test's.
class CommandTest : public ::testing::Test {
 public:  // the cases' faults reach the fakes
  // gtest runs this before each test, and one test calls it again for every case. It renews only
  // the directory and the paths built from it: the rules in fs_, the console's text and the
  // ledger's events stay, so a test that calls it again has to clear or allow for them.
  void SetUp() override {
    scratch_.emplace();  // a fresh directory each time
    dir_ = scratch_->Path();
    carrier_ = dir_ + "/carrier";
    root_ = dir_ + "/texts";
    bundle_ = dir_ + "/bundle.json";
    out_ = dir_ + "/forms.html";
  }

  // The context refers to the fixture's own fakes, so a fault armed before the call acts on the
  // command, and what the command did can be read from the same members afterwards.
  Context Seams() { return {fs_, console_, ledger_.Opener()}; }

  // Overwrites the bundle on each call, so a second call commits only the forms it is given, while
  // the ledger keeps the events of the first. No --velm is passed, which leaves the program name
  // at its default.
  status::Status CommitForms(const std::vector<Form>& forms) {
    WriteFile(bundle_, PageBundle(forms));
    return Commit({"--carrier", carrier_, "--content-root", root_, "--bundle", bundle_}, Seams());
  }
  status::Status RenderPage() {
    return Render({"--carrier", carrier_, "--content-root", root_, "--out", out_}, Seams());
  }

  // The entries of dir_ but the carrier and the content root.
  std::set<std::string> Entries() {
    // What is left is the bundle, the page and anything a command forgot to remove, so comparing
    // the whole set also catches a stray temporary file.
    std::set<std::string> names = testsupport::EntryNames(dir_);
    names.erase("carrier");
    names.erase("texts");
    return names;
  }

  std::optional<testsupport::TempDir> scratch_;  // removed with the fixture
  std::string dir_, carrier_, root_, bundle_, out_;
  testsupport::FaultyFileSystem fs_;
  testsupport::FakeConsole console_;
  testsupport::FakeLedger ledger_;
};

const Form kPlan{"business-plan", "Business plan", "text/markdown", "abc"};
// The id holds an escape, a bell and a line feed, which must reach the ledger as they are but be
// escaped on the console. The text is 14 bytes long, its line feed included.
const Form kSheet{"brain\x1b]0;x\a\nstorm", "Brainstorm", "text/plain", "loose\nthoughts"};
// Comes last in its bundles, to show whether a commit went on past the form before it.
const Form kNotes{"notes", "Notes", "text/plain", "n"};

TEST_F(CommandTest, CommitStoresRecordsAndReportsEachForm) {
  ASSERT_TRUE(CommitForms({kPlan, kSheet}).ok()) << console_.Err();

  ASSERT_EQ(ledger_.Events().size(), 2u);
  std::string progress;
  // The expected output is built in bundle order, two lines for each form, and compared whole
  // after the loop, so a missing, extra or misplaced line fails.
  for (std::size_t i = 0; i < 2; ++i) {
    const Form& form = i == 0 ? kPlan : kSheet;
    const content::Descriptor d = Describe(form);
    const testsupport::FakeLedger::Event& event = ledger_.Events()[i];
    EXPECT_EQ(event.Carrier, carrier_);
    // The address carries the raw id, control characters and all; only the progress line below
    // passes it through TerminalSafe.
    EXPECT_EQ(event.Address, "forms/" + form.Id);
    EXPECT_EQ(event.Verb, "content.put");
    // The event records the encoded descriptor, not the text, which is found only under the
    // content root.
    EXPECT_EQ(event.Payload, *d.Encode());
    const std::string path = store::BlobPath(root_, d);
    EXPECT_EQ(Contents(path), form.Text);
    progress += fmt::format("{}  {}  {} bytes  {}\n           content {}\n", event.Id,
                            base::TerminalSafe(form.Id), form.Text.size(), form.Type, path);
  }
  EXPECT_EQ(console_.Out(), progress);
  EXPECT_EQ(console_.Err(), "");
  // One entry for two forms: the ledger is opened once for each commit, not once for each form.
  EXPECT_EQ(ledger_.Programs(), std::vector<std::string>{"velm"});
}

// Three forms are committed and the second fails, so each case can check all three outcomes: the
// first complete, the second reported, the third never begun.
TEST_F(CommandTest, CommitStopsAtTheFirstFailureKeepingWhatCameBefore) {
  // Each fault is given the directory of the second form's text.
  struct Case {
    const char* Name;
    // The directory is passed in because it lies under root_, which is known only after the case's
    // own SetUp.
    std::function<void(CommandTest&, const std::string& dir)> Fault;
    Code WantCode;
    std::string Message;  // "{path}" stands for that text's path, "{dir}" for its directory
    bool SheetStored;     // the failing form's text stays stored
  } cases[] = {
      {"the ledger refuses the second event",
       [](CommandTest& t, const std::string&) {
         // CommitForm stores the text before it writes the event, so a refused event leaves the
         // text behind and SheetStored is true here.
         t.ledger_.FailWrite(2, "velm write c: exit status 1");
       },
       Code::kToolFailed, "velm write c: exit status 1", true},
      {"the second text cannot be synced",
       [](CommandTest& t, const std::string& dir) {
         // This rule and the mkdir rule below single out the second form by its directory. They
         // depend on the first form's text lying in another one; if a changed text put both in the
         // same directory, the first form would meet the fault instead.
         t.fs_.FailNth(FsCall::kFsync, 1, EIO, PathHas(dir + "/"));
       },
       Code::kIoError, "fsync {path}: Input/output error", false},
      {"the second text's directory cannot be made",
       [](CommandTest& t, const std::string& dir) {
         t.fs_.FailNth(FsCall::kMkdir, 1, ENOSPC, PathHas(dir));
       },
       Code::kIoError, "mkdir {dir}: No space left on device", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new directory empties the content root. Without it the text stored by the first case would
    // still be there, and the later cases expect it to be absent.
    SetUp();
    fs_.ClearRules();
    ledger_.ClearFailures();
    console_.Clear();
    // Worked out after SetUp, since the path begins with the new root_.
    const std::string sheet_path = store::BlobPath(root_, Describe(kSheet));
    const std::string sheet_dir = sheet_path.substr(0, sheet_path.rfind('/'));
    std::string message = c.Message;
    if (auto at = message.find("{path}"); at != std::string::npos) {
      // 6 is the length of "{path}", and the 5 below that of "{dir}".
      message.replace(at, 6, sheet_path);
    }
    if (auto at = message.find("{dir}"); at != std::string::npos) message.replace(at, 5, sheet_dir);
    // Events of earlier cases stay in the ledger, so the check below counts from here: with one
    // event added by each case, this is 0, 1 and then 2.
    const std::size_t before = ledger_.Events().size();
    c.Fault(*this, sheet_dir);

    EXPECT_THAT(CommitForms({kPlan, kSheet, kNotes}), StatusIs(c.WantCode, StrEq(message)));
    ASSERT_EQ(ledger_.Events().size(), before + 1);
    EXPECT_EQ(ledger_.Events().back().Address, "forms/business-plan");
    EXPECT_TRUE(console_.Out().starts_with(ledger_.Events().back().Id + "  business-plan  "));
    // Two line feeds are the first form's two progress lines, so nothing was printed for the form
    // that failed, even when its text had been stored.
    EXPECT_EQ(std::count(console_.Out().begin(), console_.Out().end(), '\n'), 2);
    EXPECT_EQ(std::filesystem::exists(sheet_path), c.SheetStored);
    EXPECT_FALSE(std::filesystem::exists(store::BlobPath(root_, Describe(kNotes))));
    // No temporary file is left beside the texts.
    if (std::filesystem::exists(sheet_dir)) {
      // When the ledger refuses, the stored text is the one entry allowed. When the sync fails,
      // that path must not exist either, so the directory has to be empty. When mkdir fails there
      // is no directory to look in.
      for (const auto& entry : std::filesystem::directory_iterator(sheet_dir)) {
        EXPECT_EQ(entry.path().string(), sheet_path);
      }
    }
  }
}

// Two troubles that must not stop a commit: a stored text with the wrong bytes, and an output that
// nobody reads.
TEST_F(CommandTest, CommitReplacesOtherBytesWithAWarningAndGoesOnWithoutAReader) {
  const std::string path = store::BlobPath(root_, Describe(kPlan));
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // "xyz" is as long as "abc", so a comparison of sizes would not notice the difference.
  WriteFile(path, "xyz");
  console_.FailOut(EPIPE);
  ASSERT_TRUE(CommitForms({kPlan, kNotes}).ok());
  EXPECT_EQ(Contents(path), "abc");
  EXPECT_EQ(console_.Err(),
            "warning: " + path + " did not hold the text named after it; replaced it\n");
  // Both events are recorded although the progress lines could not be written.
  EXPECT_EQ(ledger_.Events().size(), 2u);
  EXPECT_EQ(ledger_.Programs().size(), 1u);
}

TEST_F(CommandTest, OptionsAreTheCommandsOwn) {
  WriteFile(bundle_, PageBundle({kPlan}));
  EXPECT_TRUE(Commit({"--carrier", carrier_, "--content-root", root_, "--bundle", bundle_, "--velm",
                      "/opt/velm/bin/velm"},
                     Seams())
                  .ok());
  EXPECT_EQ(ledger_.Programs(), std::vector<std::string>{"/opt/velm/bin/velm"});

  // The content root is missing from these arguments too, but the unknown option is the error
  // expected. It is named with one dash, however many were typed.
  EXPECT_THAT(Render({"--carrier", carrier_, "--nope"}, Seams()),
              StatusIs(Code::kInvalidArgument, StrEq("flag provided but not defined: -nope")));
  EXPECT_TRUE(
      console_.Err().starts_with("flag provided but not defined: -nope\nUsage of render:\n"))
      << console_.Err();
}

// The forms page with state in its committed-state block. The fake ledger's
// nth event id begins with n in 8 hex digits, which is what the page shows.
std::string PageWith(std::string_view state) {
  // Gives the whole expected page, so the tests also notice a change outside the state block.
  return testsupport::WithState(page::PageHtml(), state);
}

TEST_F(CommandTest, RenderWritesThePageOfTheLiveForms) {
  ASSERT_TRUE(CommitForms({kPlan, kSheet}).ok());
  // The same id with a new text: the later event must take the place of the first one on the page.
  const Form plan2{kPlan.Id, kPlan.Title, kPlan.Type, "a newer plan"};
  ASSERT_TRUE(CommitForms({plan2}).ok());
  console_.Clear();
  // A line that is no row must neither fail the render nor cause a warning.
  ledger_.AppendLine(carrier_, "not a row");
  ledger_.LogPieces(5);

  ASSERT_TRUE(RenderPage().ok()) << console_.Err();
  const auto& events = ledger_.Events();
  ASSERT_EQ(events.size(), 3u);
  // Three events give two forms: business-plan shows event 00000003, not 00000001, and the 12
  // bytes of its newer text. The keys stand in byte order, "brain" before "business", and the
  // control characters of the id are escaped as JSON.
  EXPECT_EQ(Contents(out_),
            PageWith(R"({"brain\u001b]0;x\u0007\nstorm":{"event":"00000002","hash":"427b106e",)"
                     R"("size":14,"text":"loose\nthoughts","type":"text/plain"},)"
                     R"("business-plan":{"event":"00000003","hash":"09a64004","size":12,)"
                     R"("text":"a newer plan","type":"text/markdown"}})"));
  EXPECT_EQ(console_.Out(), "rendered 2 form(s) to " + out_ +
                                "\nthis page is a projection of the ledger, not history\n");
  EXPECT_EQ(console_.Err(), "");
  EXPECT_EQ(Entries(), (std::set<std::string>{"bundle.json", "forms.html"}));
}

TEST_F(CommandTest, RenderLeavesOutTextsThatAreMissingOrChanged) {
  // Replaced below by "54321", also five bytes, so only a check of the bytes themselves can find
  // the change.
  const Form same_size{"same-size", "Same size", "text/plain", "12345"};
  // Grows below from three bytes to four, so its size alone gives it away.
  const Form other_size{"other-size", "Other size", "text/plain", "123"};
  ASSERT_TRUE(CommitForms({kPlan, same_size, other_size, kNotes}).ok());
  const content::Descriptor plan = Describe(kPlan);
  ASSERT_EQ(::unlink(store::BlobPath(root_, plan).c_str()), 0);
  const content::Descriptor same = Describe(same_size);
  WriteFile(store::BlobPath(root_, same), "54321");
  const content::Descriptor other = Describe(other_size);
  WriteFile(store::BlobPath(root_, other), "1234");
  console_.Clear();

  ASSERT_TRUE(RenderPage().ok());
  // The form that is left keeps its own event, the fourth, though the three before it are dropped.
  EXPECT_EQ(Contents(out_),
            PageWith(R"({"notes":{"event":"00000004","hash":"1b16b1df","size":1,"text":"n",)"
                     R"("type":"text/plain"}})"));
  // The warnings come in byte order of the ids, so other-size precedes same-size although it was
  // committed after it. The two mismatch messages are taken from the descriptors: one from the
  // size 4 alone, the other from the changed bytes.
  EXPECT_EQ(
      console_.Err(),
      fmt::format("warning: content for business-plan is not in the content root: open {}: No "
                  "such file or directory\n"
                  "warning: content for other-size does not match its descriptor: {}\n"
                  "warning: content for same-size does not match its descriptor: {}\n",
                  store::BlobPath(root_, plan), other.VerifySize(4).message(),
                  same.Verify("54321").message()));
  // 23 characters reach just past the first slash of the page's absolute path.
  EXPECT_EQ(console_.Out().substr(0, 23), "rendered 1 form(s) to /");
}

// Every way the page can fail once it is begun: the message, the earlier
// page left as it was, and no temporary file left behind.
TEST_F(CommandTest, RenderFailuresLeaveTheEarlierPage) {
  struct Case {
    const char* Name;
    std::function<void(CommandTest&)> Fault;
    std::string Message;             // "{out}" stands for the page's path
    Code WantCode = Code::kIoError;  // unless the case says otherwise
  } cases[] = {
      {"the log fails",
       [](CommandTest& t) { t.ledger_.FailLog("velm log c --json: signal: killed"); },
       "velm log c --json: signal: killed", Code::kToolFailed},
      {"a write fails",
       [](CommandTest& t) {
         // The first write succeeds, so the temporary file exists and is partly filled when the
         // fault comes. The error names the page, not the temporary file.
         t.fs_.FailNth(FsCall::kWrite, 2, ENOSPC, PathHas(".forms.html.tmp-"));
       },
       "write {out}: No space left on device"},
      {"the sync fails",
       [](CommandTest& t) { t.fs_.FailNth(FsCall::kFsync, 1, EIO, PathHas(".forms.html.tmp-")); },
       "write {out}: Input/output error"},
      {"the mode cannot be kept", [](CommandTest& t) { t.fs_.FailNth(FsCall::kChmod, 1, EPERM); },
       "chmod {out}: Operation not permitted"},
      {"the close fails",
       [](CommandTest& t) { t.fs_.FailNth(FsCall::kClose, 1, EIO, PathHas(".forms.html.tmp-")); },
       "write {out}: Input/output error"},
      {"the rename fails", [](CommandTest& t) { t.fs_.FailNth(FsCall::kRename, 1, EXDEV); },
       "rename {out}: Invalid cross-device link"},
      {"no temporary name is free",
       [](CommandTest& t) { t.fs_.FailAll(FsCall::kOpen, EEXIST, PathHas(".forms.html.tmp-")); },
       "open {out}: File exists"},
  };
  // Committed once, before any rule is armed, so every case renders the same ledger and the faults
  // meet only Render's calls.
  ASSERT_TRUE(CommitForms({kPlan}).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(out_, "earlier page");
    // Rules and failures outlast a case; one left over could hide the fault that the next case
    // means to test.
    fs_.ClearRules();
    ledger_.ClearFailures();
    console_.Clear();
    c.Fault(*this);
    std::string message = c.Message;
    if (auto at = message.find("{out}"); at != std::string::npos) message.replace(at, 5, out_);
    EXPECT_THAT(RenderPage(), StatusIs(c.WantCode, StrEq(message)));
    EXPECT_EQ(Contents(out_), "earlier page");
    EXPECT_EQ(Entries(), (std::set<std::string>{"bundle.json", "forms.html"}));
    // The "rendered" line must not appear unless the page is in place.
    EXPECT_EQ(console_.Out(), "");
  }
}

TEST_F(CommandTest, RenderOutlivesATakenTemporaryNameAndAnUnsyncableDirectory) {
  ASSERT_TRUE(CommitForms({kPlan}).ok());
  // Matches the directory's path exactly, so that syncs of the files in it are neither counted nor
  // failed.
  const testsupport::FsMatch page_dir = [this](const testsupport::FsCallSeen& seen) {
    return seen.Path == dir_;
  };
  // The commit above may already have synced this directory, so the last check compares with this
  // count.
  const int syncs_before = fs_.Count(FsCall::kFsync, page_dir);
  // Only the first open is refused, so a second try can succeed; refusing every open is a failing
  // case of the test above.
  fs_.FailNth(FsCall::kOpen, 1, EEXIST, PathHas(".forms.html.tmp-"));
  fs_.FailAll(FsCall::kFsync, EINVAL, page_dir);
  ASSERT_TRUE(RenderPage().ok());
  EXPECT_EQ(Contents(out_),
            PageWith(R"({"business-plan":{"event":"00000001","hash":"ba7816bf","size":3,)"
                     R"("text":"abc","type":"text/markdown"}})"));
  // One more sync shows that Render did try the directory and met the fault, and that it did not
  // try again.
  EXPECT_EQ(fs_.Count(FsCall::kFsync, page_dir), syncs_before + 1);
}

}  // namespace
}  // namespace velm::cli
