// SPDX-License-Identifier: Apache-2.0
#include "base/filesystem.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

namespace velm::base {
namespace {

// Passes each file system operation to the matching system call, leaving results and errno as the
// system gives them. WriteAll sits in the base class and works through the virtual Write, so
// another implementation gets the same retry loop over its own writes. Posix hands out the one
// shared instance, which holds no state.
class PosixFileSystem final : public FileSystem {
 public:
  int OpenAt(int dir, const char* path, int flags, mode_t mode) override {
    // Every descriptor is opened close-on-exec, so a program started later does not inherit it.
    return ::openat(dir, path, flags | O_CLOEXEC, mode);
  }
  int MkdirAt(int dir, const char* path, mode_t mode) override {
    return ::mkdirat(dir, path, mode);
  }
  int StatAt(int dir, const char* path, struct stat* st, int flags) override {
    return ::fstatat(dir, path, st, flags);
  }
  int Fstat(int fd, struct stat* st) override { return ::fstat(fd, st); }
  int AccessAt(int dir, const char* path, int mode, int flags) override {
    return ::faccessat(dir, path, mode, flags);
  }
  ssize_t ReadLinkAt(int dir, const char* path, char* buf, std::size_t size) override {
    return ::readlinkat(dir, path, buf, size);
  }
  int LinkAt(int old_dir, const char* old_path, int new_dir, const char* new_path,
             int flags) override {
    return ::linkat(old_dir, old_path, new_dir, new_path, flags);
  }
  int RenameAt(int old_dir, const char* old_path, int new_dir, const char* new_path,
               unsigned flags) override {
    // The plain call serves when no flags are given, so renameat2 is needed only by callers that
    // pass some.
    if (flags == 0) return ::renameat(old_dir, old_path, new_dir, new_path);
    return ::renameat2(old_dir, old_path, new_dir, new_path, flags);
  }
  int UnlinkAt(int dir, const char* path, int flags) override {
    return ::unlinkat(dir, path, flags);
  }
  // The copy gets the lowest free number from 3 up, so it never takes the place of a closed
  // standard stream.
  int Dup(int fd) override { return ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }
  ssize_t Read(int fd, void* buf, std::size_t size) override { return ::read(fd, buf, size); }
  ssize_t Write(int fd, const void* buf, std::size_t size) override {
    return ::write(fd, buf, size);
  }
  int Fsync(int fd) override { return ::fsync(fd); }
  int Fchmod(int fd, mode_t mode) override { return ::fchmod(fd, mode); }
  int Close(int fd) override { return ::close(fd); }
  bool GetCwd(std::string& cwd) override {
    // Given a null buffer, getcwd allocates one of the needed size with malloc, so it must be
    // released with free.
    std::unique_ptr<char, decltype(&std::free)> got(::getcwd(nullptr, 0), &std::free);
    if (!got) return false;
    cwd = got.get();
    return true;
  }
};

}  // namespace

int FileSystem::WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = Write(fd, data.data(), data.size());
    if (n < 0) {
      // An interrupted write took no bytes, so data is unchanged and the same call is repeated.
      if (errno == EINTR) continue;
      return errno;
    }
    // After a short write only the rest is sent: if 4 of 10 bytes went out, the next call offers
    // 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

FileSystem& Posix() {
  // Built on first use, so it can be called even while other static objects are being initialized.
  static PosixFileSystem posix;
  return posix;
}

}  // namespace velm::base
