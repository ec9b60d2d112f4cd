// SPDX-License-Identifier: Apache-2.0
//
// Running the ledger tool `velm` and turning its failures into messages.
//
// Success is a tool that started and ended with exit status 0; what it wrote
// on standard error is then discarded. Any other ending fails with
// "velm <args joined by spaces>: <detail>", the detail being the tool's
// trimmed standard error or, when that is empty, "exit status N",
// "signal: <description>[ (core dumped)]" or why it could not be started.
// The message begins with "velm" whatever program was run.
#ifndef VELM_LEDGER_RUNNER_H_
#define VELM_LEDGER_RUNNER_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/process.h"
#include "status/status.h"

namespace velm::ledger {

// Runs the tool, handing its standard output to out as it arrives. The
// output means something only when no error is returned: a tool that fails
// after writing any amount of it still fails.
status::Status RunVelm(const std::string& program, const std::optional<std::string_view>& payload,
                       const std::vector<std::string>& args, const process::OutputSink& out);

// The error of a run of the tool with args whose ending was fine but whose
// output was not: "velm <args joined by spaces>: <detail>".
status::Status ToolError(const std::vector<std::string>& args, std::string_view detail);

// Runs the tool and returns its whole standard output, unchanged.
status::StatusOr<std::string> RunVelm(const std::string& program,
                                      const std::optional<std::string_view>& payload,
                                      const std::vector<std::string>& args);

}  // namespace velm::ledger

#endif  // VELM_LEDGER_RUNNER_H_
