// SPDX-License-Identifier: Apache-2.0
#include "tests/support/fake_ledger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ledger/linesplitter.h"
#include "ledger/logrow.h"
#include "tests/support/status_testing.h"

namespace velm::testsupport {
namespace {

using namespace std::string_literals;
using ::testing::StrEq;

// The log, read back as render reads it, one row a line.
std::vector<std::vector<std::string>> ReadBack(FakeLedger& ledger, const std::string& carrier,
                                               status::Status& st) {
  std::vector<std::vector<std::string>> rows;
  // The rows are taken apart in two steps, since the log may arrive in pieces cut anywhere: the
  // splitter is fed the pieces as they come, and ForEachLine cuts each run it passes on into
  // single lines.
  ledger::LogRowDecoder decoder;
  ledger::LineSplitter lines([&](std::string_view run) {
    ledger::ForEachLine(run, [&](std::string_view line) {
      ledger::LogRow row;
      if (!decoder.Decode(line, row)) {
        // A line that does not decode becomes a row of one cell, so it keeps its place and counts
        // as a row, yet cannot equal a decoded row, which has four.
        rows.push_back({"unreadable"});
        return;
      }
      rows.push_back({std::string(row.Id), std::string(row.Address), std::string(row.Verb),
                      std::string(row.Payload)});
    });
  });
  // The status goes to st and the rows are returned whatever it says, so a caller can check what a
  // failing log handed out before it failed.
  st = ledger.Log(carrier, [&](std::string_view piece) { lines.Feed(piece); });
  lines.Finish();
  return rows;
}

TEST(FakeLedger, LogHoldsTheWrittenEventsInTheToolsForm) {
  FakeLedger ledger;
  // A quote, a backslash, a newline, a control byte, DEL and a two-byte UTF-8 character, which
  // must come back from the log unchanged.
  const std::string hostile = "forms/\"q\"\\\n\x01\x7f\xc3\xa9";
  // The s suffix keeps both bytes: as a plain C string the payload would end at its leading zero
  // byte and be empty.
  auto first = ledger.Write("c", "forms/a", "content.put", "\x00\xff"s);
  auto second = ledger.Write("c", hostile, "content.delete", "");
  auto elsewhere = ledger.Write("d", "forms/a", "content.put", "x");
  ASSERT_TRUE(first.ok() && second.ok() && elsewhere.ok());
  EXPECT_EQ(first->size(), 64u);
  EXPECT_NE(first->substr(0, 8), second->substr(0, 8));

  // The rows must be the same for each setting of LogPieces.
  for (std::size_t piece : {0u, 1u, 7u}) {
    ledger.LogPieces(piece);
    status::Status st;
    const auto rows = ReadBack(ledger, "c", st);
    EXPECT_TRUE(st.ok());
    ASSERT_EQ(rows.size(), 2u) << piece;
    // Bytes 00 ff are the six-bit groups 0, 15 and 60, so base64 gives A, P, 8 and one pad.
    EXPECT_EQ(rows[0], (std::vector<std::string>{*first, "forms/a", "content.put", "AP8="}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{*second, hostile, "content.delete", ""}));
  }
  // Events holds the writes to both carriers, with payloads as raw bytes, not base64.
  ASSERT_EQ(ledger.Events().size(), 3u);
  EXPECT_EQ(ledger.Events()[0].Payload, "\x00\xff"s);
}

TEST(FakeLedger, FailuresOnDemand) {
  FakeLedger ledger;
  ledger.FailWrite(2, "velm write c: exit status 1");
  EXPECT_TRUE(ledger.Write("c", "forms/a", "content.put", "1").ok());
  EXPECT_THAT(ledger.Write("c", "forms/b", "content.put", "2"),
              StatusIs(status::Code::kToolFailed, StrEq("velm write c: exit status 1")));
  EXPECT_TRUE(ledger.Write("c", "forms/c", "content.put", "3").ok());
  // The failed second write leaves no event, and the third succeeds because the failure is used
  // up.
  EXPECT_EQ(ledger.Events().size(), 2u);

  // A failing log still hands out what it holds, as a tool that fails
  // after printing does; and a line of the test's own comes as it is.
  ledger.AppendLine("c", "not json");
  ledger.FailLog("velm log c --json: signal: killed");
  status::Status st;
  const auto rows = ReadBack(ledger, "c", st);
  EXPECT_THAT(st, StatusIs(status::Code::kToolFailed, StrEq("velm log c --json: signal: killed")));
  // Two stored events and the appended line.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2], std::vector<std::string>{"unreadable"});

  auto opened = ledger.Opener()("/opt/velm");
  EXPECT_THAT(opened->Log("c", [](std::string_view) {}),
              StatusIs(status::Code::kToolFailed, StrEq("velm log c --json: signal: killed")));
  EXPECT_EQ(ledger.Programs(), std::vector<std::string>{"/opt/velm"});
}

}  // namespace
}  // namespace velm::testsupport
