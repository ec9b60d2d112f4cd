// SPDX-License-Identifier: Apache-2.0
//
// Paths, in two ways.
//
// As text: a path made absolute and cleaned lexically, and compared as
// text, for names that need not exist yet (the content root and the
// carrier, before either is made).
//
// As the file system knows it: following a path to the place it names, the
// way the kernel would: name by name through open directory descriptors, every symbolic link
// followed where it stands (so "link/.." is the parent of the link's target, never the directory
// the link is in), dangling links followed to the name their chain ends at. No length limit applies
// to the whole path, and nothing is ever cleaned lexically: a path that cannot be followed is an
// error.
#ifndef VELM_BASE_PATH_H_
#define VELM_BASE_PATH_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/fileio.h"
#include "base/filesystem.h"
#include "status/status.h"

namespace velm::base {

// Path made absolute against the working directory and cleaned lexically
// (no symbolic link is followed): repeated separators, "." elements and a
// trailing separator go, ".." removes the element before it ("/.." is "/").
// Fails only when a relative path meets an unknown working directory.
status::StatusOr<std::string> AbsolutePath(std::string_view path);

// The directory part of a cleaned absolute path; "/" for "/" itself.
std::string DirName(std::string_view path);

// True when path is dir or lies beneath it. Both are cleaned absolute
// paths, so only "/" ends in a separator, and it contains every path.
bool IsInside(std::string_view path, std::string_view dir);

// A directory or file as the file system knows it.
struct FileId {
  dev_t Dev = 0;
  ino_t Ino = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};
inline FileId IdOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// Where a path leads: the name Name in the directory Dir. Nothing need stand
// at the name; when something does, it is not a symbolic link.
struct Place {
  UniqueFd Dir;                 // the directory, opened with O_PATH
  std::string Name;             // empty when the path names Dir itself ("/", "d/", "d/..")
  std::string Path;             // the whole place as an absolute path, for messages
  std::vector<FileId> Parents;  // every directory from "/" down to Dir, in order
  bool Exists = false;          // something stands at Name (Dir itself when Name is empty)
  struct stat Stat {};          // its status, when it exists
};

// Follows path (a relative one from the working directory) to its place,
// looking through fs.
// Every directory on the way must exist and be searchable; the last name
// need not exist. Returns 0 or the errno of the step that failed: ENOENT,
// ENOTDIR, EACCES, ELOOP (more than 40 links), ENAMETOOLONG (one name too
// long), or that of getcwd.
int ResolvePlace(FileSystem& fs, std::string_view path, Place& place);

// Whether place is the directory dir or lies beneath it, compared as the
// file system knows directories: the place reached through any link counts.
bool IsWithin(const Place& place, FileId dir);

}  // namespace velm::base

#endif  // VELM_BASE_PATH_H_
