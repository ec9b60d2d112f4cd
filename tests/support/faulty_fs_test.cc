// SPDX-License-Identifier: Apache-2.0
#include "tests/support/faulty_fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/fileio.h"
#include "tests/support/scratch.h"

namespace velm::testsupport {
namespace {

// Checks the faulty file system against real files in a scratch directory made for each test. A
// test sets rules on fs_, makes calls through it, then compares three things: the result and
// errno, what is really on disk, and the trace. Rules and trace last as long as the fixture, so a
// rule added midway counts only later calls while Count still sees the earlier ones.
class FaultyFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = scratch_.Path(); }

  testsupport::TempDir scratch_;  // removed with the fixture
  std::string dir_;
  FaultyFileSystem fs_;
};

TEST_F(FaultyFileSystemTest, TheNthMatchingCallFailsOnceAndDoesNothing) {
  fs_.FailNth(FsCall::kMkdir, 2, EDQUOT, PathHas("/b"));
  EXPECT_EQ(fs_.MkdirAt(AT_FDCWD, (dir_ + "/a").c_str(), 0700), 0);   // no match
  EXPECT_EQ(fs_.MkdirAt(AT_FDCWD, (dir_ + "/b1").c_str(), 0700), 0);  // first match
  // Cleared first, so that the value checked below can only come from this call.
  errno = 0;
  EXPECT_EQ(fs_.MkdirAt(AT_FDCWD, (dir_ + "/b2").c_str(), 0700), -1);
  EXPECT_EQ(errno, EDQUOT);
  EXPECT_EQ(fs_.MkdirAt(AT_FDCWD, (dir_ + "/b3").c_str(), 0700), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/b2"));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/b3"));

  ASSERT_EQ(fs_.Trace().size(), 4u);
  // Index 2 is the third call, b2: the failed call is traced in its place among the others.
  EXPECT_EQ(fs_.Trace()[2].Path, dir_ + "/b2");
  EXPECT_TRUE(fs_.Trace()[2].Failed);
  // b1, b2 and b3; the failed one counts as well.
  EXPECT_EQ(fs_.Count(FsCall::kMkdir, PathHas("/b")), 3);
}

TEST_F(FaultyFileSystemTest, FailAllAndActionsBeforeACall) {
  fs_.FailAll(FsCall::kFsync, EIO);
  base::UniqueFd dir(fs_.OpenAt(AT_FDCWD, dir_.c_str(), O_RDONLY | O_DIRECTORY, 0));
  ASSERT_TRUE(dir.Valid());
  for (int i = 0; i < 3; ++i) {
    errno = 0;
    EXPECT_EQ(fs_.Fsync(dir.Get()), -1);
    EXPECT_EQ(errno, EIO);
  }
  // The path of a descriptor is what it is open on.
  EXPECT_EQ(fs_.Trace().back().Path, dir_);

  // Another process makes the directory first: mkdir then meets it.
  const std::string made = dir_ + "/raced";
  // The action calls mkdir directly, not through fs_, so it is neither traced nor counted by the
  // rules.
  fs_.BeforeNth(FsCall::kMkdir, 1, [&] { ASSERT_EQ(::mkdir(made.c_str(), 0700), 0); });
  errno = 0;
  EXPECT_EQ(fs_.MkdirAt(AT_FDCWD, made.c_str(), 0700), -1);
  EXPECT_EQ(errno, EEXIST);
}

TEST_F(FaultyFileSystemTest, ShortWritesStillWriteEverythingThroughWriteAll) {
  fs_.ShortWrites(3);
  base::UniqueFd fd(fs_.OpenAt(AT_FDCWD, (dir_ + "/f").c_str(), O_WRONLY | O_CREAT, 0600));
  ASSERT_TRUE(fd.Valid());
  EXPECT_EQ(fs_.WriteAll(fd.Get(), "eleven byte"), 0);
  // Eleven bytes at three a write go out as 3, 3, 3 and 2.
  EXPECT_EQ(fs_.Count(FsCall::kWrite), 4);

  // Counted from here, not from the four writes above: "abc" goes through and the write of "def"
  // fails, which leaves "abc" in the file after the first text.
  fs_.FailNth(FsCall::kWrite, 2, ENOSPC);
  EXPECT_EQ(fs_.WriteAll(fd.Get(), "abcdefg"), ENOSPC);
  EXPECT_EQ(*base::ReadFile(dir_ + "/f"), "eleven byteabc");
}

TEST_F(FaultyFileSystemTest, AFailedCloseHasClosedTheDescriptor) {
  fs_.FailNth(FsCall::kClose, 1, EIO);
  const int fd = fs_.OpenAt(AT_FDCWD, dir_.c_str(), O_RDONLY | O_DIRECTORY, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fs_.Close(fd), -1);
  EXPECT_EQ(errno, EIO);
  // F_GETFD fails on a descriptor that is no longer open.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

}  // namespace
}  // namespace velm::testsupport
