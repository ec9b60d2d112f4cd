// SPDX-License-Identifier: Apache-2.0
#include "tests/support/fake_ledger.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "coding/base64.h"
#include "tests/support/json_string.h"

namespace velm::testsupport {
namespace {

// Hands the fake's calls on to it: what the opener returns.
class Handle final : public ledger::Ledger {
 public:
  // Keeps carriers' logs in memory and gives commands handles to them. The opener makes a new
  // Handle on each call, and each one forwards to the same FakeLedger, so events, logs and planned
  // failures are shared and outlast the handle. A successful Write adds both an Event with the raw
  // payload and a log line with it in base64. Log reads only the lines, so one added directly
  // through AppendLine shows up there without an Event.
  explicit Handle(FakeLedger& fake) : fake_(fake) {}
  status::StatusOr<std::string> Write(const std::string& carrier, const std::string& address,
                                      const std::string& verb, std::string_view payload) override {
    return fake_.Write(carrier, address, verb, payload);
  }
  status::Status Log(const std::string& carrier, const ledger::LogSink& out) override {
    return fake_.Log(carrier, out);
  }

 private:
  FakeLedger& fake_;
};

}  // namespace

status::StatusOr<std::string> FakeLedger::Write(const std::string& carrier,
                                                const std::string& address, const std::string& verb,
                                                std::string_view payload) {
  // Failed writes take a number too, so a planned failure is hit once and the next write moves
  // past it.
  const int number = ++writes_;
  if (auto failure = write_failures_.find(number); failure != write_failures_.end()) {
    return status::ToolFailedError(failure->second);
  }
  // Distinct in its first 8 digits, which the page shows.
  std::string id;
  // Eight copies of the 8-digit number make 64 hex digits: write 10 repeats 0000000a.
  for (int i = 0; i < 8; ++i) id += fmt::format("{:08x}", static_cast<unsigned>(number));
  events_.push_back({carrier, address, verb, std::string(payload), id});
  AppendLine(carrier,
             fmt::format(R"({{"id":"{}","address":{},"verb":{},"payload":"{}"}})", id,
                         JsonString(address), JsonString(verb), coding::EncodeBase64(payload)));
  return id;
}

status::Status FakeLedger::Log(const std::string& carrier, const ledger::LogSink& out) {
  std::string_view log = logs_[carrier];
  // With piece size 4, a 10-byte log goes out as 4, 4 and 2 bytes.
  const std::size_t piece = piece_size_ == 0 ? std::max<std::size_t>(log.size(), 1) : piece_size_;
  while (!log.empty()) {
    const std::size_t n = std::min(piece, log.size());
    out(log.substr(0, n));
    log.remove_prefix(n);
  }
  if (!log_failure_.empty()) return status::ToolFailedError(log_failure_);
  return {};
}

ledger::LedgerOpener FakeLedger::Opener() {
  return [this](const std::string& program) -> std::unique_ptr<ledger::Ledger> {
    programs_.push_back(program);
    return std::make_unique<Handle>(*this);
  };
}

void FakeLedger::FailWrite(int nth, std::string message) {
  // Keys are absolute write numbers: after 3 writes, nth 1 is stored under 4. Planning the same
  // write again replaces its message.
  write_failures_[writes_ + nth] = std::move(message);
}

void FakeLedger::ClearFailures() {
  write_failures_.clear();
  log_failure_.clear();
}

void FakeLedger::AppendLine(const std::string& carrier, std::string_view line) {
  std::string& log = logs_[carrier];
  log.append(line);
  log += '\n';
}

}  // namespace velm::testsupport
