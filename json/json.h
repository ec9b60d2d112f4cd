// SPDX-License-Identifier: Apache-2.0
//
// Shared helpers for reading JSON written by others (the commit bundle and
// the ledger tool's log lines) and for writing JSON strings.
#ifndef VELM_JSON_JSON_H_
#define VELM_JSON_JSON_H_

#include <string>
#include <string_view>

namespace velm::json {

// Returns text unchanged when the parser can read it as far as this goes;
// otherwise a mended copy, stored in scratch, in which each invalid UTF-8
// byte is EF BF BD, each lone \uD800-\uDFFF escape is \ufffd, and each
// number outside strings that the parser refuses for its size is one it
// reads as the same kind of number: an integer beyond the 64-bit ranges
// becomes the bound on its side, and a number with a fraction or exponent
// beyond the range of a double becomes 0.0. The parser then reads the first two as U+FFFD and the
// numbers as numbers, instead of refusing the document. A "\u" escape is one only when its
// backslash is not itself escaped, so "\\uD800" is left alone. Mending never makes invalid JSON
// valid: a replaced byte or escape outside a string is still out of place there, and text that is
// not a number is left as it is.
std::string_view MendJson(std::string_view text, std::string& scratch);

// Whether a JSON member name matches name (given in lower case) without
// regard to letter case, Unicode case folding included: "ID" and "Id" match
// "id", and so does any key whose characters fold to the name's.
bool NameMatches(std::string_view key, std::string_view name);

}  // namespace velm::json

#endif  // VELM_JSON_JSON_H_
