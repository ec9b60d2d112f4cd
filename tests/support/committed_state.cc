// SPDX-License-Identifier: Apache-2.0
#include "tests/support/committed_state.h"

#include <gtest/gtest.h>

#include "tests/support/json_string.h"
#include "tests/support/utf8.h"

namespace velm::testsupport {

// Builds the JSON that tests expect in a page's committed-state block, and finds or replaces that
// block in a page. StateDocument passes ids and text fields through StateString, so they share one
// escaping. There, bytes below 0x80 are handled one at a time, while longer characters are
// measured first, then copied or replaced whole. WithState relies on StateBlock returning a view
// into the page itself.
std::string StateString(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '<' || c == '>' || c == '&') {
        AppendJsonByteEscape(out, c);
      } else {
        AppendJsonStringByte(out, c);
      }
      ++i;
      continue;
    }
    const std::size_t length = WellFormedUtf8Length(s.substr(i));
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
  }
  return out + "\"";
}

std::string StateDocument(const std::map<std::string, StateEntry>& forms) {
  std::string out = "{";
  for (const auto& [id, form] : forms) {
    // Only the opening brace makes the size 1, so the first entry gets no comma.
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
  // The block's view points into page, so the pointer difference is its offset.
  const std::size_t start = static_cast<std::size_t>(block->data() - page.data());
  return std::string(page.substr(0, start)) + std::string(state) +
         std::string(page.substr(start + block->size()));
}

}  // namespace velm::testsupport
