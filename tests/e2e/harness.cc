// SPDX-License-Identifier: Apache-2.0
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/fileio.h"
#include "process/process.h"
#include "tests/support/status_testing.h"
#include "tests/support/unprivileged.h"

namespace velm::e2e {

CmdResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     std::optional<std::string_view> input) {
  CmdResult r;
  auto [proc, err] = testsupport::Split(process::RunProcess(
      program, input, args, [&r](std::string_view chunk) { r.Out.append(chunk); }, SIZE_MAX));
  if (!err.ok()) {
    ADD_FAILURE() << "cannot run " << program << ": " << err.message();
    return {};
  }
  // A child that did not exit normally gets 128 added, as shells do for signals: 9 reads as 137.
  r.Status = proc.Exited ? proc.Status : 128 + proc.Status;
  r.Err = std::move(proc.Stderr);
  return r;
}

namespace {
std::string forms_bin = kFormsBin;
std::string standin_bin = kStandinBin;
}  // namespace

const std::string& FormsBin() { return forms_bin; }
const std::string& StandinBin() { return standin_bin; }

void AsUnprivilegedUser(const std::function<void()>& body) {
  if (::geteuid() != 0) {
    body();
    return;
  }
  // Lives until this function returns, so the copies outlast the body.
  TempDir bin;
  // mkdtemp makes the directory with mode 0700, which would keep the other user from reaching the
  // programs inside.
  ASSERT_EQ(::chmod(bin.Path().c_str(), 0755), 0);
  for (std::string* program : {&forms_bin, &standin_bin}) {
    const std::string copy = bin / std::filesystem::path(*program).filename().string();
    std::filesystem::copy_file(*program, copy);
    ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
    *program = copy;
  }
  testsupport::AsUnprivilegedUser(body);
  // Back to the built programs before the directory with the copies is removed.
  forms_bin = kFormsBin;
  standin_bin = kStandinBin;
}

CmdResult RunForms(const std::vector<std::string>& args, std::optional<std::string_view> input) {
  return RunProgram(FormsBin(), args, input);
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/velm-e2e-XXXXXX";
  // mkdtemp writes the chosen name over the X's in this buffer, so path_ is taken from it
  // afterwards.
  if (::mkdtemp(templ.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  }
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Give back search and write permission that a test may have taken away,
  // so that everything can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows links; without the second test, a link to a directory outside would
    // have its target's permissions changed.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      // Comes before the increment, which is what opens this directory to descend into it.
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

ScopedChdir::ScopedChdir(const std::string& dir) {
  std::error_code ec;
  previous_ = std::filesystem::current_path(ec).string();
  if (ec || ::chdir(dir.c_str()) != 0) ADD_FAILURE() << "chdir " << dir;
}

ScopedChdir::~ScopedChdir() {
  if (::chdir(previous_.c_str()) != 0) ADD_FAILURE() << "chdir " << previous_;
}

std::string WriteScript(const TempDir& dir, std::string_view name, std::string_view body) {
  std::string path = dir / name;
  WriteFile(path, "#!/bin/sh\n" + std::string(body));
  // WriteFile creates files with mode 0600, which cannot be executed.
  if (::chmod(path.c_str(), 0700) != 0) ADD_FAILURE() << "chmod " << path;
  return path;
}

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling symlink counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

void WriteFile(const std::string& path, std::string_view data) {
  // The mode applies only to a new file; an existing one is emptied and keeps its permissions.
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.Valid()) {
    ADD_FAILURE() << "open " << path << ": " << std::strerror(errno);
    return;
  }
  if (int e = base::WriteAll(fd.Get(), data); e != 0) {
    ADD_FAILURE() << "write " << path << ": " << std::strerror(e);
  }
}

std::string ReadFile(const std::string& path) {
  auto [data, err] = testsupport::Split(base::ReadFile(path));
  if (!err.ok()) ADD_FAILURE() << err.message();
  return data;
}

}  // namespace velm::e2e
