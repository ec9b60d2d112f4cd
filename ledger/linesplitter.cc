// SPDX-License-Identifier: Apache-2.0
#include "ledger/linesplitter.h"

#include <cstring>
#include <utility>

namespace velm::ledger {

LineSplitter::LineSplitter(RunSink on_run) : on_run_(std::move(on_run)) {
  partial_.reserve(kKeptCapacity);
}

// Feeding "ab" and then "c\nd\ne" hands on "abc" from the buffer, then "d" from where it lies in
// the chunk, and keeps "e".
void LineSplitter::Feed(std::string_view chunk) {
  if (!partial_.empty()) {
    const void* hit = std::memchr(chunk.data(), '\n', chunk.size());
    if (hit == nullptr) {
      partial_.append(chunk);
      return;
    }
    const auto end = static_cast<std::size_t>(static_cast<const char*>(hit) - chunk.data());
    partial_.append(chunk.data(), end);
    FlushPartial();
    chunk.remove_prefix(end + 1);
  }
  // The last "\n" is near the chunk's end, so it is looked for from there.
  const void* last = memrchr(chunk.data(), '\n', chunk.size());
  if (last == nullptr) {
    partial_.append(chunk);
    return;
  }
  const auto end = static_cast<std::size_t>(static_cast<const char*>(last) - chunk.data());
  // When the only "\n" is at index 0 the run is empty, which still stands for one empty line.
  on_run_(chunk.substr(0, end));
  partial_.append(chunk.substr(end + 1));
}

void LineSplitter::Finish() {
  if (!partial_.empty()) FlushPartial();
}

void LineSplitter::FlushPartial() {
  // The view points into partial_, so the sink has to return before the clear. clear() alone keeps
  // the capacity, hence the swap below.
  on_run_(partial_);
  partial_.clear();
  if (partial_.capacity() > kKeptCapacity) {
    std::string smaller;
    smaller.reserve(kKeptCapacity);
    partial_.swap(smaller);
  }
}

}  // namespace velm::ledger
