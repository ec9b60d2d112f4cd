// SPDX-License-Identifier: Apache-2.0
//
// Crash consistency of commit and render: velm-forms is killed at many
// moments of a commit or a render, and what it leaves behind is checked each
// time.
//
// A commit stores each text durably before it records the event that points
// to it, and stores it so that no partial file ever stands under a blob's
// name. So whenever the process dies: the recorded events are for the first
// forms of the bundle, in order; every event whose payload is whole names a
// whole blob (render verifies each one, warns about none and shows them
// all); every file under the content root that bears a blob name holds
// exactly the bytes its name is the hash of; and nothing else that looks
// like a blob is left behind.
//
// The payload of a ledger tool run is small and is in the tool's input pipe,
// closed, before the tool starts; so even a commit killed while the tool
// runs leaves the tool its whole payload: every recorded event carries the
// whole payload of its form, never a cut-short one.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string_view>
#include <thread>

#include "coding/base64.h"
#include "content/content.h"
#include "frame/frame.h"
#include "store/blobstore.h"
#include "tests/e2e/ledger.h"
#include "tests/support/status_testing.h"

namespace velm::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using testsupport::Spawn;
using testsupport::WaitFor;

// Reaps every remaining child, the ledger tool orphaned by a killed commit
// included (this process is their subreaper), so that it has finished with
// the carrier before the carrier is looked at.
void ReapOrphans() {
  int status = 0;
  while (::waitpid(-1, &status, 0) > 0 || errno == EINTR) {
  }
}

// Makes orphaned grandchildren this process's children while it lives.
class ScopedSubreaper {
 public:
  ScopedSubreaper() { ok_ = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }
  ~ScopedSubreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  bool Ok() const { return ok_; }

 private:
  bool ok_ = false;
};

bool IsHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

struct RootScan {
  std::size_t Blobs = 0;  // whole blobs
  std::vector<std::string> Faults;
};

// Every entry under the content root must be a two-digit directory or a
// whole blob in one; a file named like a blob must hash to its name.
RootScan ScanRoot(const std::string& root) {
  RootScan scan;
  std::error_code ec;
  if (!fs::exists(root, ec)) return scan;
  for (const fs::directory_entry& dir : fs::directory_iterator(root)) {
    std::string dname = dir.path().filename();
    if (!dir.is_directory() || dname.size() != 2 || !IsHex(dname)) {
      scan.Faults.push_back("unexpected entry " + dir.path().string());
      continue;
    }
    for (const fs::directory_entry& file : fs::directory_iterator(dir.path())) {
      std::string name = file.path().filename();
      if (!file.is_regular_file() || name.size() < 62 || !IsHex(name.substr(0, 62))) {
        scan.Faults.push_back("not a blob: " + file.path().string());
        continue;
      }
      std::string data = ReadFile(file.path());
      if (frame::Hash(data).String() != dname + name.substr(0, 62)) {
        scan.Faults.push_back(
            fmt::format("partial or wrong blob ({} bytes): {}", data.size(), file.path().string()));
        continue;
      }
      ++scan.Blobs;
    }
  }
  return scan;
}

// A text of n bytes of printable ASCII drawn from rng.
std::string Text(std::mt19937_64& rng, std::size_t n) {
  std::string s(n, ' ');
  for (char& c : s) c = static_cast<char>(' ' + rng() % 95);
  return s;
}

TEST(CrashConsistency, CommitKilledAtRandomMomentsLeavesNoPartialState) {
  constexpr int kTrials = 200;
  std::mt19937_64 rng(20261215);
  TempDir shared;
  // Different texts, two of them large, so that kills land during blob
  // writes as well as between and during ledger tool runs.
  const std::vector<Form> forms = {
      {"notes", "Notes", "text/plain", "a short first text"},
      {"large-1", "Large", "text/plain", Text(rng, 1 << 20)},
      {"large-2", "Larger", "text/markdown", Text(rng, 2 << 20)},
      {"last", "Last", "application/json", "{\"k\": 1}"},
  };
  const std::string bundle = shared / "velm-commit.json";
  WriteFile(bundle, PageBundle(forms));

  ScopedSubreaper subreaper;
  ASSERT_TRUE(subreaper.Ok()) << std::strerror(errno);

  auto commit_args = [&](const Workspace& ws) {
    return std::vector<std::string>{"commit",   "--carrier", ws.Carrier, "--content-root", ws.Root,
                                    "--bundle", bundle,      "--velm",   kStandinBin};
  };

  // The baseline: the middle one of three whole commits, each rendered
  // clean. Kills are spread over a little more than that, so that some
  // trials finish and every stage of the commit is hit.
  std::vector<Clock::duration> durations;
  for (int run = 0; run < 3; ++run) {
    Workspace ws;
    Clock::time_point start = Clock::now();
    pid_t pid = Spawn(kFormsBin, commit_args(ws));
    ASSERT_GT(pid, 0);
    int status = WaitFor(pid);
    durations.push_back(Clock::now() - start);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    CmdResult r = ws.Render();
    ASSERT_EQ(r.Status, 0) << r.Err;
    ASSERT_EQ(r.Err, "");
    ASSERT_EQ(ScanRoot(ws.Root).Blobs, forms.size());
  }
  std::sort(durations.begin(), durations.end());
  const auto max_delay =
      std::chrono::duration_cast<std::chrono::microseconds>(durations[1] * 11 / 10);

  std::vector<std::string> payloads;
  for (const Form& f : forms) {
    ASSERT_OK_AND_ASSIGN(auto d, content::New(f.Text, f.Type));
    payloads.push_back(d.Encode().value());
  }

  std::map<std::size_t, int> events_seen;  // events recorded -> trials
  int finished = 0;
  int interrupted_payloads = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(fmt::format("trial {}", trial));
    Workspace ws;
    const auto delay = std::chrono::microseconds(rng() % (max_delay.count() + 1));
    pid_t pid = Spawn(kFormsBin, commit_args(ws));
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    int status = WaitFor(pid);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
      ++finished;
    }
    ReapOrphans();

    std::vector<LoggedRow> rows;
    if (fs::exists(ws.Carrier)) rows = ws.Log();
    ++events_seen[rows.size()];
    // The recorded forms are the first ones of the bundle, in order, each
    // with its whole payload.
    ASSERT_LE(rows.size(), forms.size());
    std::size_t whole = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].Address, "forms/" + forms[i].Id);
      std::string payload;
      EXPECT_TRUE(coding::DecodeBase64(rows[i].Payload, payload));
      if (payload == payloads[i]) {
        ++whole;
      } else {
        ADD_FAILURE() << "event " << i << " has a cut-short or changed payload";
        ++interrupted_payloads;
      }
    }
    if (!rows.empty()) {
      CmdResult r = ws.Render();
      EXPECT_EQ(r.Status, 0) << r.Err;
      EXPECT_EQ(r.Err, "") << "every recorded event points to a whole blob";
      EXPECT_EQ(r.Out.rfind(fmt::format("rendered {} form(s)", whole), 0), 0u) << r.Out;
    }
    RootScan scan = ScanRoot(ws.Root);
    for (const std::string& fault : scan.Faults) ADD_FAILURE() << fault;
    EXPECT_GE(scan.Blobs, rows.size()) << "each event's text is stored before it is recorded";
    if (HasFailure()) break;
  }

  std::string histogram;
  for (auto [events, trials] : events_seen) histogram += fmt::format(" {}:{}", events, trials);
  std::printf(
      "kills spread over %lld us; %d trials, %d finished before the kill, %d left an "
      "event with its payload cut short; trials by events recorded:%s\n",
      static_cast<long long>(max_delay.count()), kTrials, finished, interrupted_payloads,
      histogram.c_str());
}

// Render writes its page beside the old one and renames it into place, so
// whenever it is killed the page at --out is the old one or the new one,
// whole. SIGKILL may leave the temporary file behind; SIGINT and SIGTERM
// remove it before the process dies.
TEST(CrashConsistency, RenderKilledAtRandomMomentsLeavesAWholePage) {
  constexpr int kTrials = 90;
  std::mt19937_64 rng(20261216);
  Workspace ws;
  // Large texts make the page large, so that kills land while it is written.
  const std::vector<Form> forms = {
      {"notes", "Notes", "text/plain", "a short first text"},
      {"large-1", "Large", "text/plain", Text(rng, 1 << 20)},
      {"large-2", "Larger", "text/markdown", Text(rng, 3 << 19)},
  };
  WriteFile(ws.Bundle, PageBundle(forms));
  ASSERT_EQ(ws.Commit().Status, 0);
  ASSERT_EQ(ws.Render().Status, 0);
  const std::string new_page = ReadFile(ws.Out);
  const std::string old_page = "an earlier page\n";

  ScopedSubreaper subreaper;
  ASSERT_TRUE(subreaper.Ok()) << std::strerror(errno);
  const std::vector<std::string> args = {"render",         "--carrier", ws.Carrier,
                                         "--content-root", ws.Root,     "--out",
                                         ws.Out,           "--velm",    kStandinBin};
  std::vector<Clock::duration> durations;
  for (int run = 0; run < 3; ++run) {
    Clock::time_point start = Clock::now();
    pid_t pid = Spawn(kFormsBin, args);
    ASSERT_GT(pid, 0);
    int status = WaitFor(pid);
    durations.push_back(Clock::now() - start);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::sort(durations.begin(), durations.end());
  const auto max_delay =
      std::chrono::duration_cast<std::chrono::microseconds>(durations[1] * 11 / 10);

  auto leftovers = [&] {
    std::vector<fs::path> temps;
    for (const auto& entry : fs::directory_iterator(ws.Dir.Path())) {
      if (entry.path().filename().string().starts_with(".forms.html.tmp-"))
        temps.push_back(entry.path());
    }
    return temps;
  };
  const int signals[] = {SIGKILL, SIGTERM, SIGINT};
  std::map<std::string, int> outcomes;
  for (int trial = 0; trial < kTrials; ++trial) {
    const int sig = signals[trial % 3];
    SCOPED_TRACE(fmt::format("trial {}, signal {}", trial, sig));
    WriteFile(ws.Out, old_page);
    const auto delay = std::chrono::microseconds(rng() % (max_delay.count() + 1));
    pid_t pid = Spawn(kFormsBin, args);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(delay);
    ::kill(pid, sig);
    const int status = WaitFor(pid);
    ReapOrphans();
    const std::string page = ReadFile(ws.Out);
    const bool is_old = page == old_page;
    const bool is_new = page == new_page;
    ASSERT_TRUE(is_old || is_new) << "a page of " << page.size() << " bytes, neither old nor new";
    const std::vector<fs::path> temps = leftovers();
    if (sig != SIGKILL && WIFSIGNALED(status)) {
      EXPECT_TRUE(temps.empty()) << "left behind: " << temps.front();
    }
    if (!temps.empty()) ++outcomes["temporary file left by SIGKILL"];
    for (const fs::path& temp : temps) fs::remove(temp);
    ++outcomes[fmt::format("{} {}", WIFSIGNALED(status) ? "killed" : "finished",
                           is_new ? "new" : "old")];
  }
  std::string summary;
  for (const auto& [outcome, trials] : outcomes) summary += fmt::format(" {}:{}", outcome, trials);
  std::printf("kills spread over %lld us; %d trials:%s\n",
              static_cast<long long>(max_delay.count()), kTrials, summary.c_str());
}

// Waits for files to be created in one directory, watched from the moment
// the object is made.
class CreationWatch {
 public:
  explicit CreationWatch(const std::string& dir) : fd_(::inotify_init1(IN_CLOEXEC)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, dir.c_str(), IN_CREATE) < 0) {
      ADD_FAILURE() << "inotify " << dir << ": " << std::strerror(errno);
    }
  }
  ~CreationWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  CreationWatch(const CreationWatch&) = delete;
  CreationWatch& operator=(const CreationWatch&) = delete;

  // True once a file whose name begins with prefix has been created; false
  // when pid has ended first or nothing came within ten seconds.
  bool WaitFor(std::string_view prefix, pid_t pid) {
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < give_up) {
      struct pollfd p {
        fd_, POLLIN, 0
      };
      if (::poll(&p, 1, 5) == 1) {
        alignas(struct inotify_event) char buf[4096];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const struct inotify_event*>(buf + at);
          if (event->len > 0 && std::string_view(event->name).starts_with(prefix)) return true;
          at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
      } else {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
          return false;
        }
      }
    }
    return false;
  }

 private:
  int fd_;
};

// Every signal whose default action ends the process, and which can be
// caught. PIPE and XFSZ are not among them here: velm-forms ignores both,
// so that a reader gone or a size limit is an error it reports.
struct EndingSignal {
  const char* Name;
  int Number;
};
std::vector<EndingSignal> EndingSignals() {
  std::vector<EndingSignal> all = {
      {"HUP", SIGHUP},       {"INT", SIGINT},     {"QUIT", SIGQUIT},     {"ILL", SIGILL},
      {"TRAP", SIGTRAP},     {"ABRT", SIGABRT},   {"USR1", SIGUSR1},     {"USR2", SIGUSR2},
      {"ALRM", SIGALRM},     {"TERM", SIGTERM},   {"STKFLT", SIGSTKFLT}, {"XCPU", SIGXCPU},
      {"VTALRM", SIGVTALRM}, {"PROF", SIGPROF},   {"IO", SIGIO},         {"PWR", SIGPWR},
      {"SYS", SIGSYS},       {"RTMIN", SIGRTMIN}, {"RTMAX", SIGRTMAX},
  };
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer handles these itself, and reports instead.
  all.insert(all.end(), {{"BUS", SIGBUS}, {"FPE", SIGFPE}, {"SEGV", SIGSEGV}});
#endif
  return all;
}

// The names in dir that begin with prefix.
std::vector<std::string> Leftovers(const std::string& dir, std::string_view prefix) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
  }
  return found;
}

// Runs args until a file beginning with prefix appears in dir, then sends
// the signal; tries again (after reset) when the run ends first, which a
// loaded machine can make happen. Returns the wait status of the run that
// was signalled, or -1.
int SignalWhenCreated(const std::vector<std::string>& args, const std::string& dir,
                      std::string_view prefix, int signal_number,
                      const std::function<void()>& reset) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    reset();
    CreationWatch watch(dir);
    pid_t pid = Spawn(kFormsBin, args);
    if (pid < 0) return -1;
    const bool created = watch.WaitFor(prefix, pid);
    if (created) ::kill(pid, signal_number);
    const int status = WaitFor(pid);
    if (created && WIFSIGNALED(status)) return status;
  }
  ADD_FAILURE() << "the run always ended before its temporary file could be signalled";
  return -1;
}

// Whatever ending signal comes while render writes its page, the temporary
// page goes, the old page stays, and the process ends by that signal.
TEST(SignalCleanup, RenderRemovesItsTemporaryPage) {
  std::mt19937_64 rng(20261217);
  Workspace ws;
  // A large text keeps the page being written long enough to be caught.
  WriteFile(ws.Bundle, PageBundle({{"large", "Large", "text/plain", Text(rng, 32 << 20)}}));
  ASSERT_EQ(ws.Commit().Status, 0);
  const std::vector<std::string> args = {"render",         "--carrier", ws.Carrier,
                                         "--content-root", ws.Root,     "--out",
                                         ws.Out,           "--velm",    kStandinBin};
  for (const EndingSignal& sig : EndingSignals()) {
    SCOPED_TRACE(sig.Name);
    const int status = SignalWhenCreated(args, ws.Dir.Path(), ".forms.html.tmp-", sig.Number,
                                         [&] { WriteFile(ws.Out, "old page"); });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig.Number) << status;
    EXPECT_EQ(ReadFile(ws.Out), "old page");
    for (const std::string& left : Leftovers(ws.Dir.Path(), ".forms.html.tmp-")) {
      ADD_FAILURE() << "left behind: " << left;
      fs::remove(left);
    }
  }
}

// The same while commit replaces a file of other bytes at a text's name:
// the partial text goes, and no event is recorded.
TEST(SignalCleanup, CommitRemovesItsTemporaryText) {
  std::mt19937_64 rng(20261218);
  Workspace ws;
  // Large enough that writing and syncing it takes a while; most of each
  // run is reading the bundle before.
  const Form large{"large", "Large", "text/plain", Text(rng, 16 << 20)};
  WriteFile(ws.Bundle, PageBundle({large}));
  ASSERT_OK_AND_ASSIGN(auto d, content::New(large.Text, large.Type));
  const std::string blob = store::BlobPath(ws.Root, d);
  const std::string text_dir = fs::path(blob).parent_path();
  fs::create_directories(text_dir);
  const std::vector<std::string> args = {"commit",         "--carrier", ws.Carrier,
                                         "--content-root", ws.Root,     "--bundle",
                                         ws.Bundle,        "--velm",    kStandinBin};
  // The temporary file beside the text: its name, a dot first, then ".tmp-".
  const std::string temp = "." + fs::path(blob).filename().string() + ".tmp-";
  for (const EndingSignal& sig : EndingSignals()) {
    SCOPED_TRACE(sig.Name);
    const int status = SignalWhenCreated(args, text_dir, temp, sig.Number, [&] {
      WriteFile(blob, "other bytes");
      fs::remove_all(ws.Carrier);
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig.Number) << status;
    EXPECT_EQ(ReadFile(blob), "other bytes");
    EXPECT_FALSE(Exists(ws.Carrier)) << "no event recorded";
    for (const std::string& left : Leftovers(text_dir, ".")) {
      ADD_FAILURE() << "left behind: " << left;
      fs::remove(left);
    }
  }
}

}  // namespace
}  // namespace velm::e2e
