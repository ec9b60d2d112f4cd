// SPDX-License-Identifier: Apache-2.0
//
// page::AppendJsonString and page::EncodeState, the committed-state document.
//
// A string written by AppendJsonString parses as JSON (simdjson's DOM
// parser), holds no '<' (so no "</script"), no U+2028 or U+2029 and no raw
// control byte, and reads back as the input with each byte that is not
// part of well-formed UTF-8 replaced by U+FFFD. A document written by
// EncodeState is compact, parses, keeps its forms in byte order of their ids
// and gives back every member.

#include "page/state.h"

#include <simdjson.h>

#include <cstdint>
#include <map>
#include <vector>

#include "fuzz/check.h"

namespace {

void CheckSafeForScript(std::string_view json) {
  FUZZ_CHECK(json.find('<') == std::string_view::npos);
  FUZZ_CHECK(json.find("\xE2\x80\xA8") == std::string_view::npos);
  FUZZ_CHECK(json.find("\xE2\x80\xA9") == std::string_view::npos);
  for (unsigned char c : json) FUZZ_CHECK(c >= 0x20);
  FUZZ_CHECK(fuzzref::ValidUtf8(json));
}

// No white space outside strings.
bool Compact(std::string_view json) {
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      return false;
    }
  }
  return !in_string;
}

void CheckString(simdjson::dom::parser& parser, std::string_view input) {
  std::string out;
  velm::page::AppendJsonString(out, input);
  CheckSafeForScript(out);
  std::string_view text;
  FUZZ_CHECK(parser.parse(out).get(text) == simdjson::SUCCESS);
  FUZZ_CHECK(text == fuzzref::ReplaceInvalid(input));
}

// Pieces of the input separated by 0xFF bytes, at most n of them.
std::vector<std::string> Split(std::string_view input, std::size_t n) {
  std::vector<std::string> pieces;
  while (pieces.size() + 1 < n) {
    std::size_t at = input.find('\xFF');
    if (at == std::string_view::npos) break;
    pieces.emplace_back(input.substr(0, at));
    input.remove_prefix(at + 1);
  }
  pieces.emplace_back(input);
  return pieces;
}

void CheckDocument(simdjson::dom::parser& parser, std::string_view input) {
  // Forms of five pieces each: id, event, hash, text, type; the size is
  // read from the id's bytes so that the whole 64-bit range comes up.
  std::vector<std::string> pieces = Split(input, 20);
  std::map<std::string, velm::page::CommittedForm> forms;
  for (std::size_t i = 0; i < pieces.size(); i += 5) {
    // The form holds views, so each piece is viewed where it is kept.
    auto piece = [&](std::size_t k) -> std::string_view {
      return i + k < pieces.size() ? std::string_view(pieces[i + k]) : std::string_view();
    };
    velm::page::CommittedForm f;
    for (unsigned char c : piece(0)) f.Size = f.Size * 131 + c;
    f.Event = piece(1);
    f.Hash = piece(2);
    f.Text = piece(3);
    f.Type = piece(4);
    forms[std::string(piece(0))] = f;
  }
  const std::string doc = velm::page::EncodeState(forms);
  CheckSafeForScript(doc);
  FUZZ_CHECK(Compact(doc));

  simdjson::dom::object object;
  FUZZ_CHECK(parser.parse(doc).get(object) == simdjson::SUCCESS);
  auto want = forms.begin();
  for (auto [key, value] : object) {
    FUZZ_CHECK(want != forms.end());
    FUZZ_CHECK(key == fuzzref::ReplaceInvalid(want->first));
    simdjson::dom::object entry;
    FUZZ_CHECK(value.get(entry) == simdjson::SUCCESS);
    const char* names[] = {"event", "hash", "size", "text", "type"};
    std::size_t k = 0;
    for (auto [name, member] : entry) {
      FUZZ_CHECK(k < 5 && name == names[k]);
      std::string_view s;
      std::uint64_t n = 0;
      switch (k) {
        case 0:
          FUZZ_CHECK(member.get(s) == simdjson::SUCCESS &&
                     s == fuzzref::ReplaceInvalid(want->second.Event));
          break;
        case 1:
          FUZZ_CHECK(member.get(s) == simdjson::SUCCESS &&
                     s == fuzzref::ReplaceInvalid(want->second.Hash));
          break;
        case 2:
          FUZZ_CHECK(member.get(n) == simdjson::SUCCESS && n == want->second.Size);
          break;
        case 3:
          FUZZ_CHECK(member.get(s) == simdjson::SUCCESS &&
                     s == fuzzref::ReplaceInvalid(want->second.Text));
          break;
        case 4:
          FUZZ_CHECK(member.get(s) == simdjson::SUCCESS &&
                     s == fuzzref::ReplaceInvalid(want->second.Type));
          break;
      }
      ++k;
    }
    FUZZ_CHECK(k == 5);
    ++want;
  }
  FUZZ_CHECK(want == forms.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static simdjson::dom::parser parser;
  std::string_view input = fuzzref::Bytes(data, size);
  CheckString(parser, input);
  CheckDocument(parser, input);
  return 0;
}
