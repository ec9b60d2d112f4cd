// SPDX-License-Identifier: Apache-2.0
//
// Small file-descriptor and whole-file helpers shared by the commands.
//
// Errors carry the platform's own text in the form "<op> <path>: <reason>",
// for example "open /tmp/x: No such file or directory".
#ifndef VELM_BASE_FILEIO_H_
#define VELM_BASE_FILEIO_H_

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>

#include "status/status.h"

namespace velm::base {

class FileSystem;

// Owns one file descriptor and closes it when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held (if any) and takes fd instead.
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// "<op> <path>: <strerror(errnum)>", with control characters in the path
// shown escaped; of the code kNotFound for ENOENT, kIoError otherwise.
status::Status SysError(std::string_view op, std::string_view path, int errnum);

// What kind of file a mode describes, for messages: "a directory", "a named
// pipe", "a character device", "a block device", "a socket", "a symbolic
// link", "a regular file".
std::string_view FileKind(mode_t mode);

// Writes all of data to fd through the real file system (Posix().WriteAll):
// retries on EINTR and short writes. Returns the errno of the failed write, or 0.
int WriteAll(int fd, std::string_view data);

// Reads the whole file at path, through fs or the real file system.
status::StatusOr<std::string> ReadFile(FileSystem& fs, const std::string& path);
status::StatusOr<std::string> ReadFile(const std::string& path);

}  // namespace velm::base

#endif  // VELM_BASE_FILEIO_H_
