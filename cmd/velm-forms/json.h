// Shared helpers for reading JSON written by others (the commit bundle and
// the ledger tool's log lines).
#ifndef VELM_CMD_JSON_H_
#define VELM_CMD_JSON_H_

#include <string>
#include <string_view>

namespace cli {

// Returns text unchanged when it holds only valid UTF-8 and no escaped lone
// surrogate; otherwise a mended copy, stored in scratch, in which each
// invalid byte is EF BF BD and each lone \uD800-\uDFFF escape is \ufffd.
// The parser then reads both as U+FFFD instead of refusing the document.
std::string_view mendJSON(std::string_view text, std::string& scratch);

// Whether a JSON member name matches name (given in lower case) without
// regard to letter case, Unicode case folding included.
bool nameMatches(std::string_view key, std::string_view name);

}  // namespace cli

#endif  // VELM_CMD_JSON_H_
