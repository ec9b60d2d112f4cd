// SPDX-License-Identifier: Apache-2.0
#include "page/state.h"

#include <array>
#include <charconv>

#include "coding/bytes.h"
#include "coding/utf8.h"

namespace velm::page {
namespace {

// What a byte needs in a JSON string: nothing, an escape of its own, or a
// look at the UTF-8 sequence it begins.
enum : unsigned char { kPlain, kEscape, kMultibyte };

constexpr std::array<unsigned char, 256> kByteClass = [] {
  std::array<unsigned char, 256> classes{};
  for (int c = 0; c < 0x20; ++c) classes[c] = kEscape;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) classes[c] = kEscape;
  for (int c = 0x80; c < 0x100; ++c) classes[c] = kMultibyte;
  return classes;
}();

void AppendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out.append("\\\"");
      return;
    case '\\':
      out.append("\\\\");
      return;
    case '\b':
      out.append("\\b");
      return;
    case '\t':
      out.append("\\t");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\f':
      out.append("\\f");
      return;
    case '\r':
      out.append("\\r");
      return;
    default:
      break;
  }
  out.append("\\u00");
  coding::AppendHex(out, c);
}

// U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR: E2 80 A8 / E2 80 A9.
bool IsLineSeparator(std::string_view sequence) {
  return sequence.size() == 3 && sequence[0] == '\xE2' && sequence[1] == '\x80' &&
         (sequence[2] == '\xA8' || sequence[2] == '\xA9');
}

void AppendMember(std::string& out, std::string_view name) {
  out.push_back('"');
  out.append(name);
  out.append("\":");
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* const data = s.data();
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  const std::size_t n = s.size();
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < n) {
    // Plain bytes are copied later in one piece; skip them eight at a time
    // while that is possible, then one at a time.
    while (n - i >= 8 &&
           (kByteClass[bytes[i]] | kByteClass[bytes[i + 1]] | kByteClass[bytes[i + 2]] |
            kByteClass[bytes[i + 3]] | kByteClass[bytes[i + 4]] | kByteClass[bytes[i + 5]] |
            kByteClass[bytes[i + 6]] | kByteClass[bytes[i + 7]]) == kPlain) {
      i += 8;
    }
    while (i < n && kByteClass[bytes[i]] == kPlain) ++i;
    if (i == n) break;

    const unsigned char c = bytes[i];
    if (kByteClass[c] == kMultibyte) {
      std::size_t length = coding::Utf8SequenceLength(s.substr(i));
      if (length != 0 && !IsLineSeparator(s.substr(i, length))) {
        i += length;
        continue;
      }
      out.append(data + run, i - run);
      if (length == 0) {
        out.append("\\ufffd");
        i += 1;
      } else {
        out.append(data[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
        i += length;
      }
      run = i;
      continue;
    }
    out.append(data + run, i - run);
    AppendEscape(out, c);
    run = ++i;
  }
  out.append(data + run, n - run);
  out.push_back('"');
}

void AppendStateMember(std::string& out, std::string_view id, const CommittedForm& form) {
  AppendJsonString(out, id);
  out.append(":{");
  AppendMember(out, "event");
  AppendJsonString(out, form.Event);
  out.push_back(',');
  AppendMember(out, "hash");
  AppendJsonString(out, form.Hash);
  out.push_back(',');
  AppendMember(out, "size");
  char digits[20];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, form.Size);
  (void)ec;  // 20 digits hold every 64-bit value
  out.append(digits, end);
  out.push_back(',');
  AppendMember(out, "text");
  AppendJsonString(out, form.Text);
  out.push_back(',');
  AppendMember(out, "type");
  AppendJsonString(out, form.Type);
  out.push_back('}');
}

std::string EncodeState(const std::map<std::string, CommittedForm>& forms) {
  std::string out = "{";
  for (const auto& [id, form] : forms) {
    if (out.size() > 1) out.push_back(',');
    AppendStateMember(out, id, form);
  }
  out.push_back('}');
  return out;
}

}  // namespace velm::page
