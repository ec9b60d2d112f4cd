// SPDX-License-Identifier: Apache-2.0
#include "coding/utf8.h"

#include <utf8proc.h>

namespace velm::coding {

std::int32_t DecodeUtf8(std::string_view s, std::size_t* length) {
  utf8proc_int32_t code = -1;
  const utf8proc_ssize_t n =
      s.empty() ? 0
                : utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                                   static_cast<utf8proc_ssize_t>(s.size()), &code);
  if (n <= 0) {
    *length = 0;
    return -1;
  }
  *length = static_cast<std::size_t>(n);
  return code;
}

std::size_t Utf8SequenceLength(std::string_view s) {
  std::size_t length = 0;
  DecodeUtf8(s, &length);
  return length;
}

bool IsValidUtf8(std::string_view s) {
  while (!s.empty()) {
    const std::size_t n = Utf8SequenceLength(s);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

}  // namespace velm::coding
