// SPDX-License-Identifier: Apache-2.0
#include "ledger/runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/scratch.h"
#include "tests/support/status_testing.h"

// How the ledger tool's runs read to the user. How programs are found,
// started, fed and drained is process/'s, and tested there.
namespace velm::ledger {
namespace {

using status::Code;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::Lt;
using ::testing::SizeIs;
using ::testing::StartsWith;
using ::testing::StrEq;
using testsupport::StatusIs;

const std::vector<std::string> kWriteArgs = {"write",  "c",           "--address",      "forms/x",
                                             "--verb", "content.put", "--payload-file", "-"};
const std::vector<std::string> kLogArgs = {"log", "c", "--json"};

// A scratch directory for fake tools.
class RunnerTest : public ::testing::Test {
 protected:
  // Writes a /bin/sh script named name with this body; returns its path.
  std::string Tool(const std::string& name, const std::string& body) {
    return testsupport::WriteScript(tmp_, name, body + "\n");
  }

  testsupport::TempDir tmp_;
  const std::string dir_ = tmp_.Path();
};

TEST_F(RunnerTest, FailureMessages) {
  struct Case {
    const char* Name;
    std::string Body;
    std::vector<std::string> Args;
    std::string Want;
  };
  const Case cases[] = {
      {"exit status when stderr is only white space", "printf ' \\n\\t \\r\\n' >&2; exit 3",
       kWriteArgs,
       "velm write c --address forms/x --verb content.put --payload-file -: exit status 3"},
      {"one stderr line, trimmed", "printf '   carrier is locked\\n' >&2; exit 1", kLogArgs,
       "velm log c --json: carrier is locked"},
      {"several stderr lines kept whole",
       "printf '\\n  first\\n second line \\n\\tthird\\r\\n\\n' >&2; exit 2", kLogArgs,
       "velm log c --json: first\n second line \n\\tthird"},
      {"control characters in stderr shown escaped, its line breaks kept",
       "printf 'bad\\033]0;owned\\007\\nline\\000two\\r\\302\\233x\\377\\n' >&2; exit 1", kLogArgs,
       "velm log c --json: bad\\x1b]0;owned\\a\nline\\x00two\\r\\u009bx\\xff"},
      {"a word cannot forge a line or drive the terminal",
       "exit 2",
       {"write", "c", "--address", "forms/x\n\x1b[2Jy"},
       "velm write c --address forms/x\\n\\x1b[2Jy: exit status 2"},
      {"stdout is not part of the message", "echo out; exit 5", kLogArgs,
       "velm log c --json: exit status 5"},
      {"killed", "kill -KILL $$", kLogArgs, "velm log c --json: signal: killed"},
      {"terminated", "kill -TERM $$", kLogArgs, "velm log c --json: signal: terminated"},
      {"interrupt", "kill -INT $$", kLogArgs, "velm log c --json: signal: interrupt"},
      {"stderr explains a signal", "echo 'out of disk' >&2; kill -TERM $$", kLogArgs,
       "velm log c --json: out of disk"},
      {"arguments joined by single spaces",
       "exit 9",
       {"a b", "", "c"},
       "velm a b  c: exit status 9"},
  };
  std::string path = Tool("fail", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Tool("fail", c.Body);
    EXPECT_THAT(RunVelm(path, std::string_view("payload"), c.Args),
                StatusIs(Code::kToolFailed, StrEq(c.Want)));
  }
}

// Only the first 64 KiB of standard error are kept: a flood of it neither
// fills memory nor becomes a message of megabytes, and the message says
// that it was cut.
TEST_F(RunnerTest, StandardErrorIsBounded) {
  std::string loud = Tool("loud", "yes 'a complaint' | head -c 3000000 >&2; exit ${1:-0}");
  EXPECT_OK(RunVelm(loud, std::nullopt, {"0"}));

  EXPECT_THAT(RunVelm(loud, std::nullopt, {"3"}),
              StatusIs(Code::kToolFailed,
                       AllOf(StartsWith("velm 3: a complaint\na complaint\n"),
                             EndsWith(" [standard error cut after its first 65536 bytes]"),
                             SizeIs(Lt(process::kMaxStderr + 100)))));
}

TEST_F(RunnerTest, SuccessReturnsStdoutUnchanged) {
  struct Case {
    const char* Name;
    std::string Body;
    std::string Want;
  };
  const Case cases[] = {
      {"warning on stderr is discarded", "echo 'warning: slow disk' >&2; echo 0123abcd",
       "0123abcd\n"},
      {"blank lines and trailing white space kept", "printf '\\n\\n  id \\t\\r\\n \\n'",
       "\n\n  id \t\r\n \n"},
      {"no output", "exit 0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string path = Tool("ok", c.Body);
    ASSERT_OK_AND_ASSIGN(const std::string out, RunVelm(path, std::nullopt, kLogArgs));
    EXPECT_EQ(out, c.Want);
  }
}

// A tool that fails after printing any amount of output still fails: the
// caller is told so after it has seen the output.
TEST_F(RunnerTest, FailureAfterOutput) {
  std::string path = Tool("half", "head -c 3000000 /dev/zero; echo 'disk gone' >&2; exit 4");
  std::size_t seen = 0;
  EXPECT_THAT(
      RunVelm(path, std::nullopt, kLogArgs, [&](std::string_view chunk) { seen += chunk.size(); }),
      StatusIs(Code::kToolFailed, StrEq("velm log c --json: disk gone")));
  EXPECT_EQ(seen, 3000000u);
}

// A tool that cannot be started fails with the reason RunProcess gives,
// after the words of the run.
TEST_F(RunnerTest, StartFailureNamesTheRun) {
  const std::string missing = dir_ + "/missing";
  std::vector<std::string> nul_args = kWriteArgs;
  nul_args[3] = std::string("forms/a\0b", 9);
  struct Case {
    const char* Name;
    std::string Program;
    std::vector<std::string> Args;
    Code WantCode;  // the reason's own
    std::string Want;
  };
  const Case cases[] = {
      {"missing", missing, kLogArgs, Code::kNotFound,
       "velm log c --json: exec \"" + missing + "\": No such file or directory"},
      {"a word holding a NUL byte", Tool("never", "exit 0"), nul_args, Code::kInvalidArgument,
       "velm write c --address forms/a\\x00b --verb content.put --payload-file -: exec \"" + dir_ +
           "/never\": argument 4 holds a NUL byte, which a command line cannot carry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_THAT(RunVelm(c.Program, std::string_view("x"), c.Args),
                StatusIs(c.WantCode, StrEq(c.Want)));
  }
}

}  // namespace
}  // namespace velm::ledger
