// SPDX-License-Identifier: Apache-2.0
#include "tests/support/descriptor.h"

#include <gtest/gtest.h>

#include "coding/base64.h"

namespace velm::testsupport {

// Makes content descriptors from test texts and base64 payloads from descriptors, reporting a
// failure to the running test instead of to the caller.
content::Descriptor Describe(std::string_view text, std::string_view type) {
  status::StatusOr<content::Descriptor> d = content::New(text, type);
  if (!d.ok()) {
    // ADD_FAILURE marks the test failed but does not stop it, so a value must still be returned.
    ADD_FAILURE() << "no descriptor for a text of type " << type << ": " << d.status().message();
    return {};
  }
  return *std::move(d);
}

std::string PutPayload(const content::Descriptor& d) {
  status::StatusOr<std::string> payload = d.Encode();
  if (!payload.ok()) {
    ADD_FAILURE() << "the descriptor does not encode: " << payload.status().message();
    return "";
  }
  return coding::EncodeBase64(*payload);
}

}  // namespace velm::testsupport
