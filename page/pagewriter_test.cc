// SPDX-License-Identifier: Apache-2.0
#include "page/pagewriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "content/content.h"
#include "page/page.h"
#include "page/state.h"
#include "tests/support/descriptor.h"
#include "tests/support/status_testing.h"

// Every allocation through operator new is counted while counting is on,
// so that a test can show that writing a page allocates nothing.
namespace {
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};
}  // namespace

// Every form of plain new and delete is replaced, so that each pair meets:
// libraries such as simdjson allocate with the nothrow form.
namespace {
void* Counted(std::size_t size) noexcept {
  if (counting) ++allocations;
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* p = Counted(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Counted(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Counted(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Counted(size); }
// Optimising, g++ sees a pointer from operator new reach std::free here and
// warns of a mismatch; these operator new allocate with std::malloc, so
// the pair is right.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace velm::page {
namespace {

using status::Code;
using ::testing::StrEq;
using testsupport::StatusIs;

constexpr std::string_view kOpen = R"(<script id="committed-state" type="application/json">)";

// A small template: a stray "</script>" before the block, old contents in
// it, and more script after it.
constexpr std::string_view kTemplate =
    "<p>a</script>\n"
    R"(<script id="committed-state" type="application/json">{"old":1}</script>)"
    "\n<script>x()</script>\n";
constexpr std::string_view kHead =
    "<p>a</script>\n"
    R"(<script id="committed-state" type="application/json">)";
constexpr std::string_view kTail = "</script>\n<script>x()</script>\n";

// A descriptor whose hash begins with the bytes of hash_start: the writer
// takes the descriptor as given, so it need not describe the text.
content::Descriptor Describing(std::uint32_t hash_start, std::uint64_t size, std::string type) {
  content::Descriptor d;
  for (int i = 0; i < 4; ++i) {
    d.Hash.Bytes[i] = static_cast<std::uint8_t>(hash_start >> (24 - 8 * i));
  }
  d.Hash.Bytes[31] = 1;
  d.Size = size;
  d.Type = std::move(type);
  return d;
}

struct Entry {
  std::string Id, Event;
  content::Descriptor Descriptor;
  std::string Text;
};

// Writes entries with writer, whose sink appends to bytes; returns the
// first error.
status::Status Write(PageWriter& writer, const std::vector<Entry>& entries) {
  VELM_RETURN_IF_ERROR(writer.Begin());
  for (const Entry& e : entries) {
    VELM_RETURN_IF_ERROR(writer.Form(e.Id, e.Event, e.Descriptor, e.Text));
  }
  return writer.End();
}

PageWriter::Sink AppendTo(std::string& bytes) {
  return [&bytes](std::string_view piece) {
    bytes.append(piece);
    return status::Status();
  };
}

const std::string kEvent = "0f1e2d3c" + std::string(56, '9');

TEST(ShortOf, EventIds) {
  const std::pair<std::string, std::string> cases[] = {
      {kEvent, "0f1e2d3c"},
      {"0F1E2D3C" + std::string(56, 'A'), "0f1e2d3c"},  // a digest in capitals
      {std::string(64, 'F'), "ffffffff"},
      {"0F1E2D3G" + std::string(56, 'A'), "0F1E2D3G"},  // not hex: bytes as they are
      {" 0F1E2D3" + std::string(56, 'A'), " 0F1E2D3"},
      {"ABCDEF12" + std::string(55, '0'), "ABCDEF12"},  // 63 digits
      {"ABCDEF12" + std::string(57, '0'), "ABCDEF12"},  // 65 digits
      {"12345678", "12345678"},
      {"e1", "e1"},
      {"", ""},
      {"a\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "a\xc3\xa9\xc3\xa9\xc3\xa9\xc3"},  // cut in a character
  };
  for (const auto& [event, want] : cases) {
    EXPECT_EQ(ShortOf(event), want) << event;
  }
}

TEST(PageWriter, WritesTheFormsIntoTheBlock) {
  const content::Descriptor abc = testsupport::Describe("abc");
  const content::Descriptor d = Describing(0x01234567, 12, "text/markdown");
  struct Case {
    const char* Name;
    std::vector<Entry> Entries;
    std::string_view Want;  // the document
  } cases[] = {
      {"no forms", {}, "{}"},
      {"the example",
       {{"brainstorming", kEvent, abc, "abc"}},
       R"({"brainstorming":{"event":"0f1e2d3c","hash":"ba7816bf","size":3,"text":"abc","type":"text/plain"}})"},
      {"markup and line breaks escaped",
       {{"m", kEvent, d, "a<b&c\n"}},
       R"({"m":{"event":"0f1e2d3c","hash":"01234567","size":12,"text":"a\u003cb\u0026c\n","type":"text/markdown"}})"},
      {"forms separated, ids and events escaped",
       {{"", "e1", d, ""},
        {"</script>", "0F1E2D3C" + std::string(56, 'A'), d, "x"},
        {"b\"\\", "<b>&", d, "y"},
        {"\xc3\xa9", "a\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", d, "z"}},
       R"({"":{"event":"e1","hash":"01234567","size":12,"text":"","type":"text/markdown"},)"
       R"("\u003c/script\u003e":{"event":"0f1e2d3c","hash":"01234567","size":12,"text":"x","type":"text/markdown"},)"
       R"("b\"\\":{"event":"\u003cb\u003e\u0026","hash":"01234567","size":12,"text":"y","type":"text/markdown"},)"
       "\"\xc3\xa9\":{\"event\":\"a\xc3\xa9\xc3\xa9\xc3\xa9\\ufffd\",\"hash\":\"01234567\","
       R"("size":12,"text":"z","type":"text/markdown"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string bytes;
    PageWriter writer(AppendTo(bytes), kTemplate);
    ASSERT_TRUE(Write(writer, c.Entries).ok());
    EXPECT_EQ(bytes, std::string(kHead) + std::string(c.Want) + std::string(kTail));
  }
}

// The forms page's own block holds an empty document, so with no forms the
// page comes back byte for byte; a form's entry goes in its place.
TEST(PageWriter, WritesTheFormsPageByDefault) {
  std::string empty;
  PageWriter empty_writer(AppendTo(empty));
  ASSERT_TRUE(Write(empty_writer, {}).ok());
  EXPECT_EQ(empty, PageHtml());

  std::string want(PageHtml());
  const std::size_t at = want.find(kOpen);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(want.substr(at + kOpen.size(), 11), "{}</script>");
  want.replace(at + kOpen.size(), 2,
               R"({"x":{"event":"e1","hash":"01234567","size":1,"text":"x","type":"t/p"}})");
  std::string bytes;
  PageWriter writer(AppendTo(bytes));
  ASSERT_TRUE(Write(writer, {{"x", "e1", Describing(0x01234567, 1, "t/p"), "x"}}).ok());
  EXPECT_EQ(bytes, want);
}

// A template without a block to fill is refused before anything is
// written, and the refusal is every call's result.
TEST(PageWriter, TemplatesWithoutABlock) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "template is missing its committed-state marker"},
      {"<html></html>", "template is missing its committed-state marker"},
      {R"(<script id="committed-state">{}</script>)",
       "template is missing its committed-state marker"},
      {R"(</script><script id="committed-state" type="application/json">{})",
       "template has an unterminated committed-state block"},
      {R"(<script id="committed-state" type="application/json"></script)",
       "template has an unterminated committed-state block"},
  };
  for (const auto& [page, message] : cases) {
    SCOPED_TRACE(page);
    int calls = 0;
    PageWriter writer(
        [&calls](std::string_view) {
          ++calls;
          return status::Status();
        },
        page);
    const auto refused = StatusIs(Code::kInternal, StrEq(std::string(message)));
    EXPECT_THAT(writer.Ready(), refused);
    EXPECT_THAT(writer.Begin(), refused);
    EXPECT_THAT(writer.Form("a", "e", Describing(1, 1, "t"), "x"), refused);
    EXPECT_THAT(writer.End(), refused);
    EXPECT_EQ(calls, 0);
  }
}

// The sink's first error stops the page wherever it comes: in the head, in
// an entry, in the rest of the document or in the tail. Nothing is handed
// on after it, and it is every later result.
TEST(PageWriter, TheSinksFirstErrorStopsIt) {
  const std::string big(2 * StateWriter::kPiece, 'a');
  const content::Descriptor d = Describing(1, big.size(), "t");
  // The sink sees five pieces: the head (Begin); the document up to the
  // big text, then the text itself (the first Form); the rest of the
  // document, then the tail (End).
  const struct {
    int Failing;         // the sink call that fails
    std::size_t Result;  // the first call whose result is the error
  } cases[] = {{1, 0}, {2, 1}, {3, 1}, {4, 3}, {5, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Failing);
    int calls = 0;
    PageWriter writer(
        [&calls, &c](std::string_view) {
          return ++calls == c.Failing ? status::IoError("write page: No space left on device")
                                      : status::Status();
        },
        kTemplate);
    const status::Status results[] = {writer.Begin(), writer.Form("a", "e", d, big),
                                      writer.Form("b", "e", d, "x"), writer.End(), writer.End()};
    EXPECT_EQ(calls, c.Failing);
    const auto full = StatusIs(Code::kIoError, StrEq("write page: No space left on device"));
    EXPECT_THAT(writer.Ready(), full);
    for (std::size_t i = 0; i < std::size(results); ++i) {
      SCOPED_TRACE(i);
      if (i < c.Result) {
        EXPECT_OK(results[i]);
      } else {
        EXPECT_THAT(results[i], full);
      }
    }
  }
}

// A text that grows sixfold when escaped reaches the sink in pieces of at
// most StateWriter::kPiece, and writing it allocates nothing.
TEST(PageWriter, WritesAnEntryInBoundedPiecesWithoutAllocating) {
  const std::string markup(3 * StateWriter::kPiece + 17, '<');
  const std::string plain(3 * StateWriter::kPiece + 17, 'p');
  const content::Descriptor d = Describing(0xdeadbeef, markup.size(), "text/html");
  const std::string event = std::string(64, 'C');
  const std::string odd_event = "not an id, and long";

  std::string bytes;
  bytes.reserve(kTemplate.size() + 6 * markup.size() + plain.size() + 1024);
  std::vector<std::size_t> pieces;
  pieces.reserve(64);
  PageWriter writer(
      [&](std::string_view piece) {
        pieces.push_back(piece.size());
        bytes.append(piece);
        return status::Status();
      },
      kTemplate);
  counting = true;
  const bool ok = writer.Begin().ok() && writer.Form("m", event, d, markup).ok() &&
                  writer.Form("p", odd_event, d, plain).ok() && writer.End().ok();
  counting = false;
  ASSERT_TRUE(ok);
  EXPECT_EQ(allocations, 0);

  std::string escaped;
  for (std::size_t i = 0; i < markup.size(); ++i) escaped += "\\u003c";
  const std::string size = std::to_string(markup.size());
  const std::string want =
      std::string(kHead) + R"({"m":{"event":"cccccccc","hash":"deadbeef","size":)" + size +
      R"(,"text":")" + escaped + R"(","type":"text/html"},)" +
      R"("p":{"event":"not an i","hash":"deadbeef","size":)" + size + R"(,"text":")" + plain +
      R"(","type":"text/html"}})" + std::string(kTail);
  // Too long to print whole: where they part, and what follows.
  const std::size_t parted = static_cast<std::size_t>(
      std::mismatch(bytes.begin(), bytes.end(), want.begin(), want.end()).first - bytes.begin());
  EXPECT_EQ(bytes.substr(parted, 80), want.substr(parted, 80)) << "at byte " << parted;

  // The head and the tail go as they are; the plain run goes on whole, as a
  // view of the text; every other piece is bounded.
  ASSERT_GE(pieces.size(), 2u);
  EXPECT_EQ(pieces.front(), kHead.size());
  EXPECT_EQ(pieces.back(), kTail.size());
  EXPECT_EQ(std::count(pieces.begin(), pieces.end(), plain.size()), 1);
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    if (pieces[i] != plain.size()) {
      EXPECT_LE(pieces[i], StateWriter::kPiece) << i;
    }
  }
}

}  // namespace
}  // namespace velm::page
