// SPDX-License-Identifier: Apache-2.0
#include <cstring>

#include "coding/bytes.h"
#include "content/content.h"

namespace velm::content {

namespace {

constexpr std::size_t kSizeWidth = sizeof(std::uint64_t);

}  // namespace

errors::Result<std::string> Descriptor::Encode() const {
  if (errors::Error err = Check()) return {{}, err};
  frame::Fields fields;
  fields.reserve(3);
  fields.push_back(
      {TagHash, std::string(reinterpret_cast<const char*>(Hash.Bytes.data()), Hash.Bytes.size())});
  std::string size(kSizeWidth, '\0');
  coding::PutBigEndian(size.data(), Size);
  fields.push_back({TagSize, std::move(size)});
  fields.push_back({TagType, Type});
  return frame::EncodeFields(fields);
}

errors::Result<Descriptor> Decode(std::string_view payload) {
  // The fields are looked at where they lie in the payload; only the type
  // is copied, into the descriptor.
  auto [fields, err] = frame::DecodeFieldViews(payload);
  if (err) return {{}, err};

  // Fields arrive in strictly ascending tag order, none empty.
  Descriptor d;
  bool seen_hash = false, seen_size = false, seen_type = false;
  for (const frame::FieldView& f : fields) {
    switch (f.Tag) {
      case TagHash:
        if (f.Value.size() != d.Hash.Bytes.size()) {
          return {std::move(d), errors::Errorf("{}: hash size", ErrBadDescriptor)};
        }
        std::memcpy(d.Hash.Bytes.data(), f.Value.data(), d.Hash.Bytes.size());
        seen_hash = true;
        break;
      case TagSize:
        if (f.Value.size() != kSizeWidth) {
          return {std::move(d), errors::Errorf("{}: size field must be 8 bytes", ErrBadDescriptor)};
        }
        d.Size = coding::GetBigEndian<std::uint64_t>(f.Value.data());
        seen_size = true;
        break;
      case TagType:
        d.Type.assign(f.Value);
        seen_type = true;
        break;
      default:
        return {std::move(d),
                errors::Errorf("{}: unknown field (tag={})", ErrBadDescriptor, f.Tag)};
    }
  }
  if (!seen_hash || !seen_size || !seen_type) {
    return {std::move(d), errors::Errorf("{}: a required field is missing", ErrBadDescriptor)};
  }
  if (errors::Error bad = d.Check()) return {std::move(d), bad};
  return {std::move(d), {}};
}

}  // namespace velm::content
