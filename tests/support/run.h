// SPDX-License-Identifier: Apache-2.0
//
// Running programs from tests: to the end with their output captured, or
// started in the background to be signalled and waited for.
//
// Every program starts with the caller's environment and working directory,
// with SIGPIPE, SIGXFSZ and SIGCHLD at their default actions and no signal
// blocked, as a shell would start it, whatever the test process does with
// those signals.
#ifndef VELM_TESTS_SUPPORT_RUN_H_
#define VELM_TESTS_SUPPORT_RUN_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm::testsupport {

struct RunResult {
  int Status = -1;  // exit status, or 128 + signal number
  std::string Out;
  std::string Err;
};

// Runs program with args (argument zero is program) to its end. Standard
// input is /dev/null unless input is given. Fails the calling test if it
// cannot start.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     std::optional<std::string_view> input = std::nullopt);

// Where a program started by Spawn writes. Standard input is /dev/null.
struct SpawnOptions {
  int Stdout = -1;         // a descriptor of this process; -1 for /dev/null
  std::string StderrPath;  // a file made or emptied for it; empty for /dev/null
};

// Starts program with args (argument zero is program) and returns without
// waiting: its process id, or -1 and a failure of the calling test.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const SpawnOptions& options = {});

// Waits for pid to end; its wait status (WIFEXITED and the like read it), or
// -1 and a failure of the calling test.
int WaitFor(pid_t pid);

// A wait status as RunResult::Status gives it: the exit status, or 128 + the
// signal number.
int ExitCode(int wait_status);

}  // namespace velm::testsupport

#endif  // VELM_TESTS_SUPPORT_RUN_H_
