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

// Appends \u00xx for byte c, with lowercase hex digits.
inline void AppendJsonByteEscape(std::string& out, unsigned char c) {
  out += "\\u00";
  out += "0123456789abcdef"[c >> 4];
  out += "0123456789abcdef"[c & 0xf];
}

// Appends byte c as a JSON string holds it the way JavaScript's
// JSON.stringify writes it: quotes, backslashes and control characters
// escaped, with the short escapes where JSON has them and \u00xx for the
// other control characters; any other byte as it is.
inline void AppendJsonStringByte(std::string& out, unsigned char c) {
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
        AppendJsonByteEscape(out, c);
      } else {
        out += static_cast<char>(c);
      }
  }
}

// s as a quoted JSON string the way JSON.stringify writes it (as the page
// does when it exports a bundle): each byte as AppendJsonStringByte puts
// it, so bytes beyond ASCII pass through as they are.
inline std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) AppendJsonStringByte(out, c);
  return out + "\"";
}

}  // namespace velm::testsupport

#endif  // VELM_TESTS_SUPPORT_JSON_STRING_H_
