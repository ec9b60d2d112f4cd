// SPDX-License-Identifier: Apache-2.0
//
// What velm-forms inherits from whoever starts it, and what its ledger tool
// leaves behind: a parent that ignores SIGCHLD, standard descriptors that
// are closed, and a tool that exits while a process it started still holds
// its pipes. In each the exit status, the messages and the committed data
// stay what they would otherwise be.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "content/content.h"
#include "store/blobstore.h"
#include "tests/e2e/ledger.h"
#include "tests/support/descriptor.h"

namespace velm::e2e {
namespace {

using testsupport::Describe;

const Form kFirst{"first", "First", "text/plain", "xyz"};
const Form kSecond{"second", "Second", "text/plain", "abc"};

std::string RenderedLines(const std::string& out, std::size_t forms) {
  return "rendered " + std::to_string(forms) + " form(s) to " + out +
         "\nthis page is a projection of the ledger, not history\n";
}

// An ignored SIGCHLD survives exec: the system then reaps the ledger tool
// unasked and its exit status is lost. Started through a launcher that
// ignores SIGCHLD, velm-forms still reports each failure of the tool as
// usual, records nothing, leaves the page alone, and succeeds when the
// tool does.
TEST(Inherited, IgnoredSigchldKeepsTheToolsFailures) {
  Workspace ws;
  WriteFile(ws.Bundle, PageBundle({kFirst}));
  ASSERT_EQ(ws.Commit().Status, 0);
  ASSERT_EQ(ws.Render().Status, 0);
  const std::string page = ReadFile(ws.Out);
  ws.Launch = {"ignore-sigchld"};

  const std::string fails = WriteScript(ws.Dir, "fails", "exit 1\n");
  const std::string write_error = "error: velm write " + ws.Carrier +
                                  " --address forms/first --verb content.put --payload-file -: ";
  const std::string log_error = "error: velm log " + ws.Carrier + " --json: ";
  struct Case {
    const char* Name;
    bool Render;
    std::string Tool;
    const char* Passphrase;
    std::string Err;
  };
  const Case cases[] = {
      {"commit, the tool exits 1", false, fails, kPassphrase, write_error + "exit status 1\n"},
      {"commit, wrong passphrase", false, StandinBin(), "not the one",
       write_error + "velm-standin: wrong passphrase\n"},
      {"render, the tool exits 1", true, fails, kPassphrase, log_error + "exit status 1\n"},
      {"render, wrong passphrase", true, StandinBin(), "not the one",
       log_error + "velm-standin: wrong passphrase\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ::setenv("VELM_PASSPHRASE", c.Passphrase, 1);
    CmdResult r = c.Render ? ws.Render({"--velm", c.Tool}) : ws.Commit({"--velm", c.Tool});
    ::setenv("VELM_PASSPHRASE", kPassphrase, 1);
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, c.Err);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(ws.Log().size(), 1u);
    EXPECT_EQ(ReadFile(ws.Out), page);
  }

  WriteFile(ws.Bundle, PageBundle({kFirst, kSecond}));
  CmdResult commit = ws.Commit();
  EXPECT_EQ(commit.Status, 0) << commit.Err;
  EXPECT_EQ(std::count(commit.Out.begin(), commit.Out.end(), '\n'), 4) << commit.Out;
  EXPECT_EQ(ws.Log().size(), 3u);
  CmdResult render = ws.Render();
  EXPECT_EQ(render.Status, 0) << render.Err;
  EXPECT_EQ(render.Out, RenderedLines(ws.Out, 2));
}

// Closed standard descriptors are opened on /dev/null before anything else,
// so no file of the program takes one of them: a page or a stored text
// opened as descriptor 2 would take in the warnings, one opened as 1 the
// progress lines. Each render warns about a text missing from the content
// root; the page holds the one form it can show and nothing else. Commit
// replaces a wrong file at a text's name (with a warning) and stores the
// text exactly.
TEST(Inherited, ClosedStandardDescriptorsTakeNoFileOfTheProgram) {
  Workspace ws;
  WriteFile(ws.Bundle, PageBundle({kFirst, kSecond}));
  ASSERT_EQ(ws.Commit().Status, 0);
  const std::string second_blob = store::BlobPath(ws.Root, Describe(kSecond.Text));
  ASSERT_EQ(::unlink(second_blob.c_str()), 0);
  const content::Descriptor first = Describe(kFirst.Text);
  const std::string warning = "warning: content for second is not in the content root: open " +
                              second_blob + ": No such file or directory\n";

  const std::vector<std::vector<std::string>> closed_sets = {
      {"close-2"}, {"close-1"}, {"close-0"}, {"close-0", "close-1", "close-2"}};
  for (const std::vector<std::string>& closed : closed_sets) {
    const std::string shown = ::testing::PrintToString(closed);
    SCOPED_TRACE(shown);
    const bool out_open = std::find(closed.begin(), closed.end(), "close-1") == closed.end();
    const bool err_open = std::find(closed.begin(), closed.end(), "close-2") == closed.end();
    ws.Launch = closed;

    // The form's latest event, which the page shows.
    std::string event;
    for (const LoggedRow& row : ws.Log()) {
      if (row.Address == "forms/first") event = row.Id.substr(0, 8);
    }
    const std::string want_state = ExpectedState(
        {{"first", {event, first.Hash.Short(), first.Size, kFirst.Text, "text/plain"}}});

    WriteFile(ws.Out, "earlier page");
    CmdResult r = ws.Render();
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, out_open ? RenderedLines(ws.Out, 1) : "");
    EXPECT_EQ(r.Err, err_open ? warning : "");
    const std::string page = ReadFile(ws.Out);
    EXPECT_EQ(CommittedState(page), want_state);
    EXPECT_EQ(page.find("warning: content"), std::string::npos);
    EXPECT_EQ(page.find("rendered 1 form(s)"), std::string::npos);

    WriteFile(second_blob, "not the text");
    CmdResult c = ws.Commit();
    EXPECT_EQ(c.Status, 0) << c.Err;
    EXPECT_EQ(std::count(c.Out.begin(), c.Out.end(), '\n'), out_open ? 4 : 0) << c.Out;
    EXPECT_EQ(c.Err, err_open ? "warning: " + second_blob +
                                    " did not hold the text named after it; replaced it\n"
                              : "");
    EXPECT_EQ(ReadFile(second_blob), kSecond.Text);
    ASSERT_EQ(::unlink(second_blob.c_str()), 0);
  }
  EXPECT_EQ(ws.Log().size(), 2u + 2u * closed_sets.size());
}

// Kills, when the test ends, every process whose id a fake tool appended to
// the file at path.
class LingeringProcesses {
 public:
  explicit LingeringProcesses(std::string path) : path_(std::move(path)) {}
  LingeringProcesses(const LingeringProcesses&) = delete;
  LingeringProcesses& operator=(const LingeringProcesses&) = delete;
  ~LingeringProcesses() {
    for (pid_t pid : Pids()) ::kill(pid, SIGKILL);
  }

  std::vector<pid_t> Pids() const {
    std::vector<pid_t> pids;
    if (!Exists(path_)) return pids;
    std::istringstream in(ReadFile(path_));
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
  }

 private:
  std::string path_;
};

// A ledger tool that exits while a process it started in the background
// still holds its standard output and standard error. Once the tool has
// ended, its pipes are read only until they fall silent: each command
// finishes with what the tool wrote, as if the tool had closed them itself,
// while the background process is still running. A commit records its
// event once and prints its lines.
TEST(Inherited, ToolLeavingAProcessThatHoldsItsPipes) {
  Workspace ws;
  LingeringProcesses lingering(ws.Dir / "lingering");
  const std::string start = "sleep 600 &\necho $! >> '" + ws.Dir / "lingering" + "'\n";
  const std::string standin =
      WriteScript(ws.Dir, "standin", start + "exec '" + StandinBin() + "' \"$@\"\n");
  const std::string fails =
      WriteScript(ws.Dir, "fails", start + "echo 'ledger damaged' >&2\nexit 3\n");
  WriteFile(ws.Bundle, PageBundle({kFirst}));

  CmdResult commit = ws.Commit({"--velm", standin});
  EXPECT_EQ(commit.Status, 0) << commit.Err;
  EXPECT_EQ(commit.Err, "");
  const std::vector<LoggedRow> rows = ws.Log();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(commit.Out.rfind(rows[0].Id + "  first  3 bytes  text/plain\n", 0), 0u) << commit.Out;
  EXPECT_EQ(std::count(commit.Out.begin(), commit.Out.end(), '\n'), 2) << commit.Out;

  CmdResult render = ws.Render({"--velm", standin});
  EXPECT_EQ(render.Status, 0) << render.Err;
  EXPECT_EQ(render.Out, RenderedLines(ws.Out, 1));
  const content::Descriptor first = Describe(kFirst.Text);
  EXPECT_EQ(CommittedState(ReadFile(ws.Out)),
            ExpectedState({{"first",
                            {rows[0].Id.substr(0, 8), first.Hash.Short(), first.Size, kFirst.Text,
                             "text/plain"}}}));

  const std::string page = ReadFile(ws.Out);
  CmdResult failed = ws.Render({"--velm", fails});
  EXPECT_EQ(failed.Status, 1);
  EXPECT_EQ(failed.Err, "error: velm log " + ws.Carrier + " --json: ledger damaged\n");
  EXPECT_EQ(ReadFile(ws.Out), page);

  const std::vector<pid_t> pids = lingering.Pids();
  ASSERT_EQ(pids.size(), 3u);
  for (pid_t pid : pids) {
    EXPECT_EQ(::kill(pid, 0), 0) << "the background process " << pid << " is still running";
  }
  EXPECT_EQ(ws.Log().size(), 1u);
}

}  // namespace
}  // namespace velm::e2e
