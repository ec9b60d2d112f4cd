// SPDX-License-Identifier: Apache-2.0
//
// A new file put in place whole, without replacing what stands at its name.
//
// PlaceNewFile writes the data to a file that has no name yet, or only a
// temporary one, syncs it, and only then gives it its name: no crash or
// signal ever leaves a part of the data under the name. What the file
// system offers decides how, tried in this order:
//
//   1. An unnamed file (O_TMPFILE) in the directory, linked to the name
//      through /proc/self/fd. A crash leaves nothing behind.
//   2. Where the unnamed file or the link is refused (FAT and exFAT, many
//      FUSE mounts, no /proc), a named temporary file beside the name
//      (TempFile::CreateBeside), renamed to it with RENAME_NOREPLACE.
//   3. Where that flag is refused too (FAT and many FUSE mounts say EINVAL),
//      a plain rename once nothing stands at the name. Another writer could
//      put a file there between that look and the rename, and the rename
//      would replace it: fit only for files whose name says what they hold
//      (a content-addressed store's), where both writers hold the same bytes,
//      or whose writers take turns under a lock.
//
// A named temporary file is removed however the placement ends, also by a
// signal that ends the process (tempfile.h); only SIGKILL or a crash of the
// system can leave one, under a name that begins with a dot.
#ifndef VELM_BASE_NEWFILE_H_
#define VELM_BASE_NEWFILE_H_

#include <string>
#include <string_view>

#include "base/filesystem.h"
#include "status/status.h"

namespace velm::base {

enum class Placement {
  kPlaced,  // the new file stands at the name
  kTaken,   // something stood there already, or got there first; it is left alone
};

// Places a new file holding exactly data, mode 0600 (the umask applies), at
// name (a single file name) in the directory open as dir, never replacing
// what stands there. The file's data is durable once this returns; its
// directory entry is not until the caller syncs dir. Errors name path (the
// file's path as the user knows it): "write <path>: No space left on device".
status::StatusOr<Placement> PlaceNewFile(FileSystem& fs, int dir, const std::string& name,
                                         std::string_view data, std::string_view path);

}  // namespace velm::base

#endif  // VELM_BASE_NEWFILE_H_
