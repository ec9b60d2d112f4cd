// SPDX-License-Identifier: Apache-2.0
//
// The entry point driven through the binary: command words, the usage text,
// exit statuses, the template command and how option errors reach the user.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "tests/e2e/harness.h"

namespace velm::e2e {
namespace {

// Byte for byte what the program writes to standard error when called with no words, and again
// after an unknown command word is reported. The two tests that compare against it need an exact
// match, so a reworded line or a changed space here must go together with the same change in the
// program.
const std::string kUsage =
    "velm-forms - a local adapter over the generic velm CLI\n"
    "\n"
    "  velm-forms commit   --carrier DIR --content-root DIR --bundle FILE [--velm PATH]\n"
    "  velm-forms render   --carrier DIR --content-root DIR --out FILE    [--velm PATH]\n"
    "  velm-forms template                                  > forms.html\n"
    "\n"
    "The passphrase is inherited from the environment (VELM_PASSPHRASE), because\n"
    "this program never handles it: it only runs the velm CLI.\n";

// The option summary for commit. Options stand in alphabetical order with one dash, though users
// may type two, and each description follows four spaces and a tab. A default is shown only for
// -velm.
const std::string kCommitSummary =
    "Usage of commit:\n"
    "  -bundle string\n"
    "    \tthe JSON file exported by the page\n"
    "  -carrier string\n"
    "    \tcarrier directory\n"
    "  -content-root string\n"
    "    \twhere committed text is stored, outside the carrier\n"
    "  -velm string\n"
    "    \tpath to the velm binary (default \"velm\")\n";

// The counterpart for render. Here -out has a default as well, so two options show one.
const std::string kRenderSummary =
    "Usage of render:\n"
    "  -carrier string\n"
    "    \tcarrier directory\n"
    "  -content-root string\n"
    "    \twhere committed text is stored\n"
    "  -out string\n"
    "    \tHTML file to write (default \"forms.html\")\n"
    "  -velm string\n"
    "    \tpath to the velm binary (default \"velm\")\n";

// Splits at line feeds and keeps empty lines as empty strings. A final line feed adds no extra
// element, so "a\n\nb\n" gives three lines: "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(Dispatch, NoArgumentsPrintsUsage) {
  CmdResult r = RunForms({});
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, kUsage);

  // The layout users rely on, checked apart from the text above.
  ASSERT_EQ(r.Err.size(), 425u);
  // Lines would return the same eight elements without the last line feed, so it is checked
  // separately.
  ASSERT_EQ(r.Err.back(), '\n');
  std::vector<std::string> l = Lines(r.Err);
  ASSERT_EQ(l.size(), 8u);
  EXPECT_EQ(l[1], "");
  EXPECT_EQ(l[5], "");
  EXPECT_EQ(l[2].size(), 82u);
  EXPECT_EQ(l[3].size(), 82u);
  EXPECT_EQ(l[4].size(), 67u);
  // Two spaces, "velm-forms", a space, "commit" and three spaces make 22 columns. "render" is just
  // as long, so both option lists line up.
  EXPECT_EQ(l[2].find("--carrier"), 22u);
  EXPECT_EQ(l[3].find("--carrier"), 22u);
  // The optional part starts at column 69 and is 13 characters long, which gives the line length
  // of 82 checked above.
  EXPECT_EQ(l[2].find("[--velm PATH]"), 69u);
  EXPECT_EQ(l[3].find("[--velm PATH]"), 69u);
  EXPECT_EQ(l[4].find('>'), 55u);
}

TEST(Dispatch, UnknownCommandWordsAreQuotedBeforeUsage) {
  struct Case {
    std::string Word;
    std::string Shown;  // what stands between "unknown command " and the line feed
  };
  const Case cases[] = {
      {"Commit", R"("Commit")"},
      {"COMMIT", R"("COMMIT")"},
      {"templates", R"("templates")"},
      {"template ", R"("template ")"},
      {"help", R"("help")"},
      {"-h", R"("-h")"},
      {"--help", R"("--help")"},
      {"--carrier", R"("--carrier")"},
      {"", R"("")"},
      {"a\nb", R"("a\nb")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"tab\there\x1b[0m", R"("tab\there\x1b[0m")"},
      {"r\xc3\xa9sum\xc3\xa9", "\"r\xc3\xa9sum\xc3\xa9\""},
      {"bad\xff\xc3", R"("bad\xff\xc3")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"nb\xc2\xa0sp", R"("nb\u00a0sp")"},
  };
  for (const auto& c : cases) {
    // The words after the first must not change the result, even when they look like options.
    CmdResult r = RunForms({c.Word, "--carrier", "x"});
    EXPECT_EQ(r.Status, 2) << c.Shown;
    EXPECT_EQ(r.Out, "") << c.Shown;
    EXPECT_EQ(r.Err, "unknown command " + c.Shown + "\n\n" + kUsage) << c.Shown;
  }
}

TEST(Dispatch, TemplatePrintsThePageAndIgnoresFurtherWords) {
  const std::string page = ReadFile(kPageHtml);
  // With an empty page file, a command that printed nothing would pass the comparison below.
  ASSERT_FALSE(page.empty());
  const std::vector<std::string> cases[] = {
      {"template"},
      {"template", "extra", "--out", "x.html", "-h"},
  };
  for (const auto& args : cases) {
    CmdResult r = RunForms(args);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    // Compared inside EXPECT_TRUE so that a failure reports two sizes instead of printing both
    // pages.
    EXPECT_TRUE(r.Out == page) << "standard output differs from the page (" << r.Out.size()
                               << " bytes, page " << page.size() << ")";
  }
}

// Runs velm-forms with standard output on out_fd and standard error in a
// file, as a shell redirection would.
CmdResult RunWithStdout(int out_fd, const std::vector<std::string>& args) {
  TempDir dir;
  const std::string err_path = dir / "stderr";
  CmdResult r;
  const pid_t pid = testsupport::Spawn(kFormsBin, args, {.Stdout = out_fd, .StderrPath = err_path});
  if (pid < 0) return r;
  // A child ended by a signal is reported as 128 plus the signal number, which the closed pipe
  // test relies on.
  r.Status = testsupport::ExitCode(testsupport::WaitFor(pid));
  // Read only after the wait, when the child has finished writing its messages.
  r.Err = ReadFile(err_path);
  return r;
}

TEST(Dispatch, TemplateToAFullDeviceFails) {
  // Opening this device succeeds and each write to it fails with ENOSPC, so the error can only
  // come from writing the page.
  base::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full.Valid()) << std::strerror(errno);
  CmdResult r = RunWithStdout(full.Get(), {"template", "extra"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "error: write standard output: No space left on device\n");
}

TEST(Dispatch, TemplateIntoAClosedPipeDiesOfSigpipeQuietly) {
  int fds[2];
  // SIGPIPE is raised only when no read end is open anywhere, so close-on-exec also keeps
  // descriptors from leaking into the child.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  base::UniqueFd reader(fds[0]), writer(fds[1]);
  reader.Reset();  // the reader is gone before the first write
  CmdResult r = RunWithStdout(writer.Get(), {"template"});
  // On Linux SIGPIPE is 13, so this is 141: the signal ends the program before it can report a
  // write error.
  EXPECT_EQ(r.Status, 128 + SIGPIPE);
  EXPECT_EQ(r.Err, "");
}

TEST(Dispatch, OptionErrorsPrintMessageSummaryAndErrorLine) {
  struct Case {
    std::vector<std::string> Args;
    std::string Err;
  };
  // The message appears twice, before the summary and again on the closing error line.
  auto failure = [](const std::string& message, const std::string& summary) {
    return message + "\n" + summary + "error: " + message + "\n";
  };
  // A help request has no leading message, but it still ends with an error line and status 1.
  const std::string help_commit = kCommitSummary + "error: flag: help requested\n";
  const std::string help_render = kRenderSummary + "error: flag: help requested\n";
  // An undefined option is named with one dash and without its value, so --nope=1 is reported as
  // -nope. A word with bad syntax is repeated whole, with its dashes as typed.
  const Case cases[] = {
      {{"commit", "--carrier"}, failure("flag needs an argument: -carrier", kCommitSummary)},
      {{"render", "--nope=1"}, failure("flag provided but not defined: -nope", kRenderSummary)},
      {{"commit", "---carrier", "x"}, failure("bad flag syntax: ---carrier", kCommitSummary)},
      {{"render", "--carrier", "c", "-=x"}, failure("bad flag syntax: -=x", kRenderSummary)},
      // What was typed is shown with its control characters escaped on both
      // lines: it can neither set the terminal's title nor forge a line.
      {{"render", "--\x1b]0;owned\a"},
       failure("flag provided but not defined: -\\x1b]0;owned\\a", kRenderSummary)},
      {{"render", "--x\rerror: forged"},
       failure("flag provided but not defined: -x\\rerror: forged", kRenderSummary)},
      {{"commit", "--x\nerror: forged"},
       failure("flag provided but not defined: -x\\nerror: forged", kCommitSummary)},
      {{"commit", "---\x1b[2J"}, failure("bad flag syntax: ---\\x1b[2J", kCommitSummary)},
      {{"commit", "-h"}, help_commit},
      {{"commit", "--help"}, help_commit},
      {{"commit", "--carrier", "c", "-help=yes"}, help_commit},
      {{"render", "-h"}, help_render},
      {{"render", "--help"}, help_render},
  };
  for (const auto& c : cases) {
    std::string shown = ::testing::PrintToString(c.Args);
    CmdResult r = RunForms(c.Args);
    // Option errors exit with 1, unlike a missing or unknown command word, which exits with 2.
    EXPECT_EQ(r.Status, 1) << shown;
    EXPECT_EQ(r.Out, "") << shown;
    EXPECT_EQ(r.Err, c.Err) << shown;
  }
}

TEST(Dispatch, WordBeforeOptionsEndsThem) {
  // "stray" ends the options, so none is set and commit finds its required
  // options missing.
  CmdResult r = RunForms({"commit", "stray", "--carrier", "x", "--bundle", "b"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "");
  // This error comes after option parsing, so no summary is printed with it.
  EXPECT_EQ(r.Err, "error: --carrier and --bundle are required\n");
}

}  // namespace
}  // namespace velm::e2e
