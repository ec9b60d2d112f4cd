// SPDX-License-Identifier: Apache-2.0
#include <cstring>

#include "coding/bytes.h"
#include "content/content.h"

namespace velm::content {

namespace {

constexpr std::size_t kSizeWidth = sizeof(std::uint64_t);

}  // namespace

status::StatusOr<std::string> Descriptor::Encode() const {
  // Checking first means that no payload is ever made from an invalid descriptor, and that the
  // type is not empty, which the frame would refuse.
  VELM_RETURN_IF_ERROR(Check());
  frame::Fields fields;
  fields.reserve(3);
  fields.push_back(
      {TagHash, std::string(reinterpret_cast<const char*>(Hash.Bytes.data()), Hash.Bytes.size())});
  // The string must already be eight bytes long, because PutBigEndian writes through the bare
  // pointer and cannot grow it.
  std::string size(kSizeWidth, '\0');
  coding::PutBigEndian(size.data(), Size);
  fields.push_back({TagSize, std::move(size)});
  fields.push_back({TagType, Type});
  return frame::EncodeFields(fields);
}

status::StatusOr<Descriptor> Decode(std::string_view payload) {
  // The fields are looked at where they lie in the payload; only the type
  // is copied, into the descriptor.
  VELM_ASSIGN_OR_RETURN(auto fields, frame::DecodeFieldViews(payload));

  // Fields arrive in strictly ascending tag order, none empty.
  Descriptor d;
  // The values in d cannot show what was present: a decoded Size of 0 is legal and equals the
  // default.
  bool seen_hash = false, seen_size = false, seen_type = false;
  for (const frame::FieldView& f : fields) {
    switch (f.Tag) {
      case TagHash:
        // The memcpy below takes a full hash from the value, so a shorter one would be read past
        // its end.
        if (f.Value.size() != d.Hash.Bytes.size()) {
          return status::Errorf(status::Code::kInvalidArgument, "{}: hash size", kBadDescriptor);
        }
        std::memcpy(d.Hash.Bytes.data(), f.Value.data(), d.Hash.Bytes.size());
        seen_hash = true;
        break;
      case TagSize:
        if (f.Value.size() != kSizeWidth) {
          return status::Errorf(status::Code::kInvalidArgument, "{}: size field must be 8 bytes",
                                kBadDescriptor);
        }
        d.Size = coding::GetBigEndian<std::uint64_t>(f.Value.data());
        seen_size = true;
        break;
      case TagType:
        d.Type.assign(f.Value);
        seen_type = true;
        break;
      // An unknown tag is refused at once, not skipped, even when required fields are missing too.
      default:
        return status::Errorf(status::Code::kInvalidArgument, "{}: unknown field (tag={})",
                              kBadDescriptor, f.Tag);
    }
  }
  if (!seen_hash || !seen_size || !seen_type) {
    return status::Errorf(status::Code::kInvalidArgument, "{}: a required field is missing",
                          kBadDescriptor);
  }
  // Runs after the presence test; otherwise a payload lacking its hash would be reported as "no
  // hash".
  VELM_RETURN_IF_ERROR(d.Check());
  return d;
}

}  // namespace velm::content
