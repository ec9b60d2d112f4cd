// SPDX-License-Identifier: Apache-2.0
//
// What a rendered page should hold in its committed-state block, written
// plainly here, byte by byte, apart from the program's own page writer, so
// that a test of render does not lean on the code it checks. Also finds the
// block in a page by its opening tag, spelled out.
#ifndef VELM_TESTS_SUPPORT_COMMITTED_STATE_H_
#define VELM_TESTS_SUPPORT_COMMITTED_STATE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velm::testsupport {

// The opening tag of the page's committed-state block.
inline constexpr std::string_view kStateBlockOpen =
    R"(<script id="committed-state" type="application/json">)";

// One form as the committed state shows it.
struct StateEntry {
  std::string Event;  // short event id
  std::string Hash;   // short hash
  std::uint64_t Size = 0;
  std::string Text;
  std::string Type;
};

// s as a JSON string the way the committed state writes it: quotes,
// backslashes and control characters escaped (\b \t \n \f \r, else \u00xx),
// < > & as \u003c \u003e \u0026, U+2028 and U+2029 as \u2028 \u2029, each
// byte that does not begin a well-formed UTF-8 character as \ufffd, and
// every other byte as it is.
std::string StateString(std::string_view s);

// The compact document {"<id>":{"event":..,"hash":..,"size":N,"text":..,
// "type":..},...}, forms in byte order of their ids.
std::string StateDocument(const std::map<std::string, StateEntry>& forms);

// What page holds between the block's opening tag and the first "</script>"
// after it; nothing when it has no such block.
std::optional<std::string_view> StateBlock(std::string_view page);

// page with state in its block in place of what the block held.
std::string WithState(std::string_view page, std::string_view state);

}  // namespace velm::testsupport

#endif  // VELM_TESTS_SUPPORT_COMMITTED_STATE_H_
