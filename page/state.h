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

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "status/status.h"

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

// Writes the document to a sink as it is encoded, in pieces of at most
// kPiece bytes (a run of plain bytes at least that long goes on whole, as a
// view of the text): no member is ever held whole, so a text costs its own
// bytes and no more, whatever it holds. Nothing is allocated after the
// constructor. The first error of the sink stops the writing and is every
// later call's result.
//
//   StateWriter state(sink);
//   VELM_RETURN_IF_ERROR(state.Begin());
//   for (...) VELM_RETURN_IF_ERROR(state.Member(id, form));  // in byte order of ids
//   VELM_RETURN_IF_ERROR(state.End());
class StateWriter {
 public:
  using Sink = std::function<status::Status(std::string_view piece)>;
  static constexpr std::size_t kPiece = 64 * 1024;

  explicit StateWriter(Sink sink);
  StateWriter(const StateWriter&) = delete;
  StateWriter& operator=(const StateWriter&) = delete;

  status::Status Begin();
  // One member, after a separator unless it is the first.
  status::Status Member(std::string_view id, const CommittedForm& form);
  // Closes the document and hands on what is left.
  status::Status End();

 private:
  void Append(std::string_view bytes);
  void Flush();

  Sink sink_;
  std::unique_ptr<char[]> buffer_;
  std::size_t size_ = 0;
  std::size_t members_ = 0;
  status::Status status_;
};

}  // namespace velm::page

#endif  // VELM_PAGE_STATE_H_
