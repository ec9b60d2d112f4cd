// SPDX-License-Identifier: Apache-2.0
//
// The commit bundle: the JSON file that the forms page exports.
//
// { "velm_forms": 1, "forms": [ {"id", "title", "type", "text"}, ... ] }
// Exactly one JSON value; member names match without regard to case; other
// members are ignored; null reads as absent; any other wrong type is an
// error; invalid UTF-8 and escaped lone surrogates in strings read as U+FFFD.
// `velm_forms` must be written as an integer (no fraction, no exponent) in
// the signed 32-bit range. Numbers of any size are valid JSON here, in
// ignored members too. A member that occurs more than once, under any
// letter case, has each occurrence checked; the last one that is not null
// gives the value.
#ifndef VELM_PAGE_BUNDLE_H_
#define VELM_PAGE_BUNDLE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "status/status.h"

namespace velm::page {

struct FormEntry {
  std::string Id;
  std::string Title;
  std::string Type;
  std::string Text;
};

struct Bundle {
  std::int32_t Version = 0;
  std::vector<FormEntry> Forms;
};

// Decodes a bundle file's bytes. The error describes what is wrong and where,
// as in "forms[1].title: expected a string, got number", "velm_forms: not an
// integer" or "invalid JSON: <the parser's reason>"; the caller prefixes it
// with the bundle's path.
status::StatusOr<Bundle> DecodeBundle(std::string_view json);

}  // namespace velm::page

#endif  // VELM_PAGE_BUNDLE_H_
