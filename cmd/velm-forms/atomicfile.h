// SPDX-License-Identifier: Apache-2.0
//
// A file written anew and put in place whole, or not at all.
//
// The new content goes to a temporary file in the target's directory; Commit
// syncs it and renames it over the target, so a reader of the target sees
// either the old file or the new one, never a part. A symbolic link at the
// target is followed: the file it leads to is replaced and the link stays.
// Only a regular file is replaced; anything else at the target is an error.
// An existing target's permission bits carry over; a new one gets 0600 (the
// umask applies). Until Commit succeeds, destroying the object removes the
// temporary file and leaves the target as it was; so does SIGHUP, SIGINT,
// SIGQUIT or SIGTERM, which then ends the process as it would have (a
// signal the process ignores stays ignored). One object at a time per
// process may be open, since the signal handlers serve one file.
#ifndef VELM_CMD_ATOMICFILE_H_
#define VELM_CMD_ATOMICFILE_H_

#include <string>
#include <string_view>

#include "cmd/velm-forms/fileio.h"
#include "errors/errors.h"

namespace cli {

class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Starts the replacement of path. Errors name path: "open <path>: ...".
  errors::Error Open(const std::string& path);

  // Appends data to the new content: "write <path>: ...".
  errors::Error Write(std::string_view data);

  // Puts the new content in place of the target.
  errors::Error Commit();

 private:
  void Discard();

  std::string path_;    // as the caller named it, for messages
  std::string target_;  // path_ with symbolic links at its end followed
  std::string temp_;    // the temporary file, while it exists
  UniqueFd fd_;
};

}  // namespace cli

#endif  // VELM_CMD_ATOMICFILE_H_
