// SPDX-License-Identifier: Apache-2.0
//
// The blob store's failure branches, reached by failing chosen calls of the
// file system: the message each gives, and that no partial or temporary file
// is ever left under a name.
#include <fcntl.h>
#include <gtest/gtest.h>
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
#include "tests/support/faulty_fs.h"
#include "tests/support/scratch.h"

namespace velm::store {
namespace {

using testsupport::FsCall;
using testsupport::FsCallSeen;
using testsupport::OpenedWith;
using testsupport::PathHas;

using testsupport::WriteFile;

std::string Contents(const std::string& path) { return testsupport::ReadFile(path); }

using Writer = status::StatusOr<StoredBlob> (*)(base::FileSystem& fs, std::string_view root,
                                                const content::Descriptor& d,
                                                std::string_view data);

// A content root of its own, and the blob of one text in it.
class BlobStoreFixture : public ::testing::Test {
 public:  // the cases' faults reach the fakes
  void SetUp() override {
    root_ = scratch_.Path();
    d_ = *content::New(kText, "text/markdown");
    path_ = BlobPath(root_, d_);
    dir_ = path_.substr(0, path_.rfind('/'));
  }

  // The names in the blob's directory.
  std::set<std::string> Entries() {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
      names.insert(entry.path().filename());
    }
    return names;
  }
  std::string BlobName() const { return path_.substr(dir_.size() + 1); }

  static constexpr std::string_view kText = "abc";
  testsupport::TempDir scratch_;  // removed with the fixture
  std::string root_, dir_, path_;
  content::Descriptor d_;
  testsupport::FaultyFileSystem fs_;
};

// Run twice: through an unnamed temporary file, and through a named one as
// where O_TMPFILE is missing.
class BlobFaultTest : public BlobStoreFixture, public ::testing::WithParamInterface<Writer> {
 protected:
  status::StatusOr<StoredBlob> Store() { return GetParam()(fs_, root_, d_, kText); }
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
       [](BlobFaultTest& t) { t.fs_.FailNth(FsCall::kLink, 1, EMLINK); },
       "link {path}: Too many links", false},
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
                              {"{root}", root_}}) {
      if (auto at = message.find(key); at != std::string::npos)
        message.replace(at, key.size(), value);
    }
    EXPECT_EQ(Store().status().message(), message);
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
  // The same text put at the name between the write and the link.
  fs_.BeforeNth(
      FsCall::kLink, 1, [this] { WriteFile(path_, kText); },
      [this](const FsCallSeen& s) { return s.Path == path_; });
  auto stored = Store();
  ASSERT_TRUE(stored.ok()) << stored.status().message();
  EXPECT_EQ(stored->Path, path_);
  EXPECT_FALSE(stored->Replaced);
  EXPECT_EQ(Contents(path_), kText);
  EXPECT_EQ(Entries(), std::set<std::string>{BlobName()});
  // Its entry is synced all the same.
  EXPECT_EQ(fs_.Count(FsCall::kFsync, [this](const FsCallSeen& s) { return s.Path == dir_; }), 1);
}

TEST_P(BlobFaultTest, SomethingElseMadeWhereTheDirectoryGoesIsTheError) {
  fs_.BeforeNth(FsCall::kMkdir, 1, [this] { WriteFile(dir_, ""); });
  EXPECT_EQ(Store().status().message(), "mkdir " + dir_ + ": File exists");
}

TEST_P(BlobFaultTest, AReplacementThatCannotBeRenamedLeavesTheOldFile) {
  std::filesystem::create_directories(dir_);
  WriteFile(path_, "xyz");
  fs_.FailNth(FsCall::kRename, 1, EXDEV);
  EXPECT_EQ(Store().status().message(), "rename " + path_ + ": Invalid cross-device link");
  EXPECT_EQ(Contents(path_), "xyz");
  EXPECT_EQ(Entries(), std::set<std::string>{BlobName()});

  fs_.ClearRules();
  auto stored = Store();
  ASSERT_TRUE(stored.ok());
  EXPECT_TRUE(stored->Replaced);
  EXPECT_EQ(Contents(path_), kText);
}

INSTANTIATE_TEST_SUITE_P(Unnamed, BlobFaultTest, ::testing::Values(&WriteBlob));
INSTANTIATE_TEST_SUITE_P(Named, BlobFaultTest, ::testing::Values(&internal::WriteBlobViaNamedTemp));

class BlobFallbackTest : public BlobStoreFixture {};

TEST_F(BlobFallbackTest, ATakenTemporaryNameIsPassedOver) {
  fs_.FailNth(FsCall::kOpen, 1, EEXIST, PathHas("/.tmp-"));
  fs_.FailNth(FsCall::kOpen, 2, EEXIST, PathHas("/.tmp-"));
  ASSERT_TRUE(internal::WriteBlobViaNamedTemp(fs_, root_, d_, kText).ok());
  EXPECT_EQ(Contents(path_), kText);
  EXPECT_EQ(Entries(), std::set<std::string>{BlobName()});
}

// Where the unnamed file cannot be had, or cannot be named, the text goes
// through a named one, which goes again.
TEST_F(BlobFallbackTest, WithoutTmpfileOrProcTheNamedTemporaryFileServes) {
  struct Case {
    const char* Name;
    std::function<void(BlobStoreFixture&)> Fault;
  } cases[] = {
      {"a kernel without O_TMPFILE",
       [](BlobStoreFixture& t) { t.fs_.FailNth(FsCall::kOpen, 1, EISDIR, OpenedWith(O_TMPFILE)); }},
      {"a file system without it",
       [](BlobStoreFixture& t) {
         t.fs_.FailNth(FsCall::kOpen, 1, EOPNOTSUPP, OpenedWith(O_TMPFILE));
       }},
      {"no /proc",
       [](BlobStoreFixture& t) {
         t.fs_.FailNth(FsCall::kLink, 1, ENOENT,
                       [](const FsCallSeen& s) { return s.From.starts_with("/proc/self/fd/"); });
         t.fs_.FailNth(FsCall::kAccess, 1, ENOENT);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(root_ + "/ba");
    fs_.ClearRules();
    c.Fault(*this);
    auto stored = WriteBlob(fs_, root_, d_, kText);
    ASSERT_TRUE(stored.ok()) << stored.status().message();
    EXPECT_EQ(Contents(path_), kText);
    EXPECT_EQ(Entries(), std::set<std::string>{BlobName()});
    EXPECT_GT(
        fs_.Count(FsCall::kLink,
                  [](const FsCallSeen& s) { return s.From.find("/.tmp-") != std::string::npos; }),
        0);
  }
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
    EXPECT_EQ(ReadStoredText(fs_, path_, d_).status().message(), message);
  }
  fs_.ClearRules();
  fs_.FailNth(FsCall::kRead, 1, EINTR);
  EXPECT_EQ(*ReadStoredText(fs_, path_, d_), kText);
}

}  // namespace
}  // namespace velm::store
