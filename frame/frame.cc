// SPDX-License-Identifier: Apache-2.0
#include "frame/frame.h"

#include <array>
#include <cstring>

#include "coding/bytes.h"

namespace velm::frame {

namespace {

// Every field starts with a 2-byte tag and a 4-byte length.
constexpr std::size_t kHeaderSize = 6;

void PutHeader(char* out, Tag tag, std::uint32_t length) {
  coding::PutBigEndian<std::uint16_t>(out, tag);
  coding::PutBigEndian<std::uint32_t>(out + 2, length);
}

status::Status Invalid(std::string_view message) {
  return status::InvalidArgumentError(std::string(message));
}

}  // namespace

status::StatusOr<std::string> EncodeFields(const Fields& fields) {
  if (fields.size() > MaxFields) return Invalid(kTooManyFields);

  // Sort pointers to the caller's fields by tag, leaving the list itself and
  // its values untouched. Insertion sort: at most 16 entries, no allocation.
  std::array<const Field*, MaxFields> sorted;
  const std::size_t count = fields.size();
  for (std::size_t i = 0; i < count; ++i) {
    const Field* f = &fields[i];
    std::size_t j = i;
    for (; j > 0 && sorted[j - 1]->Tag > f->Tag; --j) sorted[j] = sorted[j - 1];
    sorted[j] = f;
  }

  // Validate in tag order; the first faulty field decides. Only then is the
  // exact size known.
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Field& f = *sorted[i];
    if (f.Value.empty())
      return status::Errorf(status::Code::kInvalidArgument, "{} (tag={})", kEmptyField, f.Tag);
    if (i > 0 && sorted[i - 1]->Tag == f.Tag) {
      return status::Errorf(status::Code::kInvalidArgument, "frame: duplicate field (tag={})",
                            f.Tag);
    }
    if (f.Value.size() > MaxValue) return Invalid(kOverLimit);
    total += kHeaderSize + f.Value.size();
  }

  std::string out;
  out.reserve(total);
  for (std::size_t i = 0; i < count; ++i) {
    const Field& f = *sorted[i];
    char header[kHeaderSize];
    PutHeader(header, f.Tag, static_cast<std::uint32_t>(f.Value.size()));
    out.append(header, kHeaderSize);
    out.append(f.Value);
  }
  return out;
}

namespace {

// Reads data's fields into fields; on error fields holds what came before
// the faulty field.
status::Status ReadFieldViews(std::string_view data, FieldViews& fields) {
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::size_t left = data.size() - pos;
    if (left < kHeaderSize) return Invalid(kTruncatedField);

    const Tag tag = coding::GetBigEndian<std::uint16_t>(data.data() + pos);
    const std::uint32_t length = coding::GetBigEndian<std::uint32_t>(data.data() + pos + 2);

    if (length == 0)
      return status::Errorf(status::Code::kInvalidArgument, "{} (tag={})", kEmptyField, tag);
    if (length > MaxValue) return Invalid(kOverLimit);
    if (length > left - kHeaderSize) return Invalid(kTruncatedField);
    if (fields.Count > 0 && tag <= fields.Items[fields.Count - 1].Tag) {
      return status::Errorf(status::Code::kInvalidArgument, "{} (tag={} after {})",
                            kFieldsNotAscending, tag, fields.Items[fields.Count - 1].Tag);
    }
    if (fields.Count == MaxFields) return Invalid(kTooManyFields);

    fields.Items[fields.Count++] = FieldView{tag, data.substr(pos + kHeaderSize, length)};
    pos += kHeaderSize + length;
  }
  return {};
}

}  // namespace

status::StatusOr<FieldViews> DecodeFieldViews(std::string_view data) {
  FieldViews fields;
  VELM_RETURN_IF_ERROR(ReadFieldViews(data, fields));
  return fields;
}

status::StatusOr<Fields> DecodeFields(std::string_view data) {
  VELM_ASSIGN_OR_RETURN(auto views, DecodeFieldViews(data));
  // Each value gets storage of its own, so that nothing returned shares
  // memory with the input.
  Fields fields;
  fields.reserve(views.Count);
  for (const FieldView& f : views) fields.push_back(Field{f.Tag, std::string(f.Value)});
  return fields;
}

}  // namespace velm::frame
