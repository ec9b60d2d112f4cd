// SPDX-License-Identifier: Apache-2.0
//
// Base64 with the standard alphabet and "=" padding (RFC 4648, section 4).
#ifndef VELM_CODING_BASE64_H_
#define VELM_CODING_BASE64_H_

#include <string>
#include <string_view>

namespace velm::coding {

// Decodes text into out (replacing its contents). Fails, leaving out empty,
// on a length that is not a multiple of 4, a character outside the alphabet
// (white space and line breaks included), misplaced padding, or non-zero bits
// in the last character's unused part: only the canonical spelling of each
// byte string is accepted. The empty text decodes to no bytes.
bool DecodeBase64(std::string_view text, std::string& out);

// Encodes data (used by tests and tools that produce log lines).
std::string EncodeBase64(std::string_view data);

}  // namespace velm::coding

#endif  // VELM_CODING_BASE64_H_
