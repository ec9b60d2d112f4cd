// SPDX-License-Identifier: Apache-2.0
#include "base/atomicfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/support/scratch.h"
#include "tests/support/status_testing.h"

namespace velm::base {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  std::string Read(const std::string& path) {
    auto [text, err] = testsupport::Split(ReadFile(path));
    EXPECT_OK(err) << err.message();
    return text;
  }
  void Write(const std::string& path, std::string_view data) {
    AtomicFile f(Posix());
    ASSERT_OK(f.Open(path));
    ASSERT_OK(f.Write(data));
    ASSERT_OK(f.Commit());
  }
  // Every entry of the directory: no temporary file may be left behind.
  std::vector<std::string> Entries() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  testsupport::TempDir tmp_;
  const std::string dir_ = tmp_.Path();
};

TEST_F(AtomicFileTest, ReplacesWholeOrNotAtAll) {
  const std::string page = dir_ + "/page.html";
  Write(page, "first");
  EXPECT_EQ(Read(page), "first");
  {
    AtomicFile f(Posix());
    ASSERT_OK(f.Open(page));
    ASSERT_OK(f.Write("second, half"));
    EXPECT_EQ(Read(page), "first") << "nothing shows before Commit";
  }  // dropped without Commit
  EXPECT_EQ(Read(page), "first");
  EXPECT_EQ(Entries(), std::vector<std::string>{"page.html"});
  Write(page, "third");
  EXPECT_EQ(Read(page), "third");
  EXPECT_EQ(Entries(), std::vector<std::string>{"page.html"});
}

TEST_F(AtomicFileTest, ModesAndLinks) {
  const mode_t old_mask = ::umask(022);
  const std::string page = dir_ + "/page.html";
  Write(page, "new");
  struct stat st {};
  ASSERT_EQ(::stat(page.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "a new file is private";
  ASSERT_EQ(::chmod(page.c_str(), 0644), 0);
  Write(page, "again");
  ASSERT_EQ(::stat(page.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "an existing file keeps its mode";

  // A link is followed, also through a chain and to a file not there yet;
  // the links stay links.
  fs::create_directory(dir_ + "/real");
  fs::create_symlink("real/target.html", dir_ + "/link1");
  fs::create_symlink(dir_ + "/link1", dir_ + "/link2");
  Write(dir_ + "/link2", "through links");
  EXPECT_EQ(Read(dir_ + "/real/target.html"), "through links");
  EXPECT_TRUE(fs::is_symlink(dir_ + "/link1"));
  EXPECT_TRUE(fs::is_symlink(dir_ + "/link2"));
  ::umask(old_mask);
}

TEST_F(AtomicFileTest, ErrorsNameThePath) {
  AtomicFile f(Posix());
  const std::string missing = dir_ + "/no/such.html";
  status::Status err = f.Open(missing);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(), "open " + missing + ": No such file or directory");
  fs::create_directory(dir_ + "/dir");
  err = f.Open(dir_ + "/dir");
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(), "open " + dir_ + "/dir: Is a directory");
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  fs::create_symlink("fifo", dir_ + "/to-fifo");
  for (const char* name : {"/fifo", "/to-fifo"}) {
    err = f.Open(dir_ + name);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.message(), "open " + dir_ + name + ": not a regular file");
  }
  EXPECT_TRUE(fs::is_fifo(dir_ + "/fifo"));
  fs::create_symlink("loop", dir_ + "/loop");
  err = f.Open(dir_ + "/loop");
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(), "open " + dir_ + "/loop: Too many levels of symbolic links");
}

}  // namespace
}  // namespace velm::base
