/*
 * Reads and writes whole files over plain descriptors, hiding short transfers and interrupted
 * calls from the caller. Reading yields the content or a ready message, while writing hands back a
 * bare errno for the caller to turn into one with sysError. Descriptors are closed by their owner
 * on every way out.
 */
#include "cmd/velm-forms/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cmd/velm-forms/quote.h"

namespace cli {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

errors::Error sysError(std::string_view op, std::string_view path, int errnum) {
  return errors::New(fmt::format("{} {}: {}", op, terminalSafe(path), std::strerror(errnum)));
}

// A write may take only part of the data, so the rest is offered again until none is left. Returns
// 0 or the errno.
int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

errors::Result<std::string> readFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return {{}, sysError("open", path, errno)};
  struct stat st {};
  std::string data;
  // The size is only a hint for reserving; reading goes on until read returns 0, so a file that
  // grows meanwhile is still followed to its end.
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    data.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    // Read straight into the string's spare capacity when there is room.
    std::size_t spare = data.capacity() - data.size();
    if (spare >= sizeof buf) {
      std::size_t old = data.size();
      // Growing to the present capacity never reallocates. Each path below cuts the string back to
      // the bytes really read, or the filler would count as content.
      data.resize(data.capacity());
      ssize_t n = ::read(fd.get(), data.data() + old, spare);
      if (n < 0) {
        data.resize(old);
        if (errno == EINTR) continue;
        return {{}, sysError("read", path, errno)};
      }
      data.resize(old + static_cast<std::size_t>(n));
      if (n == 0) break;
      continue;
    }
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {{}, sysError("read", path, errno)};
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return {std::move(data), {}};
}

}  // namespace cli
