// SPDX-License-Identifier: Apache-2.0
//
// The forms page, compiled in byte for byte from page.html.
#ifndef VELM_PAGE_PAGE_H_
#define VELM_PAGE_PAGE_H_

#include <string_view>

namespace velm::page {

std::string_view PageHtml();

}  // namespace velm::page

#endif  // VELM_PAGE_PAGE_H_
