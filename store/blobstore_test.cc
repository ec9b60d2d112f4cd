// SPDX-License-Identifier: Apache-2.0
#include "store/blobstore.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "base/path.h"
#include "content/content.h"
#include "tests/support/descriptor.h"
#include "tests/support/faulty_fs.h"
#include "tests/support/scratch.h"
#include "tests/support/status_testing.h"
#include "tests/support/unprivileged.h"

namespace velm::store {
namespace {

namespace fs = std::filesystem;
using status::Code;
using ::testing::StrEq;
using testsupport::Describe;
using testsupport::EntryNames;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::ScopedChdir;
using testsupport::StatusIs;
using testsupport::WriteFile;

constexpr std::string_view kAbcHex =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr std::string_view kEmptyHex =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The blob file name of a hash under root, for expectations.
std::string BlobOf(const std::string& root, std::string_view hex, std::string_view ext) {
  return fmt::format("{}/{}/{}{}", root, hex.substr(0, 2), hex.substr(2), ext);
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
  UmaskGuard(const UmaskGuard&) = delete;
  UmaskGuard& operator=(const UmaskGuard&) = delete;
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

// A fresh directory per test (testsupport::TempDir: named by its real,
// cleaned absolute path).
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A test of refused permissions runs its checks as an unprivileged user
    // (see AsUnprivilegedUser), who must own the directory.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(dir_.c_str(), testsupport::kUnprivilegedId, testsupport::kUnprivilegedId),
                0);
    }
  }

  // "@" at the start of a text stands for the test's directory.
  std::string At(std::string_view text) const {
    if (text.starts_with('@')) return dir_ + std::string(text.substr(1));
    return std::string(text);
  }

  testsupport::TempDir tmp_;
  const std::string dir_ = tmp_.Path();
};

// ---- AbsolutePath ------------------------------------------------------------

class PathsTest : public TempDirTest {};

TEST_F(PathsTest, RelativePathsJoinTheWorkingDirectory) {
  std::string parent = fs::path(dir_).parent_path().string();
  ScopedChdir cd(dir_);
  struct Case {
    std::string_view In;
    std::string Want;
  } cases[] = {
      {"a//b/./c/../d/", dir_ + "/a/b/d"},
      {"a", dir_ + "/a"},
      {"./a/", dir_ + "/a"},
      {".", dir_},
      {"", dir_},
      {"..", parent},
      {"../x", parent + "/x"},
      {"../../../../../../../../../../../../../../../../../../../../../..", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("AbsolutePath({:?})", c.In));
    ASSERT_OK_AND_ASSIGN(const std::string got, base::AbsolutePath(c.In));
    EXPECT_EQ(got, c.Want);
  }
}

TEST_F(PathsTest, UnknownWorkingDirectoryIsThePlatformError) {
  std::string gone = dir_ + "/gone";
  ASSERT_EQ(::mkdir(gone.c_str(), 0700), 0);
  ScopedChdir cd(gone);
  ASSERT_EQ(::rmdir(gone.c_str()), 0);
  const auto unknown = StatusIs(Code::kNotFound, StrEq("getcwd: No such file or directory"));

  EXPECT_THAT(base::AbsolutePath("a/b"), unknown);

  // An absolute path needs no working directory.
  ASSERT_OK_AND_ASSIGN(const std::string abs, base::AbsolutePath("/a/./b"));
  EXPECT_EQ(abs, "/a/b");

  // Either path of ContentRoot may be the one that fails; nothing is created.
  EXPECT_THAT(ContentRoot(base::Posix(), "text", dir_ + "/ledger"), unknown);
  EXPECT_THAT(ContentRoot(base::Posix(), dir_ + "/text", "ledger"), unknown);
  EXPECT_FALSE(Exists(dir_ + "/text"));
}

// ---- ContentRoot ---------------------------------------------------------------

class ContentRootTest : public TempDirTest {};

TEST_F(ContentRootTest, RootIsRequired) {
  for (std::string_view carrier : {"", "/srv/ledger"}) {
    EXPECT_THAT(ContentRoot(base::Posix(), "", carrier),
                StatusIs(Code::kInvalidArgument, StrEq("no content root given")));
  }
}

TEST_F(ContentRootTest, RefusesTheCarrierAndAnythingBeneathIt) {
  ScopedChdir cd(dir_);  // relative paths below are taken against "@"
  struct Case {
    std::string_view Root, Carrier, ShownRoot, ShownCarrier;
  } cases[] = {
      // The carrier itself, however it is written.
      {"@/ledger", "@/ledger", "@/ledger", "@/ledger"},
      {"@/ledger", "@/ledger/", "@/ledger", "@/ledger"},
      {"@/ledger/", "@/ledger", "@/ledger", "@/ledger"},
      {"@/ledger", "@/./ledger", "@/ledger", "@/ledger"},
      {"@//ledger/.", "@/ledger", "@/ledger", "@/ledger"},
      {"@/ledger/x/..", "@/ledger", "@/ledger", "@/ledger"},
      {"ledger", "@/ledger", "@/ledger", "@/ledger"},
      {"@/ledger", "./ledger/", "@/ledger", "@/ledger"},
      {".", "@", "@", "@"},
      // Beneath it, at any depth.
      {"@/ledger/text", "@/ledger", "@/ledger/text", "@/ledger"},
      {"@/ledger/a/b/c/d", "@/ledger", "@/ledger/a/b/c/d", "@/ledger"},
      {"@/other/../ledger/text", "@/ledger", "@/ledger/text", "@/ledger"},
      {"ledger/text", "ledger", "@/ledger/text", "@/ledger"},
      {"text", ".", "@/text", "@"},
      // A carrier at the file-system root holds every path, itself included.
      {"@/text", "/", "@/text", "/"},
      {"text", "/", "@/text", "/"},
      {"@/text", "//", "@/text", "/"},
      {"@/text", "/..", "@/text", "/"},
      {"/", "/", "/", "/"},
      {"/..", "/.", "/", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("root {:?}, carrier {:?}", c.Root, c.Carrier));
    EXPECT_THAT(
        ContentRoot(base::Posix(), At(c.Root), At(c.Carrier)),
        StatusIs(Code::kInvalidArgument,
                 StrEq(fmt::format("the content root must be outside the carrier; {} is inside {}",
                                   At(c.ShownRoot), At(c.ShownCarrier)))));
    // Refused before anything is created.
    if (At(c.ShownRoot) != dir_ && At(c.ShownRoot) != "/") {
      EXPECT_FALSE(Exists(At(c.ShownRoot)));
    }
  }
}

// A carrier that is one of the root's text directories, or lies beneath
// one, would receive stored texts among the ledger's files: refused before
// anything is made, the root included. The two hex digits count in either
// case, as FAT and exFAT compare names.
TEST_F(ContentRootTest, RefusesACarrierAmongTheTextDirectories) {
  ScopedChdir cd(dir_);
  struct Case {
    std::string_view Root, Carrier, ShownCarrier, ShownTexts;
  } cases[] = {
      {"@/data", "@/data/db", "@/data/db", "@/data/db"},
      {"data", "data/db", "@/data/db", "@/data/db"},
      {"data/", "./data/./00/", "@/data/00", "@/data/00"},
      {"@/data", "@/data/ff/ledger", "@/data/ff/ledger", "@/data/ff"},
      {"@/data", "@/data/x/../DB", "@/data/DB", "@/data/DB"},
      {"@/data", "@/data/aF/a/b", "@/data/aF/a/b", "@/data/aF"},
      {"/", "/db", "/db", "/db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("root {:?}, carrier {:?}", c.Root, c.Carrier));
    EXPECT_THAT(ContentRoot(base::Posix(), At(c.Root), At(c.Carrier)),
                StatusIs(Code::kInvalidArgument,
                         StrEq(fmt::format("the carrier must be outside the content root's text "
                                           "directories; {} is inside {}",
                                           At(c.ShownCarrier), At(c.ShownTexts)))));
    EXPECT_FALSE(Exists(dir_ + "/data"));
  }
  // Names that only look alike are the carrier's own.
  for (std::string_view carrier : {"@/data/dbx", "@/data/d", "@/data/ledger/db", "@/data/0g"}) {
    SCOPED_TRACE(carrier);
    EXPECT_OK(ContentRoot(base::Posix(), At("@/data"), At(carrier)));
  }
}

// A new root in a directory this user may write and search but not read (a
// drop box, mode 1733): the new entry cannot be synced there, and the root
// is made all the same, the first time.
TEST_F(ContentRootTest, NewRootInADropDirectory) {
  // Another user's drop box when the tests run as root; else one's own
  // directory without read permission, which reads the same to its owner.
  const std::string drop = dir_ + "/drop";
  ASSERT_EQ(::mkdir(drop.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(drop.c_str(), ::geteuid() == 0 ? 01733 : 0333), 0);
  testsupport::AsUnprivilegedUser([&] {
    ASSERT_LT(::open(drop.c_str(), O_RDONLY | O_DIRECTORY), 0) << "the drop box can be read";
    ASSERT_OK_AND_ASSIGN(auto root, ContentRoot(base::Posix(), drop + "/texts/a", "/srv/ledger"));
    EXPECT_EQ(root, drop + "/texts/a");
    EXPECT_TRUE(IsDirectory(root));
  });
  ASSERT_EQ(::chmod(drop.c_str(), 0700), 0);
  // The same with the open refused by the fake, for every new directory's
  // parent: no failure; a parent that opens but cannot be synced still is.
  testsupport::FaultyFileSystem fs;
  fs.FailAll(testsupport::FsCall::kOpen, EACCES);
  EXPECT_OK(ContentRoot(fs, dir_ + "/fake/a/b", "/srv/ledger"));
  fs.ClearRules();
  fs.FailNth(testsupport::FsCall::kFsync, 1, EIO);
  EXPECT_THAT(ContentRoot(fs, dir_ + "/fake/c", "/srv/ledger"),
              StatusIs(Code::kIoError, StrEq("fsync " + dir_ + "/fake: Input/output error")));
}

TEST_F(ContentRootTest, AcceptsRootsOutsideTheCarrier) {
  ASSERT_EQ(::mkdir((dir_ + "/ledger").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("ledger", (dir_ + "/link").c_str()), 0);
  ScopedChdir cd(dir_);
  struct Case {
    std::string_view Root, Carrier, Want;
  } cases[] = {
      {"@/ledger-text", "@/ledger", "@/ledger-text"},  // a shared beginning of a name
      {"@/ledge", "@/ledger", "@/ledge"},
      {"@/Ledger", "@/ledger", "@/Ledger"},  // case counts
      {"@/text", "@/ledger", "@/text"},
      {"@/ledger/../text2", "@/ledger", "@/text2"},
      {"text3/", "@/ledger", "@/text3"},
      {"@", "@/ledger", "@"},                      // the carrier beneath the root
      {"@/link/text", "@/ledger", "@/link/text"},  // into the carrier only through a link
      {"/", "@/ledger", "/"},                      // exists already: nothing is created
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("root {:?}, carrier {:?}", c.Root, c.Carrier));
    ASSERT_OK_AND_ASSIGN(const std::string root,
                         ContentRoot(base::Posix(), At(c.Root), At(c.Carrier)));
    EXPECT_EQ(root, At(c.Want));
    EXPECT_TRUE(IsDirectory(root));
  }
}

TEST_F(ContentRootTest, CreatesMissingParentsWithMode0700) {
  for (mode_t mask : {mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(fmt::format("umask {:03o}", mask));
    UmaskGuard guard(mask);
    std::string top = fmt::format("{}/u{:o}", dir_, mask);
    ASSERT_OK_AND_ASSIGN(auto root, ContentRoot(base::Posix(), top + "/a/b", "/srv/ledger"));
    EXPECT_EQ(root, top + "/a/b");
    for (const std::string& d : {top, top + "/a", top + "/a/b"}) {
      EXPECT_TRUE(IsDirectory(d)) << d;
      EXPECT_EQ(ModeOf(d), 0700u) << d;
    }
  }
}

TEST_F(ContentRootTest, ExistingDirectoryIsAcceptedUnchanged) {
  std::string existing = dir_ + "/existing";
  ASSERT_EQ(::mkdir(existing.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(existing.c_str(), 0755), 0);
  WriteFile(existing + "/keep", "kept");
  ASSERT_EQ(::symlink(existing.c_str(), (dir_ + "/link").c_str()), 0);

  for (const std::string& given : {existing, existing + "/", dir_ + "/link"}) {
    SCOPED_TRACE(given);
    ASSERT_OK_AND_ASSIGN(const std::string root, ContentRoot(base::Posix(), given, "/srv/ledger"));
    EXPECT_EQ(root, base::AbsolutePath(given).value());  // a link is returned as named
  }
  EXPECT_EQ(ModeOf(existing), 0755u);
  EXPECT_EQ(EntryNames(existing), std::set<std::string>{"keep"});
  struct stat st {};
  ASSERT_EQ(::lstat((dir_ + "/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(ContentRootTest, SomethingElseInTheWayIsThePlatformError) {
  WriteFile(dir_ + "/file", "x");
  ASSERT_EQ(::symlink("missing", (dir_ + "/dangling").c_str()), 0);
  struct Case {
    std::string_view Root, Culprit, Reason;
  } cases[] = {
      {"@/file", "@/file", "Not a directory"},
      {"@/file/x/y", "@/file", "Not a directory"},
      {"@/dangling", "@/dangling", "File exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Root);
    EXPECT_THAT(
        ContentRoot(base::Posix(), At(c.Root), "/srv/ledger"),
        StatusIs(Code::kIoError, StrEq(fmt::format("mkdir {}: {}", At(c.Culprit), c.Reason))));
  }
  EXPECT_FALSE(Exists(dir_ + "/missing"));  // nothing made through the dangling link
}

TEST_F(ContentRootTest, RefusedCreationIsThePlatformError) {
  testsupport::AsUnprivilegedUser([&] {
    std::string locked = dir_ + "/locked";
    ASSERT_EQ(::mkdir(locked.c_str(), 0500), 0);
    EXPECT_THAT(ContentRoot(base::Posix(), locked + "/a/b", "/srv/ledger"),
                StatusIs(Code::kIoError, StrEq("mkdir " + locked + "/a: Permission denied")));
    EXPECT_TRUE(EntryNames(locked).empty());
  });
}

// ---- BlobPath ------------------------------------------------------------------

TEST(BlobPathTest, NamesTheFileAfterHashAndExtension) {
  struct Case {
    std::string_view Root, Data, Type;
    std::string Want;
  } cases[] = {
      {"/srv/text", "abc", "text/plain",
       "/srv/text/ba/7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.txt"},
      {"/", "abc", "text/plain",
       "/ba/7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.txt"},
      {"/r", "", "text/markdown", BlobOf("/r", kEmptyHex, ".md")},
      {"/r", "abc", "application/ld+json", BlobOf("/r", kAbcHex, ".json")},
      {"/r", "abc", "x", BlobOf("/r", kAbcHex, ".bin")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BlobPath(c.Root, Describe(c.Data, c.Type)), c.Want) << c.Root << " " << c.Type;
  }
}

// ---- WriteBlob -----------------------------------------------------------------

// Every case runs on each kind of file system a text may be stored on: one
// that offers unnamed temporary files (O_TMPFILE) and hard links, one
// without unnamed files, one with them but without hard links, and one with
// neither, nor renames that refuse to replace (a FAT stick, an sshfs mount).
class WriteBlobTest : public TempDirTest, public ::testing::WithParamInterface<unsigned> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs_.Lack(GetParam());
  }
  status::StatusOr<StoredBlob> Store(const std::string& root, const content::Descriptor& d,
                                     std::string_view data) {
    return WriteBlob(fs_, root, d, data);
  }
  status::StatusOr<std::string> Write(const std::string& root, std::string_view data,
                                      std::string_view type) {
    VELM_ASSIGN_OR_RETURN(StoredBlob blob, Store(root, Describe(data, type), data));
    return blob.Path;
  }

  testsupport::FaultyFileSystem fs_;
};

INSTANTIATE_TEST_SUITE_P(
    Placing, WriteBlobTest,
    ::testing::Values(0u, static_cast<unsigned>(testsupport::FsLack::kUnnamedFiles),
                      static_cast<unsigned>(testsupport::FsLack::kHardLinks),
                      testsupport::kLikeFat),
    [](const ::testing::TestParamInfo<unsigned>& param) {
      switch (param.index) {
        case 0:
          return std::string("Unnamed");
        case 1:
          return std::string("NoUnnamedFiles");
        case 2:
          return std::string("NoHardLinks");
        default:
          return std::string("LikeFat");
      }
    });

TEST_P(WriteBlobTest, StoresExactlyTheBytesWithModes) {
  for (mode_t mask : {mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(fmt::format("umask {:03o}", mask));
    UmaskGuard guard(mask);
    std::string root = fmt::format("{}/u{:o}/root", dir_, mask);  // made with its parents
    ASSERT_OK_AND_ASSIGN(auto path, Write(root, "abc", "text/plain"));
    EXPECT_EQ(path,
              root + "/ba/7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.txt");
    EXPECT_EQ(ReadFile(path), "abc");
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(root + "/ba"), 0700u);
    EXPECT_EQ(ModeOf(root), 0700u);
    // Nothing beside the blob: no temporary file, no bookkeeping.
    EXPECT_EQ(EntryNames(root), std::set<std::string>{"ba"});
    EXPECT_EQ(EntryNames(root + "/ba"), std::set<std::string>{fs::path(path).filename().string()});
  }
}

TEST_P(WriteBlobTest, EmptyTextIsAnEmptyFile) {
  ASSERT_OK_AND_ASSIGN(auto path, Write(dir_, "", "text/plain"));
  EXPECT_EQ(path, BlobOf(dir_, kEmptyHex, ".txt"));
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
}

TEST_P(WriteBlobTest, SameTextTwiceIsWrittenOnce) {
  ASSERT_OK_AND_ASSIGN(auto first, Write(dir_, "abc", "text/plain"));
  // Move the file's time into the past, so that any write would show.
  const struct timespec past[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, first.c_str(), past, 0), 0);
  struct stat before {};
  ASSERT_EQ(::lstat(first.c_str(), &before), 0);

  ASSERT_OK_AND_ASSIGN(auto second, Write(dir_, "abc", "text/plain"));
  EXPECT_EQ(second, first);
  struct stat after {};
  ASSERT_EQ(::lstat(second.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, before.st_nlink);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  EXPECT_EQ(EntryNames(dir_ + "/ba").size(), 1u);
}

TEST_P(WriteBlobTest, SameBytesUnderTwoTypesLieSideBySide) {
  ASSERT_OK_AND_ASSIGN(const std::string plain, Write(dir_, "abc", "text/plain"));
  ASSERT_OK_AND_ASSIGN(const std::string markdown, Write(dir_, "abc", "text/markdown"));
  EXPECT_EQ(plain, BlobOf(dir_, kAbcHex, ".txt"));
  EXPECT_EQ(markdown, BlobOf(dir_, kAbcHex, ".md"));
  EXPECT_EQ(ReadFile(plain), "abc");
  EXPECT_EQ(ReadFile(markdown), "abc");
  std::string name(kAbcHex.substr(2));
  EXPECT_EQ(EntryNames(dir_ + "/ba"), (std::set<std::string>{name + ".txt", name + ".md"}));
}

// What stands at a text's name is trusted only when it is a regular file
// holding exactly the text; a file of other bytes and any link are replaced
// by the text (nothing is written through a link), and anything else stops
// the store with an error.
TEST_P(WriteBlobTest, WhatStandsAtTheNameIsChecked) {
  enum class Kind {
    kRightFile,
    kWrongContent,
    kShorter,
    kDanglingLink,
    kLoopingLink,
    kLinkToFile,
    kLinkToRightFile,
    kDirectory,
    kPipe
  };
  struct Case {
    std::string_view Name;
    Kind Planted;
    bool Replaced;
    std::string Error;  // empty when stored; else the message with <path>
  } cases[] = {
      {"the right file", Kind::kRightFile, false, ""},
      {"file with other bytes", Kind::kWrongContent, true, ""},
      {"file cut short", Kind::kShorter, true, ""},
      {"dangling link", Kind::kDanglingLink, true, ""},
      {"looping link", Kind::kLoopingLink, true, ""},
      {"link to another file", Kind::kLinkToFile, true, ""},
      {"link to a file with the text", Kind::kLinkToRightFile, false, ""},
      {"directory", Kind::kDirectory, false,
       "cannot store a text at <path>: a directory stands there"},
      {"named pipe", Kind::kPipe, false,
       "cannot store a text at <path>: a named pipe stands there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string root = fmt::format("{}/r{}", dir_, static_cast<int>(c.Planted));
    std::string outside = fmt::format("{}/outside{}", dir_, static_cast<int>(c.Planted));
    std::string path = BlobOf(root, kAbcHex, ".txt");
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((root + "/ba").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    switch (c.Planted) {
      case Kind::kRightFile:
        WriteFile(path, "abc");
        break;
      case Kind::kWrongContent:
        WriteFile(path, "xyz");
        break;
      case Kind::kShorter:
        WriteFile(path, "ab");
        break;
      case Kind::kDanglingLink:
        ASSERT_EQ(::symlink((outside + "/target").c_str(), path.c_str()), 0);
        break;
      case Kind::kLoopingLink:
        ASSERT_EQ(::symlink(path.c_str(), path.c_str()), 0);
        break;
      case Kind::kLinkToFile:
        WriteFile(outside + "/target", "xyz");
        ASSERT_EQ(::symlink((outside + "/target").c_str(), path.c_str()), 0);
        break;
      case Kind::kLinkToRightFile:
        WriteFile(outside + "/target", "abc");
        ASSERT_EQ(::symlink((outside + "/target").c_str(), path.c_str()), 0);
        break;
      case Kind::kDirectory:
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        break;
      case Kind::kPipe:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
    }
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);

    const status::StatusOr<StoredBlob> got = Store(root, Describe("abc"), "abc");
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    if (!c.Error.empty()) {
      EXPECT_THAT(got, StatusIs(Code::kIoError,
                                StrEq(std::regex_replace(c.Error, std::regex("<path>"), path))));
      EXPECT_EQ(after.st_mode, before.st_mode);
      continue;
    }
    ASSERT_OK(got);
    EXPECT_EQ(got->Path, path);
    EXPECT_EQ(got->Replaced, c.Replaced);
    // A link to a file that holds the text counts as stored and stays.
    EXPECT_EQ(S_ISLNK(after.st_mode), c.Planted == Kind::kLinkToRightFile);
    EXPECT_EQ(ReadFile(path), "abc");
    EXPECT_EQ(after.st_ino == before.st_ino, !c.Replaced) << "replaced, or left as it was";
    if (c.Replaced) {
      EXPECT_EQ(ModeOf(path), 0600u);
    }
    EXPECT_EQ(EntryNames(root + "/ba").size(), 1u) << "no temporary file is left";
    // Nothing was written through a link.
    switch (c.Planted) {
      case Kind::kDanglingLink:
        EXPECT_TRUE(EntryNames(outside).empty());
        break;
      case Kind::kLinkToFile:
        EXPECT_EQ(ReadFile(outside + "/target"), "xyz");
        break;
      default:
        break;
    }
  }
}

// Restores the file-size limit and SIGXFSZ's disposition when it goes out of
// scope. The limit makes a write fail halfway, as a full disk would.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_limit_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old_limit_;
    limit.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_limit_);
    std::signal(SIGXFSZ, old_handler_);
  }
  bool Ok() const { return ok_; }

 private:
  struct rlimit old_limit_ {};
  void (*old_handler_)(int) = nullptr;
  bool ok_ = false;
};

TEST_P(WriteBlobTest, FailedWriteLeavesNothingUnderAnyName) {
  const std::string data(64 * 1024, 'x');
  const content::Descriptor d = Describe(data, "text/plain");
  const std::string path = BlobPath(dir_, d);
  {
    FileSizeLimit limit(1024);
    ASSERT_TRUE(limit.Ok());
    EXPECT_THAT(Store(dir_, d, data),
                StatusIs(Code::kIoError, StrEq("write " + path + ": File too large")));
  }
  // Neither a partial blob nor a temporary file remains ...
  EXPECT_TRUE(EntryNames(fs::path(path).parent_path().string()).empty());
  // ... so the next attempt stores the whole text.
  ASSERT_OK_AND_ASSIGN(auto got, Store(dir_, d, data));
  EXPECT_EQ(got.Path, path);
  EXPECT_EQ(ReadFile(path), data);
}

TEST_P(WriteBlobTest, SomethingInTheWayOfTheDirectoriesIsThePlatformError) {
  WriteFile(dir_ + "/file", "x");
  std::string root = dir_ + "/root";
  ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  WriteFile(root + "/ba", "x");
  struct Case {
    std::string Root, Want;
  } cases[] = {
      {dir_ + "/file", "mkdir " + dir_ + "/file: Not a directory"},
      {root, "mkdir " + root + "/ba: Not a directory"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(Write(c.Root, "abc", "text/plain"), StatusIs(Code::kIoError, StrEq(c.Want)));
  }
}

TEST_P(WriteBlobTest, UnwritableDirectoryIsThePlatformError) {
  testsupport::AsUnprivilegedUser([&] {
    const std::string path = BlobOf(dir_, kAbcHex, ".txt");
    struct Case {
      std::string_view Name;
      mode_t RootMode, SubMode;
      std::string Want;
    } cases[] = {
        {"read-only root", 0500, 0, "mkdir " + dir_ + "/ba: Permission denied"},
        {"read-only two-digit directory", 0700, 0500, "open " + path + ": Permission denied"},
        // The blob's status cannot be read here; the write is tried and its
        // failure reported.
        {"two-digit directory without search permission", 0700, 0600,
         "open " + path + ": Permission denied"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Name);
      if (c.SubMode != 0) {
        ASSERT_EQ(::mkdir((dir_ + "/ba").c_str(), 0700), 0);
        ASSERT_EQ(::chmod((dir_ + "/ba").c_str(), c.SubMode), 0);
      }
      ASSERT_EQ(::chmod(dir_.c_str(), c.RootMode), 0);
      EXPECT_THAT(Write(dir_, "abc", "text/plain"), StatusIs(Code::kIoError, StrEq(c.Want)));
      ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
      if (c.SubMode != 0) {
        ASSERT_EQ(::chmod((dir_ + "/ba").c_str(), 0700), 0);
        EXPECT_TRUE(EntryNames(dir_ + "/ba").empty());  // nothing left behind
        ASSERT_EQ(::rmdir((dir_ + "/ba").c_str()), 0);
      }
      EXPECT_TRUE(EntryNames(dir_).empty());
    }
  });
}

}  // namespace
}  // namespace velm::store
