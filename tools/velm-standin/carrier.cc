// SPDX-License-Identifier: Apache-2.0
#include "tools/velm-standin/carrier.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "base/filesystem.h"
#include "base/newfile.h"
#include "coding/bytes.h"
#include "tools/velm-standin/event.h"

namespace velm::standin {
namespace {

// PBKDF2-HMAC-SHA256 iterations for a new verifier. Far below what guards a
// real secret: the stand-in runs thousands of times in the tests, and this
// keeps one run to a few milliseconds. The count is stored in the verifier,
// so it can change without breaking existing carriers.
constexpr int kIterations = 10000;
constexpr int kMaxIterations = 10000000;
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kKeySize = 32;
constexpr std::string_view kKDF = "pbkdf2-sha256";

// Every event line begins with this, followed by the id's 64 hex digits.
constexpr std::string_view kLineStart = "{\"id\":\"";

std::string Hex(const unsigned char* data, std::size_t n) {
  return coding::Hex({reinterpret_cast<const char*>(data), n});
}

// The verifier is written in lowercase hex; nothing else is read back.
int LowerHexValue(char c) { return c >= 'A' && c <= 'F' ? -1 : coding::HexValue(c); }

bool Unhex(std::string_view text, std::vector<unsigned char>& out) {
  if (text.size() % 2 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = LowerHexValue(text[i]), lo = LowerHexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<unsigned char>(hi << 4 | lo));
  }
  return true;
}

bool DeriveKey(std::string_view passphrase, const std::vector<unsigned char>& salt, int iterations,
               unsigned char (&key)[kKeySize]) {
  return PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), salt.data(),
                           static_cast<int>(salt.size()), iterations, EVP_sha256(), kKeySize,
                           key) == 1;
}

status::Status LockFile(int fd, int how, const std::string& path) {
  while (::flock(fd, how) < 0) {
    if (errno != EINTR) return base::SysError("flock", path, errno);
  }
  return {};
}

// Reads the whole file name inside the directory dir_fd; a file that is not
// there is a failure of the code kNotFound.
status::StatusOr<std::string> ReadAt(int dir_fd, const char* name, const std::string& path) {
  base::UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return base::SysError("open", path, errno);
  std::string data;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::SysError("read", path, errno);
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

// The verifier file is one line: "pbkdf2-sha256 ITERATIONS SALT KEY\n",
// the salt and the derived key in lowercase hex.
status::Status CheckVerifier(std::string_view text, std::string_view passphrase,
                             const std::string& path) {
  status::Status malformed = status::DataLossError(fmt::format("{}: malformed verifier", path));
  if (text.empty() || text.back() != '\n') return malformed;
  text.remove_suffix(1);
  std::vector<std::string_view> words;
  while (!text.empty()) {
    std::size_t space = text.find(' ');
    words.push_back(text.substr(0, space));
    text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
  }
  std::vector<unsigned char> salt, want;
  if (words.size() != 4 || words[0] != kKDF || !Unhex(words[2], salt) || salt.empty() ||
      !Unhex(words[3], want) || want.size() != kKeySize) {
    return malformed;
  }
  int iterations = 0;
  for (char c : words[1]) {
    if (c < '0' || c > '9' || iterations > kMaxIterations) return malformed;
    iterations = iterations * 10 + (c - '0');
  }
  if (iterations < 1 || iterations > kMaxIterations) return malformed;
  unsigned char key[kKeySize];
  if (!DeriveKey(passphrase, salt, iterations, key)) {
    return status::InternalError("PKCS5_PBKDF2_HMAC failed");
  }
  if (CRYPTO_memcmp(key, want.data(), kKeySize) != 0)
    return status::InvalidArgumentError(kWrongPassphrase);
  return {};
}

// Puts a fresh verifier for passphrase in place, whole or not at all, unless
// one stands there already: the result says which. The carrier's entry is
// synced either way, as one that stood there may not be durable yet.
status::StatusOr<base::Placement> CreateVerifier(int dir_fd, const std::string& dir,
                                                 std::string_view passphrase) {
  std::vector<unsigned char> salt(kSaltSize);
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
    return status::InternalError("RAND_bytes failed");
  }
  unsigned char key[kKeySize];
  if (!DeriveKey(passphrase, salt, kIterations, key)) {
    return status::InternalError("PKCS5_PBKDF2_HMAC failed");
  }
  std::string text = fmt::format("{} {} {} {}\n", kKDF, kIterations, Hex(salt.data(), salt.size()),
                                 Hex(key, kKeySize));
  VELM_ASSIGN_OR_RETURN(
      const base::Placement placed,
      base::PlaceNewFile(base::Posix(), dir_fd, "verifier", text, dir + "/verifier"));
  if (::fsync(dir_fd) < 0) return base::SysError("fsync", dir, errno);
  return placed;
}

// The offset of the last "\n" before end in fd, or -1 when there is none.
status::StatusOr<off_t> LastNewline(int fd, off_t end, const std::string& path) {
  char buf[65536];
  while (end > 0) {
    off_t start = end > static_cast<off_t>(sizeof buf) ? end - static_cast<off_t>(sizeof buf) : 0;
    std::size_t len = static_cast<std::size_t>(end - start);
    ssize_t n = ::pread(fd, buf, len, start);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::SysError("read", path, errno);
    if (static_cast<std::size_t>(n) != len) {
      return status::IoError(fmt::format("read {}: file shrank while read", path));
    }
    for (std::size_t i = len; i > 0; i--) {
      if (buf[i - 1] == '\n') return start + static_cast<off_t>(i - 1);
    }
    end = start;
  }
  return -1;
}

// The length of the events file's complete lines: a last line without its
// "\n" is what an interrupted append leaves, and is not part of the log.
status::StatusOr<off_t> CompleteLength(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) < 0) return base::SysError("stat", path, errno);
  if (st.st_size == 0) return 0;
  VELM_ASSIGN_OR_RETURN(const off_t nl, LastNewline(fd, st.st_size, path));
  return nl + 1;
}

}  // namespace

status::StatusOr<Carrier> Carrier::OpenForWrite(const std::string& dir,
                                                std::string_view passphrase) {
  if (::mkdir(dir.c_str(), 0700) < 0 && errno != EEXIST) {
    return base::SysError("mkdir", dir, errno);
  }
  Carrier c;
  c.dir_ = dir;
  c.dir_fd_.Reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!c.dir_fd_.Valid()) return base::SysError("open", dir, errno);
  c.lock_fd_.Reset(::openat(c.dir_fd_.Get(), "lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!c.lock_fd_.Valid()) return base::SysError("open", dir + "/lock", errno);
  VELM_RETURN_IF_ERROR(LockFile(c.lock_fd_.Get(), LOCK_EX, dir + "/lock"));

  status::StatusOr<std::string> text = ReadAt(c.dir_fd_.Get(), "verifier", dir + "/verifier");
  if (text.status().code() == status::Code::kNotFound) {
    struct stat st {};
    if (::fstatat(c.dir_fd_.Get(), "events", &st, 0) == 0 && st.st_size > 0) {
      return status::DataLossError(fmt::format("{}: events without a verifier", dir));
    }
    VELM_ASSIGN_OR_RETURN(const base::Placement placed,
                          CreateVerifier(c.dir_fd_.Get(), dir, passphrase));
    if (placed == base::Placement::kPlaced) return c;
    // Something stood at the name after all: it is checked as any verifier.
    text = ReadAt(c.dir_fd_.Get(), "verifier", dir + "/verifier");
  }
  if (!text.ok()) return text.status();
  VELM_RETURN_IF_ERROR(CheckVerifier(*text, passphrase, dir + "/verifier"));
  return c;
}

status::StatusOr<Carrier> Carrier::OpenForRead(const std::string& dir,
                                               std::string_view passphrase) {
  Carrier c;
  c.dir_ = dir;
  c.dir_fd_.Reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!c.dir_fd_.Valid()) {
    // A ledger tool reads only a ledger there is: a mistyped carrier is an
    // error, not an empty log.
    if (errno == ENOENT) return status::NotFoundError(fmt::format("no ledger at {}", dir));
    return base::SysError("open", dir, errno);
  }
  status::StatusOr<std::string> text = ReadAt(c.dir_fd_.Get(), "verifier", dir + "/verifier");
  if (text.status().code() == status::Code::kNotFound) {
    struct stat st {};
    if (::fstatat(c.dir_fd_.Get(), "events", &st, 0) == 0 && st.st_size > 0) {
      return status::DataLossError(fmt::format("{}: events without a verifier", dir));
    }
    return Carrier();  // an empty directory: no events
  }
  if (!text.ok()) return text.status();
  VELM_RETURN_IF_ERROR(CheckVerifier(*text, passphrase, dir + "/verifier"));
  c.lock_fd_.Reset(::openat(c.dir_fd_.Get(), "lock", O_RDONLY | O_CREAT | O_CLOEXEC, 0600));
  if (!c.lock_fd_.Valid()) return base::SysError("open", dir + "/lock", errno);
  VELM_RETURN_IF_ERROR(LockFile(c.lock_fd_.Get(), LOCK_SH, dir + "/lock"));
  return c;
}

status::StatusOr<std::string> Carrier::Append(std::string_view address, std::string_view verb,
                                              std::string_view payload) {
  const std::string path = dir_ + "/events";
  base::UniqueFd fd(::openat(dir_fd_.Get(), "events", O_RDWR | O_APPEND | O_CLOEXEC));
  if (!fd.Valid() && errno == ENOENT) {
    fd.Reset(
        ::openat(dir_fd_.Get(), "events", O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.Valid() && ::fsync(dir_fd_.Get()) < 0) return base::SysError("fsync", dir_, errno);
  }
  if (!fd.Valid()) return base::SysError("open", path, errno);

  VELM_ASSIGN_OR_RETURN(auto length, CompleteLength(fd.Get(), path));
  struct stat st {};
  if (::fstat(fd.Get(), &st) < 0) return base::SysError("stat", path, errno);
  if (st.st_size != length && ::ftruncate(fd.Get(), length) < 0) {
    return base::SysError("truncate", path, errno);
  }

  std::string prev_id;
  if (length > 0) {
    VELM_ASSIGN_OR_RETURN(auto nl, LastNewline(fd.Get(), length - 1, path));
    char head[kLineStart.size() + 64];
    ssize_t n;
    do {
      n = ::pread(fd.Get(), head, sizeof head, nl + 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return base::SysError("read", path, errno);
    std::string_view line(head, static_cast<std::size_t>(n));
    if (line.size() != sizeof head || line.substr(0, kLineStart.size()) != kLineStart ||
        !IsEventId(line.substr(kLineStart.size()))) {
      return status::DataLossError(fmt::format("{}: the last event has no valid id", path));
    }
    prev_id = line.substr(kLineStart.size());
  }

  std::string id = EventId(prev_id, address, verb, payload);
  std::string line = EventLine(id, address, verb, payload, std::time(nullptr));
  if (int e = base::WriteAll(fd.Get(), line); e != 0) return base::SysError("write", path, e);
  if (::fsync(fd.Get()) < 0) return base::SysError("fsync", path, errno);
  return id;
}

status::Status Carrier::CopyLog(int out_fd) {
  if (!dir_fd_.Valid()) return {};  // a carrier not yet written
  const std::string path = dir_ + "/events";
  base::UniqueFd fd(::openat(dir_fd_.Get(), "events", O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) {
    if (errno == ENOENT) return {};  // no event yet
    return base::SysError("open", path, errno);
  }
  VELM_ASSIGN_OR_RETURN(auto length, CompleteLength(fd.Get(), path));
  std::vector<char> buf(1 << 20);
  off_t offset = 0;
  while (offset < length) {
    std::size_t want = static_cast<std::size_t>(length - offset);
    if (want > buf.size()) want = buf.size();
    ssize_t n = ::pread(fd.Get(), buf.data(), want, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::SysError("read", path, errno);
    if (n == 0) return status::IoError(fmt::format("read {}: file shrank while read", path));
    if (int e = base::WriteAll(out_fd, std::string_view(buf.data(), static_cast<std::size_t>(n)));
        e != 0) {
      return base::SysError("write", "standard output", e);
    }
    offset += n;
  }
  return {};
}

}  // namespace velm::standin
