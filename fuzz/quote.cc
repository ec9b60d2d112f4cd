// SPDX-License-Identifier: Apache-2.0
//
// base::Quote and the terminal-safe forms, the showing of untrusted text in
// messages and on a terminal.
//
// quote: the result starts and ends with a double quote, is valid UTF-8,
// holds no raw control byte and no character that is not printable (as
// base::IsPrintable decides: letters, marks, numbers, punctuation, symbols
// and the ASCII space);
// and reading its escapes back gives exactly the input bytes, so the
// quoting is unambiguous.
// TerminalSafe / TerminalSafeLines: valid UTF-8 with no control character
// (C0, DEL, C1) but, for the second, line feeds; every character of the
// input that is valid and not a control character appears unchanged, in
// order.

#include "base/quote.h"

#include <cstdint>
#include <optional>

#include "fuzz/check.h"
#include "tests/support/utf8.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper-case hex digits are not used
}

std::optional<std::uint32_t> HexValue(std::string_view s) {
  std::uint32_t v = 0;
  for (char c : s) {
    int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

// The bytes that a quoted body (without its outer quotes) stands for.
std::optional<std::string> Unquote(std::string_view body) {
  std::string out;
  while (!body.empty()) {
    char c = body[0];
    if (c == '"') return std::nullopt;  // a bare quote would end the text early
    if (c != '\\') {
      std::size_t n = fuzzref::WellFormedUtf8Length(body);
      if (n == 0) return std::nullopt;
      out.append(body.substr(0, n));
      body.remove_prefix(n);
      continue;
    }
    if (body.size() < 2) return std::nullopt;
    char e = body[1];
    body.remove_prefix(2);
    const std::string_view simple = "\"\"\\\\a\ab\bf\fn\nr\rt\tv\v";
    bool matched = false;
    for (std::size_t i = 0; i < simple.size(); i += 2) {
      if (simple[i] == e) {
        out += simple[i + 1];
        matched = true;
        break;
      }
    }
    if (matched) continue;
    std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (digits == 0 || body.size() < digits) return std::nullopt;
    std::optional<std::uint32_t> v = HexValue(body.substr(0, digits));
    body.remove_prefix(digits);
    if (!v) return std::nullopt;
    if (e == 'x') {
      out += static_cast<char>(*v);
    } else {
      if (*v > 0x10FFFF || (*v >= 0xD800 && *v <= 0xDFFF)) return std::nullopt;
      // A printable character never needs an escape, and \U is only for
      // characters beyond the Basic Multilingual Plane.
      if (velm::base::IsPrintable(*v) || (e == 'U') != (*v > 0xFFFF)) return std::nullopt;
      out += velm::testsupport::EncodeUtf8(*v);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzzref::Bytes(data, size);
  const std::string quoted = velm::base::Quote(input);
  FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  FUZZ_CHECK(fuzzref::ValidUtf8(quoted));
  std::string_view rest = quoted;
  while (!rest.empty()) {
    std::size_t n = fuzzref::WellFormedUtf8Length(rest);
    char32_t cp = fuzzref::Decode(rest, n);
    FUZZ_CHECK(cp >= 0x20 && cp != 0x7F);
    FUZZ_CHECK(velm::base::IsPrintable(cp));
    rest.remove_prefix(n);
  }
  std::optional<std::string> back = Unquote(std::string_view(quoted).substr(1, quoted.size() - 2));
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(*back == input);

  // The input with its controls and invalid bytes dropped: what the
  // terminal-safe forms must show as it is.
  std::string kept;
  for (std::string_view in = input; !in.empty();) {
    std::size_t n = fuzzref::WellFormedUtf8Length(in);
    if (n == 0) {
      in.remove_prefix(1);
      continue;
    }
    const char32_t cp = fuzzref::Decode(in, n);
    if (!(cp < 0x20 || (cp >= 0x7F && cp < 0xA0))) kept.append(in.substr(0, n));
    in.remove_prefix(n);
  }
  for (bool lines : {false, true}) {
    const std::string safe =
        lines ? velm::base::TerminalSafeLines(input) : velm::base::TerminalSafe(input);
    FUZZ_CHECK(fuzzref::ValidUtf8(safe));
    std::string_view s = safe;
    std::string_view want = kept;
    while (!s.empty()) {
      std::size_t n = fuzzref::WellFormedUtf8Length(s);
      const char32_t cp = fuzzref::Decode(s, n);
      FUZZ_CHECK(!(cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) || (lines && cp == '\n'));
      // Each kept character of the input comes next, or an escape's text.
      if (!want.empty() && s.substr(0, n) == want.substr(0, fuzzref::WellFormedUtf8Length(want))) {
        want.remove_prefix(n);
      }
      s.remove_prefix(n);
    }
    FUZZ_CHECK(want.empty());
  }
  return 0;
}
