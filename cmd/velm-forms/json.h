// Shared helpers for reading JSON written by others (the commit bundle and
// the ledger tool's log lines) and for writing JSON strings.
#ifndef VELM_CMD_JSON_H_
#define VELM_CMD_JSON_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace cli {

// Returns text unchanged when it holds only valid UTF-8 and no escaped lone
// surrogate; otherwise a mended copy, stored in scratch, in which each
// invalid byte is EF BF BD and each lone \uD800-\uDFFF escape is \ufffd.
// The parser then reads both as U+FFFD instead of refusing the document.
// A "\u" escape is one only when its backslash is not itself escaped, so
// "\\uD800" is left alone. Mending never makes invalid JSON valid: a
// replaced byte or escape outside a string is still out of place there.
std::string_view mendJSON(std::string_view text, std::string& scratch);

// Whether a JSON member name matches name (given in lower case) without
// regard to letter case, Unicode case folding included: "ID" and "Id" match
// "id", and so does any key whose characters fold to the name's.
bool nameMatches(std::string_view key, std::string_view name);

// The length (1 to 4) of the valid UTF-8 sequence that begins s, or 0 when
// s is empty or its first byte begins none. Overlong forms, surrogates
// (ED A0..ED BF) and code points above U+10FFFF are not valid.
std::size_t utf8SequenceLength(std::string_view s);

}  // namespace cli

#endif  // VELM_CMD_JSON_H_
