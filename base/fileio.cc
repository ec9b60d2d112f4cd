// SPDX-License-Identifier: Apache-2.0
#include "base/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/filesystem.h"
#include "base/quote.h"

namespace velm::base {

// Holds descriptors, words system errors and reads or writes whole files. ReadFile keeps its
// descriptor in a UniqueFd, so each return closes it, and passes failures through SysError. The
// overloads without a FileSystem forward to Posix().
void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

status::Status SysError(std::string_view op, std::string_view path, int errnum) {
  return status::Status(errnum == ENOENT ? status::Code::kNotFound : status::Code::kIoError,
                        fmt::format("{} {}: {}", op, TerminalSafe(path), std::strerror(errnum)));
}

std::string_view FileKind(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  // Reached by whatever matched none of the tests above.
  return "a socket";
}

int WriteAll(int fd, std::string_view data) { return Posix().WriteAll(fd, data); }

status::StatusOr<std::string> ReadFile(const std::string& path) { return ReadFile(Posix(), path); }

status::StatusOr<std::string> ReadFile(FileSystem& fs, const std::string& path) {
  UniqueFd fd(fs.OpenAt(AT_FDCWD, path.c_str(), O_RDONLY, 0));
  if (!fd.Valid()) return SysError("open", path, errno);
  struct stat st {};
  std::string data;
  // The size is only a hint for reserving memory: a failed Fstat or a file that grows still reads
  // correctly, because the loop runs until Read gives 0.
  if (fs.Fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    data.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    // Read straight into the string's spare capacity when there is room.
    std::size_t spare = data.capacity() - data.size();
    // For a regular file of 100000 bytes the reserved space is used first; once it is full, spare
    // is 0 and the read that finds the end goes through buf.
    if (spare >= sizeof buf) {
      std::size_t old = data.size();
      data.resize(data.capacity());
      ssize_t n = fs.Read(fd.Get(), data.data() + old, spare);
      if (n < 0) {
        // Cuts off the zero bytes that resize added for a read that brought nothing.
        data.resize(old);
        if (errno == EINTR) continue;
        return SysError("read", path, errno);
      }
      data.resize(old + static_cast<std::size_t>(n));
      if (n == 0) break;
      continue;
    }
    ssize_t n = fs.Read(fd.Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("read", path, errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

}  // namespace velm::base
