// SPDX-License-Identifier: Apache-2.0
#include "ledger/replay.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "coding/base64.h"

namespace velm::ledger {
namespace {

constexpr std::string_view kFormPrefix = "forms/";

// Where word (not empty) first occurs in text at or after from, or npos.
// Searched for by its last byte, which for the words looked for here ('/'
// and '.') is rare in a log line, so that memchr does most of the work.
std::size_t Find(std::string_view text, std::string_view word, std::size_t from) {
  const std::size_t before = word.size() - 1;
  for (from += before; from < text.size();) {
    const void* hit = std::memchr(text.data() + from, word.back(), text.size() - from);
    if (hit == nullptr) break;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (std::memcmp(text.data() + at - before, word.data(), before) == 0) return at - before;
    from = at + 1;
  }
  return std::string_view::npos;
}

bool Contains(std::string_view text, std::string_view word) {
  return Find(text, word, 0) != std::string_view::npos;
}

// Without a backslash a JSON string reads as its own bytes (an invalid byte
// reads as U+FFFD, never as ASCII), so in a line without one, a form event's
// address and verb stand as written, each right after its opening quote.
constexpr std::string_view kFormAddress = "\"forms/";
constexpr std::string_view kFormVerb = "\"content.";  // '.' is rare in a log line

// Whether a line can hold a form event at all. Most lines of a busy ledger
// are about other things and are passed over here without being read.
bool MayHoldFormEvent(std::string_view line) {
  return (Contains(line, kFormVerb) && Contains(line, kFormAddress)) || Contains(line, "\\");
}

}  // namespace

Replay::Replay(LogReading reading)
    : reading_(reading), reader_(reading), lines_([this](std::string_view run) { Run(run); }) {}

void Replay::Feed(std::string_view chunk) { lines_.Feed(chunk); }

void Replay::Finish() { lines_.Finish(); }

void Replay::Run(std::string_view run) {
  if (reading_ == LogReading::kFullDecode) {
    ForEachLine(run, [this](std::string_view line) { Read(line); });
    return;
  }
  // Only a line with a form verb's beginning or a backslash can hold a form
  // event, so those two are looked for across the whole run, and only the
  // lines they fall in are looked at. The lines between are passed over
  // without their ends being looked for.
  constexpr std::size_t npos = std::string_view::npos;
  std::size_t verb = Find(run, kFormVerb, 0);
  std::size_t escape = run.find('\\');
  std::size_t from = 0;  // where the lines not yet looked at begin
  for (;;) {
    const std::size_t at = std::min(verb, escape);
    if (at == npos) return;
    const void* before = memrchr(run.data() + from, '\n', at - from);
    const std::size_t start =
        before == nullptr
            ? from
            : static_cast<std::size_t>(static_cast<const char*>(before) - run.data()) + 1;
    // A plain row, as the ledger tool prints them, says itself where its
    // line ends; any other line is cut out and read in full.
    std::size_t end = start + ReadPlainLine(run.substr(start), row_);
    if (end != start) {
      Apply(row_);
    } else {
      end = std::min(run.find('\n', at), run.size());
      Read(run.substr(start, end - start));
    }
    if (end == run.size()) return;
    from = end + 1;
    if (verb < from) verb = Find(run, kFormVerb, from);
    if (escape < from) escape = run.find('\\', from);
  }
}

void Replay::Line(std::string_view line) {
  if (reading_ == LogReading::kFast && !MayHoldFormEvent(line)) return;
  Read(line);
}

void Replay::Read(std::string_view line) {
  line = TrimLogLine(line);
  if (!line.empty() && reader_.Read(line, row_)) Apply(row_);
}

void Replay::Apply(const LogRow& row) {
  std::string_view address = row.Address;
  if (address.substr(0, kFormPrefix.size()) != kFormPrefix) return;
  const std::string_view id = address.substr(kFormPrefix.size());

  if (row.Verb == "content.put") {
    auto it = forms_.find(id);
    Tracked* form = it == forms_.end() ? nullptr : &it->second;
    // A form's first put is decoded at once; so is a put too long to wait,
    // and every put in the full decode.
    if (form != nullptr) {
      // commit records every form of a bundle each time, so a form's
      // payload comes again and again until its text changes: the same
      // bytes decode the same way as the put before, and only the event is
      // new.
      const std::size_t newest = form->PendingCount;
      if (newest == 0 && row.Payload == form->Payload) {
        form->Form.Event.assign(row.ID);
        return;
      }
      if (newest != 0 && row.Payload == form->PendingPayload(newest - 1)) {
        const Tracked::PendingPut& put = form->Puts[newest - 1];
        form->Pending.resize(put.Start + put.PayloadSize);
        form->Pending.append(row.ID);
        return;
      }
      if (reading_ == LogReading::kFast && row.Payload.size() <= kLongestPending &&
          row.ID.size() <= kLongestPending) {
        if (form->PendingCount == kPendingPuts) Settle(*form);
        form->Puts[form->PendingCount++] = {static_cast<std::uint32_t>(form->Pending.size()),
                                            static_cast<std::uint32_t>(row.Payload.size())};
        form->Pending.append(row.Payload);
        form->Pending.append(row.ID);
        return;
      }
    }
    // If it decodes it is the newest put that does, and any waiting ones
    // never matter; if not, nothing changes.
    content::Descriptor descriptor;
    if (!DecodePut(row.Payload, descriptor)) return;
    Set(form != nullptr ? *form : NewForm(id), std::move(descriptor), row);
  } else if (row.Verb == "content.delete") {
    if (auto it = forms_.find(id); it != forms_.end()) {
      // A form is often put again after it was deleted; its node is kept
      // for the next new form, with the buffers its strings have grown.
      if (spare_.size() < kSpareForms) {
        spare_.push_back(forms_.extract(it));
      } else {
        forms_.erase(it);
      }
    }
  }
}

Replay::Tracked& Replay::NewForm(std::string_view id) {
  if (spare_.empty()) return forms_.emplace(std::string(id), Tracked{}).first->second;
  FormTable::node_type node = std::move(spare_.back());
  spare_.pop_back();
  node.key().assign(id);
  return forms_.insert(std::move(node)).position->second;
}

void Replay::Set(Tracked& form, content::Descriptor descriptor, const LogRow& row) {
  form.Form.Descriptor = std::move(descriptor);
  form.Form.Event.assign(row.ID);
  form.Payload.assign(row.Payload);
  form.Pending.clear();
  form.PendingCount = 0;
}

bool Replay::DecodePut(std::string_view payload, content::Descriptor& descriptor) {
  if (!coding::DecodeBase64(payload, payload_)) return false;
  status::StatusOr<content::Descriptor> decoded = content::Decode(payload_);
  if (!decoded.ok()) return false;
  descriptor = *std::move(decoded);
  return true;
}

std::string_view Replay::Tracked::PendingPayload(std::size_t i) const {
  return std::string_view(Pending).substr(Puts[i].Start, Puts[i].PayloadSize);
}

std::string_view Replay::Tracked::PendingEvent(std::size_t i) const {
  const std::size_t start = Puts[i].Start + Puts[i].PayloadSize;
  const std::size_t end = i + 1 < PendingCount ? Puts[i + 1].Start : Pending.size();
  return std::string_view(Pending).substr(start, end - start);
}

void Replay::Settle(Tracked& form) {
  for (std::size_t i = form.PendingCount; i-- > 0;) {
    if (DecodePut(form.PendingPayload(i), form.Form.Descriptor)) {
      form.Form.Event.assign(form.PendingEvent(i));
      form.Payload.assign(form.PendingPayload(i));
      break;
    }
  }
  form.Pending.clear();
  form.PendingCount = 0;
}

LiveForms Replay::TakeForms() {
  LiveForms forms;
  for (auto& [id, tracked] : forms_) {
    Settle(tracked);
    forms.emplace(id, std::move(tracked.Form));
  }
  forms_.clear();
  spare_.clear();
  return forms;
}

}  // namespace velm::ledger
