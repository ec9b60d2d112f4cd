// SPDX-License-Identifier: Apache-2.0
//
// Pieces of the render command that are worth testing on their own.
#ifndef VELM_CLI_RENDER_H_
#define VELM_CLI_RENDER_H_

#include <string>
#include <string_view>

#include "status/status.h"

namespace velm::cli {

// The short form of an event identifier: Short() of it when it parses as
// 64 hex digits, else its first 8 bytes (or all of it when shorter).
std::string ShortOf(std::string_view text);

// The page around its committed-state block: head ends with the block's
// opening tag, tail begins with the first "</script>" after it. The state
// document goes between the two.
struct PageParts {
  std::string_view Head;
  std::string_view Tail;
};
status::StatusOr<PageParts> SplitPage(std::string_view page);

}  // namespace velm::cli

#endif  // VELM_CLI_RENDER_H_
