// SPDX-License-Identifier: Apache-2.0
#include "cmd/velm-forms/replay.h"

#include <utility>

#include "cmd/velm-forms/base64.h"

namespace cli {
namespace {

constexpr std::string_view kFormPrefix = "forms/";

}  // namespace

void Replay::Line(std::string_view line) {
  line = TrimLogLine(line);
  if (line.empty() || !reader_.Read(line, row_)) return;
  std::string_view address = row_.Address;
  if (address.substr(0, kFormPrefix.size()) != kFormPrefix) return;
  const std::string_view id = address.substr(kFormPrefix.size());

  if (row_.Verb == "content.put") {
    if (!decodeBase64(row_.Payload, payload_)) return;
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
