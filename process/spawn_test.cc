// SPDX-License-Identifier: Apache-2.0
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "process/process.h"
#include "process/testutil.h"
#include "tests/support/scratch.h"
#include "tests/support/status_testing.h"

namespace velm::process {
namespace {

using status::Code;
using ::testing::StrEq;
using testsupport::StatusIs;
using testutil::RunCaptured;

// No payload is the null device; an empty payload is a pipe closed at once.
TEST(ProcessSpawnTest, StandardInput) {
  testsupport::TempDir tmp;
  std::string path = testsupport::WriteScript(tmp, "stdin", "readlink /proc/self/fd/0; wc -c");
  ASSERT_OK_AND_ASSIGN(auto none, RunCaptured(path, std::nullopt));
  EXPECT_EQ(none.Out, "/dev/null\n0\n");
  ASSERT_OK_AND_ASSIGN(auto empty, RunCaptured(path, std::string_view()));
  std::string_view text = empty.Out;
  EXPECT_EQ(text.substr(0, 6), "pipe:[");
  EXPECT_EQ(text.substr(text.size() - 3), "\n0\n");
}

TEST(ProcessSpawnTest, ArgumentsArriveAsGivenWithoutShell) {
  testsupport::TempDir tmp;
  const std::string dir = tmp.Path();
  testutil::ScopedEnv mode(testutil::kChildMode);
  mode.Set("cmdline");
  std::filesystem::create_symlink(testutil::SelfExe(), dir + "/show-args");
  const std::vector<std::string> args = {
      "two words", "\"double\"",  "'single'", "$(touch pwned)", "`touch pwned`",  "*",
      "a\nb",      "back\\slash", "$HOME",    ";|&<>",          "--payload-file", "forms/ünï"};
  // Argument zero is the program exactly as typed: a path, a bare name found
  // on PATH, and a path with redundant parts.
  testsupport::ScopedChdir in_dir(dir);
  testutil::ScopedEnv path("PATH");
  path.Set(dir);
  for (const std::string& program : {dir + "/show-args", std::string("show-args"),
                                     std::string(".//show-args"), std::string("./show-args")}) {
    SCOPED_TRACE(program);
    ASSERT_OK_AND_ASSIGN(auto run, RunCaptured(program, std::nullopt, args));
    std::string want = program + '\0';
    for (const std::string& a : args) want += a + '\0';
    EXPECT_EQ(run.Out, want);
  }
  EXPECT_FALSE(testsupport::Exists(dir + "/pwned"));
}

TEST(ProcessSpawnTest, EnvironmentPassedOn) {
  testsupport::TempDir tmp;
  testutil::ScopedEnv var("VELM_PROCESS_TEST_UNIQUE");
  var.Set("v a=l\nue");
  std::string path =
      testsupport::WriteScript(tmp, "env", "printf %s \"$VELM_PROCESS_TEST_UNIQUE\"");
  ASSERT_OK_AND_ASSIGN(auto run, RunCaptured(path, std::nullopt));
  EXPECT_EQ(run.Out, "v a=l\nue");
}

// The child starts with SIGPIPE, SIGXFSZ and SIGCHLD at their default
// actions and nothing blocked, even when this process ignores all three and
// blocks another signal. (With SIGCHLD ignored the run's ending is unknown
// and it fails, but only once the child's output has been read.)
TEST(ProcessSpawnTest, ChildSignalStateIsDefault) {
  // grep itself, with no shell in between that might reset a signal.
  const std::vector<std::string> args = {"-E", "^Sig(Ign|Blk):", "/proc/self/status"};
  const int kDefaulted[] = {SIGPIPE, SIGXFSZ, SIGCHLD};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_actions[3];
  for (int i = 0; i < 3; ++i) ::sigaction(kDefaulted[i], &ignore, &old_actions[i]);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  std::string out;
  RunProcess("grep", std::string_view("x"), args,
             [&out](std::string_view chunk) { out.append(chunk); })
      .status()
      .IgnoreError();

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  for (int i = 0; i < 3; ++i) ::sigaction(kDefaulted[i], &old_actions[i], nullptr);
  unsigned long long ignored = ~0ull, blocked = ~0ull;
  ASSERT_EQ(std::sscanf(out.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2) << out;
  for (int sig : kDefaulted) EXPECT_EQ(ignored & (1ull << (sig - 1)), 0u) << sig << "\n" << out;
  EXPECT_EQ(blocked, 0u) << out;
}

// The system's refusal is the error, naming the program as given and, when
// PATH led to it, the file it was found as.
TEST(ProcessSpawnTest, FileTheSystemRefusesToExecute) {
  testsupport::TempDir tmp;
  const std::string path = tmp / "garbage";
  testsupport::WriteFile(path, "this is not a program\n", 0755);
  testutil::ScopedEnv env_path("PATH");
  env_path.Set(tmp.Path());
  for (const auto& [program, want] :
       {std::pair{path, "exec \"" + path + "\": Exec format error"},
        std::pair{std::string("garbage"), "exec \"garbage\" (" + path + "): Exec format error"}}) {
    SCOPED_TRACE(program);
    EXPECT_THAT(RunCaptured(program, std::nullopt), StatusIs(Code::kIoError, StrEq(want)));
  }
}

}  // namespace
}  // namespace velm::process
