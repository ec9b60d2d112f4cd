// SPDX-License-Identifier: Apache-2.0
//
// Content descriptors: what a stored text is (SHA-256, byte count, media
// type) without the text itself, and its payload form for ledger events.
//
// A Descriptor is valid when its Hash is not zero and its Type is 1 to 64
// printable ASCII characters other than space. New and Decode return only
// valid descriptors; Encode refuses invalid ones. Every descriptor error wraps
// kBadDescriptor and reads "content: bad descriptor: <detail>".
//
// The payload is a field frame of exactly three fields: TagHash (32 bytes),
// TagSize (8 bytes, big-endian) and TagType (the type's bytes), 58 + L bytes
// in all for a type of L bytes.
#ifndef VELM_CONTENT_CONTENT_H_
#define VELM_CONTENT_CONTENT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "frame/frame.h"
#include "status/status.h"

namespace velm::content {

// The start of every message about a descriptor that is not valid or does
// not describe the bytes at hand.
inline constexpr std::string_view kBadDescriptor = "content: bad descriptor";

inline constexpr frame::Tag TagHash = 1;
inline constexpr frame::Tag TagSize = 2;
inline constexpr frame::Tag TagType = 3;

struct Descriptor {
  frame::Id Hash;
  std::uint64_t Size = 0;
  std::string Type;

  // Whether data is the content described: size first (no hashing on a
  // mismatch), then the SHA-256. Does not apply the validity rules.
  status::Status Verify(std::string_view data) const;

  // The first test of Verify alone: whether content of this many bytes can
  // be the content described, with Verify's message when it cannot.
  status::Status VerifySize(std::uint64_t size) const;

  // File-name extension with its leading dot: fixed for text/plain (.txt),
  // text/markdown (.md) and application/json (.json); otherwise derived from
  // the subtype (after its first '+'), or ".bin".
  std::string Extension() const;

  // The three-field payload; check's error unchanged for an invalid value.
  status::StatusOr<std::string> Encode() const;

  bool operator==(const Descriptor&) const = default;

 private:
  // The validity rules, tried in order, the first failure deciding: a zero
  // Hash ("no hash"), a Type of 0 or more than 64 bytes ("media type length
  // (N)"), a Type that is not UTF-8 ("media type is not valid UTF-8"), a
  // character outside 0x21..0x7E ("media type must be printable ASCII").
  // Only New, Encode and Decode apply them.
  status::Status Check() const;

  friend status::StatusOr<Descriptor> New(std::string_view data, std::string_view type);
  friend status::StatusOr<Descriptor> Decode(std::string_view payload);
};

// Describes data as being of the given media type (taken exactly as passed).
// On error the descriptor is the zero descriptor.
status::StatusOr<Descriptor> New(std::string_view data, std::string_view type);

// Reads a payload. Frame errors pass through unwrapped; then the first field
// that is a hash of the wrong size, a size field of the wrong size or an
// unknown tag decides; then a missing field; then the validity rules.
status::StatusOr<Descriptor> Decode(std::string_view payload);

}  // namespace velm::content

#endif  // VELM_CONTENT_CONTENT_H_
