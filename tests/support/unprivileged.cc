// SPDX-License-Identifier: Apache-2.0
#include "tests/support/unprivileged.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

namespace velm::testsupport {
namespace {

// How many of the current test's results so far are failures.
int FailuresSoFar() {
  // current_test_info() is null when no test is running, so this may only be called from inside
  // one.
  const ::testing::TestResult* result =
      ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int failed = 0;
  for (int i = 0; i < result->total_part_count(); ++i) {
    if (result->GetTestPartResult(i).failed()) ++failed;
  }
  return failed;
}

}  // namespace

void AsUnprivilegedUser(const std::function<void()>& body) {
  if (::geteuid() != 0) {
    body();
    return;
  }
  const int failed_before = FailuresSoFar();
  // Text still buffered here would be copied into the child and printed twice, once by each
  // process.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0) << "fork: " << std::strerror(errno);
  if (pid == 0) {
    // The user id goes last, since changing the groups needs the root privilege that setuid()
    // gives up for good.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedId) != 0 ||
        ::setuid(kUnprivilegedId) != 0) {
      std::fprintf(stderr, "cannot drop to user %u: %s\n", kUnprivilegedId, std::strerror(errno));
      std::fflush(nullptr);
      ::_exit(2);
    }
    // An exception must not leave the child to run the rest of the tests.
    try {
      body();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "exception: " << e.what();
    } catch (...) {
      ADD_FAILURE() << "an exception";
    }
    // _exit() does not flush stdio. The child's failure records die with it, so only the exit
    // status reaches the parent; the child inherited earlier failures, so 2 before and 3 now gives
    // 1, while 2 and 2 gives 0.
    std::fflush(nullptr);
    ::_exit(FailuresSoFar() > failed_before ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal has not exited normally, so it fails the test too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the part run as user " << kUnprivilegedId << " failed (its messages are above)";
}

}  // namespace velm::testsupport
