// SPDX-License-Identifier: Apache-2.0
//
// What the tests of process/ share: the test binary standing in for a real
// executable child, an environment variable changed for one test, bytes
// that show a cut or a reordering, and a run with its output collected.
#ifndef VELM_PROCESS_TESTUTIL_H_
#define VELM_PROCESS_TESTUTIL_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/process.h"
#include "status/status.h"

namespace velm::process::testutil {

// Started with this variable set, the test binary does one job as a child
// before any test runs, and exits 0 (a script could not see its own
// argument zero, nor hold descriptors without a shell's own):
//   "cmdline": writes its argument words, each followed by a NUL byte;
//   "fds":     writes "<fd> <target>\n" for each descriptor it holds.
inline constexpr char kChildMode[] = "PROCESS_TEST_CHILD";

// The path of the running test binary.
std::string SelfExe();

// Puts an environment variable back as it was when the object was made.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::string name);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const std::string& value);
  void Unset();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// n bytes of every value, each run of 256 shifted from the one before, so
// that most cuts, doublings and reorderings show in a comparison.
std::string PatternBytes(std::size_t n);

// A run's ending and its whole standard output.
struct Captured {
  ProcessExit Exit;
  std::string Out;
};
status::StatusOr<Captured> RunCaptured(const std::string& program,
                                       const std::optional<std::string_view>& payload,
                                       const std::vector<std::string>& args = {});

}  // namespace velm::process::testutil

#endif  // VELM_PROCESS_TESTUTIL_H_
