// SPDX-License-Identifier: Apache-2.0
//
// The content root and the content-addressed blob store beneath it.
//
// A text described by d is stored in its text directory (layout.h), at
// <root>/<first 2 hex digits of d.Hash>/<other 62 digits><d.Extension()>,
// holding exactly the text's bytes. Directories are made 0700 and files
// 0600 (the umask applies); an existing blob is never rewritten, moved or
// deleted. Every file is reached through the base::FileSystem given, and
// put in place or replaced by base (newfile.h, atomicfile.h).
#ifndef VELM_STORE_BLOBSTORE_H_
#define VELM_STORE_BLOBSTORE_H_

#include <string>
#include <string_view>

#include "base/filesystem.h"
#include "content/content.h"
#include "status/status.h"

namespace velm::store {

// Validates and creates the content root: not empty, made absolute, refused
// when it is the carrier or lies beneath it (compared as cleaned paths, links
// not resolved; a carrier of "/" contains everything), and refused when the
// carrier is one of its text directories or lies beneath one (the two hex
// digits in either case), where texts would be written among the ledger's
// files. Only then is it created with missing parents. An existing
// directory, or a link to one, is accepted unchanged. Returns the absolute,
// cleaned root.
status::StatusOr<std::string> ContentRoot(base::FileSystem& fs, std::string_view root,
                                          std::string_view carrier);

// The blob file of d under the absolute root: root/ab/<62 digits><extension>,
// with a single '/' after a root of "/". Touches no file.
std::string BlobPath(std::string_view root, const content::Descriptor& d);

// Stores data (described by d) at its blob path. A regular file there that
// holds exactly data, or a symbolic link to one, counts as stored and is
// left alone. A file of other bytes or any other symbolic link (dangling,
// looping, or leading anywhere else) is replaced by data, and the result
// says so; nothing is ever written through a link. Anything else there (a
// directory, a pipe, a device) is an error. A new blob is put in place whole
// without replacing anything (base::PlaceNewFile, also on file systems
// without hard links), a replacement through a temporary file renamed over
// the old one (base::ReplaceEntry), and the directory synced, so a crash
// never leaves a partial file under a blob's name and the blob is durable
// once this returns. Returns the blob's path and whether it replaced what
// stood there, or the error ("open <path>: Permission denied").
struct StoredBlob {
  std::string Path;
  bool Replaced = false;  // other bytes or a link stood at Path and were replaced
};
status::StatusOr<StoredBlob> WriteBlob(base::FileSystem& fs, std::string_view root,
                                       const content::Descriptor& d, std::string_view data);

// Reads the stored text at path for d without trusting what stands there:
// opened without blocking and without becoming a controlling terminal,
// refused unless it is a regular file ("open <path>: not a regular file"),
// and read no further than d's size and one byte more. A file whose size
// differs from d's is not read: the error is d.VerifySize's, of the code
// kDataLoss. A text too large for memory is the error "read <path>: Cannot
// allocate memory". Other errors are the platform's. The bytes are returned
// unverified: d.Verify decides whether they are d's text.
status::StatusOr<std::string> ReadStoredText(base::FileSystem& fs, const std::string& path,
                                             const content::Descriptor& d);

}  // namespace velm::store

#endif  // VELM_STORE_BLOBSTORE_H_
