// SPDX-License-Identifier: Apache-2.0
//
// A console that keeps what the program says, standard output and standard
// error apart, and can fail its writes. The escaping and the broken-pipe
// policy are base::Console's own, so what a test reads here is what the
// descriptors would have received, byte for byte.
#ifndef VELM_TESTS_SUPPORT_FAKE_CONSOLE_H_
#define VELM_TESTS_SUPPORT_FAKE_CONSOLE_H_

#include <string>
#include <string_view>

#include "base/console.h"

namespace velm::testsupport {

class FakeConsole final : public base::Console {
 public:
  const std::string& Out() const { return out_; }
  const std::string& Err() const { return err_; }
  // Forgets what was written.
  void Clear() {
    out_.clear();
    err_.clear();
  }
  // Writes to standard output (or error) fail with errnum and write
  // nothing, from now on; 0 lets them succeed again.
  void FailOut(int errnum) { out_errno_ = errnum; }
  void FailErr(int errnum) { err_errno_ = errnum; }
  // Whether the console was asked to end the process by SIGPIPE; here it
  // does not, and Output goes on to return its error.
  bool EndedByBrokenPipe() const { return ended_by_broken_pipe_; }

 protected:
  int WriteOut(std::string_view data) override;
  int WriteErr(std::string_view data) override;
  void EndByBrokenPipe() override { ended_by_broken_pipe_ = true; }

 private:
  std::string out_;
  std::string err_;
  int out_errno_ = 0;
  int err_errno_ = 0;
  bool ended_by_broken_pipe_ = false;
};

}  // namespace velm::testsupport

#endif  // VELM_TESTS_SUPPORT_FAKE_CONSOLE_H_
