// SPDX-License-Identifier: Apache-2.0
#include "cmd/velm-forms/replay.h"

#include <cstring>
#include <functional>
#include <utility>

#include "cmd/velm-forms/base64.h"

namespace cli {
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

// The first c in [from, end), or end.
const char* Find(const char* from, const char* end, char c) {
  if (from == end) return end;
  const void* hit = std::memchr(from, c, static_cast<std::size_t>(end - from));
  return hit != nullptr ? static_cast<const char*>(hit) : end;
}

constexpr std::string_view kContent = "content.";

}  // namespace

Replay::Replay(LogReading reading)
    : reading_(reading), reader_(reading), lines_([this](std::string_view line) { Line(line); }) {}

void Replay::Feed(std::string_view chunk) {
  chunk_ = chunk;
  const char* const end = chunk.data() + chunk.size();
  next_escape_ = Find(chunk.data(), end, '\\');
  next_dot_ = Find(chunk.data(), end, '.');
  lines_.Feed(chunk);
  chunk_ = {};
}

void Replay::Finish() { lines_.Finish(); }

// Without a backslash a JSON string reads as its own bytes (an invalid byte
// reads as U+FFFD, never as ASCII), so a form event's address and verb then
// show "forms/" and "content." as written. Most lines of a busy ledger are
// about other things and are passed over here without being read.
//
// A line that lies in the chunk being split is looked at through two
// searches that run through the whole chunk once, for backslashes and for
// dots, each picking up where the line before left it; a line gathered
// across chunks is searched on its own.
bool Replay::MayHoldFormEvent(std::string_view line) {
  const char* const start = line.data();
  const char* const end = start + line.size();
  const char* const chunk_end = chunk_.data() + chunk_.size();
  const std::less_equal<const char*> not_after;
  if (!(not_after(chunk_.data(), start) && not_after(end, chunk_end))) {
    // "content." first: its last byte, '.', is the rarest of the three in
    // a log line (base64 has none).
    return (Contains(line, kContent) && Contains(line, kFormPrefix)) || Contains(line, "\\");
  }
  if (next_escape_ < start) next_escape_ = Find(start, chunk_end, '\\');
  if (next_escape_ < end) return true;
  if (next_dot_ < start) next_dot_ = Find(start, chunk_end, '.');
  for (; next_dot_ < end; next_dot_ = Find(next_dot_ + 1, chunk_end, '.')) {
    const std::size_t before = kContent.size() - 1;
    if (static_cast<std::size_t>(next_dot_ - start) >= before &&
        std::memcmp(next_dot_ - before, kContent.data(), before) == 0) {
      return Contains(line, kFormPrefix);
    }
  }
  return false;
}

void Replay::Line(std::string_view line) {
  if (reading_ == LogReading::kFast && !MayHoldFormEvent(line)) return;
  line = TrimLogLine(line);
  if (line.empty() || !reader_.Read(line, row_)) return;
  std::string_view address = row_.Address;
  if (address.substr(0, kFormPrefix.size()) != kFormPrefix) return;
  const std::string_view id = address.substr(kFormPrefix.size());

  if (row_.Verb == "content.put") {
    if (!DecodeBase64(row_.Payload, payload_)) return;
    auto [descriptor, err] = content::Decode(payload_);
    if (err) return;
    auto it = forms_.find(id);
    if (it == forms_.end()) it = forms_.emplace(std::string(id), LiveForm{}).first;
    it->second.Descriptor = std::move(descriptor);
    it->second.Event.assign(row_.ID);
  } else if (row_.Verb == "content.delete") {
    if (auto it = forms_.find(id); it != forms_.end()) forms_.erase(it);
  }
}

LiveForms Replay::TakeForms() { return std::exchange(forms_, {}); }

}  // namespace cli
