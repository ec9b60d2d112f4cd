// SPDX-License-Identifier: Apache-2.0
#include "ledger/ledger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/scratch.h"
#include "tests/support/status_testing.h"

namespace velm::ledger {
namespace {

using status::Code;
using ::testing::StartsWith;
using ::testing::StrEq;
using testsupport::StatusIs;

// The ledger tool as a shell script in a directory of its own: it keeps its
// arguments (one a line) and its standard input beside itself, then runs
// body.
class VelmLedgerTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = scratch_.Path(); }

  // Writes the script to the same path on each call, so a later tool replaces an earlier one
  // within a test. The script reads all its standard input before body runs, so even a body that
  // exits at once has kept the payload.
  std::string Tool(const std::string& body) {
    const std::string path = dir_ + "/velm";
    // The stream is a temporary, closed at the end of this statement, so the script is complete on
    // disk before it is made executable and run. $0 is the script's own path, which puts the kept
    // files at velm.args and velm.in.
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\ncat > \"$0.in\"\n"
                        << body << "\n";
    ::chmod(path.c_str(), 0700);
    return path;
  }
  // A file that is absent reads as empty, just as an empty one does.
  std::string Kept(const std::string& what) {
    std::stringstream text;
    text << std::ifstream(dir_ + "/velm." + what).rdbuf();
    return text.str();
  }

  testsupport::TempDir scratch_;  // removed with the fixture
  std::string dir_;
};

TEST_F(VelmLedgerTest, WriteRunsTheToolAndReturnsTheFirstWordItPrinted) {
  struct Case {
    std::string Printed;
    // The escapes are C++ ones, so the script holds real line feeds and tabs between its single
    // quotes.
    std::string Id;
  } cases[] = {{"\n\t ab12 rest\n", "ab12"}, {"ab12", "ab12"}, {"", ""}, {" \n", ""}};
  for (const Case& c : cases) {
    VelmLedger ledger(Tool("printf '" + c.Printed + "'"));
    // The length 3 carries the payload past its NUL byte; without it the string would end after
    // "p".
    ASSERT_OK_AND_ASSIGN(const std::string id,
                         ledger.Write("/c", "forms/a b", "content.put", std::string("p\0q", 3)));
    EXPECT_EQ(id, c.Id);
  }
  // Each run overwrites the kept files, so these are the last case's. The address stays on one
  // line, which shows that its space did not split it into two arguments.
  EXPECT_EQ(Kept("args"),
            "write\n/c\n--address\nforms/a b\n--verb\ncontent.put\n--payload-file\n-\n");
  EXPECT_EQ(Kept("in"), std::string("p\0q", 3));
}

// Only the first word is kept, however much the tool prints around it; a
// first word that does not end within 64 KiB is an error naming the command.
TEST_F(VelmLedgerTest, WriteKeepsOnlyTheFirstWord) {
  const std::string write = "velm write /c --address forms/a --verb content.put --payload-file -: ";
  struct Case {
    const char* Name;
    std::string Body;
    std::string Id;     // when it succeeds
    // An empty Error marks a case that must succeed; Id is then compared.
    std::string Error;  // else
  } cases[] = {
      {"a word, then 200 MB", "echo id-1; head -c 200000000 /dev/zero", "id-1", ""},
      {"megabytes of space, then a word",
       "head -c 3000000 /dev/zero | tr '\\0' ' '; echo id-2 rest", "id-2", ""},
      {"a word of exactly 64 KiB", "head -c 65536 /dev/zero | tr '\\0' 'a'; echo",
       std::string(65536, 'a'), ""},
      {"a word of 64 KiB and one byte", "head -c 65537 /dev/zero | tr '\\0' 'a'", "",
       write + "the first word of its output, the event id, is longer than 65536 bytes"},
      {"a word without end", "head -c 200000000 /dev/zero | tr '\\0' 'a'", "",
       write + "the first word of its output, the event id, is longer than 65536 bytes"},
      {"a word without end from a tool that fails", "yes | tr -d '\\n' | head -c 1000000; exit 4",
       "", write + "exit status 4"},
  };
  // The limit is 64 * 1024 = 65536 bytes, and a word of just that size passes. In the last case
  // the word is too long and the tool also fails: Write returns the runner's error before it asks
  // TooLong(), so the exit status is what is reported.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    VelmLedger ledger(Tool(c.Body));
    if (c.Error.empty()) {
      ASSERT_OK_AND_ASSIGN(const std::string id, ledger.Write("/c", "forms/a", "content.put", "p"));
      EXPECT_EQ(id, c.Id);
    } else {
      EXPECT_THAT(ledger.Write("/c", "forms/a", "content.put", "p"),
                  StatusIs(Code::kToolFailed, StrEq(c.Error)));
    }
  }
}

TEST_F(VelmLedgerTest, LogStreamsWhatTheToolPrints) {
  VelmLedger ledger(Tool("printf 'one\\ntwo'"));
  std::string log;
  EXPECT_TRUE(ledger.Log("/c", [&](std::string_view piece) { log.append(piece); }).ok());
  // The text after the last line feed arrives too, and none is added: Log hands on bytes, not
  // lines.
  EXPECT_EQ(log, "one\ntwo");
  EXPECT_EQ(Kept("args"), "log\n/c\n--json\n");
  EXPECT_EQ(Kept("in"), "");
}

TEST_F(VelmLedgerTest, FailuresAreTheRunnersMessages) {
  VelmLedger failing(Tool("printf 'partial'; exit 3"));
  std::string log;
  EXPECT_THAT(failing.Log("/c", [&](std::string_view piece) { log.append(piece); }),
              StatusIs(Code::kToolFailed, StrEq("velm log /c --json: exit status 3")));
  // Output printed before the failure has already reached the sink, so a caller must check the
  // status before using it.
  EXPECT_EQ(log, "partial");
  EXPECT_THAT(
      failing.Write("/c", "forms/\n", "content.put", ""),
      StatusIs(Code::kToolFailed,
               StrEq("velm write /c --address forms/\\n --verb content.put --payload-file -: exit "
                     "status 3")));

  // When the tool writes to standard error, that text takes the place of the exit status in the
  // message.
  VelmLedger said(Tool("echo 'no passphrase' >&2; exit 1"));
  EXPECT_THAT(
      said.Write("/c", "forms/a", "content.put", ""),
      StatusIs(Code::kToolFailed,
               StrEq("velm write /c --address forms/a --verb content.put --payload-file -: no "
                     "passphrase")));

  // A tool that cannot be started: the runner's words, then the system's.
  auto missing = VelmLedger::Open(dir_ + "/absent");
  // Opening only stores the path, so a missing program shows at the first call. Only the start is
  // compared, as the rest is the system's wording.
  EXPECT_THAT(missing->Log("/c", [](std::string_view) {}),
              StatusIs(Code::kNotFound, StartsWith("velm log /c --json: ")));
}

}  // namespace
}  // namespace velm::ledger
