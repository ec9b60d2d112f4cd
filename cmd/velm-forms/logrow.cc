#include "cmd/velm-forms/logrow.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <vector>

#include <simdjson.h>
#include <utf8proc.h>

#include "cmd/velm-forms/base64.h"
#include "cmd/velm-forms/json.h"
#include "cmd/velm-forms/logscan.h"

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
    switch (memberNamed(key)) {
      case rowMember::kID: return &row.ID;
      case rowMember::kAddress: return &row.Address;
      case rowMember::kVerb: return &row.Verb;
      case rowMember::kPayload: return &row.Payload;
      case rowMember::kNone: break;
    }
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

}  // namespace

std::string_view trimLogLine(std::string_view s) {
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

namespace {

constexpr std::string_view kFormPrefix = "forms/";

// A put whose payload has not been decoded yet: views into the log.
struct pendingPut {
  std::string_view payload;
  std::string_view event;
};

// Puts are decoded lazily: a form keeps the puts seen since its state was
// last settled, and only when the list is long, or the log ends, are they
// decoded, newest first, until one decodes; that one wins over all the
// others. Most puts of a long log are superseded and never decoded.
constexpr std::size_t kMaxPending = 64;

struct formState {
  bool live = false;
  liveForm form;                     // when live
  std::vector<pendingPut> pending;   // puts newer than form, oldest first
};

// Form ids looked up by view, without making a string for each line.
struct idHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
};
using formTable = std::unordered_map<std::string, formState, idHash, std::equal_to<>>;

// Sets the form to the put when its payload is base64 of a descriptor
// payload; false (and no change) otherwise.
bool applyPut(formState& state, std::string_view payload, std::string_view event, std::string& scratch) {
  if (!decodeBase64(payload, scratch)) return false;
  auto [descriptor, err] = content::Decode(scratch);
  if (err) return false;
  state.live = true;
  state.form.descriptor = std::move(descriptor);
  state.form.event.assign(event);
  return true;
}

void settle(formState& state, std::string& scratch) {
  for (auto put = state.pending.rbegin(); put != state.pending.rend(); ++put) {
    if (applyPut(state, put->payload, put->event, scratch)) break;
  }
  state.pending.clear();
}

formState& stateOf(formTable& forms, std::string_view id) {
  auto it = forms.find(id);
  if (it == forms.end()) it = forms.emplace(std::string(id), formState{}).first;
  return it->second;
}

}  // namespace

struct logRowReader::Impl {
  lineDecoder decoder;
};

logRowReader::logRowReader() : impl_(std::make_unique<Impl>()) {}
logRowReader::~logRowReader() = default;

bool logRowReader::read(std::string_view line, logRow& row) { return impl_->decoder.decode(line, false, row); }

std::map<std::string, liveForm> replayLog(std::string_view log) {
  formTable forms;
  lineDecoder decoder;
  logRow decoded;
  logRowView row;
  std::string scratch;
  const char* const end = log.data() + log.size();

  candidateScanner lines(log);
  candidateLine scanned;
  while (lines.next(scanned)) {
    std::string_view line = trimLogLine(scanned.text);
    if (line.empty()) continue;

    // A plain line is read in place and its put decoded only if it matters;
    // any other line goes through the JSON parser, and its put, whose
    // strings live in the reused row, is decoded at once.
    const bool is_plain = !scanned.has_backslash && readPlainRow(line, row);
    if (!is_plain) {
      const bool padded = static_cast<std::size_t>(end - (line.data() + line.size())) >= simdjson::SIMDJSON_PADDING;
      if (!decoder.decode(line, padded, decoded)) continue;
      row = {decoded.ID, decoded.Address, decoded.Verb, decoded.Payload};
    }

    std::string_view address = row.Address;
    if (address.substr(0, kFormPrefix.size()) != kFormPrefix) continue;
    address.remove_prefix(kFormPrefix.size());

    if (row.Verb == "content.put") {
      formState& state = stateOf(forms, address);
      if (is_plain) {
        state.pending.push_back({row.Payload, row.ID});
        if (state.pending.size() == kMaxPending) settle(state, scratch);
      } else if (applyPut(state, row.Payload, row.ID, scratch)) {
        state.pending.clear();  // older than this put
      }
    } else if (row.Verb == "content.delete") {
      auto it = forms.find(address);
      if (it == forms.end()) continue;
      it->second.live = false;
      it->second.pending.clear();
    }
  }

  std::map<std::string, liveForm> live;
  for (auto& [id, state] : forms) {
    settle(state, scratch);
    if (state.live) live.emplace(id, std::move(state.form));
  }
  return live;
}

}  // namespace cli
