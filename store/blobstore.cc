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
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/atomicfile.h"
#include "base/fileio.h"
#include "base/filesystem.h"
#include "base/newfile.h"
#include "base/path.h"
#include "base/quote.h"
#include "store/layout.h"

namespace velm::store {
namespace {

// What a directory that cannot be opened to be synced means.
enum class Unopenable {
  kError,  // the caller's own directory, whose entries must be durable
  kSkip,   // a parent the caller may only write and search (a drop box,
           // mode 1733): its new entry is as durable as the system makes it
};

status::Status SyncDirectory(base::FileSystem& fs, const std::string& dir,
                             Unopenable unopenable = Unopenable::kError) {
  base::UniqueFd fd(fs.OpenAt(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY, 0));
  if (!fd.Valid()) {
    if (unopenable == Unopenable::kSkip) return {};
    return base::SysError("open", dir, errno);
  }
  // A few file systems cannot sync a directory and say so with EINVAL; their
  // entries are as durable as they will ever be.
  if (fs.Fsync(fd.Get()) != 0 && errno != EINVAL) return base::SysError("fsync", dir, errno);
  return {};
}

// Creates dir (a cleaned absolute path) and every missing parent with mode
// 0700 (the umask applies), like mkdir -p. A directory already there, also
// through a symbolic link, is accepted as it is; anything else standing in
// the way is an error. Each new directory's entry is synced in its parent,
// so that blobs stored beneath it survive a crash; a parent this process
// may not open (write and search only) is left as it is. Iterative, on one copy of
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
    VELM_RETURN_IF_ERROR(SyncDirectory(fs, parent, Unopenable::kSkip));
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

// The text directory of root (both absolute and cleaned) that path is or
// lies beneath, if any. Its name is compared without regard to case, as
// FAT and exFAT compare names (IsTextDirectoryName).
std::optional<std::string> TextDirectoryHolding(std::string_view root, std::string_view path) {
  if (path.size() <= root.size() || !path.starts_with(root)) return std::nullopt;
  std::string_view rest = path.substr(root.size());
  if (root != "/") {
    if (rest.front() != '/') return std::nullopt;
    rest.remove_prefix(1);
  }
  const std::string_view first = rest.substr(0, rest.find('/'));
  if (!IsTextDirectoryName(first)) return std::nullopt;
  return std::string(path.substr(0, path.size() - rest.size() + first.size()));
}

}  // namespace

status::StatusOr<std::string> ReadStoredText(base::FileSystem& fs, const std::string& path,
                                             const content::Descriptor& d) {
  base::UniqueFd fd(fs.OpenAt(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY, 0));
  if (!fd.Valid()) return base::SysError("open", path, errno);
  struct stat st {};
  if (fs.Fstat(fd.Get(), &st) != 0) return base::SysError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) {
    return status::IoError(fmt::format("open {}: not a regular file", base::TerminalSafe(path)));
  }
  VELM_RETURN_IF_ERROR(d.VerifySize(static_cast<std::uint64_t>(st.st_size)));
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
  if (root.empty()) return status::InvalidArgumentError("no content root given");
  VELM_ASSIGN_OR_RETURN(auto abs_root, base::AbsolutePath(root));
  VELM_ASSIGN_OR_RETURN(auto abs_carrier, base::AbsolutePath(carrier));
  if (base::IsInside(abs_root, abs_carrier)) {
    return status::InvalidArgumentError(
        fmt::format("the content root must be outside the carrier; {} is inside {}",
                    base::TerminalSafe(abs_root), base::TerminalSafe(abs_carrier)));
  }
  if (std::optional<std::string> texts = TextDirectoryHolding(abs_root, abs_carrier)) {
    return status::InvalidArgumentError(
        fmt::format("the carrier must be outside the content root's text directories; {} is "
                    "inside {}",
                    base::TerminalSafe(abs_carrier), base::TerminalSafe(*texts)));
  }
  VELM_RETURN_IF_ERROR(MakeDirs(fs, abs_root));
  return abs_root;
}

std::string BlobPath(std::string_view root, const content::Descriptor& d) {
  std::string hex = d.Hash.String();
  std::string path(root);
  if (!path.ends_with('/')) path += '/';
  path += TextDirectoryOf(d.Hash);
  path += '/';
  path.append(hex, 2);
  path += d.Extension();
  return path;
}

status::StatusOr<StoredBlob> WriteBlob(base::FileSystem& fs, std::string_view root,
                                       const content::Descriptor& d, std::string_view data) {
  StoredBlob blob{BlobPath(root, d), false};
  const std::string& path = blob.Path;
  const std::string dir = base::DirName(path);
  const std::string name = path.substr(dir.size() + (dir == "/" ? 0 : 1));
  VELM_RETURN_IF_ERROR(MakeDirs(fs, dir));
  base::UniqueFd dir_fd(fs.OpenAt(AT_FDCWD, dir.c_str(), O_PATH | O_DIRECTORY, 0));
  if (!dir_fd.Valid()) return base::SysError("open", path, errno);
  struct stat st {};
  if (fs.StatAt(dir_fd.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // A file that holds the text, or a link to one, is the text stored. A
    // file of other bytes or any other link (dangling, looping, or leading
    // anywhere else) is replaced by the text, never written through;
    // anything else is in the way.
    if (HoldsText(fs, path, d)) return blob;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      return status::IoError(fmt::format("cannot store a text at {}: {} stands there",
                                         base::TerminalSafe(path), base::FileKind(st.st_mode)));
    }
    VELM_RETURN_IF_ERROR(base::ReplaceEntry(fs, dir_fd.Get(), name, data, path));
    blob.Replaced = true;
  } else {
    // Absent, or its status unreadable: the write's own failure says why.
    // Something that gets there first counts as stored, like anything that
    // stood there before.
    VELM_ASSIGN_OR_RETURN(const base::Placement placed,
                          base::PlaceNewFile(fs, dir_fd.Get(), name, data, path));
    (void)placed;
  }
  // Synced also when another writer got there first, whose entry may not be
  // durable yet.
  VELM_RETURN_IF_ERROR(SyncDirectory(fs, dir));
  return blob;
}

}  // namespace velm::store
