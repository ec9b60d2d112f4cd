// SPDX-License-Identifier: Apache-2.0
#include "ledger/linesplitter.h"

#include <cstring>
#include <utility>

namespace velm::ledger {

LineSplitter::LineSplitter(LineSink on_line) : on_line_(std::move(on_line)) {
  partial_.reserve(kKeptCapacity);
}

void LineSplitter::Feed(std::string_view chunk) {
  while (!chunk.empty()) {
    const void* hit = std::memchr(chunk.data(), '\n', chunk.size());
    if (hit == nullptr) {
      partial_.append(chunk);
      return;
    }
    const auto end = static_cast<std::size_t>(static_cast<const char*>(hit) - chunk.data());
    if (partial_.empty()) {
      on_line_(chunk.substr(0, end));
    } else {
      partial_.append(chunk.data(), end);
      FlushPartial();
    }
    chunk.remove_prefix(end + 1);
  }
}

void LineSplitter::Finish() {
  if (!partial_.empty()) FlushPartial();
}

void LineSplitter::FlushPartial() {
  on_line_(partial_);
  partial_.clear();
  if (partial_.capacity() > kKeptCapacity) {
    std::string smaller;
    smaller.reserve(kKeptCapacity);
    partial_.swap(smaller);
  }
}

}  // namespace velm::ledger
