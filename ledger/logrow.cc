// SPDX-License-Identifier: Apache-2.0
#include "ledger/logrow.h"

#include <simdjson.h>
#include <utf8proc.h>

#include <cstring>
#include <string>

#include "coding/utf8.h"
#include "json/json.h"

namespace velm::ledger {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Lines up to this size leave the parser's buffers as they are; after a
// longer one they are given back.
constexpr std::size_t kKeptLine = 256 * 1024;

// The row member a key names, or null. An ASCII letter folds only to its own
// lower case, so a key that begins with one can name only the member that
// begins with that letter; one that begins beyond ASCII may fold to any.
std::string_view* MemberFor(std::string_view key, LogRow& row) {
  if (key.empty()) return nullptr;
  const unsigned char first = static_cast<unsigned char>(key[0]) | 0x20;
  const bool any = key[0] & 0x80;
  if ((any || first == 'i') && json::NameMatches(key, "id")) return &row.ID;
  if ((any || first == 'a') && json::NameMatches(key, "address")) return &row.Address;
  if ((any || first == 'v') && json::NameMatches(key, "verb")) return &row.Verb;
  if ((any || first == 'p') && json::NameMatches(key, "payload")) return &row.Payload;
  return nullptr;
}

bool ReadRow(element root, LogRow& row) {
  simdjson::dom::object object;
  if (root.get(object) != simdjson::SUCCESS) return false;
  row = {};
  for (auto [key, value] : object) {
    std::string_view* member = MemberFor(key, row);
    if (member == nullptr) continue;
    switch (value.type()) {
      case element_type::STRING:
        if (value.get(*member) != simdjson::SUCCESS) return false;
        break;
      case element_type::NULL_VALUE:
        break;
      default:
        return false;
    }
  }
  return true;
}

bool IsUnicodeSpace(utf8proc_int32_t code) {
  if (code < 0) return false;
  if (code == 0x85) return true;  // NEXT LINE, a control character
  switch (utf8proc_category(code)) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

bool IsASCIISpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The code point of the valid UTF-8 sequence s, or -1.
utf8proc_int32_t DecodeSequence(std::string_view s) {
  std::size_t length = 0;
  const std::int32_t code = coding::DecodeUtf8(s, &length);
  return length == s.size() ? code : -1;
}

}  // namespace

struct LogRowReader::Impl {
  simdjson::dom::parser Parser;
  std::string Padded;  // the line, followed by the parser's padding
  std::string Mended;  // the line with invalid UTF-8 and numbers mended

  // Gives back the buffers a long line left behind.
  void Shrink() {
    Parser = simdjson::dom::parser();
    std::string().swap(Padded);
    std::string().swap(Mended);
  }

  // Parses a copy of text, which the parser needs padded.
  simdjson::error_code Parse(std::string_view text, element& root) {
    if (Padded.size() < text.size() + simdjson::SIMDJSON_PADDING) {
      Padded.resize(text.size() + simdjson::SIMDJSON_PADDING);
    }
    std::memcpy(Padded.data(), text.data(), text.size());
    return Parser.parse(Padded.data(), text.size(), false).get(root);
  }
};

LogRowReader::LogRowReader() : impl_(std::make_unique<Impl>()) {}
LogRowReader::~LogRowReader() = default;

bool LogRowReader::Read(std::string_view line, LogRow& row) {
  Impl& m = *impl_;
  if (m.Padded.capacity() > kKeptLine + simdjson::SIMDJSON_PADDING && line.size() <= kKeptLine) {
    m.Shrink();
  }
  element root;
  if (m.Parse(line, root) != simdjson::SUCCESS) {
    // What the parser refuses but reads here (invalid UTF-8, lone surrogate
    // escapes, numbers beyond its range) is mended, and the line tried again.
    std::string_view mended = json::MendJson(line, m.Mended);
    if (mended.data() == line.data()) return false;
    m.Mended.reserve(m.Mended.size() + simdjson::SIMDJSON_PADDING);
    if (m.Parser.parse(m.Mended.data(), m.Mended.size(), false).get(root) != simdjson::SUCCESS) {
      return false;
    }
  }
  return ReadRow(root, row);
}

std::string_view TrimLogLine(std::string_view s) {
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s.front());
    if (c < 0x80) {
      if (!IsASCIISpace(c)) break;
      s.remove_prefix(1);
      continue;
    }
    std::size_t length = coding::Utf8SequenceLength(s);
    if (length == 0 || !IsUnicodeSpace(DecodeSequence(s.substr(0, length)))) break;
    s.remove_prefix(length);
  }
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s.back());
    if (c < 0x80) {
      if (!IsASCIISpace(c)) break;
      s.remove_suffix(1);
      continue;
    }
    // Step back over continuation bytes to where the last character begins.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::string_view last = s.substr(start);
    if (!IsUnicodeSpace(DecodeSequence(last))) break;
    s.remove_suffix(last.size());
  }
  return s;
}

}  // namespace velm::ledger
