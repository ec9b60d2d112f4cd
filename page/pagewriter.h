// SPDX-License-Identifier: Apache-2.0
//
// The forms page as render writes it: the page's bytes, with the committed
// state of the verified forms inside its committed-state block.
//
// The block is the first <script id="committed-state"
// type="application/json"> element; whatever it held is replaced by the
// document (state.h), and everything before its opening tag and from the
// first "</script>" after it on is written as it is.
#ifndef VELM_PAGE_PAGEWRITER_H_
#define VELM_PAGE_PAGEWRITER_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "content/content.h"
#include "page/page.h"
#include "page/state.h"
#include "status/status.h"

namespace velm::page {

// The short form of an event id: when it is 64 hex digits (either case, as
// frame::ParseId reads an id) its first 8 in lowercase, else its first 8
// bytes, or all of it when it is shorter.
std::string ShortOf(std::string_view event);

// Writes a page to a sink, the committed state streamed form by form as
// StateWriter streams it: no entry is ever held whole, and nothing is
// allocated after the constructor. The first error, the template's or the
// sink's, stops the writing and is every later call's result.
//
//   PageWriter page(sink);
//   VELM_RETURN_IF_ERROR(page.Ready());  // the template has its block
//   VELM_RETURN_IF_ERROR(page.Begin());
//   for (...) VELM_RETURN_IF_ERROR(page.Form(id, event, descriptor, text));  // ids in byte order
//   VELM_RETURN_IF_ERROR(page.End());
class PageWriter {
 public:
  using Sink = StateWriter::Sink;

  // Finds the committed-state block of page, the forms page unless another
  // is given; page is not copied and must outlive the writer.
  explicit PageWriter(Sink sink, std::string_view page = PageHtml());
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  // The first error so far. Before anything is written it is the
  // template's: "template is missing its committed-state marker" or
  // "template has an unterminated committed-state block".
  status::Status Ready() const { return status_; }

  // The page up to and including the block's opening tag, and the start of
  // the document.
  status::Status Begin();
  // One form's entry, after a separator unless it is the first: text, which
  // the caller has verified against descriptor, with the descriptor's hash
  // (short), size and media type, and event, the full id of the event that
  // recorded it, written short.
  status::Status Form(std::string_view id, std::string_view event,
                      const content::Descriptor& descriptor, std::string_view text);
  // The end of the document and the rest of the page.
  status::Status End();

 private:
  // Hands piece to the sink unless an error came before.
  status::Status Put(std::string_view piece);

  Sink sink_;
  std::string_view head_;
  std::string_view tail_;
  status::Status status_;
  StateWriter state_;
};

}  // namespace velm::page

#endif  // VELM_PAGE_PAGEWRITER_H_
