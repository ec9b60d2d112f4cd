#include "cmd/velm-forms/logscan.h"

#include <string.h>

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "cmd/velm-forms/json.h"

namespace cli {
namespace {

constexpr std::size_t kBlock = 16;

#if defined(__SSE2__)
// Asks for the bytes a kilobyte ahead of p, so that memory keeps pace with a
// long scan even across page boundaries, where the hardware's own prefetch
// stops. A prefetch never faults, so running past the end is harmless; the
// address is computed as an integer for that reason.
inline void prefetchAhead(const char* p) {
  constexpr std::uintptr_t kDistance = 1024;
  _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(p) + kDistance), _MM_HINT_T0);
}
#endif

constexpr std::string_view kContentDot = "content.";
constexpr std::string_view kFormsSlash = "forms/";

// The offset in [p, end) of the first occurrence of word (two bytes or
// more) or, when also_backslash, of the first backslash if that comes
// first; end - p when there is none. Sixteen positions at a time where SSE2
// is available: only a position whose byte is word's first and whose byte
// word.size() - 1 further on is word's last is compared in full, and in a
// log that is nearly always a real match (base64 and hex hold no '.').
std::size_t findWord(const char* p, const char* end, std::string_view word, bool also_backslash) {
  const std::size_t last = word.size() - 1;
  const char* q = p;
#if defined(__SSE2__)
  const __m128i first_byte = _mm_set1_epi8(word.front()), last_byte = _mm_set1_epi8(word.back()),
                backslash = _mm_set1_epi8('\\');
  for (; end - q >= static_cast<std::ptrdiff_t>(kBlock + last); q += kBlock) {
    prefetchAhead(q);
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + last));
    __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(head, first_byte), _mm_cmpeq_epi8(tail, last_byte));
    if (also_backslash) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(head, backslash));
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0; mask &= mask - 1) {
      const char* at = q + __builtin_ctz(mask);
      if ((also_backslash && *at == '\\') || std::memcmp(at, word.data(), word.size()) == 0) {
        return static_cast<std::size_t>(at - p);
      }
    }
  }
#endif
  for (; q != end; ++q) {
    if (also_backslash && *q == '\\') break;
    if (static_cast<std::size_t>(end - q) >= word.size() && std::memcmp(q, word.data(), word.size()) == 0) break;
  }
  return static_cast<std::size_t>(q - p);
}

// The offset of the first byte in [p, end) that may end or break a plain
// string: '"', '\', a control character, or any byte of a multibyte UTF-8
// sequence; end - p when there is none.
std::size_t findStringStop(const char* p, const char* end) {
  const char* q = p;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                below_space = _mm_set1_epi8(0x1F);
  for (; end - q >= static_cast<std::ptrdiff_t>(kBlock); q += kBlock) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    // min(x, 0x1F) == x exactly for the bytes 0x00..0x1F (unsigned).
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, below_space), x);
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)), control);
    // The sign bit of each byte marks the bytes from 0x80 up.
    if (const int mask = _mm_movemask_epi8(hit) | _mm_movemask_epi8(x); mask != 0) {
      return static_cast<std::size_t>(q - p) + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
  }
#endif
  for (; q != end; ++q) {
    const auto c = static_cast<unsigned char>(*q);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
  }
  return static_cast<std::size_t>(q - p);
}

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads a plain string whose opening quote p has passed; on success p is
// past the closing quote.
bool readPlainString(const char*& p, const char* end, std::string_view& out) {
  const char* const begin = p;
  for (;;) {
    p += findStringStop(p, end);
    if (p == end) return false;
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      out = std::string_view(begin, static_cast<std::size_t>(p - begin));
      ++p;
      return true;
    }
    if (c < 0x80) return false;  // an escape or a control character
    const std::size_t length = utf8SequenceLength(std::string_view(p, static_cast<std::size_t>(end - p)));
    if (length == 0) return false;  // invalid UTF-8, which the full reader mends
    p += length;
  }
}

}  // namespace

bool candidateScanner::next(candidateLine& line) {
  const char* const log_begin = log_.data();
  const char* const end = log_begin + log_.size();
  for (;;) {
    if (pos_ > log_.size()) return false;
    const char* scan = log_begin + pos_;
    const char* hit = scan + findWord(scan, end, kContentDot, true);
    if (hit == end) {
      pos_ = log_.size() + 1;
      return false;
    }
    // The line around the hit; no line before it in [scan, hit) had one.
    const auto* before = static_cast<const char*>(::memrchr(scan, '\n', static_cast<std::size_t>(hit - scan)));
    const char* begin = before != nullptr ? before + 1 : scan;
    const auto* newline = static_cast<const char*>(std::memchr(hit, '\n', static_cast<std::size_t>(end - hit)));
    const char* line_end = newline != nullptr ? newline : end;
    pos_ = static_cast<std::size_t>(line_end - log_begin) + 1;

    const std::string_view text(begin, static_cast<std::size_t>(line_end - begin));
    // Bytes before the hit hold no backslash, else the scan had stopped there.
    const bool backslash = *hit == '\\' || text.find('\\', static_cast<std::size_t>(hit - begin)) != std::string_view::npos;
    if (backslash || findWord(begin, line_end, kFormsSlash, false) != text.size()) {
      line = {text, backslash};
      return true;
    }
  }
}

bool readPlainRow(std::string_view line, logRowView& row) {
  row = {};
  const char* p = line.data();
  const char* const end = p + line.size();
  auto skipSpace = [&] {
    while (p != end && isJSONSpace(*p)) ++p;
  };
  if (p == end || *p != '{') return false;
  ++p;
  skipSpace();
  if (p != end && *p == '}') return p + 1 == end;
  for (;;) {
    std::string_view name, value;
    if (p == end || *p != '"') return false;
    ++p;
    if (!readPlainString(p, end, name)) return false;
    skipSpace();
    if (p == end || *p != ':') return false;
    ++p;
    skipSpace();
    if (p == end || *p != '"') return false;  // not a string: the full reader decides
    ++p;
    if (!readPlainString(p, end, value)) return false;
    switch (memberNamed(name)) {
      case rowMember::kID: row.ID = value; break;
      case rowMember::kAddress: row.Address = value; break;
      case rowMember::kVerb: row.Verb = value; break;
      case rowMember::kPayload: row.Payload = value; break;
      case rowMember::kNone: break;
    }
    skipSpace();
    if (p == end) return false;
    if (*p == '}') return p + 1 == end;
    if (*p != ',') return false;
    ++p;
    skipSpace();
  }
}

rowMember memberNamed(std::string_view name) {
  if (name.empty()) return rowMember::kNone;
  // An ASCII first character picks the one name the key can match; other
  // first characters may still fold to one (long s folds to s, for one).
  switch (name[0] | 0x20) {
    case 'i': return nameMatches(name, "id") ? rowMember::kID : rowMember::kNone;
    case 'a': return nameMatches(name, "address") ? rowMember::kAddress : rowMember::kNone;
    case 'v': return nameMatches(name, "verb") ? rowMember::kVerb : rowMember::kNone;
    case 'p': return nameMatches(name, "payload") ? rowMember::kPayload : rowMember::kNone;
    default: break;
  }
  if (static_cast<unsigned char>(name[0]) < 0x80) return rowMember::kNone;
  if (nameMatches(name, "id")) return rowMember::kID;
  if (nameMatches(name, "address")) return rowMember::kAddress;
  if (nameMatches(name, "verb")) return rowMember::kVerb;
  if (nameMatches(name, "payload")) return rowMember::kPayload;
  return rowMember::kNone;
}

}  // namespace cli
