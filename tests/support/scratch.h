// SPDX-License-Identifier: Apache-2.0
//
// Scratch directories and files for tests: a temporary directory that
// cleans up after itself, a scoped change of working directory, and whole-
// file reads and writes that fail the calling test instead of returning an
// error.
#ifndef VELM_TESTS_SUPPORT_SCRATCH_H_
#define VELM_TESTS_SUPPORT_SCRATCH_H_

#include <sys/types.h>

#include <set>
#include <string>
#include <string_view>

#include "base/fileio.h"

namespace velm::testsupport {

// A fresh directory under $TMPDIR (or /tmp), named by its real absolute path
// (no symbolic links, no "." or ".."). It is removed with its contents when
// the object goes out of scope, after the owner is given back the access a
// test may have taken away. When no directory can be made, the constructor
// throws, which fails the test before anything is written elsewhere.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path() + "/" + name
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

// Changes the working directory for the life of the object (tests run on one
// thread) and then returns to the previous one, even when that one has no
// name the process can reach any more.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir);
  ~ScopedChdir();
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  base::UniqueFd previous_;
};

// Whether anything (a dangling symbolic link included) stands at path.
bool Exists(const std::string& path);

// The names of the entries of dir; none when it cannot be read.
std::set<std::string> EntryNames(const std::string& dir);

// Writes data to path, replacing what is there (a new file gets mode), or
// fails the calling test.
void WriteFile(const std::string& path, std::string_view data, mode_t mode = 0600);

// The whole file, or "" and a failure of the calling test.
std::string ReadFile(const std::string& path);

// Writes an executable /bin/sh script dir/name (a fake tool) and returns its
// path. body follows the "#!/bin/sh" line.
std::string WriteScript(const TempDir& dir, std::string_view name, std::string_view body);

}  // namespace velm::testsupport

#endif  // VELM_TESTS_SUPPORT_SCRATCH_H_
