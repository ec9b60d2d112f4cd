// SPDX-License-Identifier: Apache-2.0
//
// A file written anew and put in place whole, or not at all, over what
// stands at its name.
//
// AtomicFile replaces the file a path leads to. The new content goes to a
// temporary file in the target's directory; Commit syncs it and renames it
// over the target, so a reader of the target sees either the old file or
// the new one, never a part. The target is followed through every symbolic
// link to the place it names (path.h): the file a link leads to is replaced
// and the link stays. The temporary file is made and renamed through that
// directory's descriptor, so the file lands in the directory that was
// looked at, however its path changes meanwhile. Only a regular file is
// replaced; anything else at the target is an error. An existing target's
// permission bits (0777) carry over, not its set-user-ID, set-group-ID or
// sticky bits; a new one gets 0600 (the umask applies). Until Commit
// succeeds, destroying the object removes the temporary file and leaves the
// target as it was; so does every signal that ends the process
// (tempfile.h).
//
// ReplaceEntry replaces the entry at a name itself: a symbolic link there
// is replaced by the new file, never followed or written through, and the
// new file gets 0600 whatever stood there. It is for names whose old entry
// is worth nothing, such as a stored text found to hold other bytes.
#ifndef VELM_BASE_ATOMICFILE_H_
#define VELM_BASE_ATOMICFILE_H_

#include <functional>
#include <string>
#include <string_view>

#include "base/fileio.h"
#include "base/filesystem.h"
#include "base/path.h"
#include "base/tempfile.h"
#include "status/status.h"

namespace velm::base {

class AtomicFile {
 public:
  // Works through fs.
  explicit AtomicFile(FileSystem& fs) : fs_(fs), temp_(fs) {}
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Starts the replacement of path. Errors name path: "open <path>: ...".
  status::Status Open(const std::string& path);
  // The same for a place already followed; path names it in messages.
  status::Status Open(const std::string& path, Place place);

  // Appends data to the new content: "write <path>: ...".
  status::Status Write(std::string_view data);

  // Puts the new content in place of the target. last_check, when given,
  // runs once the content is durable, immediately before the rename; its
  // error stops the replacement.
  status::Status Commit(const std::function<status::Status()>& last_check = nullptr);

 private:
  FileSystem& fs_;
  std::string path_;  // as the caller named it, for messages
  Place place_;       // where it leads
  TempFile temp_;
  UniqueFd fd_;
};

// Replaces the entry at name (a single file name) in the directory open as
// dir, a regular file or a symbolic link of any kind (or nothing), with a
// new file holding exactly data, mode 0600 (the umask applies): written to a
// temporary file beside it (TempFile::CreateBeside), synced, and renamed
// over the name, so the name holds the old entry or the whole new file,
// never a part. The directory is not synced; that is the caller's. Errors
// name path (the file's path as the user knows it): "open <path>: ...",
// "write <path>: ...", "fsync <path>: ...", "rename <path>: ...".
status::Status ReplaceEntry(FileSystem& fs, int dir, const std::string& name, std::string_view data,
                            std::string_view path);

}  // namespace velm::base

#endif  // VELM_BASE_ATOMICFILE_H_
