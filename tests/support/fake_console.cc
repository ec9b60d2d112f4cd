// SPDX-License-Identifier: Apache-2.0
#include "tests/support/fake_console.h"

namespace velm::testsupport {

// Collects each stream in its own string, or returns the set errno before anything is appended; 0
// means success.
int FakeConsole::WriteOut(std::string_view data) {
  if (out_errno_ != 0) return out_errno_;
  out_.append(data);
  return 0;
}

int FakeConsole::WriteErr(std::string_view data) {
  if (err_errno_ != 0) return err_errno_;
  err_.append(data);
  return 0;
}

}  // namespace velm::testsupport
