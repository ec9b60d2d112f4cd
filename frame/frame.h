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

#include "errors/errors.h"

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

// Sentinels, recognised through any wrapping with errors::Is.
inline const errors::Error ErrOverLimit = errors::New("frame: over limit");
inline const errors::Error ErrFieldsNotAscending =
    errors::New("frame: fields not strictly ascending");
inline const errors::Error ErrEmptyField =
    errors::New("frame: empty field, a field is present or absent");
inline const errors::Error ErrTruncatedField = errors::New("frame: truncated field");
inline const errors::Error ErrTooManyFields = errors::New("frame: too many fields");

// Writes the fields sorted by tag (the caller's list keeps its order).
// Refuses more than MaxFields fields first; then, walking in tag order, the
// first field that is empty ("%w (tag=%d)" over ErrEmptyField), repeats the
// previous tag ("frame: duplicate field (tag=%d)") or is over MaxValue
// (ErrOverLimit) decides the error. On error the bytes are empty.
errors::Result<std::string> EncodeFields(const Fields& fields);

// Reads a canonical frame. Each field is checked, in this order: fewer than 6
// bytes left (ErrTruncatedField), length 0 ("%w (tag=%d)" over ErrEmptyField),
// length over MaxValue (ErrOverLimit), value past the end (ErrTruncatedField),
// tag not above the previous one ("%w (tag=%d after %d)" over
// ErrFieldsNotAscending), a 17th field (ErrTooManyFields). Values are copied;
// nothing returned shares memory with the input. On error the list is empty.
errors::Result<Fields> DecodeFields(std::string_view data);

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
errors::Result<FieldViews> DecodeFieldViews(std::string_view data);

// A 32-byte SHA-256 digest; a plain value compared byte for byte.
struct ID {
  std::array<std::uint8_t, 32> Bytes{};

  bool IsZero() const;
  std::string String() const;  // 64 lowercase hex digits
  std::string Short() const;   // the first 8 of them

  bool operator==(const ID&) const = default;
};

// SHA-256 of data (possibly empty). The zero ID when the digest itself
// fails (memory exhausted), which every user refuses as "no hash".
ID Hash(std::string_view data);

// Parses 64 hex digits (either case). Fails with "id: bad length (%d, want
// 64)" when the text is not 64 bytes, else with "id: %w" over the hex
// decoder's error, which names the first byte that is not a hex digit and its
// offset: invalid hex digit "g" at offset 5 (bytes outside printable ASCII
// show as \xHH). On failure the ID is zero.
errors::Result<ID> ParseID(std::string_view text);

}  // namespace velm::frame

#endif  // VELM_FRAME_FRAME_H_
