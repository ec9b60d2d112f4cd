// SPDX-License-Identifier: Apache-2.0
#include "tools/velm-standin/event.h"

#include <openssl/evp.h>

#include <cstdint>
#include <memory>

#include "coding/bytes.h"

namespace velm::standin {
namespace {

// Event ids are lowercase hex; an id in capitals is another text.
int HexValue(char c) { return c >= 'A' && c <= 'F' ? -1 : coding::HexValue(c); }

// The eight length bytes run high to low, so a 300-byte part is preceded by 00 00 00 00 00 00 01
// 2c. An empty part still adds eight zero bytes.
void AddLengthPrefixed(EVP_MD_CTX* ctx, std::string_view part) {
  unsigned char len[8];
  std::uint64_t n = part.size();
  for (int i = 7; i >= 0; i--) {
    len[i] = static_cast<unsigned char>(n & 0xff);
    n >>= 8;
  }
  EVP_DigestUpdate(ctx, len, sizeof len);
  EVP_DigestUpdate(ctx, part.data(), part.size());
}

}  // namespace

std::string EventId(std::string_view prev_id, std::string_view address, std::string_view verb,
                    std::string_view payload) {
  std::string prev_raw;
  // Packs two digits into a byte: "a3" gives 10 << 4 | 3 = 0xa3. An empty prev_id skips the loop,
  // so the first event hashes a zero length here. The digits are not checked at this point;
  // IsEventId is the test for that.
  for (std::size_t i = 0; i + 1 < prev_id.size(); i += 2) {
    prev_raw.push_back(static_cast<char>(HexValue(prev_id[i]) << 4 | HexValue(prev_id[i + 1])));
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  // An empty result means failure, which can't be mistaken for an id of 64 digits. ctx is freed on
  // every return path.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
  // The order of these four fields is part of the id: swapping two would change the ids computed
  // for existing events.
  AddLengthPrefixed(ctx.get(), prev_raw);
  AddLengthPrefixed(ctx.get(), address);
  AddLengthPrefixed(ctx.get(), verb);
  AddLengthPrefixed(ctx.get(), payload);
  if (EVP_DigestFinal_ex(ctx.get(), digest, &digest_len) != 1) return {};
  return coding::Hex({reinterpret_cast<const char*>(digest), digest_len});
}

bool IsEventId(std::string_view id) {
  if (id.size() != 64) return false;
  for (char c : id) {
    if (HexValue(c) < 0) return false;
  }
  return true;
}

// Decodes each sequence to its code point and then judges the value, because the bit patterns
// alone would admit overlong forms and surrogates.
bool ValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    int extra;
    std::uint32_t cp, min;
    if (b < 0x80) {
      i++;
      continue;
    } else if ((b & 0xe0) == 0xc0) {
      extra = 1, cp = b & 0x1f, min = 0x80;
    } else if ((b & 0xf0) == 0xe0) {
      extra = 2, cp = b & 0x0f, min = 0x800;
    } else if ((b & 0xf8) == 0xf0) {
      extra = 3, cp = b & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // s.size() - i counts the lead byte too, so extra + 1 bytes must be left. "\xe2\x82" has 2
    // left with extra = 2 and is refused before s[i + k] could run past the end.
    if (s.size() - i <= static_cast<std::size_t>(extra)) return false;
    for (int k = 1; k <= extra; k++) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xc0) != 0x80) return false;
      // E2 82 AC goes 0x2, 0x82, 0x20ac.
      cp = cp << 6 | (c & 0x3f);
    }
    // C0 80 decodes to 0, below its min of 0x80; ED A0 80 decodes to the surrogate 0xd800.
    // Four-byte forms can reach 0x1fffff, hence the upper bound.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += extra + 1;
  }
  return true;
}

std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
    // characters below 0x20.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u00";
          coding::AppendHex(out, c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out += '"';
  return out;
}

std::string Base64(std::string_view data) {
  // EVP_EncodeBlock takes an int length, so encode in whole groups of three.
  constexpr std::size_t kGroup = 3 * 16384;
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  // The extra byte holds the NUL that EVP_EncodeBlock writes after its output.
  unsigned char buf[kGroup / 3 * 4 + 1];
  while (!data.empty()) {
    // Only the last chunk can have a length that is not a multiple of three, so "=" appears just
    // at the end: 100000 bytes go as 49152, 49152 and 1696.
    std::size_t n = data.size() < kGroup ? data.size() : kGroup;
    int len = EVP_EncodeBlock(buf, reinterpret_cast<const unsigned char*>(data.data()),
                              static_cast<int>(n));
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
    data.remove_prefix(n);
  }
  return out;
}

std::string Rfc3339(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf, n);
}

// JsonString brings its own quotes, while id, payload and time get theirs from the literals and
// need no escaping. No raw line break can come from address or verb, so one event stays one line.
std::string EventLine(std::string_view id, std::string_view address, std::string_view verb,
                      std::string_view payload, std::time_t t) {
  std::string line = "{\"id\":\"";
  line += id;
  line += "\",\"address\":";
  line += JsonString(address);
  line += ",\"verb\":";
  line += JsonString(verb);
  line += ",\"payload\":\"";
  line += Base64(payload);
  line += "\",\"time\":\"";
  line += Rfc3339(t);
  line += "\"}\n";
  return line;
}

}  // namespace velm::standin
