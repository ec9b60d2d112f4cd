// SPDX-License-Identifier: Apache-2.0
#include "cmd/velm-forms/atomicfile.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace cli {
namespace {

// The directory part of path ("." when it has none) and the rest.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Follows the symbolic links at the end of path (not those in its directory
// part, which the rename goes through anyway) to the name to replace, which
// need not exist yet. Fails with the errno of readlink, or ELOOP.
int FollowLinks(const std::string& path, std::string& target) {
  target = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
    if (hops == 40) return ELOOP;
    char buf[PATH_MAX];
    ssize_t n = ::readlink(target.c_str(), buf, sizeof buf);
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) == sizeof buf) return ENAMETOOLONG;
    std::string link(buf, static_cast<std::size_t>(n));
    target = link.starts_with('/') ? link : SplitPath(target).first + "/" + link;
  }
}

// The temporary file being written, for the signal handler below: a fixed
// buffer, since the handler may touch nothing else. Empty when there is none.
// The process writes one such file at a time.
char pending_temp[PATH_MAX];

// The signals that end a process that is interrupted, and that it removes
// its temporary file for.
constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

extern "C" void RemoveTempAndDie(int signal_number) {
  if (pending_temp[0] != '\0') ::unlink(pending_temp);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// While a temporary file exists: the ending signals that would kill the
// process remove it first, then kill the process as before. Signals the
// process ignores stay ignored.
void WatchTemp(const std::string& temp) {
  if (temp.size() >= sizeof pending_temp) return;  // mkostemp would have failed
  std::memcpy(pending_temp, temp.c_str(), temp.size() + 1);
  for (int s : kEndingSignals) {
    struct sigaction old_action {};
    if (::sigaction(s, nullptr, &old_action) != 0 || old_action.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = RemoveTempAndDie;
    sigemptyset(&action.sa_mask);
    ::sigaction(s, &action, nullptr);
  }
}

void UnwatchTemp() {
  pending_temp[0] = '\0';
  for (int s : kEndingSignals) {
    struct sigaction old_action {};
    if (::sigaction(s, nullptr, &old_action) != 0 || old_action.sa_handler != RemoveTempAndDie) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(s, &action, nullptr);
  }
}

}  // namespace

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Discard() {
  fd_.Reset();
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    UnwatchTemp();
  }
  temp_.clear();
}

errors::Error AtomicFile::Open(const std::string& path) {
  Discard();
  path_ = path;
  if (int e = FollowLinks(path, target_)) return SysError("open", path_, e);
  // Only a regular file is ever replaced: a rename over a device, a pipe or
  // a socket would put a file in its place.
  struct stat st {};
  if (::lstat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return SysError("open", path_, EISDIR);
    return errors::New(fmt::format("open {}: not a regular file", path_));
  }
  auto [dir, base] = SplitPath(target_);
  if (base.empty()) return SysError("open", path_, EISDIR);
  // A dot first keeps the temporary file out of sight; a long name is cut so
  // that the temporary name still fits the file system's limit.
  std::string temp = dir + "/." + base.substr(0, 200) + ".tmp-XXXXXX";
  // The ending signals wait while the file is made and its name noted, so
  // that none can come between the two.
  sigset_t ending, old_mask;
  sigemptyset(&ending);
  for (int s : kEndingSignals) sigaddset(&ending, s);
  ::pthread_sigmask(SIG_BLOCK, &ending, &old_mask);
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  const int e = errno;
  if (fd >= 0) WatchTemp(temp);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (fd < 0) return SysError("open", path_, e);
  fd_.Reset(fd);
  temp_ = std::move(temp);
  return {};
}

errors::Error AtomicFile::Write(std::string_view data) {
  if (int e = WriteAll(fd_.Get(), data)) return SysError("write", path_, e);
  return {};
}

errors::Error AtomicFile::Commit() {
  struct stat st {};
  if (::stat(target_.c_str(), &st) == 0 && ::fchmod(fd_.Get(), st.st_mode & 07777) != 0) {
    return SysError("chmod", path_, errno);
  }
  if (::fsync(fd_.Get()) != 0) return SysError("write", path_, errno);
  if (::close(fd_.Release()) != 0) return SysError("write", path_, errno);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return SysError("rename", path_, errno);
  temp_.clear();
  UnwatchTemp();
  // The new name is durable once its directory is synced; the page is whole
  // either way, so a directory that cannot be synced is not an error.
  UniqueFd dir(::open(SplitPath(target_).first.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Valid()) (void)::fsync(dir.Get());
  return {};
}

}  // namespace cli
