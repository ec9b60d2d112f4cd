// SPDX-License-Identifier: Apache-2.0
#include "base/console.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/quote.h"
#include "tests/support/fake_console.h"
#include "tests/support/status_testing.h"

namespace velm::base {
namespace {

using namespace std::string_literals;
using ::testing::StrEq;
using testsupport::FakeConsole;
using testsupport::StatusIs;

// Pins down which text is escaped and which write failures matter, using a FakeConsole that keeps
// both streams in memory and can be told to fail. Messages are compared after escaping, while
// usage text and the product must arrive byte for byte. Failing streams then show that a lost
// message goes unnoticed and a lost product does not.
TEST(Console, MessagesReachTheirStreamWithControlsEscapedButLineFeeds) {
  FakeConsole console;
  console.Progress("a\x1b[2Jb  7 bytes\nsecond\n");
  console.Warning("warning: \r\x9b\xc2\x9b\xff x\n");
  console.Error("velm log c --json: one\ntwo\x07");
  console.OutOfMemory();
  EXPECT_EQ(console.Out(), "a\\x1b[2Jb  7 bytes\nsecond\n");
  EXPECT_EQ(console.Err(),
            "warning: \\r\\x9b\\u009b\\xff x\nerror: velm log c --json: one\ntwo\\a\n"
            "error: out of memory\n");
}

TEST(Console, WordsEscapedByTheCallerReachTheStreamUnchanged) {
  // Callers escape outside words with TerminalSafe, line feeds included;
  // the console's own escaping must leave such text exactly as it is.
  for (const std::string& word :
       {"plain"s, "form\nid"s, "\x00\x01\x1b\x7f"s, "\xc2\x85\xc2\xa0\xe2\x80\xa8"s, "\xff\xc3"s,
        "back\\slash \\x41"s, "h\xc3\xa9llo \xf0\x9f\x98\x80"s}) {
    FakeConsole console;
    // The line feed is added after escaping, so it is the only one in the line, even for a word
    // such as "form\nid".
    const std::string line = "x  " + TerminalSafe(word) + "  y\n";
    console.Progress(line);
    console.Warning(line);
    EXPECT_EQ(console.Out(), line) << Quote(word);
    EXPECT_EQ(console.Err(), line) << Quote(word);
  }
}

TEST(Console, UsageTextIsWrittenAsItIs) {
  FakeConsole console;
  console.Usage("Usage of commit:\n  -bundle string\n    \tthe JSON file\n");
  EXPECT_EQ(console.Err(), "Usage of commit:\n  -bundle string\n    \tthe JSON file\n");
}

TEST(Console, MessagesThatCannotBeWrittenAreDropped) {
  FakeConsole console;
  // EPIPE is the errno that makes Output end the process; on Progress it must not.
  console.FailOut(EPIPE);
  console.FailErr(EBADF);
  console.Progress("p\n");
  console.Warning("w\n");
  console.Error("e");
  console.Usage("u\n");
  EXPECT_EQ(console.Out(), "");
  EXPECT_EQ(console.Err(), "");
  EXPECT_FALSE(console.EndedByBrokenPipe());
}

TEST(Console, OutputIsRawAndItsLossIsAnError) {
  const std::string page = "<p>\x1b\t\xff</p>\n";
  FakeConsole console;
  ASSERT_TRUE(console.Output(page).ok());
  EXPECT_EQ(console.Out(), page);

  struct Case {
    int Errnum;
    bool Ends;
    std::string Message;
  } cases[] = {
      {EPIPE, true, "write standard output: Broken pipe"},
      {ENOSPC, false, "write standard output: No space left on device"},
      {EBADF, false, "write standard output: Bad file descriptor"},
  };
  for (const Case& c : cases) {
    FakeConsole failing;
    failing.FailOut(c.Errnum);
    SCOPED_TRACE(c.Message);
    // The fake's EndByBrokenPipe returns, so Output goes on to build its error and the EPIPE row
    // can check a message as well.
    EXPECT_THAT(failing.Output(page), StatusIs(status::Code::kIoError, StrEq(c.Message)));
    EXPECT_EQ(failing.EndedByBrokenPipe(), c.Ends);
  }
}

}  // namespace
}  // namespace velm::base
