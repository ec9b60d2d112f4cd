// The entry point driven through the binary: command words, the usage text,
// exit statuses, the template command and how option errors reach the user.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/velm-forms/fileio.h"
#include "tests/e2e/harness.h"

extern char** environ;

namespace e2e {
namespace {

const std::string kUsage =
    "velm-forms - a local adapter over the generic velm CLI\n"
    "\n"
    "  velm-forms commit   --carrier DIR --content-root DIR --bundle FILE [--velm PATH]\n"
    "  velm-forms render   --carrier DIR --content-root DIR --out FILE    [--velm PATH]\n"
    "  velm-forms template                                  > forms.html\n"
    "\n"
    "The passphrase is inherited from the environment (VELM_PASSPHRASE), because\n"
    "this program never handles it: it only runs the velm CLI.\n";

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

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(Dispatch, NoArgumentsPrintsUsage) {
  cmdResult r = runForms({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kUsage);

  // The layout users rely on, checked apart from the text above.
  ASSERT_EQ(r.err.size(), 425u);
  ASSERT_EQ(r.err.back(), '\n');
  std::vector<std::string> l = lines(r.err);
  ASSERT_EQ(l.size(), 8u);
  EXPECT_EQ(l[1], "");
  EXPECT_EQ(l[5], "");
  EXPECT_EQ(l[2].size(), 82u);
  EXPECT_EQ(l[3].size(), 82u);
  EXPECT_EQ(l[4].size(), 67u);
  EXPECT_EQ(l[2].find("--carrier"), 22u);
  EXPECT_EQ(l[3].find("--carrier"), 22u);
  EXPECT_EQ(l[2].find("[--velm PATH]"), 69u);
  EXPECT_EQ(l[3].find("[--velm PATH]"), 69u);
  EXPECT_EQ(l[4].find('>'), 55u);
}

TEST(Dispatch, UnknownCommandWordsAreQuotedBeforeUsage) {
  struct Case {
    std::string word;
    std::string shown;  // what stands between "unknown command " and the line feed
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
    cmdResult r = runForms({c.word, "--carrier", "x"});
    EXPECT_EQ(r.status, 2) << c.shown;
    EXPECT_EQ(r.out, "") << c.shown;
    EXPECT_EQ(r.err, "unknown command " + c.shown + "\n\n" + kUsage) << c.shown;
  }
}

TEST(Dispatch, TemplatePrintsThePageAndIgnoresFurtherWords) {
  const std::string page = readFile(kPageHTML);
  ASSERT_FALSE(page.empty());
  const std::vector<std::string> cases[] = {
      {"template"},
      {"template", "extra", "--out", "x.html", "-h"},
  };
  for (const auto& args : cases) {
    cmdResult r = runForms(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == page) << "standard output differs from the page (" << r.out.size()
                               << " bytes, page " << page.size() << ")";
  }
}

// Runs velm-forms with standard output on out_fd and standard error in a
// file, as a shell redirection would.
cmdResult runWithStdout(int out_fd, const std::vector<std::string>& args) {
  TempDir dir;
  const std::string err_path = dir / "stderr";
  std::vector<std::string> words{kFormsBin};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The child starts with SIGPIPE at its default and unblocked, whatever
  // this test process does with it.
  sigset_t sigs;
  sigemptyset(&sigs);
  posix_spawnattr_setsigmask(&attr, &sigs);
  sigaddset(&sigs, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &sigs);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, kFormsBin, &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  cmdResult r;
  if (rc != 0) {
    ADD_FAILURE() << "posix_spawn " << kFormsBin << ": " << std::strerror(rc);
    return r;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.err = readFile(err_path);
  return r;
}

TEST(Dispatch, TemplateToAFullDeviceFails) {
  cli::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full.valid()) << std::strerror(errno);
  cmdResult r = runWithStdout(full.get(), {"template", "extra"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: write standard output: No space left on device\n");
}

TEST(Dispatch, TemplateIntoAClosedPipeDiesOfSigpipeQuietly) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  cli::UniqueFd reader(fds[0]), writer(fds[1]);
  reader.reset();  // the reader is gone before the first write
  cmdResult r = runWithStdout(writer.get(), {"template"});
  EXPECT_EQ(r.status, 128 + SIGPIPE);
  EXPECT_EQ(r.err, "");
}

TEST(Dispatch, OptionErrorsPrintMessageSummaryAndErrorLine) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  auto failure = [](const std::string& message, const std::string& summary) {
    return message + "\n" + summary + "error: " + message + "\n";
  };
  const std::string help_commit = kCommitSummary + "error: flag: help requested\n";
  const std::string help_render = kRenderSummary + "error: flag: help requested\n";
  const Case cases[] = {
      {{"commit", "--carrier"}, failure("flag needs an argument: -carrier", kCommitSummary)},
      {{"render", "--nope=1"}, failure("flag provided but not defined: -nope", kRenderSummary)},
      {{"commit", "---carrier", "x"}, failure("bad flag syntax: ---carrier", kCommitSummary)},
      {{"render", "--carrier", "c", "-=x"}, failure("bad flag syntax: -=x", kRenderSummary)},
      {{"commit", "-h"}, help_commit},
      {{"commit", "--help"}, help_commit},
      {{"commit", "--carrier", "c", "-help=yes"}, help_commit},
      {{"render", "-h"}, help_render},
      {{"render", "--help"}, help_render},
  };
  for (const auto& c : cases) {
    std::string shown = ::testing::PrintToString(c.args);
    cmdResult r = runForms(c.args);
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.err, c.err) << shown;
  }
}

TEST(Dispatch, WordBeforeOptionsEndsThem) {
  // "stray" ends the options, so none is set and commit finds its required
  // options missing.
  cmdResult r = runForms({"commit", "stray", "--carrier", "x", "--bundle", "b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: --carrier and --bundle are required\n");
}

}  // namespace
}  // namespace e2e
