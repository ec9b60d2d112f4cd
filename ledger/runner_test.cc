// SPDX-License-Identifier: Apache-2.0
#include "ledger/runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "base/fileio.h"
#include "tests/support/scratch.h"
#include "tests/support/status_testing.h"

namespace velm::ledger {
namespace {

// This test binary doubles as a fake tool that is a real executable (a
// script cannot see its own argument zero). When started with
// RUNNER_TEST_CHILD set, it does that job before any test runs and exits:
//   "cmdline": writes its argument words, each followed by a NUL byte;
//   "fds": writes "<fd> <target>\n" for each open descriptor.
[[maybe_unused]] const bool kChildMode = [] {
  const char* mode = std::getenv("RUNNER_TEST_CHILD");
  if (mode == nullptr) return false;
  std::string out;
  if (std::strcmp(mode, "cmdline") == 0) {
    auto [cmdline, err] = testsupport::Split(base::ReadFile("/proc/self/cmdline"));
    out = cmdline;
  } else if (std::strcmp(mode, "fds") == 0) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) ::_exit(99);
    while (dirent* e = ::readdir(dir)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == ::dirfd(dir)) continue;
      char target[PATH_MAX] = {};
      std::string link = std::string("/proc/self/fd/") + e->d_name;
      ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      out += std::string(e->d_name) + " " + std::string(target, n > 0 ? n : 0) + "\n";
    }
    ::closedir(dir);
  }
  base::WriteAll(STDOUT_FILENO, out);
  ::_exit(0);
}();

std::string SelfExe() { return std::filesystem::read_symlink("/proc/self/exe"); }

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

std::string RepeatBytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
  return s;
}

const std::vector<std::string> kWriteArgs = {"write",  "c",           "--address",      "forms/x",
                                             "--verb", "content.put", "--payload-file", "-"};
const std::vector<std::string> kLogArgs = {"log", "c", "--json"};

// A scratch directory for fake tools; restores PATH, the working directory
// and the environment variables the tests set.
class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cwd_ = std::filesystem::current_path();
    if (const char* path = std::getenv("PATH")) old_path_ = path;
  }
  void TearDown() override {
    std::filesystem::current_path(cwd_);
    if (old_path_) {
      ::setenv("PATH", old_path_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
    ::unsetenv("RUNNER_TEST_CHILD");
    ::unsetenv("VELM_RUNNER_TEST_UNIQUE");
  }

  // Writes a /bin/sh script at dir_/name with this body; returns its path.
  std::string Tool(const std::string& name, const std::string& body, mode_t mode = 0755) {
    return File(name, "#!/bin/sh\n" + body + "\n", mode);
  }
  std::string File(const std::string& name, const std::string& data, mode_t mode) {
    std::string path = dir_ + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    testsupport::WriteFile(path, data, mode);
    ::chmod(path.c_str(), mode);
    return path;
  }

  testsupport::TempDir tmp_;
  const std::string dir_ = tmp_.Path();
  std::filesystem::path cwd_;
  std::optional<std::string> old_path_;
};

TEST_F(RunnerTest, FailureMessages) {
  struct Case {
    const char* Name;
    std::string Body;
    std::vector<std::string> Args;
    std::string Want;
  };
  const Case cases[] = {
      {"exit status when stderr is only white space", "printf ' \\n\\t \\r\\n' >&2; exit 3",
       kWriteArgs,
       "velm write c --address forms/x --verb content.put --payload-file -: exit status 3"},
      {"one stderr line, trimmed", "printf '   carrier is locked\\n' >&2; exit 1", kLogArgs,
       "velm log c --json: carrier is locked"},
      {"several stderr lines kept whole",
       "printf '\\n  first\\n second line \\n\\tthird\\r\\n\\n' >&2; exit 2", kLogArgs,
       "velm log c --json: first\n second line \n\\tthird"},
      {"control characters in stderr shown escaped, its line breaks kept",
       "printf 'bad\\033]0;owned\\007\\nline\\000two\\r\\302\\233x\\377\\n' >&2; exit 1", kLogArgs,
       "velm log c --json: bad\\x1b]0;owned\\a\nline\\x00two\\r\\u009bx\\xff"},
      {"a word cannot forge a line or drive the terminal",
       "exit 2",
       {"write", "c", "--address", "forms/x\n\x1b[2Jy"},
       "velm write c --address forms/x\\n\\x1b[2Jy: exit status 2"},
      {"stdout is not part of the message", "echo out; exit 5", kLogArgs,
       "velm log c --json: exit status 5"},
      {"killed", "kill -KILL $$", kLogArgs, "velm log c --json: signal: killed"},
      {"terminated", "kill -TERM $$", kLogArgs, "velm log c --json: signal: terminated"},
      {"interrupt", "kill -INT $$", kLogArgs, "velm log c --json: signal: interrupt"},
      {"stderr explains a signal", "echo 'out of disk' >&2; kill -TERM $$", kLogArgs,
       "velm log c --json: out of disk"},
      {"arguments joined by single spaces",
       "exit 9",
       {"a b", "", "c"},
       "velm a b  c: exit status 9"},
  };
  std::string path = Tool("fail", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Tool("fail", c.Body);
    auto [out, err] = testsupport::Split(RunVelm(path, std::string_view("payload"), c.Args));
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.message(), c.Want);
    EXPECT_EQ(out, "");
  }
}

// Only the first 64 KiB of standard error are kept: a flood of it neither
// fills memory nor becomes a message of megabytes, and the message says
// that it was cut.
TEST_F(RunnerTest, StandardErrorIsBounded) {
  std::string loud = Tool("loud", "yes 'a complaint' | head -c 3000000 >&2; exit ${1:-0}");
  auto [out, ok] = testsupport::Split(RunVelm(loud, std::nullopt, {"0"}));
  EXPECT_OK(ok);

  auto [none, err] = testsupport::Split(RunVelm(loud, std::nullopt, {"3"}));
  ASSERT_FALSE(err.ok());
  const std::string& m = err.message();
  const std::string head = "velm 3: a complaint\na complaint\n";
  EXPECT_EQ(m.substr(0, head.size()), head);
  const std::string tail = " [standard error cut after its first 65536 bytes]";
  ASSERT_GT(m.size(), tail.size());
  EXPECT_EQ(m.substr(m.size() - tail.size()), tail);
  EXPECT_LT(m.size(), process::kMaxStderr + 100);
}

TEST_F(RunnerTest, SuccessReturnsStdoutUnchanged) {
  struct Case {
    const char* Name;
    std::string Body;
    std::string Want;
  };
  const Case cases[] = {
      {"warning on stderr is discarded", "echo 'warning: slow disk' >&2; echo 0123abcd",
       "0123abcd\n"},
      {"blank lines and trailing white space kept", "printf '\\n\\n  id \\t\\r\\n \\n'",
       "\n\n  id \t\r\n \n"},
      {"no output", "exit 0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string path = Tool("ok", c.Body);
    auto [out, err] = testsupport::Split(RunVelm(path, std::nullopt, kLogArgs));
    EXPECT_OK(err) << err.message();
    EXPECT_EQ(out, c.Want);
  }
}

// A child that ends without reading its input has succeeded, whatever this
// process does with SIGPIPE; the signal neither kills it nor stays pending,
// and the signal mask comes back as it was.
TEST_F(RunnerTest, ChildIgnoringLargeInputSucceeds) {
  const std::string payload = RepeatBytes(8 << 20);
  for (auto disposition : {SIG_DFL, SIG_IGN}) {
    SCOPED_TRACE(disposition == SIG_DFL ? "SIGPIPE default" : "SIGPIPE ignored");
    struct sigaction old_action {
    }, action{};
    action.sa_handler = disposition;
    ::sigaction(SIGPIPE, &action, &old_action);
    for (const char* body : {"exit 0", "head -c 10 >/dev/null; echo done"}) {
      SCOPED_TRACE(body);
      std::string path = Tool("lazy", body);
      auto [out, err] = testsupport::Split(RunVelm(path, payload, kWriteArgs));
      EXPECT_OK(err) << err.message();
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
// input, cannot deadlock the run.
TEST_F(RunnerTest, LargeOutputOnBothStreams) {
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
  const std::string payload = RepeatBytes(4 << 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string path = Tool("loud", c.Body);
    std::size_t out_bytes = 0;
    auto [proc, err] = testsupport::Split(process::RunProcess(
        path, payload, {}, [&](std::string_view chunk) { out_bytes += chunk.size(); }));
    ASSERT_OK(err) << err.message();
    EXPECT_TRUE(proc.Exited);
    EXPECT_EQ(proc.Status, 0);
    EXPECT_EQ(out_bytes, c.WantOut);
    EXPECT_EQ(proc.Stderr.size(), std::min(c.WantErr, process::kMaxStderr));
    EXPECT_EQ(proc.StderrCut, c.WantErr > process::kMaxStderr);
  }
}

TEST_F(RunnerTest, PayloadReachesChildByteForByte) {
  std::string every_byte;
  for (int i = 0; i < 256; i++) every_byte.push_back(static_cast<char>(i));
  std::string path = Tool("echo", "cat");
  for (const std::string& payload :
       {every_byte, std::string("\0\0\0", 3), std::string("x"), RepeatBytes(3 << 20)}) {
    SCOPED_TRACE(payload.size());
    ASSERT_OK_AND_ASSIGN(auto out, RunVelm(path, payload, kWriteArgs));
    EXPECT_TRUE(out == payload);
  }
}

// Standard output arrives in order, in chunks that are never empty, and
// whole at every size, also from a tool that writes it in odd pieces.
TEST_F(RunnerTest, OutputArrivesInOrderInChunks) {
  std::string path = Tool("echo", "cat");
  for (std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{256 << 10},
                           std::size_t{(256 << 10) + 1}, std::size_t{40 << 20}}) {
    SCOPED_TRACE(size);
    const std::string payload = RepeatBytes(size);
    std::string out;
    std::size_t chunks = 0;
    status::Status err = RunVelm(path, payload, kWriteArgs, [&](std::string_view chunk) {
      EXPECT_FALSE(chunk.empty());
      out.append(chunk);
      ++chunks;
    });
    ASSERT_OK(err) << err.message();
    EXPECT_TRUE(out == payload);
    EXPECT_GE(chunks, size / (256 << 10));
  }
}

// A tool that fails after printing any amount of output still fails: the
// caller is told so after it has seen the output.
TEST_F(RunnerTest, FailureAfterOutput) {
  std::string path = Tool("half", "head -c 3000000 /dev/zero; echo 'disk gone' >&2; exit 4");
  std::size_t seen = 0;
  status::Status err =
      RunVelm(path, std::nullopt, kLogArgs, [&](std::string_view chunk) { seen += chunk.size(); });
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(), "velm log c --json: disk gone");
  EXPECT_EQ(seen, 3000000u);
}

// A tool that ends while a process it started still holds its pipes: what
// the tool wrote is all read, megabytes still in the pipe when it ended
// included, and the run ends with the tool's own status without waiting for
// the other process.
TEST_F(RunnerTest, ProcessLeftHoldingThePipes) {
  const std::string pids = dir_ + "/pids";
  const std::string start = "sleep 600 &\necho $! >> '" + pids + "'\n";
  std::string ok = Tool("ok", start + "head -c 3000000 /dev/zero");
  std::string fails = Tool("fails", start + "yes e | head -c 60000 >&2; echo 'gone' >&2; exit 5");
  auto [out, ok_err] = testsupport::Split(RunVelm(ok, std::nullopt, kLogArgs));
  auto [none, fail_err] =
      testsupport::Split(RunVelm(fails, std::string_view("payload"), kWriteArgs));

  auto [listed, read_err] = testsupport::Split(base::ReadFile(pids));
  std::vector<pid_t> background;
  for (std::size_t pos = 0; pos < listed.size();) {
    std::size_t nl = listed.find('\n', pos);
    background.push_back(std::stoi(listed.substr(pos, nl - pos)));
    pos = nl + 1;
  }
  std::size_t running = 0;
  for (pid_t pid : background) running += ::kill(pid, SIGKILL) == 0 ? 1 : 0;
  EXPECT_EQ(running, 2u) << "both background processes outlived their runs";

  ASSERT_OK(ok_err) << ok_err.message();
  EXPECT_EQ(out, std::string(3000000, '\0'));
  ASSERT_FALSE(fail_err.ok());
  std::string said;
  for (int i = 0; i < 30000; ++i) said += "e\n";
  EXPECT_EQ(fail_err.message(),
            "velm write c --address forms/x --verb content.put --payload-file -: " + said + "gone");
}

// A tool that leaves a helper behind which keeps writing to its pipes, a
// little at a time or as fast as it can: the run ends a few seconds after
// the tool, with the tool's own output and status, while the helper still
// writes.
TEST_F(RunnerTest, HelperThatKeepsWritingIsNotWaitedFor) {
  struct Case {
    const char* Name;
    std::string Helper;  // runs for 30 s unless killed; writes to standard output
                         // only after the tool has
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
    const std::string waited = dir_ + "/waited";
    const std::string pids = dir_ + "/pids";
    std::string tool =
        Tool("chatty", fmt::format("( {} ) &\necho $! > '{}'\n"
                                   "( sleep 20; touch '{}' ) >/dev/null 2>&1 &\necho $! >> '{}'\n"
                                   "echo 'event-1 more'\nexit 0",
                                   c.Helper, pids, waited, pids));
    std::string out;
    status::Status err =
        RunVelm(tool, std::string_view("payload"), kWriteArgs, [&out](std::string_view chunk) {
          if (out.size() < 100) out.append(chunk);
        });
    EXPECT_FALSE(testsupport::Exists(waited)) << "the run waited for the helper to stop";
    std::istringstream listed(testsupport::ReadFile(pids));
    for (pid_t pid; listed >> pid;) ::kill(pid, SIGKILL);
    ASSERT_OK(err);
    EXPECT_EQ(out.rfind("event-1 more\n", 0), 0u) << out;
  }
}

// With SIGCHLD ignored the system reaps the child unasked and its exit
// status is lost: the run is an error however the child ended, never a
// success made up from nothing.
TEST_F(RunnerTest, IgnoredSigchldIsAnErrorNotASuccess) {
  struct sigaction old_action {
  }, action{};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGCHLD, &action, &old_action);
  auto [failed, fail_err] =
      testsupport::Split(RunVelm(Tool("fail", "exit 1"), std::nullopt, kLogArgs));
  auto [fine, ok_err] =
      testsupport::Split(RunVelm(Tool("ok", "echo fine"), std::nullopt, kLogArgs));
  ::sigaction(SIGCHLD, &old_action, nullptr);
  const std::string want =
      "velm log c --json: waitpid: No child processes; how the child ended is unknown";
  ASSERT_FALSE(fail_err.ok());
  EXPECT_EQ(fail_err.message(), want);
  ASSERT_FALSE(ok_err.ok());
  EXPECT_EQ(ok_err.message(), want);
}

// No payload is the null device; an empty payload is a pipe closed at once.
TEST_F(RunnerTest, StandardInput) {
  std::string path = Tool("stdin", "readlink /proc/self/fd/0; wc -c");
  ASSERT_OK_AND_ASSIGN(auto none, RunVelm(path, std::nullopt, kLogArgs));
  EXPECT_EQ(none, "/dev/null\n0\n");
  ASSERT_OK_AND_ASSIGN(auto empty, RunVelm(path, std::string_view(), kWriteArgs));
  std::string_view text = empty;
  EXPECT_EQ(text.substr(0, 6), "pipe:[");
  EXPECT_EQ(text.substr(text.size() - 3), "\n0\n");
}

TEST_F(RunnerTest, ArgumentsArriveAsGivenWithoutShell) {
  ::setenv("RUNNER_TEST_CHILD", "cmdline", 1);
  std::filesystem::create_symlink(SelfExe(), dir_ + "/show-args");
  const std::vector<std::string> args = {
      "two words", "\"double\"",  "'single'", "$(touch pwned)", "`touch pwned`",  "*",
      "a\nb",      "back\\slash", "$HOME",    ";|&<>",          "--payload-file", "forms/ünï"};
  // Argument zero is the program exactly as typed: a path, a bare name found
  // on PATH, and a path with redundant parts.
  std::filesystem::current_path(dir_);
  ::setenv("PATH", dir_.c_str(), 1);
  for (const std::string& program : {dir_ + "/show-args", std::string("show-args"),
                                     std::string(".//show-args"), std::string("./show-args")}) {
    SCOPED_TRACE(program);
    ASSERT_OK_AND_ASSIGN(auto out, RunVelm(program, std::nullopt, args));
    std::string want = program + '\0';
    for (const std::string& a : args) want += a + '\0';
    EXPECT_EQ(out, want);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/pwned"));
}

// A word holding a NUL byte cannot travel on a command line; passing it cut
// short would name another form than the caller's, so the run is refused.
TEST_F(RunnerTest, ArgumentWithNulByteIsRefused) {
  std::string path = Tool("never", "echo ran");
  std::vector<std::string> args = kWriteArgs;
  args[3] = std::string("forms/a\0b", 9);
  auto [out, err] = testsupport::Split(RunVelm(path, std::string_view("x"), args));
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(out, "");
  EXPECT_NE(err.message().find("argument 4 holds a NUL byte"), std::string::npos) << err.message();
}

TEST_F(RunnerTest, EnvironmentPassedOn) {
  ::setenv("VELM_RUNNER_TEST_UNIQUE", "v a=l\nue", 1);
  std::string path = Tool("env", "printf %s \"$VELM_RUNNER_TEST_UNIQUE\"");
  ASSERT_OK_AND_ASSIGN(auto out, RunVelm(path, std::nullopt, {}));
  EXPECT_EQ(out, "v a=l\nue");
}

// The child starts with SIGPIPE at its default action and nothing blocked,
// even when this process ignores SIGPIPE and blocks other signals.
TEST_F(RunnerTest, ChildSignalStateIsDefault) {
  struct sigaction old_action {
  }, action{};
  action.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &action, &old_action);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  std::string path = Tool("sigs", "exec grep -E '^Sig(Ign|Blk):' /proc/self/status");
  auto [out, err] = testsupport::Split(RunVelm(path, std::string_view("x"), {}));

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_action, nullptr);
  ASSERT_OK(err) << err.message();
  unsigned long long ignored = ~0ull, blocked = ~0ull;
  ASSERT_EQ(std::sscanf(std::string(out).c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored),
            2)
      << out;
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << out;
  EXPECT_EQ(blocked, 0u) << out;
}

TEST_F(RunnerTest, ProgramLookup) {
  Tool("bin/velm", "echo found bin");
  Tool("velm", "echo found cwd");
  Tool("sub/velm", "echo found sub");
  Tool("noexec/velm", "echo not executable", 0644);
  const std::string bin = dir_ + "/bin";
  const std::string nobody = dir_ + "/nowhere";
  struct Case {
    const char* Name;
    std::string Program;
    std::optional<std::string> Path;  // nullopt: leave PATH unset
    std::string WantOut;              // empty: the run must fail with want_err
    std::string WantErr;
  };
  const std::string refused = "velm log c --json: exec \"velm\": found on PATH only through ";
  const Case cases[] = {
      {"bare name on PATH", "velm", nobody + ":" + bin, "found bin\n", ""},
      {"non-executable match passed over", "velm", dir_ + "/noexec:" + bin, "found bin\n", ""},
      {"relative entry without a match passed over", "velm", "nowhere:" + bin, "found bin\n", ""},
      {"not on PATH", "velm", nobody, "",
       "velm log c --json: exec \"velm\": executable file not found on PATH"},
      {"only through \".\"", "velm", nobody + ":.", "",
       refused + "the entry \".\", which is relative and refused"},
      {"\".\" before an absolute match", "velm", ".:" + bin, "",
       refused + "the entry \".\", which is relative and refused"},
      {"only through a trailing empty entry", "velm", bin + "x:", "",
       refused + "an empty entry, which is relative and refused"},
      {"only through a leading empty entry", "velm", ":" + nobody, "",
       refused + "an empty entry, which is relative and refused"},
      {"empty PATH", "velm", "", "", refused + "an empty entry, which is relative and refused"},
      {"only through a relative directory", "velm", "sub", "",
       refused + "the entry \"sub\", which is relative and refused"},
      {"path relative to the working directory", "./velm", nobody, "found cwd\n", ""},
      {"relative path with a directory", "sub/velm", nobody, "found sub\n", ""},
      {"absolute path", bin + "/velm", nobody, "found bin\n", ""},
      {"missing path", "./missing", bin, "",
       "velm log c --json: exec \"./missing\": No such file or directory"},
      {"non-executable file", "noexec/velm", bin, "",
       "velm log c --json: exec \"noexec/velm\": Permission denied"},
      {"a directory", "./sub", bin, "", "velm log c --json: exec \"./sub\": Permission denied"},
      {"empty program", "", bin, "", "velm log c --json: exec \"\": empty program name"},
      {"unset PATH uses the system default", "true", std::nullopt, "", ""},
  };
  std::filesystem::current_path(dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Path) {
      ::setenv("PATH", c.Path->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
    auto [out, err] = testsupport::Split(RunVelm(c.Program, std::nullopt, kLogArgs));
    if (c.WantErr.empty()) {
      EXPECT_OK(err) << err.message();
      EXPECT_EQ(out, c.WantOut);
    } else {
      ASSERT_FALSE(err.ok());
      EXPECT_EQ(err.message(), c.WantErr);
    }
  }
}

TEST_F(RunnerTest, FileTheSystemRefusesToExecute) {
  std::string path = File("garbage", "this is not a program\n", 0755);
  auto [out, err] = testsupport::Split(RunVelm(path, std::nullopt, kLogArgs));
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(), "velm log c --json: exec \"" + path + "\": Exec format error");
}

// The child holds only its three standard descriptors (and whatever this
// process lets every child inherit); this process keeps no descriptor and
// no child behind, whether the run succeeds or fails to start.
TEST_F(RunnerTest, NoDescriptorOrChildLeaks) {
  ::setenv("RUNNER_TEST_CHILD", "fds", 1);
  std::map<int, bool> before = OpenFds();
  for (const std::optional<std::string_view>& payload :
       {std::optional<std::string_view>(), std::optional<std::string_view>("data")}) {
    ASSERT_OK_AND_ASSIGN(auto listing, RunVelm(SelfExe(), payload, {}));
    std::map<int, std::string> child;
    std::size_t pos = 0;
    while (pos < listing.size()) {
      std::size_t nl = listing.find('\n', pos);
      std::string line(listing.substr(pos, nl - pos));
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
  ::unsetenv("RUNNER_TEST_CHILD");
  Tool("fail", "exit 1");
  RunVelm(dir_ + "/fail", std::string_view("x"), {}).status().IgnoreError();
  RunVelm(dir_ + "/missing", std::string_view("x"), {}).status().IgnoreError();
  RunVelm(File("garbage", "text", 0755), std::nullopt, {}).status().IgnoreError();
  EXPECT_EQ(OpenFds(), before);
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace velm::ledger
