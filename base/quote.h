// SPDX-License-Identifier: Apache-2.0
//
// Showing untrusted text (form ids, paths, what another program said) in
// messages and on a terminal, with one set of backslash escapes: Quote() makes
// every byte visible and unambiguous between double quotes; the terminal-safe
// forms escape only what could drive a terminal or forge a line, so that
// printable text, letters beyond ASCII included, reads as it is.
#ifndef VELM_BASE_QUOTE_H_
#define VELM_BASE_QUOTE_H_

#include <string>
#include <string_view>

namespace velm::base {

// `"` and `\` get a backslash; \a \b \f \n \r \t \v for those controls;
// \xHH for other control bytes, DEL and each byte that is not valid UTF-8;
// \uHHHH or \UHHHHHHHH for characters that are not printable (IsPrintable);
// everything else unchanged. Hex digits are lowercase.
std::string Quote(std::string_view text);

// Whether Quote() shows the character c as itself: a Unicode letter, mark,
// number, punctuation or symbol (by its general category), or the ASCII
// space; no other separator, no control or format character, nothing
// unassigned or private.
bool IsPrintable(char32_t c);

// text with its control characters (C0, DEL and C1) and each byte that is
// not valid UTF-8 escaped as Quote() escapes them; nothing else changes, and
// no quotes are added.
std::string TerminalSafe(std::string_view text);

// TerminalSafe(), but line feeds stay as they are: for a message of several
// lines whose breaks are meant.
std::string TerminalSafeLines(std::string_view text);

}  // namespace velm::base

#endif  // VELM_BASE_QUOTE_H_
