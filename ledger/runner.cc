// SPDX-License-Identifier: Apache-2.0
#include "ledger/runner.h"

#include <utility>

#include "base/quote.h"
#include "coding/ascii.h"

namespace velm::ledger {
namespace {

// Why a run that did not succeed failed, in the words the user sees: what
// the tool said, with its control characters shown escaped but its line
// breaks kept, or else how it ended.
std::string FailureDetail(const process::ProcessExit& exit) {
  if (std::string_view said = coding::TrimAsciiSpace(exit.Stderr); !said.empty()) {
    std::string detail = base::TerminalSafeLines(said);
    if (exit.StderrCut) {
      detail += fmt::format(" [standard error cut after its first {} bytes]", exit.Stderr.size());
    }
    return detail;
  }
  if (exit.Exited) return fmt::format("exit status {}", exit.Status);
  std::string detail = "signal: " + process::SignalDescription(exit.Status);
  if (exit.CoreDumped) detail += " (core dumped)";
  return detail;
}

// The words may hold a form id: shown escaped, line feeds too, so that no id
// can forge a line of its own.
std::string Words(const std::vector<std::string>& args) {
  return base::TerminalSafe(fmt::format("{}", fmt::join(args, " ")));
}

}  // namespace

status::Status ToolError(const std::vector<std::string>& args, std::string_view detail) {
  return status::ToolFailedError(fmt::format("velm {}: {}", Words(args), detail));
}

status::Status RunVelm(const std::string& program, const std::optional<std::string_view>& payload,
                       const std::vector<std::string>& args, const process::OutputSink& out) {
  status::StatusOr<process::ProcessExit> exit = process::RunProcess(program, payload, args, out);
  if (!exit.ok()) return status::Errorf("velm {}: {}", Words(args), exit.status());
  if (exit->Exited && exit->Status == 0) return {};
  return ToolError(args, FailureDetail(*exit));
}

status::StatusOr<std::string> RunVelm(const std::string& program,
                                      const std::optional<std::string_view>& payload,
                                      const std::vector<std::string>& args) {
  std::string out;
  VELM_RETURN_IF_ERROR(
      RunVelm(program, payload, args, [&out](std::string_view chunk) { out.append(chunk); }));
  return out;
}

}  // namespace velm::ledger
