// SPDX-License-Identifier: Apache-2.0
//
// Commit bundles for test inputs, laid out as the forms page exports them
// and written with the tests' own JSON string writer, so that a test of the
// bundle reader or of commit does not lean on the program's own encoders.
#ifndef VELM_TESTS_SUPPORT_PAGE_BUNDLE_H_
#define VELM_TESTS_SUPPORT_PAGE_BUNDLE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/json_string.h"

namespace velm::testsupport {

// One form of a bundle.
struct BundleForm {
  std::string Id, Title, Type, Text;
};

// The bundle of forms under this format version as the page exports it:
// JSON.stringify(bundle, null, 1), each level indented by one more space.
inline std::string PageBundle(const std::vector<BundleForm>& forms, std::int32_t version = 1) {
  std::string out = "{\n \"velm_forms\": " + std::to_string(version) + ",\n \"forms\": [";
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const BundleForm& f = forms[i];
    out += i ? ",\n  {\n" : "\n  {\n";
    out += "   \"id\": " + JsonString(f.Id) + ",\n";
    out += "   \"title\": " + JsonString(f.Title) + ",\n";
    out += "   \"type\": " + JsonString(f.Type) + ",\n";
    out += "   \"text\": " + JsonString(f.Text) + "\n  }";
  }
  out += forms.empty() ? "]\n}" : "\n ]\n}";
  return out;
}

}  // namespace velm::testsupport

#endif  // VELM_TESTS_SUPPORT_PAGE_BUNDLE_H_
