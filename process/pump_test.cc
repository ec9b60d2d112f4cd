// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "process/process.h"
#include "process/testutil.h"
#include "tests/support/scratch.h"
#include "tests/support/status_testing.h"

namespace velm::process {
namespace {

using testutil::PatternBytes;
using testutil::RunCaptured;

TEST(PumpTest, PayloadReachesChildByteForByte) {
  testsupport::TempDir tmp;
  std::string every_byte;
  for (int i = 0; i < 256; i++) every_byte.push_back(static_cast<char>(i));
  std::string path = testsupport::WriteScript(tmp, "echo", "cat");
  // Small enough to be in the pipe before the child starts, and far more
  // than a pipe holds.
  for (const std::string& payload :
       {every_byte, std::string("\0\0\0", 3), std::string("x"), PatternBytes(3 << 20)}) {
    SCOPED_TRACE(payload.size());
    ASSERT_OK_AND_ASSIGN(auto run, RunCaptured(path, payload));
    EXPECT_TRUE(run.Out == payload);
  }
}

// Standard output arrives in order, in chunks that are never empty, and
// whole at every size.
TEST(PumpTest, OutputArrivesInOrderInChunks) {
  testsupport::TempDir tmp;
  std::string path = testsupport::WriteScript(tmp, "echo", "cat");
  for (std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{256 << 10},
                           std::size_t{(256 << 10) + 1}, std::size_t{40 << 20}}) {
    SCOPED_TRACE(size);
    const std::string payload = PatternBytes(size);
    std::string out;
    std::size_t chunks = 0;
    ASSERT_OK_AND_ASSIGN(const ProcessExit exit,
                         RunProcess(path, payload, {}, [&](std::string_view chunk) {
                           EXPECT_FALSE(chunk.empty());
                           out.append(chunk);
                           ++chunks;
                         }));
    EXPECT_TRUE(exit.Exited && exit.Status == 0);
    EXPECT_TRUE(out == payload);
    EXPECT_GE(chunks, size / (256 << 10));
  }
}

// A child that ends without reading its input has succeeded, whatever this
// process does with SIGPIPE; the signal neither kills it nor stays pending,
// and the signal mask comes back as it was.
TEST(PumpTest, ChildIgnoringLargeInputSucceeds) {
  testsupport::TempDir tmp;
  const std::string payload = PatternBytes(8 << 20);
  for (auto disposition : {SIG_DFL, SIG_IGN}) {
    SCOPED_TRACE(disposition == SIG_DFL ? "SIGPIPE default" : "SIGPIPE ignored");
    struct sigaction old_action {
    }, action{};
    action.sa_handler = disposition;
    ::sigaction(SIGPIPE, &action, &old_action);
    for (const char* body : {"exit 0", "head -c 10 >/dev/null; echo done"}) {
      SCOPED_TRACE(body);
      std::string path = testsupport::WriteScript(tmp, "lazy", body);
      // No assertion ends the test here, so that SIGPIPE is put back.
      const status::StatusOr<testutil::Captured> run = RunCaptured(path, payload);
      EXPECT_OK(run);
      EXPECT_TRUE(run.ok() && run->Exit.Exited && run->Exit.Status == 0);
      sigset_t pending, mask;
      ::sigpending(&pending);
      ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
      EXPECT_FALSE(sigismember(&pending, SIGPIPE));
      EXPECT_FALSE(sigismember(&mask, SIGPIPE));
    }
    ::sigaction(SIGPIPE, &old_action, nullptr);
  }
}

// Megabytes on both output streams, before and after the child reads its
// input, cannot deadlock the run; standard error is kept up to the bound.
TEST(PumpTest, LargeOutputOnBothStreams) {
  testsupport::TempDir tmp;
  const std::size_t n = 8000000;
  const std::string burst = "head -c 8000000 /dev/zero; head -c 8000000 /dev/zero >&2;";
  const std::string burst_err_first = "head -c 8000000 /dev/zero >&2; head -c 8000000 /dev/zero;";
  struct Case {
    const char* Name;
    std::string Body;
    std::size_t WantOut, WantErr;
  };
  const Case cases[] = {
      {"before and after reading", burst + " cat >/dev/null; " + burst, 2 * n, 2 * n},
      {"stderr first, then reading", burst_err_first + " cat >/dev/null", n, n},
      {"echoing the input back", "cat; " + burst_err_first, n + (4 << 20), n},
  };
  const std::string payload = PatternBytes(4 << 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string path = testsupport::WriteScript(tmp, "loud", c.Body);
    std::size_t out_bytes = 0;
    ASSERT_OK_AND_ASSIGN(
        const ProcessExit exit,
        RunProcess(path, payload, {}, [&](std::string_view chunk) { out_bytes += chunk.size(); }));
    EXPECT_TRUE(exit.Exited);
    EXPECT_EQ(exit.Status, 0);
    EXPECT_EQ(out_bytes, c.WantOut);
    EXPECT_EQ(exit.Stderr.size(), std::min(c.WantErr, kMaxStderr));
    EXPECT_EQ(exit.StderrCut, c.WantErr > kMaxStderr);
  }
}

// The caller's bound on standard error, at and around its edge.
TEST(PumpTest, StandardErrorKeptUpToTheBound) {
  testsupport::TempDir tmp;
  std::string path = testsupport::WriteScript(tmp, "say", "printf %s \"$1\" >&2; echo out");
  struct Case {
    std::string Said;
    std::size_t Max;
    std::string WantKept;
    bool WantCut;
  };
  const Case cases[] = {
      {"0123456789", 11, "0123456789", false},
      {"0123456789", 10, "0123456789", false},
      {"0123456789", 9, "012345678", true},
      {"0123456789", 0, "", true},
      {"", 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Said << " kept up to " << c.Max);
    std::string out;
    ASSERT_OK_AND_ASSIGN(const ProcessExit exit,
                         RunProcess(
                             path, std::nullopt, {c.Said},
                             [&out](std::string_view chunk) { out.append(chunk); }, c.Max));
    EXPECT_EQ(exit.Stderr, c.WantKept);
    EXPECT_EQ(exit.StderrCut, c.WantCut);
    EXPECT_EQ(out, "out\n");
  }
}

// Process ids listed one to a line in the file at path, each killed.
void KillListed(const std::string& path) {
  std::istringstream listed(testsupport::ReadFile(path));
  for (pid_t pid; listed >> pid;) ::kill(pid, SIGKILL);
}

// A child that ends while a process it started still holds its pipes: what
// the child wrote is all read, megabytes still in the pipe when it ended
// included, and the run ends with the child's own status without waiting
// for the other process.
TEST(PumpTest, ProcessLeftHoldingThePipes) {
  testsupport::TempDir tmp;
  const std::string pids = tmp / "pids";
  const std::string start = "sleep 600 &\necho $! >> '" + pids + "'\n";
  std::string ok = testsupport::WriteScript(tmp, "ok", start + "head -c 3000000 /dev/zero");
  std::string fails = testsupport::WriteScript(
      tmp, "fails", start + "yes e | head -c 60000 >&2; echo 'gone' >&2; exit 5");
  // Both runs end before the processes they left are killed.
  const status::StatusOr<testutil::Captured> ok_run = RunCaptured(ok, std::nullopt);
  const status::StatusOr<testutil::Captured> fail_run =
      RunCaptured(fails, std::string_view("payload"));

  std::istringstream listed(testsupport::ReadFile(pids));
  std::size_t running = 0;
  for (pid_t pid; listed >> pid;) running += ::kill(pid, SIGKILL) == 0 ? 1 : 0;
  EXPECT_EQ(running, 2u) << "both background processes outlived their runs";

  ASSERT_OK(ok_run);
  EXPECT_TRUE(ok_run->Exit.Exited && ok_run->Exit.Status == 0);
  EXPECT_EQ(ok_run->Out, std::string(3000000, '\0'));
  ASSERT_OK(fail_run);
  EXPECT_TRUE(fail_run->Exit.Exited);
  EXPECT_EQ(fail_run->Exit.Status, 5);
  std::string said;
  for (int i = 0; i < 30000; ++i) said += "e\n";
  EXPECT_EQ(fail_run->Exit.Stderr, said + "gone\n");
}

// A child that leaves a helper behind which keeps writing to its pipes, a
// little at a time or as fast as it can: the run ends a few seconds after
// the child, with the child's own output and status, while the helper still
// writes.
TEST(PumpTest, HelperThatKeepsWritingIsNotWaitedFor) {
  testsupport::TempDir tmp;
  struct Case {
    const char* Name;
    std::string Helper;  // runs for 30 s unless killed; writes to standard output
                         // only after the child has
  } cases[] = {
      {"a heartbeat on standard error",
       "i=0; while [ $i -lt 120 ]; do echo tick >&2; sleep 0.25; i=$((i+1)); done"},
      {"a heartbeat on both",
       "sleep 0.5; i=0; while [ $i -lt 120 ]; do echo tick; echo tick >&2; "
       "sleep 0.25; i=$((i+1)); done"},
      {"a flood on both", "sleep 0.5; timeout 30 yes tick & timeout 30 yes tock >&2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A timer that outlives the run unless the run waited 20 s, far longer
    // than it may, for the helper.
    const std::string waited = tmp / "waited";
    const std::string pids = tmp / "pids";
    std::string child = testsupport::WriteScript(
        tmp, "chatty",
        fmt::format("( {} ) &\necho $! > '{}'\n"
                    "( sleep 20; touch '{}' ) >/dev/null 2>&1 &\necho $! >> '{}'\n"
                    "echo 'event-1 more'\nexit 3",
                    c.Helper, pids, waited, pids));
    std::string out;
    // The helper is killed before anything can end the test.
    const status::StatusOr<ProcessExit> exit =
        RunProcess(child, std::string_view("payload"), {}, [&out](std::string_view chunk) {
          if (out.size() < 100) out.append(chunk);
        });
    EXPECT_FALSE(testsupport::Exists(waited)) << "the run waited for the helper to stop";
    KillListed(pids);
    ASSERT_OK(exit);
    EXPECT_TRUE(exit->Exited);
    EXPECT_EQ(exit->Status, 3);
    EXPECT_EQ(out.rfind("event-1 more\n", 0), 0u) << out;
  }
}

}  // namespace
}  // namespace velm::process
