// SPDX-License-Identifier: Apache-2.0
#include "store/blobstore.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "base/filesystem.h"
#include "base/path.h"
#include "base/quote.h"
#include "base/tempfile.h"

namespace velm::store {
namespace {

status::Status SyncDirectory(base::FileSystem& fs, const std::string& dir) {
  base::UniqueFd fd(fs.OpenAt(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY, 0));
  if (!fd.Valid()) return base::SysError("open", dir, errno);
  // A few file systems cannot sync a directory and say so with EINVAL; their
  // entries are as durable as they will ever be.
  if (fs.Fsync(fd.Get()) != 0 && errno != EINVAL) return base::SysError("fsync", dir, errno);
  return {};
}

// Creates dir (a cleaned absolute path) and every missing parent with mode
// 0700 (the umask applies), like mkdir -p. A directory already there, also
// through a symbolic link, is accepted as it is; anything else standing in
// the way is an error. Each new directory's entry is synced in its parent,
// so that blobs stored beneath it survive a crash. Iterative, on one copy of
// the path, so that a path of any depth costs memory in proportion to its
// length only.
status::Status MakeDirs(base::FileSystem& fs, const std::string& dir) {
  // Each parent of dir, and dir itself, is the path up to one of these ends.
  std::vector<std::size_t> ends;
  for (std::size_t i = 1; i < dir.size(); ++i) {
    if (dir[i] == '/') ends.push_back(i);
  }
  ends.push_back(dir.size());
  std::string buf = dir;  // a prefix is made by ending it with a NUL in place
  auto prefix = [&buf](std::size_t end) {
    buf[end] = '\0';
    return buf.c_str();
  };
  auto restore = [&buf, &dir](std::size_t end) { buf[end] = dir[end]; };

  // The deepest part of dir that exists decides: a directory there is built
  // on, anything else is in the way. A path too long for the system cannot
  // be looked at, and counts as missing.
  std::size_t first_missing = 0;
  for (std::size_t i = ends.size(); i-- > 0;) {
    if (ends[i] >= PATH_MAX) continue;
    struct stat st {};
    const int rc = fs.StatAt(AT_FDCWD, prefix(ends[i]), &st, 0);
    restore(ends[i]);
    if (rc == 0) {
      if (!S_ISDIR(st.st_mode)) {
        return base::SysError("mkdir", std::string_view(dir).substr(0, ends[i]), ENOTDIR);
      }
      first_missing = i + 1;
      break;
    }
  }
  for (std::size_t i = first_missing; i < ends.size(); ++i) {
    const std::string_view made = std::string_view(dir).substr(0, ends[i]);
    const int rc = fs.MkdirAt(AT_FDCWD, prefix(ends[i]), 0700);
    const int mkdir_errno = errno;
    if (rc != 0) {
      struct stat st {};
      // Another process may have made it in the meantime.
      const bool there = mkdir_errno == EEXIST && fs.StatAt(AT_FDCWD, buf.c_str(), &st, 0) == 0 &&
                         S_ISDIR(st.st_mode);
      restore(ends[i]);
      if (there) continue;
      return base::SysError("mkdir", made, mkdir_errno);
    }
    restore(ends[i]);
    const std::string parent = i == 0 ? "/" : std::string(dir, 0, ends[i - 1]);
    RETURN_IF_ERROR(SyncDirectory(fs, parent));
  }
  return {};
}

// Writes data to fd and syncs it; errors name the blob being stored.
status::Status FillAndSync(base::FileSystem& fs, int fd, std::string_view data,
                           const std::string& path) {
  if (int write_errno = fs.WriteAll(fd, data)) return base::SysError("write", path, write_errno);
  if (fs.Fsync(fd) != 0) return base::SysError("fsync", path, errno);
  return {};
}

// How a finished temporary file takes the blob's name.
enum class Naming {
  kLink,    // link(): never replaces what stands at the name
  kRename,  // rename(): replaces a file or a link (the link itself)
};

// Through a named temporary file in the blob's directory, written, synced
// and then given the blob's name; the temporary name goes in every case. It
// begins with a dot, so it can never be taken for a blob, whose name begins
// with 62 hex digits.
status::Status ViaNamedTemp(base::FileSystem& fs, const std::string& dir, const std::string& path,
                            std::string_view data, Naming naming) {
  static unsigned counter = 0;
  base::UniqueFd dir_fd(fs.OpenAt(AT_FDCWD, dir.c_str(), O_PATH | O_DIRECTORY, 0));
  if (!dir_fd.Valid()) return base::SysError("open", path, errno);
  const std::string name = path.substr(path.rfind('/') + 1);
  // Removed however this ends, also by a signal that ends the process.
  base::TempFile temp(fs);
  base::UniqueFd fd;
  for (int attempt = 0; !fd.Valid(); ++attempt) {
    fd.Reset(temp.Create(dir_fd.Get(), fmt::format(".tmp-{}-{}", ::getpid(), counter++)));
    // A name left behind by an earlier crashed run: try the next one.
    if (!fd.Valid() && (errno != EEXIST || attempt == 1000)) {
      return base::SysError("open", path, errno);
    }
  }
  RETURN_IF_ERROR(FillAndSync(fs, fd.Get(), data, path));
  if (naming == Naming::kRename) {
    if (int e = temp.RenameTo(dir_fd.Get(), name)) return base::SysError("rename", path, e);
    return {};
  }
  // link never replaces what stands at the new name, nor follows a link there.
  if (fs.LinkAt(dir_fd.Get(), temp.Name().c_str(), dir_fd.Get(), name.c_str(), 0) != 0) {
    // Something got there first: it counts as stored, like any other.
    if (errno == EEXIST) return {};
    return base::SysError("link", path, errno);
  }
  return {};
}

// For file systems without O_TMPFILE.
status::Status PlaceViaNamedTemp(base::FileSystem& fs, const std::string& dir,
                                 const std::string& path, std::string_view data) {
  return ViaNamedTemp(fs, dir, path, data, Naming::kLink);
}

// Through an unnamed file (O_TMPFILE), which a crash cannot leave behind.
status::Status Place(base::FileSystem& fs, const std::string& dir, const std::string& path,
                     std::string_view data) {
  base::UniqueFd fd(fs.OpenAt(AT_FDCWD, dir.c_str(), O_TMPFILE | O_WRONLY, 0600));
  if (!fd.Valid()) {
    // EISDIR: a kernel without O_TMPFILE; EOPNOTSUPP: a file system without it.
    if (errno == EISDIR || errno == EOPNOTSUPP) return PlaceViaNamedTemp(fs, dir, path, data);
    return base::SysError("open", path, errno);
  }
  RETURN_IF_ERROR(FillAndSync(fs, fd.Get(), data, path));
  std::string self = fmt::format("/proc/self/fd/{}", fd.Get());
  if (fs.LinkAt(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    int link_errno = errno;
    if (link_errno == EEXIST) return {};
    // Without /proc the unnamed file cannot be given a name.
    if (link_errno == ENOENT && fs.AccessAt(AT_FDCWD, self.c_str(), F_OK, 0) != 0) {
      return PlaceViaNamedTemp(fs, dir, path, data);
    }
    return base::SysError("link", path, link_errno);
  }
  return {};
}

// Whether path is a regular file, or a link to one, holding exactly the text
// d describes. A link into another store of the same texts (a deduplicated
// or annexed tree) is kept as it is.
bool HoldsText(base::FileSystem& fs, const std::string& path, const content::Descriptor& d) {
  struct stat st {};
  if (fs.StatAt(AT_FDCWD, path.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return false;
  status::StatusOr<std::string> stored = ReadStoredText(fs, path, d);
  return stored.ok() && d.Verify(*stored).ok();
}

using Placer = status::Status (*)(base::FileSystem& fs, const std::string& dir,
                                  const std::string& path, std::string_view data);

status::StatusOr<StoredBlob> Store(base::FileSystem& fs, std::string_view root,
                                   const content::Descriptor& d, std::string_view data,
                                   Placer placer) {
  StoredBlob blob{BlobPath(root, d), false};
  const std::string& path = blob.Path;
  std::string dir = base::DirName(path);
  RETURN_IF_ERROR(MakeDirs(fs, dir));
  struct stat st {};
  if (fs.StatAt(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // A file that holds the text, or a link to one, is the text stored. A
    // file of other bytes or any other link (dangling, looping, or leading
    // anywhere else) is replaced by the text, never written through;
    // anything else is in the way.
    if (HoldsText(fs, path, d)) return blob;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      return status::UnknownError(fmt::format("cannot store a text at {}: {} stands there",
                                              base::TerminalSafe(path),
                                              base::FileKind(st.st_mode)));
    }
    // Replaced whole: a link is replaced itself, nothing written through it.
    RETURN_IF_ERROR(ViaNamedTemp(fs, dir, path, data, Naming::kRename));
    blob.Replaced = true;
  } else {
    // Absent, or its status unreadable: the write's own failure says why.
    RETURN_IF_ERROR(placer(fs, dir, path, data));
  }
  // Synced also when another writer got there first, whose entry may not be
  // durable yet.
  RETURN_IF_ERROR(SyncDirectory(fs, dir));
  return blob;
}

}  // namespace

status::StatusOr<std::string> ReadStoredText(base::FileSystem& fs, const std::string& path,
                                             const content::Descriptor& d) {
  base::UniqueFd fd(fs.OpenAt(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY, 0));
  if (!fd.Valid()) return base::SysError("open", path, errno);
  struct stat st {};
  if (fs.Fstat(fd.Get(), &st) != 0) return base::SysError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) {
    return status::UnknownError(
        fmt::format("open {}: not a regular file", base::TerminalSafe(path)));
  }
  RETURN_IF_ERROR(d.VerifySize(static_cast<std::uint64_t>(st.st_size)));
  std::string stored;
  // One byte past the size shows a file that grew since fstat.
  const std::uint64_t limit = d.Size + 1;
  // A text too large for memory is this text's failure, not the command's.
  try {
    stored.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX)));
    char buf[64 * 1024];
    while (stored.size() < limit) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, limit - stored.size()));
      ssize_t n = fs.Read(fd.Get(), buf, want);
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::SysError("read", path, errno);
      }
      if (n == 0) break;
      stored.append(buf, static_cast<std::size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    return base::SysError("read", path, ENOMEM);
  } catch (const std::length_error&) {
    return base::SysError("read", path, ENOMEM);
  }
  return stored;
}

status::StatusOr<std::string> ContentRoot(base::FileSystem& fs, std::string_view root,
                                          std::string_view carrier) {
  if (root.empty()) return status::UnknownError("no content root given");
  ASSIGN_OR_RETURN(auto abs_root, base::AbsolutePath(root));
  ASSIGN_OR_RETURN(auto abs_carrier, base::AbsolutePath(carrier));
  if (base::IsInside(abs_root, abs_carrier)) {
    return status::UnknownError(
        fmt::format("the content root must be outside the carrier; {} is inside {}",
                    base::TerminalSafe(abs_root), base::TerminalSafe(abs_carrier)));
  }
  RETURN_IF_ERROR(MakeDirs(fs, abs_root));
  return abs_root;
}

std::string BlobPath(std::string_view root, const content::Descriptor& d) {
  std::string hex = d.Hash.String();
  std::string path(root);
  if (!path.ends_with('/')) path += '/';
  path.append(hex, 0, 2);
  path += '/';
  path.append(hex, 2);
  path += d.Extension();
  return path;
}

status::StatusOr<StoredBlob> WriteBlob(base::FileSystem& fs, std::string_view root,
                                       const content::Descriptor& d, std::string_view data) {
  return Store(fs, root, d, data, Place);
}

namespace internal {

status::StatusOr<StoredBlob> WriteBlobViaNamedTemp(base::FileSystem& fs, std::string_view root,
                                                   const content::Descriptor& d,
                                                   std::string_view data) {
  return Store(fs, root, d, data, PlaceViaNamedTemp);
}

}  // namespace internal
}  // namespace velm::store
