// SPDX-License-Identifier: Apache-2.0
//
// frame::DecodeFields and frame::EncodeFields.
//
// The input is tried as a frame: what DecodeFields accepts is canonical, so
// it must re-encode to exactly the input. The input is also read as a list
// of fields (2-byte tag, 2-byte length, value) for EncodeFields: what it
// accepts must decode back to the same fields sorted by tag, and what it
// refuses must be refused for one of its documented reasons.

#include <algorithm>
#include <cstdint>
#include <set>

#include "frame/frame.h"
#include "fuzz/check.h"

namespace {

// Whether err is one of the frame's own refusals.
bool IsFrameRefusal(const velm::status::Status& err) {
  if (err.code() != velm::status::Code::kInvalidArgument) return false;
  const std::string& m = err.message();
  return m == velm::frame::kOverLimit || m == velm::frame::kTruncatedField ||
         m == velm::frame::kTooManyFields || m.starts_with(velm::frame::kEmptyField) ||
         m.starts_with(velm::frame::kFieldsNotAscending);
}

void DecodeAndReencode(std::string_view data) {
  velm::status::StatusOr<velm::frame::Fields> decoded = velm::frame::DecodeFields(data);
  if (!decoded.ok()) {
    FUZZ_CHECK(IsFrameRefusal(decoded.status()));
    return;
  }
  const velm::frame::Fields& fields = *decoded;
  FUZZ_CHECK(fields.size() <= velm::frame::MaxFields);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    FUZZ_CHECK(!fields[i].Value.empty() && fields[i].Value.size() <= velm::frame::MaxValue);
    if (i > 0) FUZZ_CHECK(fields[i - 1].Tag < fields[i].Tag);
  }
  velm::status::StatusOr<std::string> again = velm::frame::EncodeFields(fields);
  FUZZ_CHECK(again.ok() && *again == data);
}

velm::frame::Fields FieldsFrom(std::string_view data) {
  velm::frame::Fields fields;
  while (data.size() >= 4) {
    auto byte = [&](std::size_t i) {
      return static_cast<unsigned>(static_cast<unsigned char>(data[i]));
    };
    velm::frame::Field f;
    f.Tag = static_cast<velm::frame::Tag>(byte(0) << 8 | byte(1));
    std::size_t length = (byte(2) << 8 | byte(3)) % 9000;
    data.remove_prefix(4);
    length = std::min(length, data.size());
    f.Value = std::string(data.substr(0, length));
    data.remove_prefix(length);
    fields.push_back(std::move(f));
  }
  return fields;
}

void EncodeAndDecode(std::string_view data) {
  const velm::frame::Fields fields = FieldsFrom(data);
  const velm::frame::Fields before = fields;
  velm::status::StatusOr<std::string> encoded = velm::frame::EncodeFields(fields);
  FUZZ_CHECK(fields == before);  // the caller's list keeps its order
  std::set<velm::frame::Tag> tags;
  bool empty = false, over = false;
  for (const velm::frame::Field& f : fields) {
    tags.insert(f.Tag);
    empty |= f.Value.empty();
    over |= f.Value.size() > velm::frame::MaxValue;
  }
  const bool duplicate = tags.size() != fields.size();
  if (fields.size() > velm::frame::MaxFields) {
    FUZZ_CHECK(encoded.status().message() == velm::frame::kTooManyFields);
  }
  if (!encoded.ok()) {
    FUZZ_CHECK(IsFrameRefusal(encoded.status()) ||
               encoded.status().message().starts_with("frame: duplicate field"));
    FUZZ_CHECK(fields.size() > velm::frame::MaxFields || empty || duplicate || over);
    return;
  }
  FUZZ_CHECK(!empty && !duplicate && !over && fields.size() <= velm::frame::MaxFields);
  velm::frame::Fields sorted = fields;
  std::sort(sorted.begin(), sorted.end(),
            [](const velm::frame::Field& a, const velm::frame::Field& b) { return a.Tag < b.Tag; });
  std::size_t total = 0;
  for (const velm::frame::Field& f : fields) total += 6 + f.Value.size();
  FUZZ_CHECK(encoded->size() == total);
  velm::status::StatusOr<velm::frame::Fields> decoded = velm::frame::DecodeFields(*encoded);
  FUZZ_CHECK(decoded.ok() && *decoded == sorted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzzref::Bytes(data, size);
  DecodeAndReencode(input);
  EncodeAndDecode(input);
  return 0;
}
