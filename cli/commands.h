// SPDX-License-Identifier: Apache-2.0
//
// The two commands that take options. Each takes the words after its command
// word and returns an empty error on success; progress goes to standard
// output, warnings to standard error, and the entry point reports the error.
#ifndef VELM_CLI_COMMANDS_H_
#define VELM_CLI_COMMANDS_H_

#include <string>
#include <vector>

#include "status/status.h"

namespace velm::cli {

status::Status Commit(const std::vector<std::string>& args);
status::Status Render(const std::vector<std::string>& args);

// Both commands need a content root and say so in the same words.
inline constexpr char kContentRootRequired[] =
    "--content-root is required and must be declared explicitly";

}  // namespace velm::cli

#endif  // VELM_CLI_COMMANDS_H_
