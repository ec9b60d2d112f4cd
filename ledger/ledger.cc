// SPDX-License-Identifier: Apache-2.0
#include "ledger/ledger.h"

#include <optional>
#include <vector>

#include "ledger/runner.h"

namespace velm::ledger {
namespace {

// The first word of out, split at ASCII white space; empty when out holds
// none.
std::string_view FirstWord(std::string_view out) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t start = out.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  const std::size_t end = out.find_first_of(kSpace, start);
  return out.substr(start, end == std::string_view::npos ? end : end - start);
}

}  // namespace

status::StatusOr<std::string> VelmLedger::Write(const std::string& carrier,
                                                const std::string& address, const std::string& verb,
                                                std::string_view payload) {
  ASSIGN_OR_RETURN(const std::string out, RunVelm(program_, payload,
                                                  {"write", carrier, "--address", address, "--verb",
                                                   verb, "--payload-file", "-"}));
  return std::string(FirstWord(out));
}

status::Status VelmLedger::Log(const std::string& carrier, const LogSink& out) {
  return RunVelm(program_, std::nullopt, {"log", carrier, "--json"}, out);
}

std::unique_ptr<Ledger> VelmLedger::Open(const std::string& program) {
  return std::make_unique<VelmLedger>(program);
}

}  // namespace velm::ledger
