// SPDX-License-Identifier: Apache-2.0
//
// The atomic file's failure branches, reached by failing chosen calls of the
// file system: the message each gives, the target left as it was, and no
// temporary file left behind.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "base/atomicfile.h"
#include "tests/support/faulty_fs.h"
#include "tests/support/scratch.h"
#include "tests/support/status_testing.h"

namespace velm::base {
namespace {

using status::Code;
using ::testing::StrEq;
using testsupport::FsCall;
using testsupport::FsCallSeen;
using testsupport::PathHas;
using testsupport::StatusIs;

// Runs whole replacements over a file system told which calls to fail, then compares the status,
// the target's bytes and the directory's names. Replace takes a fresh AtomicFile through Open,
// Write and Commit on fs_, while Target reads the outcome with a plain stream, outside the failing
// rules. The fixture's fs_ keeps its rules and its call counts between replacements in one test,
// so a loop must call ClearRules before it sets the next failure. ReplaceEntry gets the same
// treatment through a directory descriptor.
class AtomicFileFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.Path();
    target_ = dir_ + "/page.html";
  }

  // The AtomicFile is local, so it is destroyed on an early return too, and its temporary file is
  // gone before the caller lists the directory.
  status::Status Replace(std::string_view data) {
    AtomicFile file(fs_);
    VELM_RETURN_IF_ERROR(file.Open(target_));
    VELM_RETURN_IF_ERROR(file.Write(data));
    return file.Commit();
  }
  std::string Target() {
    std::ifstream in(target_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::set<std::string> Entries() { return testsupport::EntryNames(dir_); }

  testsupport::TempDir scratch_;  // removed with the fixture
  std::string dir_, target_;
  testsupport::FaultyFileSystem fs_;
};

TEST_F(AtomicFileFaultTest, EachFailingStepLeavesTheTargetAsItWas) {
  // Ties a rule to calls on the temporary file, so that opening or syncing some other path does
  // not use up the failure.
  const testsupport::FsMatch temp = PathHas("/.page.html.tmp-");
  struct Case {
    const char* Name;
    FsCall Call;
    int Errnum;
    testsupport::FsMatch Match;
    std::string Op;  // the message is "<op> <target>: <reason>"
    std::string Reason;
  } cases[] = {
      {"the directory cannot be followed", FsCall::kStat, EACCES, PathHas(dir_), "open",
       "Permission denied"},
      {"no temporary file", FsCall::kOpen, EROFS, temp, "open", "Read-only file system"},
      {"a write", FsCall::kWrite, EFBIG, temp, "write", "File too large"},
      {"the sync", FsCall::kFsync, EIO, temp, "write", "Input/output error"},
      {"the mode", FsCall::kChmod, EPERM, temp, "chmod", "Operation not permitted"},
      {"the close", FsCall::kClose, EDQUOT, temp, "write", "Disk quota exceeded"},
      {"the rename", FsCall::kRename, EXDEV, {}, "rename", "Invalid cross-device link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The stream is a temporary, closed at the end of the statement, so "old" is in the file
    // before Replace runs. The mode case needs this file: Commit calls Fchmod only when a regular
    // file stands at the target.
    std::ofstream(target_) << "old";
    fs_.ClearRules();
    fs_.FailNth(c.Call, 1, c.Errnum, c.Match);
    // Commit reports a failed sync or close as "write", since either can mean lost content: the
    // sync row expects "write <target>: Input/output error".
    EXPECT_THAT(Replace("new"),
                StatusIs(Code::kIoError, StrEq(c.Op + " " + target_ + ": " + c.Reason)));
    EXPECT_EQ(Target(), "old");
    EXPECT_EQ(Entries(), std::set<std::string>{"page.html"});
  }
}

TEST_F(AtomicFileFaultTest, TakenNamesAndAnUnsyncableDirectoryAreNoFailure) {
  fs_.FailNth(FsCall::kOpen, 1, EEXIST, PathHas("/.page.html.tmp-"));
  fs_.FailNth(FsCall::kOpen, 2, EEXIST, PathHas("/.page.html.tmp-"));
  // Compares the whole path, because the temporary file's path also begins with dir_, and failing
  // that file's own sync would stop Commit.
  fs_.FailAll(FsCall::kFsync, EIO, [this](const FsCallSeen& s) { return s.Path == dir_; });
  ASSERT_TRUE(Replace("new").ok());
  EXPECT_EQ(Target(), "new");
  EXPECT_EQ(Entries(), std::set<std::string>{"page.html"});

  // A hundred and one taken names in a row is the last one's error.
  fs_.ClearRules();
  fs_.FailAll(FsCall::kOpen, EEXIST, PathHas("/.page.html.tmp-"));
  EXPECT_THAT(Replace("newer"),
              StatusIs(Code::kIoError, StrEq("open " + target_ + ": File exists")));
  // ClearRules leaves the counts alone: the first replacement made 3 opens (two refused, one that
  // worked) and this one made 101, so 104 in all.
  EXPECT_EQ(fs_.Count(FsCall::kOpen, PathHas("/.page.html.tmp-")), 3 + 101);
  EXPECT_EQ(Target(), "new");
}

TEST_F(AtomicFileFaultTest, AFailedLastCheckStopsTheReplacement) {
  std::ofstream(target_) << "old";
  AtomicFile file(fs_);
  ASSERT_TRUE(file.Open(target_).ok());
  ASSERT_TRUE(file.Write("new").ok());
  // The check's own status comes back unchanged, hence kInvalidArgument and no "<op> <path>:"
  // prefix.
  EXPECT_THAT(file.Commit([] { return status::InvalidArgumentError("the path changed"); }),
              StatusIs(Code::kInvalidArgument, StrEq("the path changed")));
  EXPECT_EQ(fs_.Count(FsCall::kRename), 0);
  // The object is still alive here and still holds its temporary file, so the directory's entries
  // are not compared.
  EXPECT_EQ(Target(), "old");
}

// Replacing the entry at a name: each failing step is its own message, and
// leaves the old entry as it was and no temporary file.
TEST_F(AtomicFileFaultTest, EachFailingStepOfReplaceEntryLeavesTheOldEntry) {
  const std::string text = dir_ + "/text";
  const testsupport::FsMatch temp = PathHas("/.text.tmp-");
  struct Case {
    const char* Name;
    FsCall Call;
    int Errnum;
    testsupport::FsMatch Match;
    std::string Message;
  } cases[] = {
      {"no temporary file", FsCall::kOpen, EROFS, temp, "open " + text + ": Read-only file system"},
      {"a write", FsCall::kWrite, ENOSPC, temp, "write " + text + ": No space left on device"},
      {"the sync", FsCall::kFsync, EIO, temp, "fsync " + text + ": Input/output error"},
      {"the rename", FsCall::kRename, EXDEV, {}, "rename " + text + ": Invalid cross-device link"},
  };
  // An O_PATH descriptor can be the base of the *at calls but cannot be synced; it is enough
  // because ReplaceEntry never syncs the directory.
  UniqueFd dir(::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::ofstream(text) << "old";
    fs_.ClearRules();
    // The table has no mode or close row: ReplaceEntry sets no mode, and its UniqueFd closes the
    // file without reporting a result.
    fs_.FailNth(c.Call, 1, c.Errnum, c.Match);
    EXPECT_THAT(ReplaceEntry(fs_, dir.Get(), "text", "new", text),
                StatusIs(Code::kIoError, StrEq(c.Message)));
    std::ifstream in(text, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "old");
    EXPECT_EQ(Entries(), std::set<std::string>{"text"});
  }
}

}  // namespace
}  // namespace velm::base
