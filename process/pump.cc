// SPDX-License-Identifier: Apache-2.0
#include "process/pump.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>

#include "process/pipes.h"

namespace velm::process::internal {
namespace {

// The most read in one call: standard output is handed on in pieces of up
// to this size.
constexpr std::size_t kReadChunk = 256 * 1024;
// How long the output pipes may stay silent, once the child has ended,
// before they are closed without waiting for their end.
constexpr int kLingerGraceMs = 1000;
// How long they are read at most once the child has ended, however busy
// whatever holds them keeps them.
constexpr int kLingerLimitMs = 3000;

// Where one output stream of the child goes.
class StreamReader {
 public:
  virtual ~StreamReader() = default;
  // Reads once from fd; returns what read() returned.
  virtual ssize_t ReadFrom(int fd) = 0;
};

// Standard output: each read is handed to the sink at once. The buffer
// starts on a page boundary, as cat's does: the kernel's copy out of the pipe
// into a buffer that starts 16 bytes into a page (where a large malloc puts
// it) took three times as long.
class SinkReader : public StreamReader {
 public:
  explicit SinkReader(const OutputSink& sink)
      : sink_(sink), buffer_(std::make_unique_for_overwrite<Buffer>()) {}
  ssize_t ReadFrom(int fd) override {
    ssize_t r = ::read(fd, buffer_->Bytes, kReadChunk);
    if (r > 0) sink_(std::string_view(buffer_->Bytes, static_cast<std::size_t>(r)));
    return r;
  }

 private:
  struct alignas(4096) Buffer {
    char Bytes[kReadChunk];
  };
  const OutputSink& sink_;
  std::unique_ptr<Buffer> buffer_;
};

// Standard error: the first max bytes are kept, the rest drained.
class BoundedReader : public StreamReader {
 public:
  BoundedReader(ProcessExit& exit, std::size_t max) : exit_(exit), max_(max) {}
  ssize_t ReadFrom(int fd) override {
    char buf[16 * 1024];
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r <= 0) return r;
    const auto n = static_cast<std::size_t>(r);
    const std::size_t room = max_ - exit_.Stderr.size();
    exit_.Stderr.append(buf, std::min(n, room));
    if (n > room) exit_.StderrCut = true;
    return r;
  }

 private:
  ProcessExit& exit_;
  std::size_t max_;
};

// Milliseconds on the monotonic clock.
std::int64_t NowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// Reads fd until it is empty for now or at its end, or for kReadsPerWake
// reads, so that a writer faster than the reader cannot keep it here; closes
// fd at its end. Whether anything was read.
status::StatusOr<bool> Drain(base::UniqueFd& fd, StreamReader& reader) {
  constexpr int kReadsPerWake = 64;
  bool got = false;
  for (int reads = 0; reads < kReadsPerWake;) {
    ssize_t r = reader.ReadFrom(fd.Get());
    if (r > 0) {
      got = true;
      ++reads;
      continue;
    }
    if (r == 0) {
      fd.Reset();
      return got;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return got;
    return ErrnoError("read from child", errno);
  }
  return got;
}

}  // namespace

status::Status Pump(Child& child, const OutputSink& out, ProcessExit& exit,
                    std::size_t max_stderr) {
  base::UniqueFd& in_fd = child.In;
  std::string_view& input = child.Input;
  base::UniqueFd& out_fd = child.Out;
  base::UniqueFd& err_fd = child.Err;
  base::UniqueFd& ended_fd = child.Ended;
  if (in_fd.Valid() && input.empty()) in_fd.Reset();
  std::optional<SigpipeBlock> block;
  if (in_fd.Valid()) block.emplace();
  SinkReader out_reader(out);
  BoundedReader err_reader(exit, max_stderr);

  // Both set once the child has ended.
  std::optional<std::int64_t> silent_until;
  std::optional<std::int64_t> give_up_at;
  while (in_fd.Valid() || out_fd.Valid() || err_fd.Valid()) {
    if (give_up_at && NowMs() >= *give_up_at) {
      // Whatever still writes to the pipes is not the child, and is not
      // waited for.
      out_fd.Reset();
      err_fd.Reset();
      break;
    }
    pollfd pfds[4];
    nfds_t n = 0;
    int in_slot = -1, out_slot = -1, err_slot = -1, ended_slot = -1;
    if (in_fd.Valid()) {
      in_slot = static_cast<int>(n);
      pfds[n++] = {in_fd.Get(), POLLOUT, 0};
    }
    if (out_fd.Valid()) {
      out_slot = static_cast<int>(n);
      pfds[n++] = {out_fd.Get(), POLLIN, 0};
    }
    if (err_fd.Valid()) {
      err_slot = static_cast<int>(n);
      pfds[n++] = {err_fd.Get(), POLLIN, 0};
    }
    if (ended_fd.Valid()) {
      ended_slot = static_cast<int>(n);
      pfds[n++] = {ended_fd.Get(), POLLIN, 0};
    }
    int timeout = -1;
    if (silent_until) {
      const std::int64_t until = std::min(*silent_until, *give_up_at);
      timeout = static_cast<int>(std::max<std::int64_t>(0, until - NowMs()));
    }
    int ready = ::poll(pfds, n, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("poll", errno);
    }
    if (ready == 0) {
      // The child has ended and its pipes stayed silent for the grace time,
      // or were read for as long as they may be: what they held is read,
      // and whoever still holds them is not waited for.
      out_fd.Reset();
      err_fd.Reset();
      break;
    }

    if (ended_slot >= 0 && pfds[ended_slot].revents != 0) {
      ended_fd.Reset();
      in_fd.Reset();  // the rest of the input has no reader that counts
      silent_until = NowMs() + kLingerGraceMs;
      give_up_at = NowMs() + kLingerLimitMs;
    }

    if (in_slot >= 0 && in_fd.Valid() && pfds[in_slot].revents != 0) {
      ssize_t w = ::write(in_fd.Get(), input.data(), std::min(input.size(), kWriteChunk));
      if (w >= 0) {
        input.remove_prefix(static_cast<std::size_t>(w));
        if (input.empty()) in_fd.Reset();  // end of input for the child
      } else if (errno == EPIPE) {
        in_fd.Reset();  // the child stopped reading; not an error
      } else if (errno != EINTR && errno != EAGAIN) {
        return ErrnoError("write to child", errno);
      }
    }

    struct Stream {
      int Slot;
      base::UniqueFd* Fd;
      StreamReader* Reader;
    };
    for (const Stream& s :
         {Stream{out_slot, &out_fd, &out_reader}, Stream{err_slot, &err_fd, &err_reader}}) {
      if (s.Slot < 0 || pfds[s.Slot].revents == 0) continue;
      VELM_ASSIGN_OR_RETURN(auto got, Drain(*s.Fd, *s.Reader));
      if (got && silent_until) silent_until = NowMs() + kLingerGraceMs;
    }
  }
  return {};
}

}  // namespace velm::process::internal
