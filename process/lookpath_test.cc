// SPDX-License-Identifier: Apache-2.0
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "process/process.h"
#include "process/testutil.h"
#include "tests/support/scratch.h"
#include "tests/support/status_testing.h"

namespace velm::process {
namespace {

using status::Code;
using ::testing::StrEq;
using testsupport::StatusIs;

// Which file runs for a program name: a bare name through PATH, anything
// with a '/' as a path, and the refusals of both.
TEST(LookPathTest, ProgramLookup) {
  // The tree built here holds several files named velm, so a case can tell by the output, or by
  // the error, which one the lookup settled on.
  testsupport::TempDir tmp;
  const std::string dir = tmp.Path();
  const auto tool = [&dir](const std::string& name, const std::string& body, mode_t mode) {
    const std::string path = dir + "/" + name;
    // Names such as "sub/velm" need their directory first; for plain "velm" the parent is the
    // temporary directory itself, which is already there.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    testsupport::WriteFile(path, "#!/bin/sh\n" + body + "\n", mode);
    ::chmod(path.c_str(), mode);
  };
  // Each script echoes a different word, so a run of the wrong file shows up as wrong output and
  // not as a pass.
  tool("bin/velm", "echo found bin", 0755);
  tool("velm", "echo found cwd", 0755);
  tool("sub/velm", "echo found sub", 0755);
  // Without an execute bit this file must lose to a later PATH entry, yet fail with a permission
  // error when it is named by path.
  tool("noexec/velm", "echo not executable", 0644);
  const std::string bin = dir + "/bin";
  // This directory is not created, so an entry naming it can never match.
  const std::string nobody = dir + "/nowhere";
  struct Case {
    const char* Name;
    std::string Program;
    // An empty string here is not the same as nullopt: PATH is then set but empty, which counts as
    // one empty entry.
    std::optional<std::string> Path;  // nullopt: leave PATH unset
    std::string WantOut;              // empty: the run must fail with WantErr
    std::string WantErr;
    Code WantCode = Code::kOk;  // of the failure, when WantErr is given
  };
  // The cases append the entry's description to this prefix, so the whole message is checked.
  const std::string refused = "exec \"velm\": found on PATH only through ";
  // The working directory will hold velm, so "." and empty entries do match. In the trailing-empty
  // case, bin + "x:" splits into a "binx" directory that does not exist and an empty entry, and
  // the second decides. Programs with a '/' get a PATH that could not supply the expected result,
  // which shows that the search is skipped for them.
  const Case cases[] = {
      {"bare name on PATH", "velm", nobody + ":" + bin, "found bin\n", ""},
      {"non-executable match passed over", "velm", dir + "/noexec:" + bin, "found bin\n", ""},
      {"relative entry without a match passed over", "velm", "nowhere:" + bin, "found bin\n", ""},
      {"not on PATH", "velm", nobody, "", "exec \"velm\": executable file not found on PATH",
       Code::kNotFound},
      {"only through \".\"", "velm", nobody + ":.", "",
       refused + "the entry \".\", which is relative and refused", Code::kInvalidArgument},
      {"\".\" before an absolute match", "velm", ".:" + bin, "",
       refused + "the entry \".\", which is relative and refused", Code::kInvalidArgument},
      {"only through a trailing empty entry", "velm", bin + "x:", "",
       refused + "an empty entry, which is relative and refused", Code::kInvalidArgument},
      {"only through a leading empty entry", "velm", ":" + nobody, "",
       refused + "an empty entry, which is relative and refused", Code::kInvalidArgument},
      {"empty PATH", "velm", "", "", refused + "an empty entry, which is relative and refused",
       Code::kInvalidArgument},
      {"only through a relative directory", "velm", "sub", "",
       refused + "the entry \"sub\", which is relative and refused", Code::kInvalidArgument},
      {"path relative to the working directory", "./velm", nobody, "found cwd\n", ""},
      {"relative path with a directory", "sub/velm", nobody, "found sub\n", ""},
      {"absolute path", bin + "/velm", nobody, "found bin\n", ""},
      {"missing path", "./missing", bin, "", "exec \"./missing\": No such file or directory",
       Code::kNotFound},
      {"non-executable file", "noexec/velm", bin, "", "exec \"noexec/velm\": Permission denied",
       Code::kIoError},
      {"a directory", "./sub", bin, "", "exec \"./sub\": Permission denied", Code::kIoError},
      {"empty program", "", bin, "", "exec \"\": empty program name", Code::kInvalidArgument},
      {"unset PATH uses the system default", "true", std::nullopt, "", ""},
  };
  // Relative entries and relative program paths resolve against the working directory, so it must
  // be the temporary one before any case runs.
  testsupport::ScopedChdir in_dir(dir);
  testutil::ScopedEnv path("PATH");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Path) {
      path.Set(*c.Path);
    } else {
      path.Unset();
    }
    // WantErr alone picks the branch: the last case leaves both strings empty and is expected to
    // succeed with no output.
    if (c.WantErr.empty()) {
      ASSERT_OK_AND_ASSIGN(const testutil::Captured run,
                           testutil::RunCaptured(c.Program, std::nullopt));
      EXPECT_TRUE(run.Exit.Exited);
      EXPECT_EQ(run.Exit.Status, 0);
      EXPECT_EQ(run.Out, c.WantOut);
    } else {
      EXPECT_THAT(testutil::RunCaptured(c.Program, std::nullopt),
                  StatusIs(c.WantCode, StrEq(c.WantErr)));
    }
  }
}

}  // namespace
}  // namespace velm::process
