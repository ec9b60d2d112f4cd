// SPDX-License-Identifier: Apache-2.0
#include "ledger/ledger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/scratch.h"

namespace velm::ledger {
namespace {

// The ledger tool as a shell script in a directory of its own: it keeps its
// arguments (one a line) and its standard input beside itself, then runs
// body.
class VelmLedgerTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = scratch_.Path(); }

  std::string Tool(const std::string& body) {
    const std::string path = dir_ + "/velm";
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\ncat > \"$0.in\"\n"
                        << body << "\n";
    ::chmod(path.c_str(), 0700);
    return path;
  }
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
    std::string ID;
  } cases[] = {{"\n\t ab12 rest\n", "ab12"}, {"ab12", "ab12"}, {"", ""}, {" \n", ""}};
  for (const Case& c : cases) {
    VelmLedger ledger(Tool("printf '" + c.Printed + "'"));
    auto id = ledger.Write("/c", "forms/a b", "content.put", std::string("p\0q", 3));
    ASSERT_TRUE(id.ok()) << id.status().message();
    EXPECT_EQ(*id, c.ID);
  }
  EXPECT_EQ(Kept("args"),
            "write\n/c\n--address\nforms/a b\n--verb\ncontent.put\n--payload-file\n-\n");
  EXPECT_EQ(Kept("in"), std::string("p\0q", 3));
}

TEST_F(VelmLedgerTest, LogStreamsWhatTheToolPrints) {
  VelmLedger ledger(Tool("printf 'one\\ntwo'"));
  std::string log;
  EXPECT_TRUE(ledger.Log("/c", [&](std::string_view piece) { log.append(piece); }).ok());
  EXPECT_EQ(log, "one\ntwo");
  EXPECT_EQ(Kept("args"), "log\n/c\n--json\n");
  EXPECT_EQ(Kept("in"), "");
}

TEST_F(VelmLedgerTest, FailuresAreTheRunnersMessages) {
  VelmLedger failing(Tool("printf 'partial'; exit 3"));
  std::string log;
  EXPECT_EQ(failing.Log("/c", [&](std::string_view piece) { log.append(piece); }).message(),
            "velm log /c --json: exit status 3");
  EXPECT_EQ(log, "partial");
  EXPECT_EQ(failing.Write("/c", "forms/\n", "content.put", "").status().message(),
            "velm write /c --address forms/\\n --verb content.put --payload-file -: exit status 3");

  VelmLedger said(Tool("echo 'no passphrase' >&2; exit 1"));
  EXPECT_EQ(said.Write("/c", "forms/a", "content.put", "").status().message(),
            "velm write /c --address forms/a --verb content.put --payload-file -: no passphrase");

  auto missing = VelmLedger::Open(dir_ + "/absent");
  const status::Status st = missing->Log("/c", [](std::string_view) {});
  EXPECT_FALSE(st.ok());
  EXPECT_TRUE(st.message().starts_with("velm log /c --json: ")) << st.message();
}

}  // namespace
}  // namespace velm::ledger
