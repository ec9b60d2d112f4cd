// SPDX-License-Identifier: Apache-2.0
#include "tests/support/scratch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace velm::testsupport {

namespace fs = std::filesystem;

// Gives tests a directory of their own, a temporary change of working directory, and helpers that
// inspect, read and write files. A TempDir owns its directory from construction to destruction,
// and operator/ builds the paths inside it that WriteScript passes on to WriteFile. The TempDir
// constructor throws when it cannot finish, whereas trouble in changing directory, reading or
// writing is recorded as a failure of the running test, which then goes on.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/velm-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  std::error_code ec;
  path_ = fs::canonical(pattern, ec).string();
  if (ec) {
    fs::remove(pattern, ec);
    throw std::runtime_error("realpath " + pattern + ": " + ec.message());
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Give back the search and write permission that a test may have taken
  // away, so that everything can be removed.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  // A directory is visited before increment() descends into it, so its permissions are back by the
  // time it has to be read.
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Both is_directory() and permissions() follow symbolic links, so links are skipped; otherwise
    // a link's target outside this tree would have its mode changed.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

// The descriptor must be opened before chdir(), because afterwards "." would name the new
// directory.
ScopedChdir::ScopedChdir(const std::string& dir)
    : previous_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  EXPECT_TRUE(previous_.Valid()) << "open the working directory: " << std::strerror(errno);
  EXPECT_EQ(::chdir(dir.c_str()), 0) << "chdir " << dir << ": " << std::strerror(errno);
}

ScopedChdir::~ScopedChdir() {
  EXPECT_EQ(::fchdir(previous_.Get()), 0)
      << "back to the previous working directory: " << std::strerror(errno);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::set<std::string> EntryNames(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  // When dir cannot be opened, ec is set and the iterator equals the end, so the loop body never
  // runs.
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.insert(entry.path().filename());
  return names;
}

void WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd.Valid()) {
    ADD_FAILURE() << "open " << path << ": " << std::strerror(errno);
    return;
  }
  if (int e = base::WriteAll(fd.Get(), data); e != 0) {
    ADD_FAILURE() << "write " << path << ": " << std::strerror(e);
  }
}

std::string ReadFile(const std::string& path) {
  status::StatusOr<std::string> data = base::ReadFile(path);
  if (!data.ok()) {
    ADD_FAILURE() << data.status().message();
    return {};
  }
  return std::move(data).value();
}

std::string WriteScript(const TempDir& dir, std::string_view name, std::string_view body) {
  const std::string path = dir / name;
  WriteFile(path, "#!/bin/sh\n" + std::string(body), 0700);
  // The mode given to open() is cut by the umask and ignored for an existing file: umask 0177
  // would turn 0700 into 0600, which cannot be executed.
  if (::chmod(path.c_str(), 0700) != 0) {
    ADD_FAILURE() << "chmod " << path << ": " << std::strerror(errno);
  }
  return path;
}

}  // namespace velm::testsupport
