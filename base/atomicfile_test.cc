// SPDX-License-Identifier: Apache-2.0
#include "base/atomicfile.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "tests/support/scratch.h"
#include "tests/support/status_testing.h"

namespace velm::base {
namespace {

namespace fs = std::filesystem;
using status::Code;
using ::testing::StrEq;
using testsupport::StatusIs;

// Checks AtomicFile and ReplaceEntry against the real file system in a scratch directory. The
// fixture's Write does a complete Open, Write and Commit, Read fetches the result, and Entries
// shows whether a stray temporary file remains. Tests that look at permission bits set the
// process-wide umask first and put it back afterwards, so the expected modes do not depend on the
// environment.
class AtomicFileTest : public ::testing::Test {
 protected:
  // A failed read is recorded as a test failure and gives an empty string, so the caller's
  // comparison still runs.
  std::string Read(const std::string& path) {
    status::StatusOr<std::string> text = ReadFile(path);
    EXPECT_OK(text);
    return text.ok() ? *std::move(text) : "";
  }
  void Write(const std::string& path, std::string_view data) {
    AtomicFile f(Posix());
    ASSERT_OK(f.Open(path));
    ASSERT_OK(f.Write(data));
    ASSERT_OK(f.Commit());
  }
  // Every entry of the directory: no temporary file may be left behind.
  std::set<std::string> Entries() { return testsupport::EntryNames(dir_); }

  testsupport::TempDir tmp_;
  // Initialized from tmp_, which must therefore stay declared before it.
  const std::string dir_ = tmp_.Path();
};

TEST_F(AtomicFileTest, ReplacesWholeOrNotAtAll) {
  const std::string page = dir_ + "/page.html";
  Write(page, "first");
  EXPECT_EQ(Read(page), "first");
  {
    // The inner block destroys f before the checks below, which is what removes the uncommitted
    // temporary file.
    AtomicFile f(Posix());
    ASSERT_OK(f.Open(page));
    ASSERT_OK(f.Write("second, half"));
    EXPECT_EQ(Read(page), "first") << "nothing shows before Commit";
  }  // dropped without Commit
  EXPECT_EQ(Read(page), "first");
  EXPECT_EQ(Entries(), std::set<std::string>{"page.html"});
  Write(page, "third");
  EXPECT_EQ(Read(page), "third");
  EXPECT_EQ(Entries(), std::set<std::string>{"page.html"});
}

TEST_F(AtomicFileTest, ModesAndLinks) {
  // With 022 the umask takes nothing from 0600, so a new file shows exactly 0600.
  const mode_t old_mask = ::umask(022);
  const std::string page = dir_ + "/page.html";
  Write(page, "new");
  struct stat st {};
  ASSERT_EQ(::stat(page.c_str(), &st), 0);
  // The mask 07777 takes in the set-user-ID, set-group-ID and sticky bits, so the comparison also
  // shows that none is set.
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "a new file is private";
  ASSERT_EQ(::chmod(page.c_str(), 0644), 0);
  // The temporary file starts at 0600 again; Commit then reads 0644 from the old target and
  // applies it with Fchmod, which the umask does not affect.
  Write(page, "again");
  ASSERT_EQ(::stat(page.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "an existing file keeps its mode";

  // A link is followed, also through a chain and to a file not there yet;
  // the links stay links.
  fs::create_directory(dir_ + "/real");
  fs::create_symlink("real/target.html", dir_ + "/link1");
  fs::create_symlink(dir_ + "/link1", dir_ + "/link2");
  // Followed from link2 to link1 to real/target.html, so the temporary file is made in real,
  // beside the final target, and not beside the links.
  Write(dir_ + "/link2", "through links");
  EXPECT_EQ(Read(dir_ + "/real/target.html"), "through links");
  EXPECT_TRUE(fs::is_symlink(dir_ + "/link1"));
  EXPECT_TRUE(fs::is_symlink(dir_ + "/link2"));
  ::umask(old_mask);
}

TEST_F(AtomicFileTest, ErrorsNameThePath) {
  // One object serves every case: Open first drops the temporary file and descriptor of an earlier
  // attempt.
  AtomicFile f(Posix());
  const std::string missing = dir_ + "/no/such.html";
  // The parent directory is missing too. ENOENT is the one errno SysError turns into kNotFound;
  // the other cases here are kIoError.
  EXPECT_THAT(f.Open(missing),
              StatusIs(Code::kNotFound, StrEq("open " + missing + ": No such file or directory")));
  fs::create_directory(dir_ + "/dir");
  EXPECT_THAT(f.Open(dir_ + "/dir"),
              StatusIs(Code::kIoError, StrEq("open " + dir_ + "/dir: Is a directory")));
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  fs::create_symlink("fifo", dir_ + "/to-fifo");
  for (const char* name : {"/fifo", "/to-fifo"}) {
    // The message keeps the path as the caller gave it: for the link it says to-fifo, not fifo.
    EXPECT_THAT(f.Open(dir_ + name),
                StatusIs(Code::kIoError, StrEq("open " + dir_ + name + ": not a regular file")));
  }
  EXPECT_TRUE(fs::is_fifo(dir_ + "/fifo"));
  fs::create_symlink("loop", dir_ + "/loop");
  EXPECT_THAT(
      f.Open(dir_ + "/loop"),
      StatusIs(Code::kIoError, StrEq("open " + dir_ + "/loop: Too many levels of symbolic links")));
}

// The entry at the name is replaced, whatever it was: a link is replaced by
// the new file and what it led to is left as it was, and the new file is
// private whatever stood there. Nothing but the new file is left.
TEST_F(AtomicFileTest, ReplaceEntryReplacesTheEntryItself) {
  const mode_t old_mask = ::umask(022);
  const std::string other = dir_ + "/other";
  fs::create_directory(other);
  const std::string text = dir_ + "/text";
  struct Case {
    const char* Name;
    std::function<void()> Plant;
  } cases[] = {
      {"nothing", [] {}},
      {"a file of other bytes, readable by all",
       [&] { testsupport::WriteFile(text, "other bytes", 0644); }},
      {"a link to a file elsewhere",
       [&] {
         testsupport::WriteFile(other + "/target", "elsewhere");
         fs::create_symlink(other + "/target", text);
       }},
      {"a dangling link", [&] { fs::create_symlink(other + "/missing", text); }},
      {"a link to itself", [&] { fs::create_symlink(text, text); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Removes a link itself, not what it leads to, and is no error when nothing is there, as in
    // the first round.
    fs::remove(text);
    c.Plant();
    UniqueFd dir(::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_OK(ReplaceEntry(Posix(), dir.Get(), "text", "the text", text));
    struct stat st {};
    // lstat, because stat would follow a link left at the name and report on its target instead.
    ASSERT_EQ(::lstat(text.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Holds for the 0644 file as well, since ReplaceEntry copies no mode from the old entry.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(Read(text), "the text");
    EXPECT_EQ(Entries(), (std::set<std::string>{"other", "text"}));
  }
  EXPECT_EQ(Read(other + "/target"), "elsewhere") << "nothing written through a link";
  EXPECT_FALSE(testsupport::Exists(other + "/missing"));
  ::umask(old_mask);

  // A directory at the name is not replaced.
  fs::remove(text);
  fs::create_directory(text);
  UniqueFd dir(::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  // ReplaceEntry does not look at the old entry beforehand, so the new file is written and synced
  // and only the rename fails, hence "rename" in the message.
  EXPECT_THAT(ReplaceEntry(Posix(), dir.Get(), "text", "the text", text),
              StatusIs(Code::kIoError, StrEq("rename " + text + ": Is a directory")));
  EXPECT_TRUE(fs::is_directory(text));
  EXPECT_EQ(Entries(), (std::set<std::string>{"other", "text"}));
}

}  // namespace
}  // namespace velm::base
