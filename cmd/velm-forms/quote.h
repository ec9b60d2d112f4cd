// Quoting of untrusted text for messages: the text between double quotes,
// with backslash escapes so that every byte is visible and unambiguous.
#ifndef VELM_CMD_QUOTE_H_
#define VELM_CMD_QUOTE_H_

#include <string>
#include <string_view>

namespace cli {

// `"` and `\` get a backslash; \a \b \f \n \r \t \v for those controls;
// \xHH for other control bytes, DEL and each byte that is not valid UTF-8;
// \uHHHH or \UHHHHHHHH for characters that are not printable (printable:
// a Unicode letter, mark, number, punctuation or symbol, or ASCII space);
// everything else unchanged. Hex digits are lowercase.
std::string quote(std::string_view text);

}  // namespace cli

#endif  // VELM_CMD_QUOTE_H_
