// SPDX-License-Identifier: Apache-2.0
//
// Where render may write its page. The page replaces whatever regular file
// stands at --out, so the path is checked before anything runs: it must not
// lead into the carrier (the ledger's own files) or into the content root's
// text directories (the stored texts), and what stands there, if anything,
// must be a regular file. The path is followed to its end through every
// symbolic link (a dangling one to the name it leads to), and directories
// are compared as the file system knows them, so no link, bind mount or
// ".." after a link leads around the check. A path that cannot be followed
// is refused. The check runs again on the same path immediately before the
// page is put in place, and the page is written through the directory
// descriptor the check opened.
#ifndef VELM_CLI_OUTPATH_H_
#define VELM_CLI_OUTPATH_H_

#include <string_view>

#include "base/path.h"
#include "status/status.h"

namespace velm::cli {

// Follows out to its place and refuses it when it lies in the carrier or in
// one of root's text directories (store/layout.h; also one reached through
// a link), or names something other than a regular file. root is the absolute
// content root; a page beside its text directories is allowed. A path that
// cannot be followed is refused with the system's reason: "open <out>: ...".
// Every look goes through fs.
status::StatusOr<base::Place> CheckPagePath(base::FileSystem& fs, std::string_view out,
                                            std::string_view carrier, std::string_view root);

// The same check once more, for the page about to be put at name in the
// directory dir, which the first check found: also refused when out now
// leads to another place.
status::Status RecheckPagePath(base::FileSystem& fs, std::string_view out, std::string_view carrier,
                               std::string_view root, base::FileId dir, std::string_view name);

}  // namespace velm::cli

#endif  // VELM_CLI_OUTPATH_H_
