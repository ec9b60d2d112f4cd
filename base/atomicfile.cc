// SPDX-License-Identifier: Apache-2.0
#include "base/atomicfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velm::base {

status::Status AtomicFile::Open(const std::string& path) {
  Place place;
  if (int e = ResolvePlace(fs_, path, place)) return SysError("open", path, e);
  return Open(path, std::move(place));
}

status::Status AtomicFile::Open(const std::string& path, Place place) {
  temp_.Remove();
  fd_.Reset();
  path_ = path;
  place_ = std::move(place);
  // Only a regular file is ever replaced: a rename over a device, a pipe or
  // a socket would put a file in its place.
  if (place_.Name.empty()) return SysError("open", path_, EISDIR);
  if (place_.Exists && !S_ISREG(place_.Stat.st_mode)) {
    if (S_ISDIR(place_.Stat.st_mode)) return SysError("open", path_, EISDIR);
    return status::IoError(fmt::format("open {}: not a regular file", path_));
  }
  fd_.Reset(temp_.CreateBeside(place_.Dir.Get(), place_.Name));
  if (!fd_.Valid()) return SysError("open", path_, errno);
  return {};
}

status::Status AtomicFile::Write(std::string_view data) {
  if (int e = fs_.WriteAll(fd_.Get(), data)) return SysError("write", path_, e);
  return {};
}

status::Status AtomicFile::Commit(const std::function<status::Status()>& last_check) {
  if (fs_.Fsync(fd_.Get()) != 0) return SysError("write", path_, errno);
  if (last_check) {
    VELM_RETURN_IF_ERROR(last_check());
  }
  const int dir = place_.Dir.Get();
  struct stat st {};
  if (fs_.StatAt(dir, place_.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      fs_.Fchmod(fd_.Get(), st.st_mode & 0777) != 0) {
    return SysError("chmod", path_, errno);
  }
  if (fs_.Close(fd_.Release()) != 0) return SysError("write", path_, errno);
  if (int e = temp_.RenameTo(dir, place_.Name)) return SysError("rename", path_, e);
  // The new name is durable once its directory is synced; the page is whole
  // either way, so a directory that cannot be synced is not an error.
  UniqueFd sync(fs_.OpenAt(dir, ".", O_RDONLY | O_DIRECTORY, 0));
  if (sync.Valid()) (void)fs_.Fsync(sync.Get());
  return {};
}

status::Status ReplaceEntry(FileSystem& fs, int dir, const std::string& name, std::string_view data,
                            std::string_view path) {
  TempFile temp(fs);
  UniqueFd fd(temp.CreateBeside(dir, name));
  if (!fd.Valid()) return SysError("open", path, errno);
  if (int e = fs.WriteAll(fd.Get(), data)) return SysError("write", path, e);
  if (fs.Fsync(fd.Get()) != 0) return SysError("fsync", path, errno);
  if (int e = temp.RenameTo(dir, name)) return SysError("rename", path, e);
  return {};
}

}  // namespace velm::base
