// SPDX-License-Identifier: Apache-2.0
//
// The committed-state document that render places in the page.
//
// Compact JSON: {"<form id>":{"event":..,"hash":..,"size":N,"text":..,
// "type":..},...} with member names in byte order. Strings escape `"` `\`,
// controls (\b \t \n \f \r, else \u00xx in lowercase hex), `<` `>` `&` as \u003c \u003e
// \u0026, U+2028/U+2029, and each invalid UTF-8 byte as \ufffd; everything
// else is written as its own bytes. So no "</script" and no line terminator
// can appear in the document.
#ifndef VELM_PAGE_STATE_H_
#define VELM_PAGE_STATE_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace velm::page {

// One form's entry; the views belong to the caller.
struct CommittedForm {
  std::string_view Event;  // short event id
  std::string_view Hash;   // short hash
  std::uint64_t Size = 0;
  std::string_view Text;
  std::string_view Type;
};

// Appends one member of the document, "<id>":{...}, without a separator.
void AppendStateMember(std::string& out, std::string_view id, const CommittedForm& form);

// The whole document for these forms.
std::string EncodeState(const std::map<std::string, CommittedForm>& forms);

// Appends s as a JSON string (quotes included) with the escapes above.
void AppendJsonString(std::string& out, std::string_view s);

}  // namespace velm::page

#endif  // VELM_PAGE_STATE_H_
