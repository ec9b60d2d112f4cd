// SPDX-License-Identifier: Apache-2.0
#include "base/path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/scratch.h"
#include "tests/support/status_testing.h"

namespace velm::base {
namespace {

namespace fs = std::filesystem;

class ResolvePlaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // dir/a/b/c, a file dir/a/f, and links:
    //   dir/up -> a/b/c (so up/.. is a/b, not dir)
    //   dir/abs -> dir/a/b (absolute)
    //   dir/d1 -> d2 -> a/b/new.html (a dangling chain)
    //   dir/loop1 <-> dir/loop2
    fs::create_directories(dir_ + "/a/b/c");
    std::FILE* f = std::fopen((dir_ + "/a/f").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    fs::create_symlink("a/b/c", dir_ + "/up");
    fs::create_symlink(dir_ + "/a/b", dir_ + "/abs");
    fs::create_symlink("d2", dir_ + "/d1");
    fs::create_symlink("a/b/new.html", dir_ + "/d2");
    fs::create_symlink("loop2", dir_ + "/loop1");
    fs::create_symlink("loop1", dir_ + "/loop2");
  }
  testsupport::TempDir tmp_;
  const std::string dir_ = tmp_.Path();
};

TEST_F(ResolvePlaceTest, FollowsEveryLinkWhereItStands) {
  struct Case {
    std::string In;    // "@" stands for the test's directory
    std::string Path;  // the place's path, "@" likewise
    std::string Name;
    bool Exists;
    std::size_t Depth;  // directories in Parents below the test's own
  };
  const std::vector<Case> cases = {
      {"@/a/b/c", "@/a/b/c", "c", true, 2},
      {"@/up/../x.html", "@/a/b/x.html", "x.html", false, 2},
      {"@/up/../../f", "@/a/f", "f", true, 1},
      {"@/abs/c/", "@/a/b/c", "", true, 3},
      {"@/d1", "@/a/b/new.html", "new.html", false, 2},
      {"@//a/./b//..", "@/a", "", true, 1},
      {"/..", "/", "", true, 0},
  };
  // Parents of a name directly in the test's directory.
  Place base;
  ASSERT_EQ(ResolvePlace(Posix(), dir_ + "/x", base), 0);
  auto at = [this](const std::string& s) { return s[0] == '@' ? dir_ + s.substr(1) : s; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.In);
    Place place;
    ASSERT_EQ(ResolvePlace(Posix(), at(c.In), place), 0) << std::strerror(errno);
    EXPECT_EQ(place.Path, at(c.Path));
    EXPECT_EQ(place.Name, c.Name);
    EXPECT_EQ(place.Exists, c.Exists);
    if (c.In != "/..") {
      EXPECT_EQ(place.Parents.size(), base.Parents.size() + c.Depth);
    }
    // Parents end with the directory the place is in.
    struct stat st {};
    ASSERT_EQ(::fstat(place.Dir.Get(), &st), 0);
    EXPECT_EQ(IdOf(st), place.Parents.back());
  }
  // A relative path starts from the working directory.
  const std::string cwd = fs::current_path();
  ASSERT_EQ(::chdir((dir_ + "/a").c_str()), 0);
  Place place;
  const int rc = ResolvePlace(Posix(), "../up/../page.html", place);
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(place.Path, dir_ + "/a/b/page.html");
}

TEST_F(ResolvePlaceTest, PathsThatCannotBeFollowed) {
  struct Case {
    std::string In;
    int Errno;
  };
  const std::vector<Case> cases = {
      {"/missing/x", ENOENT},
      {"/a/f/x", ENOTDIR},
      {"/a/f/", ENOTDIR},
      {"/loop1", ELOOP},
      {"/loop1/x", ELOOP},
      {"/new/", ENOENT},
      {"/" + std::string(256, 'n'), ENAMETOOLONG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.In);
    Place place;
    EXPECT_EQ(ResolvePlace(Posix(), dir_ + c.In, place), c.Errno);
  }
  Place place;
  EXPECT_EQ(ResolvePlace(Posix(), "", place), ENOENT);
}

TEST(AbsolutePathTest, CleansLexically) {
  struct Case {
    std::string_view In, Want;
  } cases[] = {
      {"/", "/"},
      {"//", "/"},
      {"/a", "/a"},
      {"/a/", "/a"},
      {"/a//b/./c/../d/", "/a/b/d"},
      {"///a///b///", "/a/b"},
      {"/./a/./b/.", "/a/b"},
      {"/a/b/..", "/a"},
      {"/a/b/../..", "/"},
      {"/..", "/"},
      {"/../../a", "/a"},
      {"/a/../../../b/../c", "/c"},
      {"/a/.../b", "/a/.../b"},  // three dots are a name
      {"/a/.b/..c/c..", "/a/.b/..c/c.."},
      {"/A/b", "/A/b"},  // case is kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.In);
    ASSERT_OK_AND_ASSIGN(const std::string got, AbsolutePath(c.In));
    EXPECT_EQ(got, c.Want);
  }
}

}  // namespace
}  // namespace velm::base
