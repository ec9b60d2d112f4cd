// SPDX-License-Identifier: Apache-2.0
#include "base/quote.h"

#include <utf8proc.h>

#include <cstdint>

#include "coding/bytes.h"
#include "coding/utf8.h"

namespace velm::base {
namespace {

// Appends a backslash, the letter and `digits` lowercase hex digits of value.
void AppendEscape(std::string& out, char letter, std::uint32_t value, int digits) {
  out += '\\';
  out += letter;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += coding::kHexDigits[(value >> shift) & 0xf];
  }
}

// What EscapeInto escapes besides invalid UTF-8 and control characters.
enum class Escapes {
  kQuoted,      // also `"`, `\` and every character that is not printable
  kControls,    // nothing more
  kControlsLF,  // nothing more, and line feeds stay
};

void EscapeInto(std::string& out, std::string_view text, Escapes escapes) {
  while (!text.empty()) {
    // Truncated sequences, overlong forms, encoded surrogates and anything
    // above U+10FFFF are not UTF-8: each byte of such a sequence is shown on
    // its own, and decoding resumes at the next byte.
    std::size_t width = 0;
    const std::int32_t c = coding::DecodeUtf8(text, &width);
    if (width == 0) {
      AppendEscape(out, 'x', static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    const bool quoted = escapes == Escapes::kQuoted;
    switch (c) {
      case '"':
        out += quoted ? "\\\"" : "\"";
        break;
      case '\\':
        out += quoted ? "\\\\" : "\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += escapes == Escapes::kControlsLF ? "\n" : "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          AppendEscape(out, 'x', static_cast<std::uint32_t>(c), 2);
        } else if (c >= 0x80 && c < 0xa0) {  // C1 controls
          AppendEscape(out, 'u', static_cast<std::uint32_t>(c), 4);
        } else if (!quoted || IsPrintable(static_cast<char32_t>(c))) {
          out.append(text.substr(0, width));
        } else if (c <= 0xffff) {
          AppendEscape(out, 'u', static_cast<std::uint32_t>(c), 4);
        } else {
          AppendEscape(out, 'U', static_cast<std::uint32_t>(c), 8);
        }
    }
    text.remove_prefix(width);
  }
}

}  // namespace

// Letters, marks, numbers, punctuation and symbols print as themselves; so
// does the ASCII space, but no other separator, control or format character,
// and nothing unassigned or private.
bool IsPrintable(char32_t c) {
  if (c == ' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  EscapeInto(out, text, Escapes::kQuoted);
  out += '"';
  return out;
}

std::string TerminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  EscapeInto(out, text, Escapes::kControls);
  return out;
}

std::string TerminalSafeLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  EscapeInto(out, text, Escapes::kControlsLF);
  return out;
}

}  // namespace velm::base
