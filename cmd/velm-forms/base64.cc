/*
 * Converts between bytes and padded base64 text, with one alphabet serving both directions: the
 * encoder indexes it and the decoder uses a reverse table built from it. The decoder is strict. It
 * takes only whole groups of four, with padding at the very end and no stray bits under it, so
 * each byte string has exactly one accepted spelling, the one the encoder makes.
 */
#include "cmd/velm-forms/base64.h"

#include <array>
#include <cstdint>

namespace cli {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each character's 6-bit value; kInvalid (which has a bit the values never
// have) for everything else, "=" included.
constexpr std::uint32_t kInvalid = 0x100;
// Covers all 256 byte values, so any input byte can index it without a range check.
constexpr std::array<std::uint32_t, 256> kValues = [] {
  std::array<std::uint32_t, 256> values{};
  values.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) values[static_cast<unsigned char>(kAlphabet[i])] = i;
  return values;
}();

}  // namespace

// On failure out is left empty, but empty text also gives an empty out and returns true, so only
// the result tells them apart. The text must not point into out, which is cleared first.
bool decodeBase64(std::string_view text, std::string& out) {
  out.clear();
  const std::size_t n = text.size();
  if (n % 4 != 0) return false;
  if (n == 0) return true;
  // At least four characters are present here, so n - 2 is in range. "QUI=" has a padding of 1 and
  // gives 4 / 4 * 3 - 1 = 2 bytes.
  const std::size_t padding = text[n - 1] != '=' ? 0 : text[n - 2] != '=' ? 1 : 2;
  out.resize(n / 4 * 3 - padding);

  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // Quanta without padding; invalid characters are noted, not branched on.
  const std::size_t whole = padding == 0 ? n / 4 : n / 4 - 1;
  // Collects the bits of every value looked up. One invalid character leaves the kInvalid bit set
  // to the end, where the bytes written meanwhile are thrown away.
  std::uint32_t seen = 0;
  for (std::size_t q = 0; q < whole; ++q, in += 4, o += 3) {
    std::uint32_t a = kValues[in[0]], b = kValues[in[1]], c = kValues[in[2]], d = kValues[in[3]];
    seen |= a | b | c | d;
    std::uint32_t bits = a << 18 | b << 12 | c << 6 | d;
    o[0] = static_cast<unsigned char>(bits >> 16);
    o[1] = static_cast<unsigned char>(bits >> 8);
    o[2] = static_cast<unsigned char>(bits);
  }
  std::uint32_t leftover = 0;  // the bits that no output byte takes
  if (padding != 0) {
    std::uint32_t a = kValues[in[0]], b = kValues[in[1]];
    seen |= a | b;
    // For "QQ==" both values are 16: 16 << 2 | 16 >> 4 is 65, the byte "A", and the low four bits
    // are 0. "QR==" would give the same byte but leaves 1 over, so it is refused.
    o[0] = static_cast<unsigned char>(a << 2 | (b & 0x3F) >> 4);
    if (padding == 1) {
      std::uint32_t c = kValues[in[2]];
      seen |= c;
      o[1] = static_cast<unsigned char>((b & 0x0F) << 4 | (c & 0x3F) >> 2);
      leftover = c & 0x03;
    } else {
      leftover = b & 0x0F;
    }
  }
  if ((seen & kInvalid) != 0 || leftover != 0) {
    out.clear();
    return false;
  }
  return true;
}

std::string encodeBase64(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t bits = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    out.push_back(kAlphabet[bits >> 18]);
    out.push_back(kAlphabet[bits >> 12 & 0x3F]);
    out.push_back(kAlphabet[bits >> 6 & 0x3F]);
    out.push_back(kAlphabet[bits & 0x3F]);
  }
  const std::size_t rest = data.size() - i;
  if (rest != 0) {
    // Missing bytes count as zero, which keeps the unused bits clear as decodeBase64 demands. The
    // single byte "A" is 0x410000 here and comes out as "QQ==".
    std::uint32_t bits = std::uint32_t{in[i]} << 16 | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
    out.push_back(kAlphabet[bits >> 18]);
    out.push_back(kAlphabet[bits >> 12 & 0x3F]);
    out.push_back(rest == 2 ? kAlphabet[bits >> 6 & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace cli
