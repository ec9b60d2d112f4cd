// SPDX-License-Identifier: Apache-2.0
#include "page/pagewriter.h"

#include <algorithm>
#include <utility>

#include "coding/bytes.h"

namespace velm::page {
namespace {

constexpr std::string_view kBlockOpen = R"(<script id="committed-state" type="application/json">)";
constexpr std::string_view kBlockClose = "</script>";

// The digits of a whole event id: a SHA-256 digest in hex.
constexpr std::size_t kEventDigits = 64;
constexpr std::size_t kShort = 8;

// The short form of event, written to out (kShort bytes at most); returns
// its length. Decides as frame::ParseId would, but without the error
// message ParseId makes for an id that is not 64 hex digits, so that
// writing a form allocates nothing.
std::size_t WriteShortOf(std::string_view event, char* out) {
  const bool digest =
      event.size() == kEventDigits &&
      std::all_of(event.begin(), event.end(), [](char c) { return coding::HexValue(c) >= 0; });
  const std::size_t n = std::min(event.size(), kShort);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = digest ? coding::kHexDigits[coding::HexValue(event[i])] : event[i];
  }
  return n;
}

}  // namespace

std::string ShortOf(std::string_view event) {
  char out[kShort];
  return std::string(out, WriteShortOf(event, out));
}

PageWriter::PageWriter(Sink sink, std::string_view page)
    : sink_(std::move(sink)), state_([this](std::string_view piece) { return Put(piece); }) {
  const std::size_t open = page.find(kBlockOpen);
  if (open == std::string_view::npos) {
    status_ = status::InternalError("template is missing its committed-state marker");
    return;
  }
  const std::size_t close = page.find(kBlockClose, open + kBlockOpen.size());
  if (close == std::string_view::npos) {
    status_ = status::InternalError("template has an unterminated committed-state block");
    return;
  }
  head_ = page.substr(0, open + kBlockOpen.size());
  tail_ = page.substr(close);
}

status::Status PageWriter::Put(std::string_view piece) {
  if (status_.ok()) status_ = sink_(piece);
  return status_;
}

status::Status PageWriter::Begin() {
  if (!status_.ok()) return status_;
  VELM_RETURN_IF_ERROR(Put(head_));
  return state_.Begin();
}

status::Status PageWriter::Form(std::string_view id, std::string_view event,
                                const content::Descriptor& descriptor, std::string_view text) {
  if (!status_.ok()) return status_;
  char short_event[kShort];
  const std::size_t event_size = WriteShortOf(event, short_event);
  // Eight digits fit in the string itself: no allocation.
  const std::string short_hash = descriptor.Hash.Short();
  return state_.Member(id, CommittedForm{std::string_view(short_event, event_size), short_hash,
                                         descriptor.Size, text, descriptor.Type});
}

status::Status PageWriter::End() {
  if (!status_.ok()) return status_;
  VELM_RETURN_IF_ERROR(state_.End());
  return Put(tail_);
}

}  // namespace velm::page
