#include "cmd/velm-forms/logrow.h"

#include <algorithm>
#include <cstring>

#include <simdjson.h>
#include <utf8proc.h>

#include "cmd/velm-forms/base64.h"
#include "cmd/velm-forms/json.h"

namespace cli {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Decodes log lines with one parser whose buffers are reused from line to
// line. A line is parsed where it lies when the caller can promise that
// SIMDJSON_PADDING readable bytes follow it; otherwise it is copied into a
// padded buffer first.
class lineDecoder {
 public:
  bool decode(std::string_view line, bool padded, logRow& row) {
    element root;
    if (parse(line, padded, root) != simdjson::SUCCESS) {
      // The parser refuses invalid UTF-8 and lone surrogate escapes, which
      // read as U+FFFD here: mend them and try once more.
      std::string_view mended = mendJSON(line, mended_);
      if (mended.data() == line.data()) return false;
      mended_.reserve(mended_.size() + simdjson::SIMDJSON_PADDING);
      if (parser_.parse(mended_.data(), mended_.size(), false).get(root) != simdjson::SUCCESS) return false;
    }
    return readRow(root, row);
  }

 private:
  simdjson::error_code parse(std::string_view line, bool padded, element& root) {
    if (padded) return parser_.parse(line.data(), line.size(), false).get(root);
    const std::size_t needed = line.size() + simdjson::SIMDJSON_PADDING;
    if (copy_.size() < needed) copy_.resize(std::max(needed, 2 * copy_.size()));
    std::memcpy(copy_.data(), line.data(), line.size());
    return parser_.parse(copy_.data(), line.size(), false).get(root);
  }

  static std::string* memberFor(std::string_view key, logRow& row) {
    if (key.empty()) return nullptr;
    // An ASCII first character picks the one name the key can match.
    switch (key[0] | 0x20) {
      case 'i': return nameMatches(key, "id") ? &row.ID : nullptr;
      case 'a': return nameMatches(key, "address") ? &row.Address : nullptr;
      case 'v': return nameMatches(key, "verb") ? &row.Verb : nullptr;
      case 'p': return nameMatches(key, "payload") ? &row.Payload : nullptr;
      default: break;
    }
    if (static_cast<unsigned char>(key[0]) < 0x80) return nullptr;
    if (nameMatches(key, "id")) return &row.ID;
    if (nameMatches(key, "address")) return &row.Address;
    if (nameMatches(key, "verb")) return &row.Verb;
    if (nameMatches(key, "payload")) return &row.Payload;
    return nullptr;
  }

  static bool readRow(element root, logRow& row) {
    if (root.type() != element_type::OBJECT) return false;
    row.ID.clear();
    row.Address.clear();
    row.Verb.clear();
    row.Payload.clear();
    simdjson::dom::object object;
    if (root.get(object) != simdjson::SUCCESS) return false;
    for (auto [key, value] : object) {
      std::string* member = memberFor(key, row);
      if (member == nullptr) continue;
      switch (value.type()) {
        case element_type::STRING: {
          std::string_view text;
          if (value.get(text) != simdjson::SUCCESS) return false;
          member->assign(text);
          break;
        }
        case element_type::NULL_VALUE:
          break;
        default:
          return false;
      }
    }
    return true;
  }

  simdjson::dom::parser parser_;
  std::string copy_;
  std::string mended_;
};

bool isUnicodeSpace(utf8proc_int32_t code) {
  if (code == 0x85) return true;  // NEXT LINE, a control character
  switch (utf8proc_category(code)) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

bool isASCIISpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

utf8proc_int32_t decodeValid(std::string_view s) {
  utf8proc_int32_t code = -1;
  utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(s.size()),
                   &code);
  return code;
}

// Removes white space (ASCII and Unicode's White_Space characters) from both
// ends of s.
std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s.front());
    if (c < 0x80) {
      if (!isASCIISpace(c)) break;
      s.remove_prefix(1);
      continue;
    }
    std::size_t length = utf8SequenceLength(s);
    if (length == 0 || !isUnicodeSpace(decodeValid(s.substr(0, length)))) break;
    s.remove_prefix(length);
  }
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s.back());
    if (c < 0x80) {
      if (!isASCIISpace(c)) break;
      s.remove_suffix(1);
      continue;
    }
    // Step back over continuation bytes to where the last character begins.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::string_view last = s.substr(start);
    if (utf8SequenceLength(last) != last.size() || !isUnicodeSpace(decodeValid(last))) break;
    s.remove_suffix(last.size());
  }
  return s;
}

constexpr std::string_view kFormPrefix = "forms/";

// Whether "content." occurs in line, found through its dot: log lines hold
// few dots (base64 has none), so this skips along far faster than a search
// that stops at every "c".
bool containsContentDot(std::string_view line) {
  constexpr std::string_view kStem = "content";
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  for (const char* p = begin; p != end; ++p) {
    p = static_cast<const char*>(std::memchr(p, '.', static_cast<std::size_t>(end - p)));
    if (p == nullptr) return false;
    if (static_cast<std::size_t>(p - begin) >= kStem.size() &&
        std::memcmp(p - kStem.size(), kStem.data(), kStem.size()) == 0) {
      return true;
    }
  }
  return false;
}

// False when the line cannot be a form event, whatever it decodes to: with no
// escape in it, its strings decode to its own bytes (invalid UTF-8 only turns
// into U+FFFD), so a verb content.put or content.delete needs "content." and
// a form address needs "forms/" there as written. Most lines of a busy ledger
// are about other things and are passed over here without being parsed.
bool mayBeFormEvent(std::string_view line) {
  return line.find('\\') != std::string_view::npos ||
         (containsContentDot(line) && line.find(kFormPrefix) != std::string_view::npos);
}

}  // namespace

struct logRowReader::Impl {
  lineDecoder decoder;
};

logRowReader::logRowReader() : impl_(std::make_unique<Impl>()) {}
logRowReader::~logRowReader() = default;

bool logRowReader::read(std::string_view line, logRow& row) { return impl_->decoder.decode(line, false, row); }

std::map<std::string, liveForm> replayLog(std::string_view log) {
  std::map<std::string, liveForm> forms;
  lineDecoder decoder;
  logRow row;
  std::string payload;
  std::string formID;
  const char* const end = log.data() + log.size();

  std::size_t next = 0;
  for (bool more = true; more;) {
    std::size_t stop = log.find('\n', next);
    more = stop != std::string_view::npos;
    if (!more) stop = log.size();
    std::string_view line = trimSpace(log.substr(next, stop - next));
    next = stop + 1;
    if (line.empty() || !mayBeFormEvent(line)) continue;

    const bool padded = static_cast<std::size_t>(end - (line.data() + line.size())) >= simdjson::SIMDJSON_PADDING;
    if (!decoder.decode(line, padded, row)) continue;

    std::string_view address = row.Address;
    if (address.substr(0, kFormPrefix.size()) != kFormPrefix) continue;
    address.remove_prefix(kFormPrefix.size());

    if (row.Verb == "content.put") {
      if (!decodeBase64(row.Payload, payload)) continue;
      auto [descriptor, err] = content::Decode(payload);
      if (err) continue;
      formID.assign(address);
      auto it = forms.find(formID);
      if (it == forms.end()) {
        forms.emplace(formID, liveForm{std::move(descriptor), row.ID});
      } else {
        it->second.descriptor = std::move(descriptor);
        it->second.event.assign(row.ID);
      }
    } else if (row.Verb == "content.delete") {
      formID.assign(address);
      forms.erase(formID);
    }
  }
  return forms;
}

}  // namespace cli
