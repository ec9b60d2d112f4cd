// SPDX-License-Identifier: Apache-2.0
//
// The log read and replayed as render runs them, a LogReader feeding a
// Replay, held to the reference reading of tests/support.
#include "ledger/replay.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "coding/base64.h"
#include "ledger/linesplitter.h"
#include "ledger/logrow.h"
#include "tests/support/descriptor.h"
#include "tests/support/reference_log.h"

namespace velm::ledger {
namespace {

using testsupport::ReferenceReplay;

// The log as render reads it: a LogReader feeding a Replay, in pieces of
// the given sizes (the last one repeated).
LiveForms ReplayChunked(std::string_view log, const std::vector<std::size_t>& sizes) {
  return testsupport::ReplayInPieces(log, sizes);
}

LiveForms ReplayWhole(std::string_view log) { return testsupport::ReplayInPieces(log); }

// A descriptor payload for text of type text/plain, and its descriptor.
struct Put {
  std::string Payload;
  content::Descriptor Descriptor;
};

Put PutOf(std::string_view text) {
  const content::Descriptor d = testsupport::Describe(text);
  return {testsupport::PutPayload(d), d};
}

std::string Line(std::string_view id, std::string_view address, std::string_view verb,
                 std::string_view payload) {
  return fmt::format(R"({{"id":"{}","address":"{}","verb":"{}","payload":"{}"}})", id, address,
                     verb, payload);
}

const Put kA = PutOf("first text");
const Put kB = PutOf("second text");

// Puts e0, e1, … of payloads even and odd in turn.
std::vector<std::string> Alternating(std::size_t n, std::string_view form, std::string_view even,
                                     std::string_view odd) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < n; ++i) {
    lines.push_back(Line(fmt::format("e{}", i), form, "content.put", i % 2 ? odd : even));
  }
  return lines;
}

// n puts whose payloads differ from each other and do not decode.
std::vector<std::string> BadPuts(std::size_t n, std::string_view form) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < n; ++i) {
    lines.push_back(Line(fmt::format("bad{}", i), form, "content.put",
                         coding::EncodeBase64(fmt::format("not a descriptor {}", i))));
  }
  return lines;
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::string PutA(std::string_view id, std::string_view form = "forms/a") {
  return Line(id, form, "content.put", kA.Payload);
}
std::string PutB(std::string_view id, std::string_view form = "forms/a") {
  return Line(id, form, "content.put", kB.Payload);
}
std::string Del(std::string_view id, std::string_view form = "forms/a") {
  return Line(id, form, "content.delete", "");
}

// The replay's result as "form=event:which" entries, which being A or B.
std::vector<std::string> Outcome(const LiveForms& forms) {
  std::vector<std::string> out;
  for (const auto& [id, form] : forms) {
    std::string which = form.Descriptor == kA.Descriptor   ? "A"
                        : form.Descriptor == kB.Descriptor ? "B"
                                                           : "?";
    out.push_back(id + "=" + form.Event + ":" + which);
  }
  return out;
}

TEST(Replay, AppliesPutsAndDeletesInOrder) {
  struct Case {
    std::string Name;
    std::vector<std::string> Lines;
    std::vector<std::string> Want;
  };
  const std::string bad_payload = "AAAA";
  auto bad_descriptor = coding::EncodeBase64(std::string(58, 'x'));
  const Case cases[] = {
      {"empty log", {}, {}},
      {"one put", {PutA("e1")}, {"a=e1:A"}},
      {"put then delete", {PutA("e1"), Del("e2")}, {}},
      {"delete then put", {Del("e1"), PutA("e2")}, {"a=e2:A"}},
      {"two puts", {PutA("e1"), PutB("e2")}, {"a=e2:B"}},
      {"put, delete, put", {PutA("e1"), Del("e2"), PutB("e3")}, {"a=e3:B"}},
      {"the same payload again", {PutA("e1"), PutA("e2")}, {"a=e2:A"}},
      {"back to an earlier payload", {PutA("e1"), PutB("e2"), PutA("e3")}, {"a=e3:A"}},
      {"the same payload after a delete", {PutA("e1"), Del("e2"), PutA("e3")}, {"a=e3:A"}},
      {"the same bad payload twice",
       {PutA("e1"), Line("e2", "forms/a", "content.put", bad_payload),
        Line("e3", "forms/a", "content.put", bad_payload)},
       {"a=e1:A"}},
      {"delete of a form never put", {PutA("e1", "forms/b"), Del("e2", "forms/x")}, {"b=e1:A"}},
      {"forms kept apart",
       {PutA("e1", "forms/a"), PutB("e2", "forms/b"), Del("e3", "forms/a")},
       {"b=e2:B"}},
      {"bad base64 keeps the earlier put",
       {PutA("e1"), Line("e2", "forms/a", "content.put", "not base64!")},
       {"a=e1:A"}},
      {"non-canonical base64 keeps the earlier put",
       {PutA("e1"), Line("e2", "forms/a", "content.put", "Zh==")},
       {"a=e1:A"}},
      {"bad descriptor keeps the earlier put",
       {PutA("e1"), Line("e2", "forms/a", "content.put", bad_payload)},
       {"a=e1:A"}},
      {"undecodable frame keeps the earlier put",
       {PutA("e1"), Line("e2", "forms/a", "content.put", bad_descriptor)},
       {"a=e1:A"}},
      {"empty payload keeps the earlier put",
       {PutA("e1"), Line("e2", "forms/a", "content.put", "")},
       {"a=e1:A"}},
      {"a bad put alone", {Line("e1", "forms/a", "content.put", bad_payload)}, {}},
      {"a delete ignores its payload",
       {PutA("e1"), Line("e2", "forms/a", "content.delete", "%%%")},
       {}},
      {"payload of the wrong type skips the row",
       {PutA("e1"), R"({"id":"e2","address":"forms/a","verb":"content.put","payload":5})"},
       {"a=e1:A"}},
      {"upper-case member names",
       {R"({"ID":"e1","ADDRESS":"forms/a","Verb":"content.put","PAYLOAD":")" + kA.Payload + "\"}"},
       {"a=e1:A"}},
      {"event id kept as printed", {PutA("0F1E2D3C 00")}, {"a=0F1E2D3C 00:A"}},
      {"form id is the rest of the address", {PutA("e1", "forms/x/y z")}, {"x/y z=e1:A"}},
      {"forms/ alone is the empty form id",
       {PutA("e1", "forms/"), PutB("e2", "forms/b")},
       {"=e1:A", "b=e2:B"}},
      {"prefix letter case",
       {PutA("e1", "Forms/a"), PutA("e2", "FORMS/a"), PutA("e3", "forms/A")},
       {"A=e3:A"}},
      {"no slash after forms",
       {PutA("e1", "forms"), PutA("e2", "formsa"), PutA("e3", "forms\\/a")},
       {"a=e3:A"}},
      {"escaped verb and address",
       {Line("e1", "\\u0066orms/a", "content\\u002eput", kA.Payload),
        Line("e2", "forms/b", "content.p\\u0075t", kB.Payload)},
       {"a=e1:A", "b=e2:B"}},
      {"prefix not at the start", {PutA("e1", "x/forms/a"), PutA("e2", " forms/a")}, {}},
      {"verb letter case",
       {PutA("e1"), Line("e2", "forms/a", "Content.Put", kB.Payload),
        Line("e3", "forms/a", "content.DELETE", ""),
        Line("e4", "forms/a", "content.put ", kB.Payload)},
       {"a=e1:A"}},
      {"other verbs",
       {PutA("e1"), Line("e2", "forms/a", "content.get", ""), Line("e3", "forms/a", "", "")},
       {"a=e1:A"}},
      {"lines that are not rows",
       {"garbage", PutA("e1"), "[1,2]", "{\"id\":", "}", "{}"},
       {"a=e1:A"}},
      // Puts of a form that waits undecoded: the newest that decodes stands,
      // whether the log ends or the waiting puts fill up.
      {"more puts than wait undecoded",
       Alternating(Replay::kPendingPuts * 2 + 1, "forms/a", kA.Payload, kB.Payload),
       {fmt::format("a=e{}:A", Replay::kPendingPuts * 2)}},
      {"the newest waiting put is bad",
       {PutA("e1"), PutB("e2"), Line("e3", "forms/a", "content.put", bad_payload)},
       {"a=e2:B"}},
      {"waiting puts all bad",
       Concat({{PutA("e1")}, BadPuts(Replay::kPendingPuts * 2 + 1, "forms/a")}),
       {"a=e1:A"}},
      {"a full list of waiting puts whose newest is bad",
       Concat({Alternating(Replay::kPendingPuts, "forms/a", kA.Payload, kB.Payload),
               BadPuts(1, "forms/a"),
               {PutA("last-bad-was-not-kept", "forms/b")}}),
       {fmt::format("a=e{}:B", Replay::kPendingPuts - 1), "b=last-bad-was-not-kept:A"}},
      {"the same payload as the newest waiting put",
       {PutA("e1"), PutB("e2"), PutB("e3"), PutA("e4"), PutA("e5")},
       {"a=e5:A"}},
      {"an event id too long to wait",
       {PutA("e1"), PutB(std::string(Replay::kLongestPending + 1, 'x'))},
       {"a=" + std::string(Replay::kLongestPending + 1, 'x') + ":B"}},
      {"a payload too long to wait",
       {PutA("e1"), PutB("e2"),
        Line("e3", "forms/a", "content.put", std::string(Replay::kLongestPending + 4, 'A'))},
       {"a=e2:B"}},
      {"a deleted form's waiting puts are gone",
       {PutA("e1"), PutB("e2"), Del("e3"), PutA("e4", "forms/x")},
       {"x=e4:A"}},
      {"a form deleted with puts waiting, put again",
       {PutA("e1"), PutB("e2"), PutA("e3"), Del("e4"), PutB("e5"), PutB("e6")},
       {"a=e6:B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string log;
    for (const std::string& l : c.Lines) log += l + "\n";
    EXPECT_EQ(Outcome(ReplayWhole(log)), c.Want);
    EXPECT_EQ(Outcome(ReferenceReplay(log)), c.Want);
  }
}

TEST(LogReader, SplitsAndTrimsLines) {
  struct Case {
    std::string Name;
    std::string Log;
    std::vector<std::string> Want;
  };
  const Case cases[] = {
      {"no final line break", PutA("e1") + "\n" + PutB("e2"), {"a=e2:B"}},
      {"carriage returns", PutA("e1") + "\r\n" + PutB("e2") + "\r\n", {"a=e2:B"}},
      {"blank lines", "\n\n  \n" + PutA("e1") + "\n\r\n\t\n", {"a=e1:A"}},
      {"ASCII white space", " \t\v\f" + PutA("e1") + " \t\v\f\r\n", {"a=e1:A"}},
      {"Unicode white space",
       "\u00a0\u0085\u2028\u3000" + PutA("e1") + "\u2029\u2003\u00a0\u205f\n" + "\u1680" +
           PutB("e2") + "\u202f",
       {"a=e2:B"}},
      {"a byte-order mark is not white space",
       "\uFEFF" + PutA("e1") + "\n" + PutB("e2") + "\uFEFF\n",
       {}},
      {"a zero-width space is not white space", "\u200b" + PutA("e1"), {}},
      {"white space inside a line", PutA("e1").insert(1, " \t ") + "\n", {"a=e1:A"}},
      {"a line cut in two", PutA("e1").substr(0, 20) + "\n" + PutA("e1").substr(20) + "\n", {}},
      {"two rows on one line", PutA("e1") + PutB("e2") + "\n", {}},
      {"a stray byte after a row", PutA("e1") + "\xff\n", {}},
      {"a broken last character", PutA("e1") + "\xe2\x80\n" + PutB("e2") + "\xc2", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Outcome(ReplayWhole(c.Log)), c.Want);
    EXPECT_EQ(Outcome(ReferenceReplay(c.Log)), c.Want);
  }
}

// What follows a line never changes how it reads: a line that is not a row
// on its own stays skipped when the rest of the log would complete it.
TEST(LogReader, WhatFollowsALineDoesNotChangeIt) {
  const std::string filler = std::string("\n") + std::string(200, ' ') + "\n";
  const std::string put = PutA("e1");
  const std::vector<std::pair<std::string, std::string>> splits = {
      {put.substr(0, put.size() - 1), "}"},  // closing brace on the next line
      {put.substr(0, put.size() - 3), "\"}"},
      {R"({"id":"e1","address":"forms/a","verb":"content.put","payload":")" + kA.Payload +
           "\",\"x\":tru",
       "e}"},
      {R"({"id":"e1","address":"forms/a","verb":"content.put","payload":")" + kA.Payload +
           "\",\"x\":12",
       "3}"},
      {R"({"id":"e1","address":"forms/a","verb":"content.put","payload":")" +
           kA.Payload.substr(0, 8),
       kA.Payload.substr(8) + "\"}"},
  };
  for (const auto& [first, rest] : splits) {
    SCOPED_TRACE(first);
    EXPECT_EQ(Outcome(ReplayWhole(first + "\n" + rest + filler)), std::vector<std::string>{});
    EXPECT_EQ(Outcome(ReplayWhole(first + "\n" + rest)), std::vector<std::string>{});
  }
  // The same good line reads the same at the end of the log and before more.
  EXPECT_EQ(Outcome(ReplayWhole(put + filler)), std::vector<std::string>{"a=e1:A"});
  EXPECT_EQ(Outcome(ReplayWhole(put)), std::vector<std::string>{"a=e1:A"});
}

TEST(Replay, ManyLines) {
  std::string log;
  for (int i = 0; i < 1000; ++i) {
    log += PutA(fmt::format("e{}", i), fmt::format("forms/f{}", i % 10)) + "\n";
    if (i % 7 == 0) log += Del(fmt::format("d{}", i), fmt::format("forms/f{}", i % 10)) + "\n";
  }
  auto forms = ReplayWhole(log);
  std::vector<std::string> want;
  // The last put of each form comes after any delete of it.
  for (int f = 0; f < 10; ++f) {
    int last = 990 + f;
    want.push_back(fmt::format("f{}=e{}:A", f, last));
    if (last % 7 == 0) want.pop_back();
  }
  EXPECT_EQ(Outcome(forms), want);
}

// The same log fed in chunks of any sizes, from one byte to more than the
// splitter keeps, reads exactly as the whole log read with the full decode.
TEST(LogReader, PieceSizesDoNotMatter) {
  std::string log;
  for (int i = 0; i < 300; ++i) {
    const std::string form = fmt::format("forms/f{}", i % 7);
    log += (i % 3 ? PutA(fmt::format("e{}", i), form) : PutB(fmt::format("e{}", i), form)) + "\r\n";
    if (i % 11 == 0) log += Del(fmt::format("d{}", i), form) + "\n\n";
    if (i % 13 == 0)
      log += std::string(3000, ' ') + "{\"note\":\"" + std::string(5000, 'n') + "\"}\n";
  }
  log += PutB("last", "forms/f0");  // no final line break
  const std::vector<std::string> whole = Outcome(ReferenceReplay(log));
  EXPECT_EQ(Outcome(ReplayWhole(log)), whole);
  ASSERT_EQ(whole.size(), 6u);  // f3 ends deleted
  EXPECT_EQ(whole[0], "f0=last:B");

  const std::vector<std::vector<std::size_t>> table = {
      {1}, {2}, {3}, {7}, {64}, {255}, {4096}, {LineSplitter::kKeptCapacity + 1}, {1, 1000000},
  };
  for (const std::vector<std::size_t>& sizes : table) {
    SCOPED_TRACE(sizes.front());
    EXPECT_EQ(Outcome(ReplayChunked(log, sizes)), whole);
  }
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 400; ++i) {
      sizes.push_back(1 + random() % (random() % 2 ? 300 : LineSplitter::kKeptCapacity + 2));
    }
    EXPECT_EQ(Outcome(ReplayChunked(log, sizes)), whole) << "round " << round;
  }
}

// The reader passes over most lines after a look at their bytes and reads
// plain lines without the JSON parser. It must read every log as the
// reference does, in pieces of any size: here rows it keeps and rows it
// passes over interleave, and "forms/" and the verbs also stand where they do
// not count (in other members, in escapes, behind a later member of the same
// name, in lines that are not rows).
TEST(LogReader, ReadsEveryLogAsTheReferenceDoes) {
  const std::string p = kA.Payload, q = kB.Payload;
  const std::vector<std::string> tricky = {
      R"({"id":"n1","address":"notes/1","verb":"note.add","note":"forms/a content.delete"})",
      R"({"id":"n2","address":"notes/forms/a","verb":"content.delete"})",
      R"({"id":"n3","address":"forms/a","verb":"note.add","x":"content.delete"})",
      R"({"id":"n4","address":"forms/a","verb":"content.deleted"})",
      R"({"id":"e5","address":"\u0066orms/b","verb":"content\u002eput","payload":")" + p + "\"}",
      R"({"id":"e6","address":"forms\/c","verb":"content.put","payload":")" + q + "\"}",
      R"({"id":"e7","ADDRESS":"forms/d","Verb":"content.put","payload":")" + p +
          R"(","address":"notes/1"})",
      R"({"id":"e8","address":"notes/1","verb":"content.put","payload":")" + q +
          R"(","Address":"forms/e"})",
      R"({"id":"e9","address":"forms/f","verb":"content.put","payload":")" + p +
          R"(","verb":null})",
      R"({"id":"e10","address":"forms/a","verb":"content.delete","time":tru})",
      R"({"id":"e11", "address":"forms/g","verb":"content.put","payload":")" + q + "\"}",
      R"({"id":"e12","address":"forms/h","verb":"content.put","payload":")" + p + R"(","n":1e400})",
      "{\"id\":\"e13\",\"addre\xc5\xbf\xc5\xbf\":\"forms/i\",\"verb\":\"content.put\","
      "\"payload\":\"" +
          q + "\"}",
      R"({"id":"e14","address":"forms/j","verb":"content.put","payload":")" + p +
          "\",\"x\":\"\xff\"}",
      R"({"id":"e15","address":"forms/k","verb":"content.put","payload":")" + p + "\"}\t",
      R"({"id":"e16","address":"forms/a","verb":"content.put","x":"\"payload\":\")" + q + "\"}",
      R"({"id":"e17","x":"\\","address":"forms/l","verb":"content.put","payload":")" + q + "\"}",
      R"({"id":"e18","address":"forms/m","verb":"content.put","payload":")" + p + "\"}{}",
      // A control character or invalid UTF-8 where the quotes alone say
      // nothing of it; a name beyond ASCII that folds to a member's.
      "{\"id\":\"e19\x01\",\"address\":\"forms/n\",\"verb\":\"content.put\",\"payload\":\"" + q +
          "\"}",
      "{\"id\":\"e20\",\"\xff\":\"x\",\"address\":\"forms/"
      "o\",\"verb\":\"content.put\",\"payload\":\"" +
          q + "\"}",
      "{\"id\":\"e21\",\"address\":\"notes/1\",\"verb\":\"content.put\",\"payload\":\"" + q +
          "\",\"ADDRE\xc5\xbfS\":\"forms/p\"}",
      // "content." only as a name, and a form event whose only backslash is
      // in another member, next to each other.
      R"({"content.put":"forms/q","id":"n22","address":"forms/q"})",
      R"({"id":"e23","address":"forms/q","verb":"content.put","payload":")" + p +
          R"(","note":"a \"quoted\" word"})",
  };
  const std::vector<std::string> want = {
      "a=e0:A",  "b=e5:A",  "c=e6:B",  "e=e8:B",  "f=e9:A",  "g=e11:B", "h=e12:A",
      "i=e13:B", "j=e14:A", "k=e15:A", "l=e17:B", "o=e20:B", "p=e21:B", "q=e23:A",
  };
  std::string log = PutA("e0") + "\n";
  std::mt19937 random(11);
  for (const std::string& line : tricky) {
    // Plain rows that are passed over around each tricky line.
    for (int i = random() % 3; i > 0; --i) {
      log += Line(fmt::format("o{}", random()), fmt::format("notes/{}", random() % 9),
                  i % 2 ? "note.add" : "content.put", q) +
             "\n";
    }
    log += line + "\n";
  }
  EXPECT_EQ(Outcome(ReferenceReplay(log)), want);
  EXPECT_EQ(Outcome(ReplayWhole(log)), want);
  for (std::size_t size : {1, 2, 5, 64, 300, 4096}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(Outcome(ReplayChunked(log, {size})), want);
  }
}

// Long runs of puts and deletes of a few forms, with payloads that decode,
// payloads that do not, and puts that cannot wait undecoded, replay as the
// reference replays them, which decodes every put as it comes.
TEST(Replay, LatePutDecodingMatchesTheReference) {
  const Put kC = PutOf("third text");
  const std::vector<std::string> payloads = {
      kA.Payload,
      kB.Payload,
      kC.Payload,
      "not base64!",
      coding::EncodeBase64(std::string(58, 'x')),
      "",
      std::string(Replay::kLongestPending + 4, 'A'),
  };
  const std::string long_id(Replay::kLongestPending + 1, 'i');
  std::mt19937 random(20);
  for (int round = 0; round < 200; ++round) {
    std::string log;
    const int events = 1 + static_cast<int>(random() % 60);
    for (int i = 0; i < events; ++i) {
      const std::string form = fmt::format("forms/{}", "abc"[random() % 3]);
      const std::string id =
          random() % 20 == 0 ? long_id + std::to_string(i) : fmt::format("e{}", i);
      if (random() % 10 == 0) {
        log += Del(id, form) + "\n";
      } else {
        // Mostly good payloads, so that forms live long and puts wait.
        const std::size_t which = random() % 4 ? random() % 3 : random() % payloads.size();
        log += Line(id, form, "content.put", payloads[which]) + "\n";
      }
    }
    SCOPED_TRACE(log);
    const std::vector<std::string> want = Outcome(ReferenceReplay(log));
    ASSERT_EQ(Outcome(ReplayWhole(log)), want);
    ASSERT_EQ(Outcome(ReplayChunked(log, {1 + random() % 200})), want);
  }
}

// A line far longer than the splitter keeps between lines, in the middle of
// the log, is read like any other, and so are the lines after it.
TEST(LogReader, LineLongerThanTheBuffer) {
  const std::string long_put = R"({"pad":")" + std::string(5 << 20, 'p') + R"(","id":"long",)" +
                               R"("address":"forms/a","verb":"content.put","payload":")" +
                               kB.Payload + "\"}";
  const std::string log = PutA("e1") + "\n" + long_put + "\n" + PutA("e2", "forms/b") + "\n";
  const std::vector<std::string> want = {"a=long:B", "b=e2:A"};
  EXPECT_EQ(Outcome(ReplayWhole(log)), want);
  EXPECT_EQ(Outcome(ReplayChunked(log, {4096})), want);
  EXPECT_EQ(Outcome(ReplayChunked(log, {LineSplitter::kKeptCapacity - 1})), want);
}

}  // namespace
}  // namespace velm::ledger
