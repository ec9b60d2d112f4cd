// SPDX-License-Identifier: Apache-2.0
#include "ledger/ledger.h"

#include <optional>
#include <vector>

#include "coding/ascii.h"
#include "ledger/runner.h"

namespace velm::ledger {
namespace {

// The longest event id kept; an output whose first word is longer is an
// error, so that a tool printing without end cannot exhaust memory.
constexpr std::size_t kMaxEventId = 64 * 1024;

// The first word of an output fed in pieces, split at ASCII white space:
// only the word is kept, what comes before and after it is looked at once
// and dropped.
class FirstWord {
 public:
  void Feed(std::string_view piece) {
    if (state_ == State::kAfter) return;
    if (state_ == State::kBefore) {
      const std::size_t start = piece.find_first_not_of(coding::kAsciiSpace);
      if (start == std::string_view::npos) return;
      piece.remove_prefix(start);
      state_ = State::kIn;
    }
    const std::size_t end = piece.find_first_of(coding::kAsciiSpace);
    if (end != std::string_view::npos) {
      piece = piece.substr(0, end);
      state_ = State::kAfter;
    }
    if (piece.size() > kMaxEventId - word_.size()) {
      too_long_ = true;
      state_ = State::kAfter;
      std::string().swap(word_);
      return;
    }
    word_.append(piece);
  }

  bool TooLong() const { return too_long_; }
  std::string Take() { return std::move(word_); }

 private:
  enum class State { kBefore, kIn, kAfter };
  State state_ = State::kBefore;
  std::string word_;
  bool too_long_ = false;
};

}  // namespace

status::StatusOr<std::string> VelmLedger::Write(const std::string& carrier,
                                                const std::string& address, const std::string& verb,
                                                std::string_view payload) {
  const std::vector<std::string> args = {"write",  carrier, "--address",      address,
                                         "--verb", verb,    "--payload-file", "-"};
  FirstWord id;
  VELM_RETURN_IF_ERROR(
      RunVelm(program_, payload, args, [&id](std::string_view piece) { id.Feed(piece); }));
  if (id.TooLong()) {
    return ToolError(args, fmt::format("the first word of its output, the event id, is longer "
                                       "than {} bytes",
                                       kMaxEventId));
  }
  return id.Take();
}

status::Status VelmLedger::Log(const std::string& carrier, const LogSink& out) {
  return RunVelm(program_, std::nullopt, {"log", carrier, "--json"}, out);
}

std::unique_ptr<Ledger> VelmLedger::Open(const std::string& program) {
  return std::make_unique<VelmLedger>(program);
}

}  // namespace velm::ledger
