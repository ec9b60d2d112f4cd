// SPDX-License-Identifier: Apache-2.0
#include "tests/support/committed_state.h"

#include <gtest/gtest.h>

namespace velm::testsupport {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The length of the well-formed UTF-8 character that s begins with, or 0:
// a lead byte, then continuation bytes, the second one narrowed where the
// lead byte alone would allow overlong forms, surrogates or code points
// above U+10FFFF.
std::size_t CharacterLength(std::string_view s) {
  auto byte = [s](std::size_t i) -> unsigned {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
  };
  const unsigned lead = byte(0);
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string StateString(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::size_t length = CharacterLength(s.substr(i));
      const std::string_view character = s.substr(i, length);
      if (length == 0) {
        out += "\\ufffd";
        i += 1;
      } else if (character == "\xE2\x80\xA8") {
        out += "\\u2028";
      } else if (character == "\xE2\x80\xA9") {
        out += "\\u2029";
      } else {
        out += character;
      }
      i += length;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out + "\"";
}

std::string StateDocument(const std::map<std::string, StateEntry>& forms) {
  std::string out = "{";
  for (const auto& [id, form] : forms) {
    if (out.size() > 1) out += ",";
    out += StateString(id) + ":{";
    out += "\"event\":" + StateString(form.Event) + ",";
    out += "\"hash\":" + StateString(form.Hash) + ",";
    out += "\"size\":" + std::to_string(form.Size) + ",";
    out += "\"text\":" + StateString(form.Text) + ",";
    out += "\"type\":" + StateString(form.Type) + "}";
  }
  return out + "}";
}

std::optional<std::string_view> StateBlock(std::string_view page) {
  const std::size_t open = page.find(kStateBlockOpen);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t start = open + kStateBlockOpen.size();
  const std::size_t end = page.find("</script>", start);
  if (end == std::string_view::npos) return std::nullopt;
  return page.substr(start, end - start);
}

std::string WithState(std::string_view page, std::string_view state) {
  const std::optional<std::string_view> block = StateBlock(page);
  if (!block) {
    ADD_FAILURE() << "the page has no committed-state block";
    return std::string(page);
  }
  const std::size_t start = static_cast<std::size_t>(block->data() - page.data());
  return std::string(page.substr(0, start)) + std::string(state) +
         std::string(page.substr(start + block->size()));
}

}  // namespace velm::testsupport
