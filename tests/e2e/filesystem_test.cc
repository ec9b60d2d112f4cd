// SPDX-License-Identifier: Apache-2.0
//
// The commands on a file system without hard links, as where people keep
// their files: a FUSE mount that refuses link(), unnamed temporary files
// and renames that must not replace, as FAT and exFAT sticks and sshfs do.
// Needs /dev/fuse and, unless the tests run as root, a way to mount it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "store/blobstore.h"
#include "tests/e2e/ledger.h"
#include "tests/support/descriptor.h"

namespace velm::e2e {
namespace {

using testsupport::Describe;

namespace fs = std::filesystem;

// Whether something other than dir's parent's file system is mounted at dir.
bool IsMountPoint(const std::string& dir) {
  struct stat here {
  }, parent{};
  return ::stat(dir.c_str(), &here) == 0 && ::stat((dir + "/..").c_str(), &parent) == 0 &&
         here.st_dev != parent.st_dev;
}

// The no-links file system (nolinkfs.py) over backing, mounted at
// mountpoint for the life of the object.
class NoLinksMount {
 public:
  NoLinksMount(const std::string& backing, const std::string& mountpoint)
      : mountpoint_(mountpoint), log_(backing + ".log") {
    fs::create_directories(backing);
    fs::create_directories(mountpoint);
    testsupport::SpawnOptions options;
    options.StderrPath = log_;
    pid_ = testsupport::Spawn("/usr/bin/python3", {VELM_NOLINKFS_PY, backing, mountpoint}, options);
    for (int i = 0; i < 200 && pid_ > 0 && !IsMountPoint(mountpoint); ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    mounted_ = IsMountPoint(mountpoint);
  }
  NoLinksMount(const NoLinksMount&) = delete;
  NoLinksMount& operator=(const NoLinksMount&) = delete;
  ~NoLinksMount() {
    if (IsMountPoint(mountpoint_)) {
      if (::geteuid() == 0) {
        (void)testsupport::RunProgram("/bin/umount", {mountpoint_});
      } else {
        (void)testsupport::RunProgram(
            "/bin/sh", {"-c", "fusermount3 -u \"$0\" || fusermount -u \"$0\"", mountpoint_});
      }
    }
    if (pid_ <= 0) return;
    // Unmounted, the file system ends by itself; one that does not is ended.
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    (void)testsupport::WaitFor(pid_);
  }

  bool Mounted() const { return mounted_; }
  // What the file system said, for a mount that did not come up.
  std::string Said() const { return Exists(log_) ? ReadFile(log_) : ""; }

 private:
  std::string mountpoint_;
  std::string log_;
  pid_t pid_ = -1;
  bool mounted_ = false;
};

// The names in dir, recursively, relative to it.
std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    names.push_back(fs::relative(entry.path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A scratch workspace with the file system without hard links mounted in
// it, for the life of the test.
class NoHardLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      GTEST_SKIP() << "no usable /dev/fuse here: the file system without hard links cannot be "
                      "mounted";
    }
    stick_.emplace(ws_.Dir / "backing", mount_);
    if (!stick_->Mounted() && ::geteuid() != 0) {
      GTEST_SKIP() << "FUSE could not be mounted by this user: " << stick_->Said();
    }
    ASSERT_TRUE(stick_->Mounted()) << stick_->Said();
  }

  Workspace ws_;
  const std::string mount_ = ws_.Dir / "stick";
  std::optional<NoLinksMount> stick_;  // unmounted before the workspace goes
};

// The whole cycle with the content root and the page on the mount: texts
// are stored whole under their names and nothing else is left there, a
// file of other bytes at a text's name is replaced, and render reads them
// back and writes its page there.
TEST_F(NoHardLinks, CommitAndRenderOnAFuseMountThatRefusesLinks) {
  // The mount refuses what the store used to need.
  WriteFile(mount_ + "/probe", "x");
  EXPECT_NE(::link((mount_ + "/probe").c_str(), (mount_ + "/probe2").c_str()), 0);
  EXPECT_EQ(errno, EPERM);
  EXPECT_LT(::open(mount_.c_str(), O_TMPFILE | O_WRONLY, 0600), 0);
  fs::remove(mount_ + "/probe");

  const Form plan{"plan", "Plan", "text/markdown", "# Tea\n\nOolong, then sencha.\n"};
  const Form notes{"notes", "Notes", "text/plain", std::string(300000, 'n')};
  const std::string root = mount_ + "/texts";
  WriteFile(ws_.Bundle, PageBundle({plan, notes}));
  CmdResult commit = ws_.Commit({"--content-root", root});
  ASSERT_EQ(commit.Status, 0) << commit.Err;
  EXPECT_EQ(commit.Err, "");

  const std::string plan_blob = store::BlobPath(root, Describe(plan.Text, plan.Type));
  const std::string notes_blob = store::BlobPath(root, Describe(notes.Text, notes.Type));
  EXPECT_EQ(ReadFile(plan_blob), plan.Text);
  EXPECT_EQ(ReadFile(notes_blob), notes.Text);
  std::vector<std::string> want = {fs::relative(plan_blob, root).string(),
                                   fs::relative(notes_blob, root).string(),
                                   fs::relative(fs::path(plan_blob).parent_path(), root).string(),
                                   fs::relative(fs::path(notes_blob).parent_path(), root).string()};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Tree(root), want) << "nothing but the texts and their directories";

  // A file of other bytes at a text's name is replaced whole, by rename.
  WriteFile(plan_blob, "changed");
  commit = ws_.Commit({"--content-root", root});
  ASSERT_EQ(commit.Status, 0) << commit.Err;
  EXPECT_EQ(commit.Err, "warning: " + plan_blob +
                            " did not hold the text named after it; "
                            "replaced it\n");
  EXPECT_EQ(ReadFile(plan_blob), plan.Text);
  EXPECT_EQ(Tree(root), want);

  const std::string page = mount_ + "/forms.html";
  CmdResult render = ws_.Render({"--content-root", root, "--out", page});
  ASSERT_EQ(render.Status, 0) << render.Err;
  EXPECT_EQ(render.Err, "");
  EXPECT_EQ(render.Out.rfind("rendered 2 form(s) to " + page + "\n", 0), 0u) << render.Out;
  const std::string state = CommittedState(ReadFile(page));
  EXPECT_NE(state.find("\"text\":\"# Tea\\n\\nOolong, then sencha.\\n\""), std::string::npos)
      << state.substr(0, 300);
}

// The stand-in ledger tool with its carrier on the mount: the passphrase
// verifier is put in place without unnamed files, hard links or renames
// that refuse to replace, nothing else is left beside the ledger's files,
// and later runs check the passphrase against it.
TEST_F(NoHardLinks, TheStandinsCarrierOnAFuseMountThatRefusesLinks) {
  ws_.Carrier = mount_ + "/carrier";
  const std::string first = ws_.Record("forms/a", "content.put", "one");
  const std::string second = ws_.Record("forms/b", "content.put", "two");
  EXPECT_EQ(Tree(ws_.Carrier), (std::vector<std::string>{"events", "lock", "verifier"}));
  struct stat st {};
  ASSERT_EQ(::stat((ws_.Carrier + "/verifier").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  const std::vector<LoggedRow> rows = ws_.Log();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Id, first);
  EXPECT_EQ(rows[1].Id, second);

  ::setenv("VELM_PASSPHRASE", "not the one", 1);
  const CmdResult wrong = RunProgram(StandinBin(), {"log", ws_.Carrier, "--json"});
  ::setenv("VELM_PASSPHRASE", kPassphrase, 1);
  EXPECT_EQ(wrong.Status, 1);
  EXPECT_EQ(wrong.Err, "velm-standin: wrong passphrase\n");
}

}  // namespace
}  // namespace velm::e2e
