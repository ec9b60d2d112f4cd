/*
 * Checks that single log lines decode into rows and that whole logs replay to the right live
 * forms. The row tests pass many lines through one reader and compare each row as one joined
 * string. The replay tests build log text from two known descriptors, kA and kB, run replayLog and
 * reduce its map to short entries naming form, event and descriptor. Fixed cases come first, then
 * long runs that cross the limit on pending puts, and last random logs whose outcome must equal
 * that of replayLogLineByLine.
 */
#include "cmd/velm-forms/logrow.h"

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cmd/velm-forms/base64.h"
#include "cmd/velm-forms/replay_reference.h"

namespace cli {
namespace {

// An empty member leaves its bars side by side, so a row with only the id "e" shows as "e|||" and
// one comparison covers all four members.
std::string show(const logRow& r) { return r.ID + "|" + r.Address + "|" + r.Verb + "|" + r.Payload; }

TEST(LogRowReader, ReadsRows) {
  struct Case {
    std::string line;
    std::string want;  // as show() gives it
  };
  // Repeated members share one string through memberFor: in the "first", "second", null case the
  // second value overwrites the first and the null leaves it, giving "second". In the surrogate
  // case each half is lone because x stands between them, so both become U+FFFD.
  const Case cases[] = {
      {R"({"id":"e1","address":"forms/a","verb":"content.put","payload":"AAAA"})", "e1|forms/a|content.put|AAAA"},
      {R"({"ID":"e1","Address":"forms/a","VERB":"content.put","pAyLoAd":"AAAA"})", "e1|forms/a|content.put|AAAA"},
      {R"({"addreſſ":"forms/a"})", "|forms/a||"},
      {R"({})", "|||"},
      {R"({"time":12,"id":"e","extra":{"verb":5},"list":[1,2]})", "e|||"},
      {R"({"id":null,"address":"forms/a","verb":null,"payload":null})", "|forms/a||"},
      {R"({"id":"first","ID":"second","id":null})", "second|||"},
      {R"( {"id":"e"} )", "e|||"},
      {R"({"id":"a\"b\\c\n\u00e9\ud83d\ude00"})", "a\"b\\c\n\u00e9\U0001F600|||"},
      {R"({"id":"\ud800x\udc00"})", "\uFFFDx\uFFFD|||"},
      {"{\"verb\":\"content\xff.put\"}", "||content\uFFFD.put|"},
  };
  // One reader serves all the cases, so its parser and buffers carry over from line to line as
  // they do in a replay.
  logRowReader reader;
  logRow row;
  for (const Case& c : cases) {
    // The row is reused: nothing of the line before may show through.
    row = {"old", "old", "old", "old"};
    // A refused line leaves the row unspecified, so the test stops here rather than compare it.
    ASSERT_TRUE(reader.read(c.line, row)) << c.line;
    EXPECT_EQ(show(row), c.want) << c.line;
  }
}

// Only the four known members have their types checked, so a number as id refuses the whole line.
// The stray \xff after an object is mended to U+FFFD but is still out of place there, so the
// second parse fails too.
TEST(LogRowReader, RefusesLinesThatAreNotOneRowObject) {
  const std::string lines[] = {
      "",
      "not json",
      "[]",
      "\"forms/a\"",
      "null",
      "{}{}",
      R"({"id":"e"} x)",
      R"({"id":"e")",
      R"({"id":5})",
      R"({"address":true})",
      R"({"verb":["content.put"]})",
      R"({"payload":{}})",
      R"({"Payload":1.5})",
      "\xEF\xBB\xBF{}",
      "{\"id\":\"e\"}\xff",
      "{\"id\":\"a\tb\"}",
  };
  logRowReader reader;
  logRow row;
  for (const std::string& line : lines) EXPECT_FALSE(reader.read(line, row)) << line;
}

// A descriptor payload for text of type text/plain, and its descriptor.
struct put {
  // The base64 text as it stands in a log line, not the raw encoded bytes.
  std::string payload;
  content::Descriptor descriptor;
};

// Goes the opposite way to applyPut: it encodes the descriptor, then wraps it in base64. The
// checks are EXPECT because gtest's ASSERT macros return without a value and so need a void
// function.
put putOf(std::string_view text) {
  auto [d, err] = content::New(text, "text/plain");
  EXPECT_FALSE(err);
  auto [payload, err2] = d.Encode();
  EXPECT_FALSE(err2);
  return {encodeBase64(payload), d};
}

std::string line(std::string_view id, std::string_view address, std::string_view verb, std::string_view payload) {
  return fmt::format(R"({{"id":"{}","address":"{}","verb":"{}","payload":"{}"}})", id, address, verb, payload);
}

// The two texts must differ, since outcome() tells which put won by comparing descriptors.
const put kA = putOf("first text");
const put kB = putOf("second text");

std::string putA(std::string_view id, std::string_view form = "forms/a") {
  return line(id, form, "content.put", kA.payload);
}
std::string putB(std::string_view id, std::string_view form = "forms/a") {
  return line(id, form, "content.put", kB.payload);
}
std::string del(std::string_view id, std::string_view form = "forms/a") {
  return line(id, form, "content.delete", "");
}

// The replay's result as "form=event:which" entries, which being A or B.
std::vector<std::string> outcome(const std::map<std::string, liveForm>& forms) {
  std::vector<std::string> out;
  for (const auto& [id, form] : forms) {
    // A descriptor equal to neither shows as "?", which no expected entry contains, so a wrongly
    // decoded form fails the comparison.
    std::string which = form.descriptor == kA.descriptor ? "A" : form.descriptor == kB.descriptor ? "B" : "?";
    out.push_back(id + "=" + form.event + ":" + which);
  }
  return out;
}

TEST(ReplayLog, AppliesPutsAndDeletesInOrder) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::vector<std::string> want;
  };
  // Valid base64 for three bytes, so decodeBase64 accepts it and the refusal has to come from
  // content::Decode.
  const std::string badPayload = "AAAA";
  auto badDescriptor = encodeBase64(std::string(58, 'x'));
  const Case cases[] = {
      {"empty log", {}, {}},
      {"one put", {putA("e1")}, {"a=e1:A"}},
      {"put then delete", {putA("e1"), del("e2")}, {}},
      {"delete then put", {del("e1"), putA("e2")}, {"a=e2:A"}},
      {"two puts", {putA("e1"), putB("e2")}, {"a=e2:B"}},
      {"put, delete, put", {putA("e1"), del("e2"), putB("e3")}, {"a=e3:B"}},
      {"delete of a form never put", {putA("e1", "forms/b"), del("e2", "forms/x")}, {"b=e1:A"}},
      {"forms kept apart", {putA("e1", "forms/a"), putB("e2", "forms/b"), del("e3", "forms/a")}, {"b=e2:B"}},
      {"bad base64 keeps the earlier put", {putA("e1"), line("e2", "forms/a", "content.put", "not base64!")},
       {"a=e1:A"}},
      {"non-canonical base64 keeps the earlier put", {putA("e1"), line("e2", "forms/a", "content.put", "Zh==")},
       {"a=e1:A"}},
      {"bad descriptor keeps the earlier put", {putA("e1"), line("e2", "forms/a", "content.put", badPayload)},
       {"a=e1:A"}},
      {"undecodable frame keeps the earlier put", {putA("e1"), line("e2", "forms/a", "content.put", badDescriptor)},
       {"a=e1:A"}},
      {"empty payload keeps the earlier put", {putA("e1"), line("e2", "forms/a", "content.put", "")}, {"a=e1:A"}},
      {"a bad put alone", {line("e1", "forms/a", "content.put", badPayload)}, {}},
      {"a delete ignores its payload", {putA("e1"), line("e2", "forms/a", "content.delete", "%%%")}, {}},
      {"payload of the wrong type skips the row",
       {putA("e1"), R"({"id":"e2","address":"forms/a","verb":"content.put","payload":5})"}, {"a=e1:A"}},
      {"upper-case member names", {R"({"ID":"e1","ADDRESS":"forms/a","Verb":"content.put","PAYLOAD":")" + kA.payload + "\"}"},
       {"a=e1:A"}},
      {"event id kept as printed", {putA("0F1E2D3C 00")}, {"a=0F1E2D3C 00:A"}},
      {"form id is the rest of the address", {putA("e1", "forms/x/y z")}, {"x/y z=e1:A"}},
      {"forms/ alone is the empty form id", {putA("e1", "forms/"), putB("e2", "forms/b")}, {"=e1:A", "b=e2:B"}},
      {"prefix letter case", {putA("e1", "Forms/a"), putA("e2", "FORMS/a"), putA("e3", "forms/A")}, {"A=e3:A"}},
      {"no slash after forms", {putA("e1", "forms"), putA("e2", "formsa"), putA("e3", "forms\\/a")}, {"a=e3:A"}},
      {"escaped verb and address", {line("e1", "\\u0066orms/a", "content\\u002eput", kA.payload),
                                    line("e2", "forms/b", "content.p\\u0075t", kB.payload)},
       {"a=e1:A", "b=e2:B"}},
      {"prefix not at the start", {putA("e1", "x/forms/a"), putA("e2", " forms/a")}, {}},
      {"verb letter case", {putA("e1"), line("e2", "forms/a", "Content.Put", kB.payload),
                            line("e3", "forms/a", "content.DELETE", ""), line("e4", "forms/a", "content.put ", kB.payload)},
       {"a=e1:A"}},
      {"other verbs", {putA("e1"), line("e2", "forms/a", "content.get", ""), line("e3", "forms/a", "", "")},
       {"a=e1:A"}},
      {"lines that are not rows", {"garbage", putA("e1"), "[1,2]", "{\"id\":", "}", "{}"}, {"a=e1:A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string log;
    for (const std::string& l : c.lines) log += l + "\n";
    EXPECT_EQ(outcome(replayLog(log)), c.want);
  }
}

TEST(ReplayLog, SplitsAndTrimsLines) {
  struct Case {
    std::string name;
    std::string log;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"no final line break", putA("e1") + "\n" + putB("e2"), {"a=e2:B"}},
      {"carriage returns", putA("e1") + "\r\n" + putB("e2") + "\r\n", {"a=e2:B"}},
      {"blank lines", "\n\n  \n" + putA("e1") + "\n\r\n\t\n", {"a=e1:A"}},
      {"ASCII white space", " \t\v\f" + putA("e1") + " \t\v\f\r\n", {"a=e1:A"}},
      {"Unicode white space",
       "\u00a0\u0085\u2028\u3000" + putA("e1") + "\u2029\u2003\u00a0\u205f\n" + "\u1680" + putB("e2") + "\u202f",
       {"a=e2:B"}},
      {"a byte-order mark is not white space", "\uFEFF" + putA("e1") + "\n" + putB("e2") + "\uFEFF\n", {}},
      {"a zero-width space is not white space", "\u200b" + putA("e1"), {}},
      {"white space inside a line", putA("e1").insert(1, " \t ") + "\n", {"a=e1:A"}},
      {"a line cut in two", putA("e1").substr(0, 20) + "\n" + putA("e1").substr(20) + "\n", {}},
      {"two rows on one line", putA("e1") + putB("e2") + "\n", {}},
      {"a stray byte after a row", putA("e1") + "\xff\n", {}},
      {"a broken last character", putA("e1") + "\xe2\x80\n" + putB("e2") + "\xc2", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(replayLog(c.log)), c.want);
  }
}

// Lines are parsed where they lie when enough of the log follows them. What
// follows a line must never change how it reads: a line that is not a row on
// its own stays skipped when the rest of the log would complete it.
TEST(ReplayLog, WhatFollowsALineDoesNotChangeIt) {
  // These 202 bytes give the lines before them room to be parsed in place, and trim to blank
  // lines, so they add no row.
  const std::string filler = std::string("\n") + std::string(200, ' ') + "\n";
  // This string hides the struct put for the rest of the test.
  const std::string put = putA("e1");
  // Each pair is one valid object cut in two, so a parser that read past the end of the first half
  // could complete it. With "x":12 and 3} even the number would run on, to 123.
  const std::vector<std::pair<std::string, std::string>> splits = {
      {put.substr(0, put.size() - 1), "}"},          // closing brace on the next line
      {put.substr(0, put.size() - 3), "\"}"},
      {R"({"id":"e1","address":"forms/a","verb":"content.put","payload":")" + kA.payload + "\",\"x\":tru", "e}"},
      {R"({"id":"e1","address":"forms/a","verb":"content.put","payload":")" + kA.payload + "\",\"x\":12", "3}"},
      {R"({"id":"e1","address":"forms/a","verb":"content.put","payload":")" + kA.payload.substr(0, 8), kA.payload.substr(8) + "\"}"},
  };
  for (const auto& [first, rest] : splits) {
    SCOPED_TRACE(first);
    EXPECT_EQ(outcome(replayLog(first + "\n" + rest + filler)), std::vector<std::string>{});
    // Without the filler, a short ending such as "}" leaves too few bytes after the first half, so
    // the parser gets a padded copy instead.
    EXPECT_EQ(outcome(replayLog(first + "\n" + rest)), std::vector<std::string>{});
  }
  // The same good line reads the same at the end of the log and far from it.
  EXPECT_EQ(outcome(replayLog(put + filler)), std::vector<std::string>{"a=e1:A"});
  EXPECT_EQ(outcome(replayLog(put)), std::vector<std::string>{"a=e1:A"});
}

TEST(ReplayLog, ManyLines) {
  std::string log;
  for (int i = 0; i < 1000; ++i) {
    log += putA(fmt::format("e{}", i), fmt::format("forms/f{}", i % 10)) + "\n";
    // The delete follows the put with the same i and names the same form. A given form meets one
    // every 70 steps, or seven of its puts, so its pending list stays far below kMaxPending.
    if (i % 7 == 0) log += del(fmt::format("d{}", i), fmt::format("forms/f{}", i % 10)) + "\n";
  }
  auto forms = replayLog(log);
  std::vector<std::string> want;
  // The last put of each form comes after any delete of it.
  for (int f = 0; f < 10; ++f) {
    int last = 990 + f;
    want.push_back(fmt::format("f{}=e{}:A", f, last));
    // Of 990 to 999 only 994 is a multiple of 7, so d994 comes after e994 and removes f4, leaving
    // nine entries.
    if (last % 7 == 0) want.pop_back();
  }
  EXPECT_EQ(outcome(forms), want);
}

// Many puts of one form, the newest of them unreadable: the newest put that
// decodes wins however many came before it, and whatever followed it.
TEST(ReplayLog, LongRunsOfPuts) {
  const std::string bad = line("bad", "forms/a", "content.put", "AAAA");
  // The counts lie around kMaxPending, which is 64: with 64 puts the list settles on the last one,
  // with 65 one put is left for the end of the log.
  for (int puts : {1, 63, 64, 65, 200}) {
    // With 1 put and 130 unreadable ones, the first batch of 64 settles on e0, the second holds
    // nothing that decodes and must leave e0 in place, and the last 3 are settled at the end.
    for (int bad_after : {0, 1, 64, 130}) {
      SCOPED_TRACE(fmt::format("{} puts, then {} unreadable", puts, bad_after));
      std::string log;
      // Even numbers put A and odd ones B, so 200 puts end in "a=e199:B" and a neighbouring put
      // winning would show in both event and letter.
      for (int i = 0; i < puts; ++i) log += (i % 2 ? putB(fmt::format("e{}", i)) : putA(fmt::format("e{}", i))) + "\n";
      for (int i = 0; i < bad_after; ++i) log += bad + "\n";
      const std::string last = fmt::format("a=e{}:{}", puts - 1, (puts - 1) % 2 ? "B" : "A");
      EXPECT_EQ(outcome(replayLog(log)), std::vector<std::string>{last});
      // A delete, unlike an unreadable put, drops both the settled form and everything still
      // pending.
      EXPECT_EQ(outcome(replayLog(log + del("d") + "\n")), std::vector<std::string>{});
    }
  }
}

// Random logs of lines that are, or almost are, form events, read plainly or
// through the parser: the replay finds what a line-by-line reading finds.
TEST(ReplayLog, AgreesWithALineByLineReading) {
  const std::vector<std::string> forms = {"forms/a", "forms/b", "forms/پ", "forms/", "Forms/a", "forms-x/a"};
  const std::vector<std::string> payloads = {kA.payload, kB.payload, "AAAA", "", "not base64"};
  // Listing content.put three times makes it three picks in five, so forms gather runs of puts
  // between deletes.
  const std::vector<std::string> verbs = {"content.put", "content.put", "content.put", "content.delete", "content.PUT"};
  // The fixed seed repeats the same logs from run to run of one build. Another compiler may give
  // others, since the order in which the pick() arguments below are evaluated is unspecified.
  std::mt19937 random(11);
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  for (int round = 0; round < 300; ++round) {
    std::string log;
    const int lines = static_cast<int>(random() % 400);
    for (int i = 0; i < lines; ++i) {
      const std::string id = fmt::format("e{}", i);
      std::string l = line(id, pick(forms), pick(verbs), pick(payloads));
      // Seven of the twelve values replace or alter the line; the other five leave it as line()
      // made it.
      switch (random() % 12) {
        case 0: l = R"({"id":null,"address":"forms/a","verb":"content.put","payload":")" + kB.payload + "\"}"; break;
        // The backslashes rule out the plain reading, so this put, e1 for forms/b, is decoded at
        // once and must clear the older pending puts.
        case 1: l = R"({"id":"e\u0031","address":"forms\/b","verb":"content.put","payload":")" + kA.payload + "\"}"; break;
        case 2: l = R"({"id":")" + id + R"(","address":"forms/a","verb":"content.delete","n":1})"; break;
        case 3: l = "\u00a0" + l + " \r"; break;
        // The length kept runs from 0, a blank line, to the full size, which leaves the line
        // whole.
        case 4: l = l.substr(0, random() % (l.size() + 1)); break;
        // The byte can have any value and land at either end; a line feed splits the line in two,
        // and a quote or backslash changes how the rest reads.
        case 5: l.insert(random() % (l.size() + 1), 1, static_cast<char>(random() % 256)); break;
        // The later ADDRESS wins, so this puts forms/a, and the \xff makes the event id end in
        // U+FFFD.
        case 6: l = R"({"address":"forms/b","ADDRESS":"forms/a","verb":"content.put","payload":")" + kA.payload + R"(","id":")" + id + "\xff\"}"; break;
        default: break;
      }
      log += l + "\n";
    }
    // Stops at the first log that disagrees and prints it whole, so that it can be replayed alone.
    ASSERT_EQ(outcome(replayLog(log)), outcome(replayLogLineByLine(log))) << log;
  }
}

}  // namespace
}  // namespace cli
