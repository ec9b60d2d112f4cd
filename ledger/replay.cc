// SPDX-License-Identifier: Apache-2.0
#include "ledger/replay.h"

#include <cstring>
#include <utility>

#include "coding/base64.h"

namespace velm::ledger {
namespace {

constexpr std::string_view kFormPrefix = "forms/";

// Whether word (not empty) occurs in text. Searched for by its last byte,
// which for the words looked for here ('/' and '.') is rare in a log line,
// so that memchr does most of the work.
bool Contains(std::string_view text, std::string_view word) {
  const std::size_t before = word.size() - 1;
  for (std::size_t from = before; from < text.size();) {
    const void* hit = std::memchr(text.data() + from, word.back(), text.size() - from);
    if (hit == nullptr) return false;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (std::memcmp(text.data() + at - before, word.data(), before) == 0) return true;
    from = at + 1;
  }
  return false;
}

// Whether a line can hold a form event at all. Without a backslash a JSON
// string reads as its own bytes (an invalid byte reads as U+FFFD, never as
// ASCII), so a form event's address and verb then show "forms/" and
// "content." as written. Most lines of a busy ledger are about other things
// and are passed over here without being read.
bool MayHoldFormEvent(std::string_view line) {
  // "content." first: its last byte, '.', is the rarest of the three in a
  // log line (base64 has none).
  return (Contains(line, "content.") && Contains(line, kFormPrefix)) || Contains(line, "\\");
}

}  // namespace

Replay::Replay(LogReading reading)
    : reading_(reading), reader_(reading), lines_([this](std::string_view line) { Line(line); }) {}

void Replay::Feed(std::string_view chunk) { lines_.Feed(chunk); }

void Replay::Finish() { lines_.Finish(); }

void Replay::Line(std::string_view line) {
  if (reading_ == LogReading::kFast && !MayHoldFormEvent(line)) return;
  line = TrimLogLine(line);
  if (line.empty() || !reader_.Read(line, row_)) return;
  std::string_view address = row_.Address;
  if (address.substr(0, kFormPrefix.size()) != kFormPrefix) return;
  const std::string_view id = address.substr(kFormPrefix.size());

  if (row_.Verb == "content.put") {
    auto it = forms_.find(id);
    // commit records every form of a bundle each time, so a form's payload
    // comes again and again until its text changes: the same bytes decode to
    // the same descriptor, and only the event is new.
    if (it != forms_.end() && it->second.Payload == row_.Payload) {
      it->second.Form.Event.assign(row_.ID);
      return;
    }
    if (!coding::DecodeBase64(row_.Payload, payload_)) return;
    status::StatusOr<content::Descriptor> descriptor = content::Decode(payload_);
    if (!descriptor.ok()) return;
    if (it == forms_.end()) it = forms_.emplace(std::string(id), Tracked{}).first;
    it->second.Form.Descriptor = *std::move(descriptor);
    it->second.Form.Event.assign(row_.ID);
    it->second.Payload.assign(row_.Payload);
  } else if (row_.Verb == "content.delete") {
    if (auto it = forms_.find(id); it != forms_.end()) forms_.erase(it);
  }
}

LiveForms Replay::TakeForms() {
  LiveForms forms;
  for (auto& [id, tracked] : forms_) forms.emplace(id, std::move(tracked.Form));
  forms_.clear();
  return forms;
}

}  // namespace velm::ledger
