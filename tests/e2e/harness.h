// SPDX-License-Identifier: Apache-2.0
//
// Running velm-forms (and its stand-in ledger tool) from tests, as a user
// would, and scratch directories that clean up after themselves.
#ifndef VELM_TESTS_E2E_HARNESS_H_
#define VELM_TESTS_E2E_HARNESS_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm::e2e {

inline constexpr const char* kFormsBin = VELM_FORMS_BIN;
inline constexpr const char* kStandinBin = VELM_STANDIN_BIN;
inline constexpr const char* kPageHTML = PAGE_HTML;
// e2e-launch: runs a program with SIGCHLD ignored or standard descriptors
// closed (launch.cc).
inline constexpr const char* kLaunchBin = VELM_LAUNCH_BIN;

struct CmdResult {
  int Status = -1;  // exit status, or 128 + signal number
  std::string Out;
  std::string Err;
};

// Runs program with args (argument zero is program). Standard input is
// /dev/null unless input is given. Fails the calling test if it cannot start.
CmdResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     std::optional<std::string_view> input = std::nullopt);

// The programs under test, as the current user can run them: the built ones,
// or inside AsUnprivilegedUser copies that the unprivileged user can reach.
const std::string& FormsBin();
const std::string& StandinBin();

// testsupport::AsUnprivilegedUser, with FormsBin() and StandinBin() copied
// first (as root) to where the unprivileged user can run them, since the
// build tree may lie where that user cannot go.
void AsUnprivilegedUser(const std::function<void()>& body);

// run() on the velm-forms binary under test.
CmdResult RunForms(const std::vector<std::string>& args,
                   std::optional<std::string_view> input = std::nullopt);

// A fresh directory under $TMPDIR (or /tmp), removed with its contents when
// the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // path() + "/" + name
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

// Changes the working directory for the life of the object (tests run on
// one thread), for commands whose defaults are relative paths.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir);
  ~ScopedChdir();
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::string previous_;
};

// Writes an executable /bin/sh script (a fake ledger tool) and returns its
// path. body follows the "#!/bin/sh" line.
std::string WriteScript(const TempDir& dir, std::string_view name, std::string_view body);

// Whether anything (a dangling symbolic link included) stands at path.
bool Exists(const std::string& path);

// Writes data to path (mode 0600, replacing), or fails the calling test.
void WriteFile(const std::string& path, std::string_view data);
// Reads the whole file, or fails the calling test.
std::string ReadFile(const std::string& path);

}  // namespace velm::e2e

#endif  // VELM_TESTS_E2E_HARNESS_H_
