// SPDX-License-Identifier: Apache-2.0
//
// Which directories of a content root hold its texts.
//
// A text lies in the text directory named after the first byte of its
// SHA-256, in two lowercase hex digits ("00" to "ff"); BlobPath
// (blobstore.h) names the file inside it. The store makes nothing else in
// the root, so these 256 names are every place a stored text can be, and
// the places where nothing but texts may be written.
#ifndef VELM_STORE_LAYOUT_H_
#define VELM_STORE_LAYOUT_H_

#include <cstddef>
#include <span>
#include <string_view>

#include "frame/frame.h"

namespace velm::store {

inline constexpr std::size_t kTextDirectoryCount = 256;

// The names of the text directories, "00" to "ff" in that order: the texts
// whose hash begins with the byte b lie in TextDirectories()[b]. Each name
// is followed by a NUL in memory, so its data() can be handed to a system
// call as it is.
std::span<const std::string_view, kTextDirectoryCount> TextDirectories();

// The text directory of the texts whose hash is hash.
std::string_view TextDirectoryOf(const frame::Id& hash);

// Whether name (a single file name) is a text directory's as a file system
// that compares names without regard to case reads it: two hex digits in
// either case. On FAT and exFAT "DB" is the directory "db".
bool IsTextDirectoryName(std::string_view name);

}  // namespace velm::store

#endif  // VELM_STORE_LAYOUT_H_
