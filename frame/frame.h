// SPDX-License-Identifier: Apache-2.0
//
// Field frames and content identifiers.
//
// A field frame is a canonical tag-length-value container: at most MaxFields
// fields in strictly ascending tag order, each written as a 2-byte big-endian
// tag, a 4-byte big-endian length and 1 to MaxValue value bytes. There is no
// header or trailer; a frame of no fields is zero bytes long.
//
// An ID names content by its SHA-256 digest: 32 bytes, written as 64
// lowercase hex digits (String) or the first 8 of them (Short). The zero ID
// means "no hash".
//
// All functions are pure and thread-safe; errors are returned, never thrown.
#ifndef VELM_FRAME_FRAME_H_
#define VELM_FRAME_FRAME_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "status/status.h"

namespace velm::frame {

using Tag = std::uint16_t;

// One tagged value. Bytes are held in a std::string; a Field made by
// DecodeFields owns its Value, one handed to EncodeFields is only read.
struct Field {
  frame::Tag Tag = 0;
  std::string Value;

  bool operator==(const Field&) const = default;
};

using Fields = std::vector<Field>;

inline constexpr std::size_t MaxFields = 16;
inline constexpr std::size_t MaxValue = 8192;

// What a frame that cannot be encoded or decoded says. Every such failure
// has the code kInvalidArgument; the empty-field and order messages are
// followed by the tags concerned.
inline constexpr std::string_view kOverLimit = "frame: over limit";
inline constexpr std::string_view kFieldsNotAscending = "frame: fields not strictly ascending";
inline constexpr std::string_view kEmptyField = "frame: empty field, a field is present or absent";
inline constexpr std::string_view kTruncatedField = "frame: truncated field";
inline constexpr std::string_view kTooManyFields = "frame: too many fields";

// Writes the fields sorted by tag (the caller's list keeps its order).
// Refuses more than MaxFields fields first (kTooManyFields); then, walking in tag order, the
// first field that is empty (kEmptyField, " (tag=N)"), repeats the
// previous tag ("frame: duplicate field (tag=N)") or is over MaxValue
// (kOverLimit) decides the error. On error the bytes are empty.
status::StatusOr<std::string> EncodeFields(const Fields& fields);

// Reads a canonical frame. Each field is checked, in this order: fewer than 6
// bytes left (kTruncatedField), length 0 (kEmptyField, " (tag=N)"),
// length over MaxValue (kOverLimit), value past the end (kTruncatedField),
// tag not above the previous one (kFieldsNotAscending,
// " (tag=N after M)"), a 17th field (kTooManyFields). Values are copied;
// nothing returned shares memory with the input. On error the list is empty.
status::StatusOr<Fields> DecodeFields(std::string_view data);

// A field as it lies in a frame: its value is a view into the frame.
struct FieldView {
  frame::Tag Tag = 0;
  std::string_view Value;
};

// The fields of one frame, held without allocating.
struct FieldViews {
  std::array<FieldView, MaxFields> Items;
  std::size_t Count = 0;

  const FieldView* begin() const { return Items.data(); }
  const FieldView* end() const { return Items.data() + Count; }
};

// DecodeFields without the copies: the same checks in the same order, the
// same errors; the values are views into data and live as long as it does.
status::StatusOr<FieldViews> DecodeFieldViews(std::string_view data);

// A 32-byte SHA-256 digest; a plain value compared byte for byte.
struct Id {
  std::array<std::uint8_t, 32> Bytes{};

  bool IsZero() const;
  std::string String() const;  // 64 lowercase hex digits
  std::string Short() const;   // the first 8 of them

  bool operator==(const Id&) const = default;
};

// SHA-256 of data (possibly empty). The zero ID when the digest itself
// fails (memory exhausted), which every user refuses as "no hash".
Id Hash(std::string_view data);

// Parses 64 hex digits (either case). Fails with "id: bad length (N, want
// 64)" when the text is not 64 bytes, else with "id: " and the hex
// decoder's error, which names the first byte that is not a hex digit and its
// offset: invalid hex digit "g" at offset 5 (bytes outside printable ASCII
// show as \xHH). Both failures have the code kInvalidArgument.
status::StatusOr<Id> ParseId(std::string_view text);

}  // namespace velm::frame

#endif  // VELM_FRAME_FRAME_H_
