// SPDX-License-Identifier: Apache-2.0
//
// Where render may write its page. The page replaces whatever regular file
// stands at --out, so the path is checked before anything runs: it must not
// lead into the carrier (the ledger's own files) or into the content root's
// text directories (the stored texts), and what stands there, if anything,
// must be a regular file. Paths are compared with symbolic links resolved as
// far as they exist.
#ifndef VELM_CMD_OUTPATH_H_
#define VELM_CMD_OUTPATH_H_

#include <string>
#include <string_view>

#include "errors/errors.h"

namespace cli {

// path made absolute against the working directory, with every symbolic
// link in the part of it that exists resolved, and the rest cleaned
// lexically. Fails only when the working directory cannot be found.
errors::Result<std::string> ResolvedPath(std::string_view path);

// Refuses out when it lies in the carrier or in one of root's two-hex-digit
// directories, or names something other than a regular file. root is the
// absolute content root; a page beside its text directories is allowed.
errors::Error CheckPagePath(std::string_view out, std::string_view carrier, std::string_view root);

}  // namespace cli

#endif  // VELM_CMD_OUTPATH_H_
