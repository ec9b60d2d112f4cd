// SPDX-License-Identifier: Apache-2.0
#include "cmd/velm-forms/quote.h"

#include <utf8proc.h>

#include <cstdint>

namespace cli {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Appends a backslash, the letter and `digits` lowercase hex digits of value.
void appendEscape(std::string& out, char letter, std::uint32_t value, int digits) {
  out += '\\';
  out += letter;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += kHexDigits[(value >> shift) & 0xf];
  }
}

// Letters, marks, numbers, punctuation and symbols print as themselves; so
// does the ASCII space, but no other separator, control or format character,
// and nothing unassigned or private.
bool isPrintable(utf8proc_int32_t c) {
  if (c == ' ') return true;
  switch (utf8proc_category(c)) {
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

// What escapeInto escapes besides invalid UTF-8 and control characters.
enum class Escapes {
  kQuoted,       // also `"`, `\` and every character that is not printable
  kControls,     // nothing more
  kControlsLF,   // nothing more, and line feeds stay
};

void escapeInto(std::string& out, std::string_view text, Escapes escapes) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t c = 0;
    // utf8proc refuses truncated sequences, overlong forms, encoded
    // surrogates and anything above U+10FFFF; each byte of such a sequence
    // is shown on its own, and decoding resumes at the next byte.
    utf8proc_ssize_t width = utf8proc_iterate(p, left, &c);
    if (width <= 0) {
      appendEscape(out, 'x', *p, 2);
      ++p;
      --left;
      continue;
    }
    const bool quoted = escapes == Escapes::kQuoted;
    switch (c) {
      case '"': out += quoted ? "\\\"" : "\""; break;
      case '\\': out += quoted ? "\\\\" : "\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += escapes == Escapes::kControlsLF ? "\n" : "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          appendEscape(out, 'x', static_cast<std::uint32_t>(c), 2);
        } else if (c >= 0x80 && c < 0xa0) {  // C1 controls
          appendEscape(out, 'u', static_cast<std::uint32_t>(c), 4);
        } else if (!quoted || isPrintable(c)) {
          out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(width));
        } else if (c <= 0xffff) {
          appendEscape(out, 'u', static_cast<std::uint32_t>(c), 4);
        } else {
          appendEscape(out, 'U', static_cast<std::uint32_t>(c), 8);
        }
    }
    p += width;
    left -= width;
  }
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  escapeInto(out, text, Escapes::kQuoted);
  out += '"';
  return out;
}

std::string terminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  escapeInto(out, text, Escapes::kControls);
  return out;
}

std::string terminalSafeLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  escapeInto(out, text, Escapes::kControlsLF);
  return out;
}

}  // namespace cli
