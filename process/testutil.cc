// SPDX-License-Identifier: Apache-2.0
#include "process/testutil.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/fileio.h"

namespace velm::process::testutil {
namespace {

// The child jobs of kChildMode, done before main when the variable is set.
[[maybe_unused]] const bool kIsChild = [] {
  // Each mode ends in _exit, so neither main nor static destructors run in the child. The exit
  // status names the failure: 99 when /proc cannot be read, 98 for an unknown mode, 97 when
  // writing the output fails.
  const char* mode = std::getenv(kChildMode);
  if (mode == nullptr) return false;
  std::string out;
  if (std::strcmp(mode, "cmdline") == 0) {
    status::StatusOr<std::string> cmdline = base::ReadFile("/proc/self/cmdline");
    if (!cmdline.ok()) ::_exit(99);
    out = *cmdline;
  } else if (std::strcmp(mode, "fds") == 0) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) ::_exit(99);
    while (dirent* e = ::readdir(dir)) {
      // Leaves out the dot entries and the descriptor opendir itself holds, which would otherwise
      // be listed.
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == ::dirfd(dir)) continue;
      char target[PATH_MAX] = {};
      std::string link = std::string("/proc/self/fd/") + e->d_name;
      // readlink adds no terminator, so n gives the length; a failed call lists an empty target.
      ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      out += std::string(e->d_name) + " " + std::string(target, n > 0 ? n : 0) + "\n";
    }
    ::closedir(dir);
  } else {
    ::_exit(98);
  }
  ::_exit(base::WriteAll(STDOUT_FILENO, out) == 0 ? 0 : 97);
}();

}  // namespace

std::string SelfExe() { return std::filesystem::read_symlink("/proc/self/exe"); }

ScopedEnv::ScopedEnv(std::string name) : name_(std::move(name)) {
  // old_ stays empty for an unset variable, which the destructor then unsets instead of setting it
  // to "".
  if (const char* value = std::getenv(name_.c_str())) old_ = value;
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    Set(*old_);
  } else {
    Unset();
  }
}

void ScopedEnv::Set(const std::string& value) { ::setenv(name_.c_str(), value.c_str(), 1); }

void ScopedEnv::Unset() { ::unsetenv(name_.c_str()); }

std::string PatternBytes(std::size_t n) {
  std::string s(n, '\0');
  // The i / 256 term makes neighbouring 256-byte blocks differ: byte 0 is 0, byte 256 is 1792 + 1,
  // masked to 1. The pattern repeats after 65536 bytes.
  for (std::size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
  return s;
}

status::StatusOr<Captured> RunCaptured(const std::string& program,
                                       const std::optional<std::string_view>& payload,
                                       const std::vector<std::string>& args) {
  Captured run;
  VELM_ASSIGN_OR_RETURN(run.Exit, RunProcess(program, payload, args,
                                             [&run](std::string_view c) { run.Out.append(c); }));
  return run;
}

}  // namespace velm::process::testutil
