// SPDX-License-Identifier: Apache-2.0
//
// The two commands that take options. Each takes the words after its command
// word and what it works with outside itself, and returns OK on success;
// progress goes to the console's standard output, warnings to its standard
// error, and the entry point reports the error.
#ifndef VELM_CLI_COMMANDS_H_
#define VELM_CLI_COMMANDS_H_

#include <string>
#include <vector>

#include "base/console.h"
#include "base/filesystem.h"
#include "ledger/ledger.h"
#include "status/status.h"

namespace velm::cli {

// What a command works with outside itself: the program passes the real
// ones (base::Posix(), a base::StandardConsole, ledger::VelmLedger::Open),
// tests their fakes. Every file the command reads or writes is reached
// through Files, the ledger tool only through the ledger that OpenLedger
// returns for --velm, and the person running it only through Console.
struct Context {
  base::FileSystem& Files;
  base::Console& Console;
  ledger::LedgerOpener OpenLedger;
};

status::Status Commit(const std::vector<std::string>& args, const Context& context);
status::Status Render(const std::vector<std::string>& args, const Context& context);

// Both commands need a content root and say so in the same words.
inline constexpr char kContentRootRequired[] =
    "--content-root is required and must be declared explicitly";

}  // namespace velm::cli

#endif  // VELM_CLI_COMMANDS_H_
