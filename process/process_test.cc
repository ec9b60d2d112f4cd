// SPDX-License-Identifier: Apache-2.0
#include "process/process.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "process/testutil.h"
#include "tests/support/scratch.h"
#include "tests/support/status_testing.h"

namespace velm::process {
namespace {

using status::Code;
using ::testing::StrEq;
using testsupport::StatusIs;
using testutil::RunCaptured;

TEST(ProcessTest, HowTheChildEnded) {
  testsupport::TempDir tmp;
  struct Case {
    const char* Body;
    bool WantExited;
    int WantStatus;
  };
  const Case cases[] = {
      {"exit 0", true, 0},
      {"exit 3", true, 3},
      {"exit 255", true, 255},
      {"kill -TERM $$", false, SIGTERM},
      {"kill -KILL $$", false, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Body);
    std::string path = testsupport::WriteScript(tmp, "end", c.Body);
    ASSERT_OK_AND_ASSIGN(auto run, RunCaptured(path, std::nullopt));
    EXPECT_EQ(run.Exit.Exited, c.WantExited);
    EXPECT_EQ(run.Exit.Status, c.WantStatus);
    EXPECT_FALSE(run.Exit.CoreDumped);
  }
}

TEST(ProcessTest, SignalDescription) {
  EXPECT_EQ(SignalDescription(SIGKILL), "killed");
  EXPECT_EQ(SignalDescription(SIGSEGV), "segmentation fault");
  EXPECT_EQ(SignalDescription(SIGPIPE), "broken pipe");
  EXPECT_EQ(SignalDescription(64), "signal 64");
}

// A word holding a NUL byte cannot travel on a command line; passing it cut
// short would name another form than the caller's, so the run is refused
// before anything starts.
TEST(ProcessTest, ArgumentWithNulByteIsRefused) {
  testsupport::TempDir tmp;
  const std::string ran = tmp / "ran";
  std::string path = testsupport::WriteScript(tmp, "never", "touch '" + ran + "'");
  std::vector<std::string> args = {"write", "c", "--address", std::string("forms/a\0b", 9)};
  EXPECT_THAT(
      RunCaptured(path, std::string_view("x"), args),
      StatusIs(Code::kInvalidArgument,
               StrEq("exec \"" + path +
                     "\": argument 4 holds a NUL byte, which a command line cannot carry")));
  EXPECT_FALSE(testsupport::Exists(ran));
}

// With SIGCHLD ignored the system reaps the child unasked and its exit
// status is lost: the run is an error however the child ended, never a
// success made up from nothing.
TEST(ProcessTest, IgnoredSigchldIsAnErrorNotASuccess) {
  testsupport::TempDir tmp;
  std::string fail = testsupport::WriteScript(tmp, "fail", "exit 1");
  std::string ok = testsupport::WriteScript(tmp, "ok", "echo fine");
  struct sigaction old_action {
  }, action{};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGCHLD, &action, &old_action);
  const status::StatusOr<testutil::Captured> failed = RunCaptured(fail, std::nullopt);
  const status::StatusOr<testutil::Captured> fine = RunCaptured(ok, std::nullopt);
  ::sigaction(SIGCHLD, &old_action, nullptr);
  const auto lost = StatusIs(Code::kIoError,
                             StrEq("waitpid: No child processes; how the child ended is unknown"));
  EXPECT_THAT(failed, lost);
  EXPECT_THAT(fine, lost);
}

// Descriptors open in this process, with whether they are close-on-exec.
std::map<int, bool> OpenFds() {
  std::vector<int> listed;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    listed.push_back(std::stoi(entry.path().filename()));
  }
  std::map<int, bool> fds;
  for (int fd : listed) {
    int flags = ::fcntl(fd, F_GETFD);  // fails for the listing's own, now closed
    if (flags >= 0) fds[fd] = (flags & FD_CLOEXEC) != 0;
  }
  return fds;
}

// The child holds only its three standard descriptors (and whatever this
// process lets every child inherit); this process keeps no descriptor and
// no child behind, whether the run succeeds, fails or fails to start.
TEST(ProcessTest, NoDescriptorOrChildLeaks) {
  testsupport::TempDir tmp;
  std::map<int, bool> before = OpenFds();
  {
    testutil::ScopedEnv mode(testutil::kChildMode);
    mode.Set("fds");
    for (const std::optional<std::string_view>& payload :
         {std::optional<std::string_view>(), std::optional<std::string_view>("data")}) {
      ASSERT_OK_AND_ASSIGN(auto run, RunCaptured(testutil::SelfExe(), payload));
      std::map<int, std::string> child;
      std::size_t pos = 0;
      while (pos < run.Out.size()) {
        std::size_t nl = run.Out.find('\n', pos);
        std::string line = run.Out.substr(pos, nl - pos);
        std::size_t space = line.find(' ');
        child[std::stoi(line.substr(0, space))] = line.substr(space + 1);
        pos = nl + 1;
      }
      EXPECT_EQ(child[0].substr(0, 5), payload ? "pipe:" : "/dev/");
      EXPECT_EQ(child[1].substr(0, 5), "pipe:");
      EXPECT_EQ(child[2].substr(0, 5), "pipe:");
      for (const auto& [fd, target] : child) {
        if (fd <= 2) continue;
        EXPECT_TRUE(before.count(fd) && !before[fd]) << "leaked fd " << fd << " -> " << target;
      }
    }
  }
  std::string fail = testsupport::WriteScript(tmp, "fail", "exit 1");
  const std::string garbage = tmp / "garbage";
  testsupport::WriteFile(garbage, "text", 0755);
  RunCaptured(fail, std::string_view("x")).status().IgnoreError();
  RunCaptured(tmp / "missing", std::string_view("x")).status().IgnoreError();
  RunCaptured(garbage, std::nullopt).status().IgnoreError();
  EXPECT_EQ(OpenFds(), before);
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace velm::process
