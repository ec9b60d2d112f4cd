// SPDX-License-Identifier: Apache-2.0
#include "page/bundle.h"

#include <simdjson.h>

#include <limits>

#include "json/json.h"

namespace velm::page {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

std::string_view TypeName(element_type type) {
  switch (type) {
    case element_type::ARRAY:
      return "array";
    case element_type::OBJECT:
      return "object";
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE:
      return "number";
    case element_type::STRING:
      return "string";
    case element_type::BOOL:
      return "boolean";
    case element_type::NULL_VALUE:
      return "null";
  }
  return "value";
}

// Reads a string member; null leaves out as it is.
status::Status ReadString(element value, std::string& out, std::size_t index,
                          std::string_view name) {
  switch (value.type()) {
    case element_type::NULL_VALUE:
      return {};
    case element_type::STRING: {
      std::string_view text;
      if (value.get(text) == simdjson::SUCCESS) out.assign(text);
      return {};
    }
    default:
      return status::Errorf(status::Code::kInvalidArgument,
                            "forms[{}].{}: expected a string, got {}", index, name,
                            TypeName(value.type()));
  }
}

status::Status ReadEntry(element value, std::size_t index, FormEntry& entry) {
  if (value.type() == element_type::NULL_VALUE) return {};
  if (value.type() != element_type::OBJECT) {
    return status::Errorf(status::Code::kInvalidArgument, "forms[{}]: expected an object, got {}",
                          index, TypeName(value.type()));
  }
  simdjson::dom::object object;
  if (value.get(object) != simdjson::SUCCESS) return {};
  for (auto [key, member] : object) {
    status::Status err;
    if (json::NameMatches(key, "id")) {
      err = ReadString(member, entry.Id, index, "id");
    } else if (json::NameMatches(key, "title")) {
      err = ReadString(member, entry.Title, index, "title");
    } else if (json::NameMatches(key, "type")) {
      err = ReadString(member, entry.Type, index, "type");
    } else if (json::NameMatches(key, "text")) {
      err = ReadString(member, entry.Text, index, "text");
    }
    if (!err.ok()) return err;
  }
  return {};
}

// The parser tells integers from other numbers by their spelling: a number
// with a fraction or an exponent is a double. An integer beyond the 64-bit
// ranges reaches here as the bound on its side (see MendJson), out of range
// like any other beyond 32 bits.
status::Status ReadVersion(element value, std::int32_t& version) {
  constexpr std::string_view kOutOfRange = "velm_forms: out of the signed 32-bit range";
  switch (value.type()) {
    case element_type::NULL_VALUE:
      return {};
    case element_type::INT64: {
      std::int64_t n = 0;
      if (value.get(n) != simdjson::SUCCESS) return {};
      if (n < std::numeric_limits<std::int32_t>::min() ||
          n > std::numeric_limits<std::int32_t>::max()) {
        return status::InvalidArgumentError(std::string(kOutOfRange));
      }
      version = static_cast<std::int32_t>(n);
      return {};
    }
    case element_type::UINT64:
      return status::InvalidArgumentError(std::string(kOutOfRange));
    case element_type::DOUBLE:
      return status::InvalidArgumentError("velm_forms: not an integer");
    default:
      return status::Errorf(status::Code::kInvalidArgument, "velm_forms: expected a number, got {}",
                            TypeName(value.type()));
  }
}

status::Status ReadForms(element value, std::vector<FormEntry>& forms) {
  if (value.type() == element_type::NULL_VALUE) return {};
  if (value.type() != element_type::ARRAY) {
    return status::Errorf(status::Code::kInvalidArgument, "forms: expected an array, got {}",
                          TypeName(value.type()));
  }
  forms.clear();
  std::size_t index = 0;
  simdjson::dom::array array;
  if (value.get(array) != simdjson::SUCCESS) return {};
  for (element item : array) {
    FormEntry entry;
    VELM_RETURN_IF_ERROR(ReadEntry(item, index, entry));
    forms.push_back(std::move(entry));
    ++index;
  }
  return {};
}

status::Status ReadBundle(element root, Bundle& out) {
  if (root.type() == element_type::NULL_VALUE) return {};
  if (root.type() != element_type::OBJECT) {
    return status::Errorf(status::Code::kInvalidArgument,
                          "top-level value: expected an object, got {}", TypeName(root.type()));
  }
  simdjson::dom::object object;
  if (root.get(object) != simdjson::SUCCESS) return {};
  for (auto [key, member] : object) {
    status::Status err;
    if (json::NameMatches(key, "velm_forms")) {
      err = ReadVersion(member, out.Version);
    } else if (json::NameMatches(key, "forms")) {
      err = ReadForms(member, out.Forms);
    }
    if (!err.ok()) return err;
  }
  return {};
}

}  // namespace

status::StatusOr<Bundle> DecodeBundle(std::string_view json) {
  if (json.substr(0, 3) == "\xEF\xBB\xBF") {
    return status::InvalidArgumentError("invalid JSON: byte-order mark at the start");
  }
  // The parser validates the whole document, so text after the value or a
  // syntax error in an ignored member is refused too. It also refuses invalid
  // UTF-8, lone surrogate escapes and numbers beyond its range, which are
  // read here: when the first attempt fails, mend those and try once more.
  simdjson::dom::parser parser;
  simdjson::padded_string padded(json);
  element root;
  simdjson::error_code code = parser.parse(padded).get(root);
  if (code != simdjson::SUCCESS) {
    std::string scratch;
    std::string_view mended = json::MendJson(json, scratch);
    if (mended.data() != json.data()) {
      padded = simdjson::padded_string(mended);
      code = parser.parse(padded).get(root);
    }
  }
  if (code != simdjson::SUCCESS) {
    return status::Errorf(status::Code::kInvalidArgument, "invalid JSON: {}",
                          simdjson::error_message(code));
  }
  Bundle out;
  VELM_RETURN_IF_ERROR(ReadBundle(root, out));
  return out;
}

}  // namespace velm::page
