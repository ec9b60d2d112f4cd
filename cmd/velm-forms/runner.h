// Running child processes, and the ledger tool in particular.
//
// runProcess starts a program without a shell (posix_spawn), with the
// caller's environment and working directory, feeds the payload (if any) on
// its standard input while collecting standard output and standard error at
// once, and waits for it. No output size on either stream can deadlock it,
// and a child that exits without reading its input is not an error.
//
// Standard output goes into an anonymous memory file rather than a pipe: the
// child writes straight into memory that this process then maps, so a large
// output (a ledger's whole log) is never copied or zeroed again on this side.
// Once the child has ended the file is sealed, so nothing the child left
// running can change or shrink the bytes while they are read. Where memory
// files are unavailable, or a file-size limit is set (which would apply to
// the child's writes into one), a pipe is read instead.
#ifndef VELM_CMD_RUNNER_H_
#define VELM_CMD_RUNNER_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/errors.h"

namespace cli {

// A child's whole standard output: a string, or for a large output a
// read-only mapping of the sealed memory file it was written into. Move-only;
// the bytes stay valid and unchanged for the object's lifetime.
class capturedOutput {
 public:
  capturedOutput() = default;
  explicit capturedOutput(std::string text) : text_(std::move(text)) {}
  capturedOutput(capturedOutput&& other) noexcept;
  capturedOutput& operator=(capturedOutput&& other) noexcept;
  capturedOutput(const capturedOutput&) = delete;
  capturedOutput& operator=(const capturedOutput&) = delete;
  ~capturedOutput();

  // Maps the first size bytes of the sealed memory file fd. On failure the
  // result is empty and errno says why.
  static capturedOutput mapSealed(int fd, std::size_t size);

  std::string_view view() const { return mapped_ != nullptr ? std::string_view(mapped_, size_) : text_; }
  bool mapped() const { return mapped_ != nullptr; }

 private:
  void unmap();

  std::string text_;
  const char* mapped_ = nullptr;
  std::size_t size_ = 0;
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
