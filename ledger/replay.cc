// SPDX-License-Identifier: Apache-2.0
#include "ledger/replay.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "coding/base64.h"

namespace velm::ledger {
namespace {

constexpr std::string_view kFormPrefix = "forms/";

}  // namespace

void Replay::Apply(const LogRow& row) {
  if (!row.Address.starts_with(kFormPrefix)) return;
  const std::string_view id = row.Address.substr(kFormPrefix.size());
  if (row.Verb == "content.delete") {
    Delete(id);
  } else if (row.Verb == "content.put") {
    Put(id, row);
  }
}

void Replay::Delete(std::string_view id) {
  auto it = forms_.find(id);
  if (it == forms_.end()) return;
  // A form is often put again after it was deleted; its node is kept for
  // the next new form, with the buffers its strings have grown.
  if (spare_.size() < kSpareForms) {
    spare_.push_back(forms_.extract(it));
  } else {
    forms_.erase(it);
  }
}

void Replay::Put(std::string_view id, const LogRow& row) {
  auto it = forms_.find(id);
  Tracked* form = it == forms_.end() ? nullptr : &it->second;
  // A form's first put is decoded at once; so is a put too long to wait.
  if (form != nullptr) {
    // commit records every form of a bundle each time, so a form's payload
    // comes again and again until its text changes: the same bytes decode
    // the same way as the put before, and only the event is new.
    const std::size_t newest = form->PendingCount;
    if (newest == 0 && row.Payload == form->Payload) {
      form->Form.Event.assign(row.Id);
      return;
    }
    if (newest != 0 && row.Payload == form->PendingPayload(newest - 1)) {
      const Tracked::PendingPut& put = form->Puts[newest - 1];
      form->Pending.resize(put.Start + put.PayloadSize);
      form->Pending.append(row.Id);
      return;
    }
    if (row.Payload.size() <= kLongestPending && row.Id.size() <= kLongestPending) {
      if (form->PendingCount == kPendingPuts) Settle(*form);
      form->Puts[form->PendingCount++] = {static_cast<std::uint32_t>(form->Pending.size()),
                                          static_cast<std::uint32_t>(row.Payload.size())};
      form->Pending.append(row.Payload);
      form->Pending.append(row.Id);
      return;
    }
  }
  // If it decodes it is the newest put that does, and any waiting ones
  // never matter; if not, nothing changes.
  content::Descriptor descriptor;
  if (!DecodePut(row.Payload, descriptor)) return;
  if (form == nullptr) {
    if (spare_.empty()) {
      form = &forms_.emplace(std::string(id), Tracked{}).first->second;
    } else {
      FormTable::node_type node = std::move(spare_.back());
      spare_.pop_back();
      node.key().assign(id);
      form = &forms_.insert(std::move(node)).position->second;
    }
  }
  form->Form.Descriptor = std::move(descriptor);
  form->Form.Event.assign(row.Id);
  form->Payload.assign(row.Payload);
  form->Pending.clear();
  form->PendingCount = 0;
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
