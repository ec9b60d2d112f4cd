// SPDX-License-Identifier: Apache-2.0
//
// Content descriptors for test inputs, made by content/ itself: a test that
// stores, records or renders a text names it the way the program does.
#ifndef VELM_TESTS_SUPPORT_DESCRIPTOR_H_
#define VELM_TESTS_SUPPORT_DESCRIPTOR_H_

#include <string>
#include <string_view>

#include "content/content.h"

namespace velm::testsupport {

// The descriptor of text as of this media type (content::New); a failure of
// the calling test, and the zero descriptor, when it cannot be made.
content::Descriptor Describe(std::string_view text, std::string_view type = "text/plain");

// The payload of the put event that records d, as the ledger's log shows
// it: the descriptor's encoding in base64. A failure of the calling test,
// and "", when d does not encode.
std::string PutPayload(const content::Descriptor& d);

}  // namespace velm::testsupport

#endif  // VELM_TESTS_SUPPORT_DESCRIPTOR_H_
