// SPDX-License-Identifier: Apache-2.0
//
// The stand-in ledger's events as text: identifiers, JSON strings, base64 and
// the one-line JSON form in which each event is both stored and printed.
#ifndef VELM_TOOLS_STANDIN_EVENT_H_
#define VELM_TOOLS_STANDIN_EVENT_H_

#include <ctime>
#include <string>
#include <string_view>

namespace velm::standin {

// An event id is 64 lowercase hex digits: the SHA-256 of the previous
// event's id (its 32 bytes, or nothing for the first event), the address,
// the verb and the payload, each preceded by its length as 8 bytes, big
// endian, so that no two different chains hash the same input.
// prev_id is the previous id in hex, or empty for the first event.
std::string EventId(std::string_view prev_id, std::string_view address, std::string_view verb,
                    std::string_view payload);

// True when id is 64 lowercase hex digits.
bool IsEventId(std::string_view id);

// True when s is well-formed UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF).
bool ValidUtf8(std::string_view s);

// s (valid UTF-8) as a JSON string with its quotes: '"' and '\' escaped, the
// control characters below U+0020 and U+007F escaped (\b \t \n \f \r or
// \u00XX), everything else as its own bytes. The result holds no line break.
std::string JsonString(std::string_view s);

// Standard base64 with "=" padding (RFC 4648, section 4).
std::string Base64(std::string_view data);

// t as RFC 3339 in UTC to the second, e.g. "2024-05-01T12:00:00Z".
std::string Rfc3339(std::time_t t);

// The event as one line, its closing "\n" included:
// {"id":"…","address":"…","verb":"…","payload":"<base64>","time":"<RFC 3339>"}
std::string EventLine(std::string_view id, std::string_view address, std::string_view verb,
                      std::string_view payload, std::time_t t);

}  // namespace velm::standin

#endif  // VELM_TOOLS_STANDIN_EVENT_H_
