// SPDX-License-Identifier: Apache-2.0
#include "ledger/logrow.h"

#include <simdjson.h>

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
  if ((any || first == 'i') && json::NameMatches(key, "id")) return &row.Id;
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

// MemberFor for a key known to be ASCII: ASCII letters fold only to each
// other, so the key has the name's length and matches it letter for letter
// (c | 0x20 is c's lower case when c is a letter, and is a lowercase letter
// only then).
std::string_view* AsciiMemberFor(std::string_view key, LogRow& row) {
  auto is = [key](std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
      if ((key[i] | 0x20) != name[i]) return false;
    }
    return true;
  };
  switch (key.size()) {
    case 2:
      return is("id") ? &row.Id : nullptr;
    case 4:
      return is("verb") ? &row.Verb : nullptr;
    case 7:
      return is("address") ? &row.Address : is("payload") ? &row.Payload : nullptr;
    default:
      return nullptr;
  }
}

// Whether every byte of text may stand in a plain line: no control
// character, no backslash, and valid UTF-8.
bool AllPlain(std::string_view text) {
  // One pass over every byte, in a form the compiler can vectorize.
  unsigned char special = 0, high = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    special |= static_cast<unsigned char>(c < 0x20) | static_cast<unsigned char>(c == '\\');
    high |= c;
  }
  if (special != 0) return false;
  return (high & 0x80) == 0 || simdjson::validate_utf8(text.data(), text.size());
}

}  // namespace

// A plain row object is "{", then members "name":"value" joined by ",", then
// "}", with no white space, no backslash and no control character anywhere,
// and valid UTF-8. Every string of such a line reads as its own bytes, so its
// members are where its quotes say, and the row is exactly what the JSON
// parser would make of it. This is how the ledger tool prints its lines; a
// line that is not plain says nothing about whether it is a row, and is left
// to the parser.
//
// The quotes are walked first, as if the text were plain, and the bytes
// walked over checked after: a backslash or a control character (a line
// feed included) that misled the walk lies among them.
std::size_t LogRowDecoder::ReadPlain(std::string_view text, LogRow& row) const {
  // Without backslashes every quote opens or closes a string. Names are
  // short, so the closing quote of a name is looked for byte by byte (after
  // the four member names are tried whole), that of a value with memchr.
  const char* p = text.data();
  const char* const end = p + text.size();
  if (p == end || *p++ != '{') return 0;
  LogRow read;
  if (p != end && *p == '}') {
    ++p;
  } else {
    for (;;) {
      if (p == end || *p++ != '"') return 0;
      std::string_view* member = nullptr;
      const char* value = nullptr;
      // The member names as the ledger tool writes them are tried whole
      // first, with what follows a name; any other name is walked.
      const auto named = [&](std::string_view name_to_value, std::string_view* m) {
        if (static_cast<std::size_t>(end - p) < name_to_value.size() ||
            std::memcmp(p, name_to_value.data(), name_to_value.size()) != 0) {
          return false;
        }
        member = m;
        value = p + name_to_value.size();
        return true;
      };
      if (!named("id\":\"", &read.Id) && !named("address\":\"", &read.Address) &&
          !named("verb\":\"", &read.Verb) && !named("payload\":\"", &read.Payload)) {
        const char* const key = p;
        unsigned char high = 0;
        while (p != end && *p != '"') high |= static_cast<unsigned char>(*p++);
        if (end - p < 3 || p[1] != ':' || p[2] != '"') return 0;
        const std::string_view name(key, static_cast<std::size_t>(p - key));
        value = p + 3;
        // (A name that is not valid UTF-8 fails the check below, whatever
        // it matched.)
        member = high & 0x80 ? MemberFor(name, read) : AsciiMemberFor(name, read);
      }
      p = static_cast<const char*>(std::memchr(value, '"', static_cast<std::size_t>(end - value)));
      if (p == nullptr || ++p == end) return 0;
      if (member != nullptr)
        *member = std::string_view(value, static_cast<std::size_t>(p - 1 - value));
      const char next = *p++;
      if (next == '}') break;
      if (next != ',') return 0;
    }
  }
  if (p != end && *p != '\n') return 0;
  const std::string_view line(text.data(), static_cast<std::size_t>(p - text.data()));
  if (!AllPlain(line)) return 0;
  row = read;
  return line.size();
}

struct LogRowDecoder::Parser {
  simdjson::dom::parser Json;
  std::string Padded;  // the line, followed by the parser's padding
  std::string Mended;  // the line with invalid UTF-8 and numbers mended
};

LogRowDecoder::LogRowDecoder() : parser_(std::make_unique<Parser>()) {}
LogRowDecoder::~LogRowDecoder() = default;

bool LogRowDecoder::Decode(std::string_view line, LogRow& row) {
  line = coding::TrimUnicodeSpace(line);
  if (line.empty()) return false;
  Parser& p = *parser_;
  // The buffers a long line left behind are given back.
  if (p.Padded.capacity() > kKeptLine + simdjson::SIMDJSON_PADDING && line.size() <= kKeptLine) {
    p.Json = simdjson::dom::parser();
    std::string().swap(p.Padded);
    std::string().swap(p.Mended);
  }
  // The parser reads a copy of the line, padded as it needs.
  if (p.Padded.size() < line.size() + simdjson::SIMDJSON_PADDING) {
    p.Padded.resize(line.size() + simdjson::SIMDJSON_PADDING);
  }
  std::memcpy(p.Padded.data(), line.data(), line.size());
  element root;
  if (p.Json.parse(p.Padded.data(), line.size(), false).get(root) != simdjson::SUCCESS) {
    // What the parser refuses but reads here (invalid UTF-8, lone surrogate
    // escapes, numbers beyond its range) is mended, and the line tried again.
    const std::string_view mended = json::MendJson(line, p.Mended);
    if (mended.data() == line.data()) return false;
    p.Mended.reserve(p.Mended.size() + simdjson::SIMDJSON_PADDING);
    if (p.Json.parse(p.Mended.data(), p.Mended.size(), false).get(root) != simdjson::SUCCESS) {
      return false;
    }
  }
  return ReadRow(root, row);
}

}  // namespace velm::ledger
