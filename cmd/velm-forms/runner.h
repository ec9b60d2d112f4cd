// Running child processes, and the ledger tool in particular.
//
// runProcess starts a program without a shell (posix_spawn), with the
// caller's environment and working directory, feeds the payload (if any) on
// its standard input while draining standard output and standard error at
// once, and waits for it. No output size on either stream can deadlock it,
// and a child that exits without reading its input is not an error. A large
// standard output (a ledger's whole log) is read straight into one growing
// mapping and handed over as it is, never copied again.
#ifndef VELM_CMD_RUNNER_H_
#define VELM_CMD_RUNNER_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/errors.h"

namespace cli {

// An anonymous memory mapping that grows without copying what it holds
// (mremap moves its pages) and asks for huge pages: writing hundreds of
// megabytes into fresh memory costs far less in 2 MiB pages than in 4 KiB
// ones. Move-only; unmapped when destroyed.
class growableMapping {
 public:
  growableMapping() = default;
  growableMapping(growableMapping&& other) noexcept;
  growableMapping& operator=(growableMapping&& other) noexcept;
  growableMapping(const growableMapping&) = delete;
  growableMapping& operator=(const growableMapping&) = delete;
  ~growableMapping();

  // Makes room for at least n more bytes after those held; false (with
  // errno set) when the system refuses.
  bool reserve(std::size_t n);
  char* spare() { return data_ + used_; }
  std::size_t spareSize() const { return capacity_ - used_; }
  void grow(std::size_t n) { used_ += n; }  // n <= spareSize()
  std::string_view bytes() const { return {data_, used_}; }
  bool empty() const { return data_ == nullptr; }

 private:
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
};

// A child's whole standard output: a string, or for a large output the
// mapping it was read into. Move-only.
class capturedOutput {
 public:
  capturedOutput() = default;
  explicit capturedOutput(std::string text) : text_(std::move(text)) {}
  explicit capturedOutput(growableMapping mapped) : mapped_(std::move(mapped)) {}

  std::string_view view() const { return mapped_.empty() ? std::string_view(text_) : mapped_.bytes(); }
  bool mapped() const { return !mapped_.empty(); }

 private:
  std::string text_;
  growableMapping mapped_;
};

struct processResult {
  bool exited = false;     // ended by exit(); status holds the exit status
  int status = 0;          // exit status, or the signal number when !exited
  bool core_dumped = false;
  capturedOutput out;      // standard output, whole
  std::string err;         // standard error, whole
};

// program: a name with '/' is used as a path (relative to the working
// directory unless absolute). A bare name is looked up on PATH (the system
// default path when PATH is unset): the entries are tried in order and the
// first that holds an executable regular file of that name decides; when
// that entry is relative (empty, ".", or any entry not beginning with '/'),
// the run is refused instead of falling through to later entries. Argument
// zero is program exactly as given.
// payload: absent means standard input is /dev/null; present (even empty)
// means a pipe fed with the bytes and then closed.
// The error is set when the child could not be started (its message names
// the program and the reason: an empty program, not found on PATH, found
// only through a relative PATH entry, or the system refusing to execute it,
// in the system's words) or, very rarely, when feeding or draining its pipes
// failed; the child has been waited for in every case. SIGPIPE is blocked
// in the calling thread while the payload is written, whatever its
// disposition, and the child starts with default SIGPIPE handling and an
// empty signal mask.
errors::Result<processResult> runProcess(const std::string& program,
                                         const std::optional<std::string_view>& payload,
                                         const std::vector<std::string>& args);

// Runs the ledger tool. Success is exit status 0: the whole standard output,
// unchanged (standard error is discarded). Any other ending fails with
// "velm <args joined by spaces>: <detail>", the detail being the trimmed
// standard error or, when that is empty, "exit status N",
// "signal: <description>[ (core dumped)]" or the start failure.
errors::Result<capturedOutput> runVelm(const std::string& program,
                                    const std::optional<std::string_view>& payload,
                                    const std::vector<std::string>& args);

}  // namespace cli

#endif  // VELM_CMD_RUNNER_H_
