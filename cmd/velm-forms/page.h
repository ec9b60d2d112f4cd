// SPDX-License-Identifier: Apache-2.0
//
// The forms page, compiled in byte for byte from page.html.
#ifndef VELM_CMD_PAGE_H_
#define VELM_CMD_PAGE_H_

#include <string_view>

namespace cli {

std::string_view PageHtml();

}  // namespace cli

#endif  // VELM_CMD_PAGE_H_
