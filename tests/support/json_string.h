// SPDX-License-Identifier: Apache-2.0
//
// JSON text for test inputs, written independently of the program's own
// encoders, so that a test of a reader does not lean on the writer it is
// paired with.
#ifndef VELM_TESTS_SUPPORT_JSON_STRING_H_
#define VELM_TESTS_SUPPORT_JSON_STRING_H_

#include <string>
#include <string_view>

namespace velm::testsupport {

// s as a quoted JSON string the way JavaScript's JSON.stringify writes it
// (as the page does when it exports a bundle): only quotes, backslashes and
// control characters escaped, with the short escapes where JSON has them and
// \u00XX for the other control characters. Other bytes pass through as they
// are.
inline std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += "0123456789abcdef"[c >> 4];
          out += "0123456789abcdef"[c & 0xf];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace velm::testsupport

#endif  // VELM_TESTS_SUPPORT_JSON_STRING_H_
