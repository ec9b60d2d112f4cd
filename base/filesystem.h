// SPDX-License-Identifier: Apache-2.0
//
// The file system as the blob store, the atomic file and path following use
// it: the system calls they make, each behind one virtual member, so that a
// test can run them against a file system that fails where it is told to.
//
// Every member is the system call of its name, with the same arguments and
// the same result: -1 (or nullptr) with errno set on failure. Descriptors
// are the process's own, whatever the implementation: a test file system
// passes the calls on to the real one and fails some of them, so what it
// opens is open, and a UniqueFd may close it. Nothing here is buffered or
// cached.
//
// The program uses one instance, Posix(); tests pass their own (see
// tests/support/faulty_fs.h).
#ifndef VELM_BASE_FILESYSTEM_H_
#define VELM_BASE_FILESYSTEM_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace velm::base {

class FileSystem {
 public:
  FileSystem() = default;
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;
  virtual ~FileSystem() = default;

  // openat(2); a path relative to dir, or absolute (dir AT_FDCWD for the
  // working directory). Always made close-on-exec.
  virtual int OpenAt(int dir, const char* path, int flags, mode_t mode) = 0;
  // mkdirat(2).
  virtual int MkdirAt(int dir, const char* path, mode_t mode) = 0;
  // fstatat(2): stat with flags 0, lstat with AT_SYMLINK_NOFOLLOW.
  virtual int StatAt(int dir, const char* path, struct stat* st, int flags) = 0;
  // fstat(2).
  virtual int Fstat(int fd, struct stat* st) = 0;
  // faccessat(2).
  virtual int AccessAt(int dir, const char* path, int mode, int flags) = 0;
  // readlinkat(2): the link's text, not terminated.
  virtual ssize_t ReadLinkAt(int dir, const char* path, char* buf, std::size_t size) = 0;
  // linkat(2).
  virtual int LinkAt(int old_dir, const char* old_path, int new_dir, const char* new_path,
                     int flags) = 0;
  // renameat2(2); flags 0 is renameat(2), RENAME_NOREPLACE fails with
  // EEXIST where anything stands at new_path (and with EINVAL on a file
  // system that cannot promise that).
  virtual int RenameAt(int old_dir, const char* old_path, int new_dir, const char* new_path,
                       unsigned flags) = 0;
  // unlinkat(2).
  virtual int UnlinkAt(int dir, const char* path, int flags) = 0;
  // fcntl(fd, F_DUPFD_CLOEXEC, 3): a new descriptor, never a standard one.
  virtual int Dup(int fd) = 0;
  // read(2), write(2), fsync(2), fchmod(2), close(2).
  virtual ssize_t Read(int fd, void* buf, std::size_t size) = 0;
  virtual ssize_t Write(int fd, const void* buf, std::size_t size) = 0;
  virtual int Fsync(int fd) = 0;
  virtual int Fchmod(int fd, mode_t mode) = 0;
  virtual int Close(int fd) = 0;
  // getcwd(3) into cwd; false with errno set when it fails.
  virtual bool GetCwd(std::string& cwd) = 0;

  // Writes all of data to fd through Write, retrying on EINTR and short
  // writes. Returns 0 or the errno of the write that failed.
  int WriteAll(int fd, std::string_view data);
};

// The real file system, for the life of the process.
FileSystem& Posix();

}  // namespace velm::base

#endif  // VELM_BASE_FILESYSTEM_H_
