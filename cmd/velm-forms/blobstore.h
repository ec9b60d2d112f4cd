// The content root and the content-addressed blob store beneath it.
//
// A text described by d is stored at <root>/<first 2 hex digits of d.Hash>/
// <other 62 digits><d.Extension()>, holding exactly the text's bytes.
// Directories are made 0700 and files 0600 (the umask applies); an existing
// blob is never rewritten, moved or deleted.
#ifndef VELM_CMD_BLOBSTORE_H_
#define VELM_CMD_BLOBSTORE_H_

#include <string>
#include <string_view>

#include "content/content.h"
#include "errors/errors.h"

namespace cli {

// Path made absolute against the working directory and cleaned lexically
// (no symbolic link is followed).
errors::Result<std::string> absolutePath(std::string_view path);

// Validates and creates the content root: required, made absolute, refused
// when it is the carrier or lies beneath it, created with missing parents.
// Returns the absolute, cleaned root.
errors::Result<std::string> contentRoot(std::string_view root, std::string_view carrier);

// The blob file of d under the absolute root. Touches no file.
std::string blobPath(std::string_view root, const content::Descriptor& d);

// Stores data (described by d) unless something already stands at its blob
// path. A new blob is written to a temporary file in the same directory,
// synced, linked into place without replacing anything, and the directory
// synced, so a crash never leaves a partial file under a blob's name.
// Returns the blob path.
errors::Result<std::string> writeBlob(std::string_view root, const content::Descriptor& d,
                                      std::string_view data);

}  // namespace cli

#endif  // VELM_CMD_BLOBSTORE_H_
