// SPDX-License-Identifier: Apache-2.0
//
// The blob store's failure branches, reached by failing chosen calls of the
// file system: the message each gives, and that no partial or temporary file
// is ever left under a name.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "content/content.h"
#include "store/blobstore.h"
#include "tests/support/descriptor.h"
#include "tests/support/faulty_fs.h"
#include "tests/support/scratch.h"
#include "tests/support/status_testing.h"

namespace velm::store {
namespace {

using status::Code;
using ::testing::StrEq;
using testsupport::Exists;
using testsupport::FsCall;
using testsupport::FsCallSeen;
using testsupport::FsLack;
using testsupport::FsMatch;
using testsupport::OpenedWith;
using testsupport::PathHas;
using testsupport::StatusIs;
using testsupport::WriteFile;

std::string Contents(const std::string& path) { return testsupport::ReadFile(path); }

// A content root of its own, and the blob of one text in it.
class BlobStoreFixture : public ::testing::Test {
 public:  // the cases' faults reach the fakes
  void SetUp() override {
    root_ = scratch_.Path();
    d_ = testsupport::Describe(kText, "text/markdown");
    path_ = BlobPath(root_, d_);
    dir_ = path_.substr(0, path_.rfind('/'));
  }

  // The names in the blob's directory.
  std::set<std::string> Entries() { return testsupport::EntryNames(dir_); }
  std::string BlobName() const { return path_.substr(dir_.size() + 1); }

  static constexpr std::string_view kText = "abc";
  testsupport::TempDir scratch_;  // removed with the fixture
  std::string root_, dir_, path_;
  content::Descriptor d_;
  testsupport::FaultyFileSystem fs_;
};

// Run on each kind of file system: with unnamed temporary files and hard
// links, without unnamed files, and without either or renames that refuse
// to replace (FAT, many FUSE mounts).
class BlobFaultTest : public BlobStoreFixture, public ::testing::WithParamInterface<unsigned> {
 protected:
  void SetUp() override {
    BlobStoreFixture::SetUp();
    fs_.Lack(GetParam());
  }
  status::StatusOr<StoredBlob> Store() { return WriteBlob(fs_, root_, d_, kText); }
  // Whether the new text is named by link() (else by a rename).
  bool NamedByLink() const { return GetParam() == 0; }
};

// A file being written: its descriptor's path lies in the blob's directory.
bool IsNewFile(const FsCallSeen& seen, const std::string& dir) {
  return seen.Path.starts_with(dir + "/") && seen.Path != dir;
}

TEST_P(BlobFaultTest, EachFailingStepIsItsErrorAndLeavesNoPartFile) {
  struct Case {
    const char* Name;
    std::function<void(BlobFaultTest&)> Fault;
    std::string Message;  // "{path}", "{dir}" and "{root}" stand for those paths
    bool Placed;          // the whole text stands at its name nonetheless
  } cases[] = {
      {"the directory cannot be made",
       [](BlobFaultTest& t) { t.fs_.FailNth(FsCall::kMkdir, 1, EACCES); },
       "mkdir {dir}: Permission denied", false},
      {"the new directory's entry cannot be synced",
       [](BlobFaultTest& t) {
         t.fs_.FailNth(FsCall::kFsync, 1, EIO,
                       [&t](const FsCallSeen& s) { return s.Path == t.root_; });
       },
       "fsync {root}: Input/output error", false},
      {"no temporary file can be made",
       [](BlobFaultTest& t) {
         t.fs_.FailAll(FsCall::kOpen, EACCES, [](const FsCallSeen& s) {
           return (s.Flags & O_CREAT) != 0 || (s.Flags & O_TMPFILE) == O_TMPFILE;
         });
       },
       "open {path}: Permission denied", false},
      {"the text cannot be written",
       [](BlobFaultTest& t) { t.fs_.FailNth(FsCall::kWrite, 1, ENOSPC); },
       "write {path}: No space left on device", false},
      {"the text cannot be synced",
       [](BlobFaultTest& t) {
         t.fs_.FailNth(FsCall::kFsync, 1, EIO,
                       [&t](const FsCallSeen& s) { return IsNewFile(s, t.dir_); });
       },
       "fsync {path}: Input/output error", false},
      {"the text cannot be given its name",
       [](BlobFaultTest& t) {
         t.fs_.FailNth(FsCall::kLink, 1, EMLINK);
         t.fs_.FailAll(FsCall::kRename, EMLINK);
       },
       "{naming} {path}: Too many links", false},
      {"the name cannot be synced",
       [](BlobFaultTest& t) {
         t.fs_.FailNth(FsCall::kFsync, 1, EIO,
                       [&t](const FsCallSeen& s) { return s.Path == t.dir_; });
       },
       "fsync {dir}: Input/output error", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(root_ + "/ba");
    fs_.ClearRules();
    c.Fault(*this);
    std::string message = c.Message;
    for (auto [key, value] : {std::pair<std::string, std::string>{"{path}", path_},
                              {"{dir}", dir_},
                              {"{root}", root_},
                              {"{naming}", NamedByLink() ? "link" : "rename"}}) {
      if (auto at = message.find(key); at != std::string::npos)
        message.replace(at, key.size(), value);
    }
    EXPECT_THAT(Store(), StatusIs(Code::kIoError, StrEq(message)));
    if (c.Placed) {
      EXPECT_EQ(Contents(path_), kText);
      EXPECT_EQ(Entries(), std::set<std::string>{BlobName()});
    } else {
      EXPECT_EQ(Entries(), std::set<std::string>{});
    }
  }
}

TEST_P(BlobFaultTest, AnotherWriterGettingThereFirstIsNoFailure) {
  // The directory made between the look and the mkdir.
  fs_.BeforeNth(FsCall::kMkdir, 1, [this] { ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0); });
  // The same text put at the name between the write and the naming.
  for (FsCall naming : {FsCall::kLink, FsCall::kRename}) {
    fs_.BeforeNth(
        naming, 1, [this] { WriteFile(path_, kText); },
        [this](const FsCallSeen& s) { return s.Path == path_ && !Exists(path_); });
  }
  auto stored = Store();
  ASSERT_OK(stored);
  EXPECT_EQ(stored->Path, path_);
  EXPECT_FALSE(stored->Replaced);
  EXPECT_EQ(Contents(path_), kText);
  EXPECT_EQ(Entries(), std::set<std::string>{BlobName()});
  // Its entry is synced all the same.
  EXPECT_EQ(fs_.Count(FsCall::kFsync, [this](const FsCallSeen& s) { return s.Path == dir_; }), 1);
}

TEST_P(BlobFaultTest, SomethingElseMadeWhereTheDirectoryGoesIsTheError) {
  fs_.BeforeNth(FsCall::kMkdir, 1, [this] { WriteFile(dir_, ""); });
  EXPECT_THAT(Store(), StatusIs(Code::kIoError, StrEq("mkdir " + dir_ + ": File exists")));
}

TEST_P(BlobFaultTest, AReplacementThatCannotBeRenamedLeavesTheOldFile) {
  std::filesystem::create_directories(dir_);
  WriteFile(path_, "xyz");
  fs_.FailNth(FsCall::kRename, 1, EXDEV);
  EXPECT_THAT(Store(),
              StatusIs(Code::kIoError, StrEq("rename " + path_ + ": Invalid cross-device link")));
  EXPECT_EQ(Contents(path_), "xyz");
  EXPECT_EQ(Entries(), std::set<std::string>{BlobName()});

  fs_.ClearRules();
  auto stored = Store();
  ASSERT_TRUE(stored.ok());
  EXPECT_TRUE(stored->Replaced);
  EXPECT_EQ(Contents(path_), kText);
}

INSTANTIATE_TEST_SUITE_P(Unnamed, BlobFaultTest, ::testing::Values(0u));
INSTANTIATE_TEST_SUITE_P(Named, BlobFaultTest,
                         ::testing::Values(static_cast<unsigned>(FsLack::kUnnamedFiles)));
INSTANTIATE_TEST_SUITE_P(LikeFat, BlobFaultTest, ::testing::Values(testsupport::kLikeFat));

class BlobFallbackTest : public BlobStoreFixture {};

TEST_F(BlobFallbackTest, ATakenTemporaryNameIsPassedOver) {
  fs_.Lack(FsLack::kUnnamedFiles);
  fs_.FailNth(FsCall::kOpen, 1, EEXIST, PathHas(".tmp-"));
  fs_.FailNth(FsCall::kOpen, 2, EEXIST, PathHas(".tmp-"));
  ASSERT_TRUE(WriteBlob(fs_, root_, d_, kText).ok());
  EXPECT_EQ(Contents(path_), kText);
  EXPECT_EQ(Entries(), std::set<std::string>{BlobName()});
}

// Where the file system refuses one way of putting a new text in place, the
// next serves: an unnamed file linked into place, else a named temporary
// file renamed without replacing, else renamed plainly once nothing stands
// at the name. Whichever served, the whole text stands at its name and
// nothing else is left.
TEST_F(BlobFallbackTest, WhereAWayIsRefusedTheNextOneServes) {
  const FsMatch from_proc = [](const FsCallSeen& s) {
    return s.From.starts_with("/proc/self/fd/");
  };
  enum class Way { kLink, kRenameNoReplace, kRename };
  struct Case {
    const char* Name;
    std::function<void(BlobStoreFixture&)> Fault;
    Way Named;
  } cases[] = {
      {"everything offered", [](BlobStoreFixture&) {}, Way::kLink},
      {"a kernel without O_TMPFILE",
       [](BlobStoreFixture& t) { t.fs_.FailNth(FsCall::kOpen, 1, EISDIR, OpenedWith(O_TMPFILE)); },
       Way::kRenameNoReplace},
      {"a file system without it",
       [](BlobStoreFixture& t) {
         t.fs_.FailNth(FsCall::kOpen, 1, EOPNOTSUPP, OpenedWith(O_TMPFILE));
       },
       Way::kRenameNoReplace},
      {"no /proc",
       [from_proc](BlobStoreFixture& t) {
         t.fs_.FailNth(FsCall::kLink, 1, ENOENT, from_proc);
         t.fs_.FailNth(FsCall::kAccess, 1, ENOENT);
       },
       Way::kRenameNoReplace},
      {"no hard links (FAT)",
       [from_proc](BlobStoreFixture& t) { t.fs_.FailNth(FsCall::kLink, 1, EPERM, from_proc); },
       Way::kRenameNoReplace},
      {"no hard links (FUSE)",
       [from_proc](BlobStoreFixture& t) { t.fs_.FailNth(FsCall::kLink, 1, ENOSYS, from_proc); },
       Way::kRenameNoReplace},
      {"no hard links (EOPNOTSUPP)",
       [from_proc](BlobStoreFixture& t) { t.fs_.FailNth(FsCall::kLink, 1, EOPNOTSUPP, from_proc); },
       Way::kRenameNoReplace},
      {"links across mounts refused",
       [from_proc](BlobStoreFixture& t) { t.fs_.FailNth(FsCall::kLink, 1, EXDEV, from_proc); },
       Way::kRenameNoReplace},
      {"like FAT: no O_TMPFILE, links or RENAME_NOREPLACE",
       [](BlobStoreFixture& t) { t.fs_.Lack(testsupport::kLikeFat); }, Way::kRename},
      {"a kernel without renameat2",
       [](BlobStoreFixture& t) {
         t.fs_.Lack(FsLack::kUnnamedFiles);
         t.fs_.FailNth(FsCall::kRename, 1, ENOSYS);
       },
       Way::kRename},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(root_ + "/ba");
    fs_.ClearRules();
    fs_.Lack(0);
    c.Fault(*this);
    const int seen_before = static_cast<int>(fs_.Trace().size());
    auto stored = WriteBlob(fs_, root_, d_, kText);
    ASSERT_OK(stored);
    EXPECT_FALSE(stored->Replaced);
    EXPECT_EQ(Contents(path_), kText);
    EXPECT_EQ(Entries(), std::set<std::string>{BlobName()});
    // The call that named it, the last one that acted on the blob's name.
    const FsCallSeen* named = nullptr;
    for (std::size_t i = static_cast<std::size_t>(seen_before); i < fs_.Trace().size(); ++i) {
      const FsCallSeen& seen = fs_.Trace()[i];
      if ((seen.Call == FsCall::kLink || seen.Call == FsCall::kRename) && seen.Path == path_ &&
          !seen.Failed) {
        named = &seen;
      }
    }
    ASSERT_NE(named, nullptr);
    switch (c.Named) {
      case Way::kLink:
        EXPECT_EQ(named->Call, FsCall::kLink);
        EXPECT_TRUE(named->From.starts_with("/proc/self/fd/")) << named->From;
        break;
      case Way::kRenameNoReplace:
      case Way::kRename:
        EXPECT_EQ(named->Call, FsCall::kRename);
        EXPECT_EQ(named->Flags, c.Named == Way::kRename ? 0 : RENAME_NOREPLACE);
        EXPECT_EQ(named->From.rfind(dir_ + "/." + BlobName() + ".tmp-", 0), 0u) << named->From;
        break;
    }
  }
}

// Where only a plain rename is left, a text that another writer put at the
// name just before it is left as it stands and counts as stored; the new
// file goes.
TEST_F(BlobFallbackTest, APlainRenameNeverReplacesWhatGotThereFirst) {
  fs_.Lack(testsupport::kLikeFat);
  fs_.BeforeNth(
      FsCall::kRename, 1, [this] { WriteFile(path_, kText); },
      [this](const FsCallSeen& s) { return s.Path == path_; });
  ASSERT_TRUE(std::filesystem::create_directories(dir_));
  auto stored = WriteBlob(fs_, root_, d_, kText);
  ASSERT_OK(stored);
  EXPECT_FALSE(stored->Replaced);
  EXPECT_EQ(Entries(), std::set<std::string>{BlobName()});
  EXPECT_EQ(fs_.Count(FsCall::kRename, [](const FsCallSeen& s) { return !s.Failed; }), 0);
}

TEST_F(BlobFallbackTest, ReadingAStoredTextFailsWithThePlatformsWords) {
  ASSERT_TRUE(WriteBlob(fs_, root_, d_, kText).ok());
  struct Case {
    FsCall Call;
    int Errnum;
    std::string Message;
  } cases[] = {
      {FsCall::kOpen, EACCES, "open {path}: Permission denied"},
      {FsCall::kStat, EOVERFLOW, "stat {path}: Value too large for defined data type"},
      {FsCall::kRead, EIO, "read {path}: Input/output error"},
  };
  for (const Case& c : cases) {
    fs_.ClearRules();
    fs_.FailNth(c.Call, 1, c.Errnum, PathHas(path_));
    std::string message = c.Message;
    message.replace(message.find("{path}"), 6, path_);
    EXPECT_THAT(ReadStoredText(fs_, path_, d_), StatusIs(Code::kIoError, StrEq(message)));
  }
  fs_.ClearRules();
  fs_.FailNth(FsCall::kRead, 1, EINTR);
  EXPECT_EQ(*ReadStoredText(fs_, path_, d_), kText);
}

}  // namespace
}  // namespace velm::store
