// SPDX-License-Identifier: Apache-2.0
#include "base/newfile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "base/fileio.h"
#include "base/tempfile.h"

namespace velm::base {
namespace {

// An open of O_TMPFILE that says the file system (EOPNOTSUPP) or the kernel
// (EISDIR, which reads the flag as O_DIRECTORY) has no unnamed files.
bool NoUnnamedFiles(int errnum) { return errnum == EISDIR || errnum == EOPNOTSUPP; }

// A link refused because the file system has no hard links: FAT answers
// EPERM, FUSE mounts EPERM or ENOSYS, others EOPNOTSUPP or EXDEV.
bool NoHardLinks(int errnum) {
  return errnum == EPERM || errnum == EOPNOTSUPP || errnum == ENOSYS || errnum == EXDEV;
}

// A rename refused for its RENAME_NOREPLACE flag: the file system cannot
// promise it (EINVAL) or the kernel does not know renameat2 (ENOSYS).
bool NoReplaceRefused(int errnum) {
  return errnum == EINVAL || errnum == ENOSYS || errnum == EOPNOTSUPP;
}

status::Status FillAndSync(FileSystem& fs, int fd, std::string_view data, std::string_view path) {
  if (int e = fs.WriteAll(fd, data)) return SysError("write", path, e);
  if (fs.Fsync(fd) != 0) return SysError("fsync", path, errno);
  return {};
}

// The first way: an unnamed file, then a link. Returns no value when this
// file system or system cannot do it, so that the next way is tried.
status::StatusOr<std::optional<Placement>> ViaUnnamedFile(FileSystem& fs, int dir,
                                                          const std::string& name,
                                                          std::string_view data,
                                                          std::string_view path) {
  UniqueFd fd(fs.OpenAt(dir, ".", O_TMPFILE | O_WRONLY, 0600));
  if (!fd.Valid()) {
    if (NoUnnamedFiles(errno)) return std::optional<Placement>();
    return SysError("open", path, errno);
  }
  VELM_RETURN_IF_ERROR(FillAndSync(fs, fd.Get(), data, path));
  const std::string self = fmt::format("/proc/self/fd/{}", fd.Get());
  if (fs.LinkAt(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return std::optional<Placement>(Placement::kPlaced);
  }
  const int link_errno = errno;
  if (link_errno == EEXIST) return std::optional<Placement>(Placement::kTaken);
  // Without /proc the unnamed file cannot be given a name.
  const bool no_proc = link_errno == ENOENT && fs.AccessAt(AT_FDCWD, self.c_str(), F_OK, 0) != 0;
  if (no_proc || NoHardLinks(link_errno)) return std::optional<Placement>();
  return SysError("link", path, link_errno);
}

// The second and third ways: a named temporary file, renamed.
status::StatusOr<Placement> ViaNamedFile(FileSystem& fs, int dir, const std::string& name,
                                         std::string_view data, std::string_view path) {
  TempFile temp(fs);
  UniqueFd fd(temp.CreateBeside(dir, name));
  if (!fd.Valid()) return SysError("open", path, errno);
  VELM_RETURN_IF_ERROR(FillAndSync(fs, fd.Get(), data, path));
  fd.Reset();
  const int rename_errno = temp.RenameTo(dir, name, RENAME_NOREPLACE);
  if (rename_errno == 0) return Placement::kPlaced;
  if (rename_errno == EEXIST) return Placement::kTaken;
  if (!NoReplaceRefused(rename_errno)) return SysError("rename", path, rename_errno);

  struct stat st {};
  if (fs.StatAt(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return Placement::kTaken;
  if (errno != ENOENT) return SysError("stat", path, errno);
  if (int e = temp.RenameTo(dir, name)) return SysError("rename", path, e);
  return Placement::kPlaced;
}

}  // namespace

status::StatusOr<Placement> PlaceNewFile(FileSystem& fs, int dir, const std::string& name,
                                         std::string_view data, std::string_view path) {
  VELM_ASSIGN_OR_RETURN(const std::optional<Placement> placed,
                        ViaUnnamedFile(fs, dir, name, data, path));
  if (placed) return *placed;
  return ViaNamedFile(fs, dir, name, data, path);
}

}  // namespace velm::base
