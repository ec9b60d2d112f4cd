// SPDX-License-Identifier: Apache-2.0
#include "page/state.h"

#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <utility>

#include "coding/bytes.h"
#include "coding/utf8.h"

namespace velm::page {
namespace {

// What a byte needs in a JSON string: nothing, an escape of its own, or a
// look at the UTF-8 sequence it begins.
enum : unsigned char { kPlain, kEscape, kMultibyte };

constexpr std::array<unsigned char, 256> kByteClass = [] {
  std::array<unsigned char, 256> classes{};
  for (int c = 0; c < 0x20; ++c) classes[c] = kEscape;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) classes[c] = kEscape;
  for (int c = 0x80; c < 0x100; ++c) classes[c] = kMultibyte;
  return classes;
}();

// The encoders below hand their bytes to out, a callable taking a
// std::string_view: one that grows a string, or one that passes pieces on.

template <typename Out>
void AppendEscape(const Out& out, unsigned char c) {
  switch (c) {
    case '"':
      out("\\\"");
      return;
    case '\\':
      out("\\\\");
      return;
    case '\b':
      out("\\b");
      return;
    case '\t':
      out("\\t");
      return;
    case '\n':
      out("\\n");
      return;
    case '\f':
      out("\\f");
      return;
    case '\r':
      out("\\r");
      return;
    default:
      break;
  }
  const char escape[6] = {
      '\\', 'u', '0', '0', coding::kHexDigits[c >> 4], coding::kHexDigits[c & 0xf]};
  out(std::string_view(escape, sizeof escape));
}

// U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR: E2 80 A8 / E2 80 A9.
bool IsLineSeparator(std::string_view sequence) {
  return sequence.size() == 3 && sequence[0] == '\xE2' && sequence[1] == '\x80' &&
         (sequence[2] == '\xA8' || sequence[2] == '\xA9');
}

template <typename Out>
void AppendMember(const Out& out, std::string_view name) {
  out("\"");
  out(name);
  out("\":");
}

template <typename Out>
void EscapeJsonString(const Out& out, std::string_view s) {
  out("\"");
  const char* const data = s.data();
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  const std::size_t n = s.size();
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < n) {
    // Plain bytes are copied later in one piece; skip them eight at a time
    // while that is possible, then one at a time.
    while (n - i >= 8 &&
           (kByteClass[bytes[i]] | kByteClass[bytes[i + 1]] | kByteClass[bytes[i + 2]] |
            kByteClass[bytes[i + 3]] | kByteClass[bytes[i + 4]] | kByteClass[bytes[i + 5]] |
            kByteClass[bytes[i + 6]] | kByteClass[bytes[i + 7]]) == kPlain) {
      i += 8;
    }
    while (i < n && kByteClass[bytes[i]] == kPlain) ++i;
    if (i == n) break;

    const unsigned char c = bytes[i];
    if (kByteClass[c] == kMultibyte) {
      std::size_t length = coding::Utf8SequenceLength(s.substr(i));
      if (length != 0 && !IsLineSeparator(s.substr(i, length))) {
        i += length;
        continue;
      }
      out(s.substr(run, i - run));
      if (length == 0) {
        out("\\ufffd");
        i += 1;
      } else {
        out(data[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
        i += length;
      }
      run = i;
      continue;
    }
    out(s.substr(run, i - run));
    AppendEscape(out, c);
    run = ++i;
  }
  out(s.substr(run, n - run));
  out("\"");
}

template <typename Out>
void EncodeMember(const Out& out, std::string_view id, const CommittedForm& form) {
  EscapeJsonString(out, id);
  out(":{");
  AppendMember(out, "event");
  EscapeJsonString(out, form.Event);
  out(",");
  AppendMember(out, "hash");
  EscapeJsonString(out, form.Hash);
  out(",");
  AppendMember(out, "size");
  char digits[20];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, form.Size);
  (void)ec;  // 20 digits hold every 64-bit value
  out(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  out(",");
  AppendMember(out, "text");
  EscapeJsonString(out, form.Text);
  out(",");
  AppendMember(out, "type");
  EscapeJsonString(out, form.Type);
  out("}");
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  EscapeJsonString([&out](std::string_view bytes) { out.append(bytes); }, s);
}

void AppendStateMember(std::string& out, std::string_view id, const CommittedForm& form) {
  EncodeMember([&out](std::string_view bytes) { out.append(bytes); }, id, form);
}

std::string EncodeState(const std::map<std::string, CommittedForm>& forms) {
  std::string out = "{";
  for (const auto& [id, form] : forms) {
    if (out.size() > 1) out.push_back(',');
    AppendStateMember(out, id, form);
  }
  out.push_back('}');
  return out;
}

StateWriter::StateWriter(Sink sink)
    : sink_(std::move(sink)), buffer_(std::make_unique_for_overwrite<char[]>(kPiece)) {}

void StateWriter::Append(std::string_view bytes) {
  if (!status_.ok()) return;
  if (size_ + bytes.size() <= kPiece) {
    std::memcpy(buffer_.get() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    return;
  }
  Flush();
  if (bytes.size() >= kPiece) {
    // A long run of plain bytes goes on as it is, without a copy.
    if (status_.ok()) status_ = sink_(bytes);
    return;
  }
  std::memcpy(buffer_.get(), bytes.data(), bytes.size());
  size_ = bytes.size();
}

void StateWriter::Flush() {
  if (size_ > 0 && status_.ok()) status_ = sink_(std::string_view(buffer_.get(), size_));
  size_ = 0;
}

status::Status StateWriter::Begin() {
  Append("{");
  return status_;
}

status::Status StateWriter::Member(std::string_view id, const CommittedForm& form) {
  if (members_++ > 0) Append(",");
  EncodeMember([this](std::string_view bytes) { Append(bytes); }, id, form);
  return status_;
}

status::Status StateWriter::End() {
  Append("}");
  Flush();
  return status_;
}

}  // namespace velm::page
