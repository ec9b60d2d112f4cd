// SPDX-License-Identifier: Apache-2.0
#include "tests/support/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "process/process.h"

// Runs other programs for tests in two ways. RunProgram hands the work to process::RunProcess and
// collects the output, while Spawn starts a program with posix_spawn and leaves it running. A pid
// from Spawn goes to WaitFor, and the wait status from there to ExitCode, which gives the same
// kind of number as RunResult::Status.
extern char** environ;

namespace velm::testsupport {

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     std::optional<std::string_view> input) {
  RunResult r;
  status::StatusOr<process::ProcessExit> proc = process::RunProcess(
      program, input, args, [&r](std::string_view chunk) { r.Out.append(chunk); }, SIZE_MAX);
  if (!proc.ok()) {
    ADD_FAILURE() << "cannot run " << program << ": " << proc.status().message();
    return {};
  }
  // A program killed by SIGKILL, signal 9, gives 137, as a shell reports it.
  r.Status = proc->Exited ? proc->Status : 128 + proc->Status;
  r.Err = std::move(proc->Stderr);
  return r;
}

pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const SpawnOptions& options) {
  // The pointers refer to the caller's strings, which outlive the spawn call; the list must end
  // with a null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (options.Stdout >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.Stdout, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  const char* err_path = options.StderrPath.empty() ? "/dev/null" : options.StderrPath.c_str();
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path, O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t sigs;
  sigemptyset(&sigs);
  // The set is still empty here, which makes the child's signal mask empty. The attribute keeps
  // its own copy, so the same set can be filled next for the default actions.
  posix_spawnattr_setsigmask(&attr, &sigs);
  for (int sig : {SIGPIPE, SIGXFSZ, SIGCHLD}) sigaddset(&sigs, sig);
  posix_spawnattr_setsigdefault(&attr, &sigs);
  // Without these flags posix_spawn ignores the mask and the default set.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  // The program is taken as a path, with no search of PATH. The error comes back as the result,
  // not in errno.
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    ADD_FAILURE() << "posix_spawn " << program << ": " << std::strerror(rc);
    return -1;
  }
  return pid;
}

int WaitFor(pid_t pid) {
  int status = 0;
  // A signal handled by the test process can interrupt the wait, which is then simply begun again.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      ADD_FAILURE() << "waitpid: " << std::strerror(errno);
      return -1;
    }
  }
  return status;
}

int ExitCode(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

}  // namespace velm::testsupport
