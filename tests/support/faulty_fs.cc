// SPDX-License-Identifier: Apache-2.0
#include "tests/support/faulty_fs.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace velm::testsupport {
namespace {

// What fd is open on, as the kernel names it.
std::string FdPath(int fd) {
  // AT_FDCWD is a marker, not an open descriptor, so it has no entry under /proc/self/fd and the
  // working directory is asked for instead.
  if (fd == AT_FDCWD) {
    char cwd[PATH_MAX];
    return ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
  }
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  // readlink does not end its result with a zero byte, so the string is built from the length n. A
  // descriptor that cannot be read back, such as a closed one, gives an empty path.
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "";
}

std::string PathAt(int dir, const char* path) {
  // An absolute path ignores dir, as the *at system calls do.
  if (path[0] == '/') return path;
  std::string base = FdPath(dir);
  // An empty path stands for what dir itself is open on.
  if (path[0] == '\0') return base;
  // The root already ends in a slash: "/" and "a" give "/a", while "/tmp" and "a" give "/tmp/a".
  if (base != "/") base += '/';
  return base + path;
}

FsCallSeen Seen(FsCall call, std::string path, std::string from = "", int flags = 0) {
  FsCallSeen seen;
  seen.Call = call;
  seen.Path = std::move(path);
  seen.From = std::move(from);
  seen.Flags = flags;
  return seen;
}

}  // namespace

// The matcher owns its copy of part, since a rule keeps it long after this call returns. It looks
// anywhere in the path, so "/b" accepts "/x/b1" and also "/b/x".
FsMatch PathHas(std::string part) {
  return [part = std::move(part)](const FsCallSeen& seen) {
    return seen.Path.find(part) != std::string::npos;
  };
}

FsMatch OpenedWith(int flags) {
  return [flags](const FsCallSeen& seen) {
    // O_TMPFILE holds O_DIRECTORY's bit: compared whole.
    return seen.Call == FsCall::kOpen && (seen.Flags & flags) == flags;
  };
}

void FaultyFileSystem::FailNth(FsCall call, int nth, int errnum, FsMatch match) {
  // The rule's own count starts at zero, so nth is counted from the moment the rule is added and
  // not from the start of the trace.
  rules_.push_back({call, std::move(match), nth, false, errnum, nullptr});
}

void FaultyFileSystem::FailAll(FsCall call, int errnum, FsMatch match) {
  // Starting at 1 with Every set, the rule acts on the first match and on those after it.
  rules_.push_back({call, std::move(match), 1, true, errnum, nullptr});
}

void FaultyFileSystem::BeforeNth(FsCall call, int nth, std::function<void()> action,
                                 FsMatch match) {
  rules_.push_back({call, std::move(match), nth, false, 0, std::move(action)});
}

// Goes by the trace, so calls that a rule failed are counted too.
int FaultyFileSystem::Count(FsCall call, const FsMatch& match) const {
  int n = 0;
  for (const FsCallSeen& seen : trace_) {
    if (seen.Call == call && (!match || match(seen))) ++n;
  }
  return n;
}

// Decides a call's fate in three steps: what the file system lacks, then the rules in the order
// they were added, then the trace entry. The real call is left to the caller, which makes it only
// when this returns false.
bool FaultyFileSystem::Fails(FsCallSeen seen) {
  int errnum = 0;
  const auto lacks = [this](FsLack lack) { return (lacks_ & static_cast<unsigned>(lack)) != 0; };
  // The whole of O_TMPFILE is compared because it includes O_DIRECTORY; a test for any shared bit
  // would also fail a plain open of a directory.
  if (seen.Call == FsCall::kOpen && (seen.Flags & O_TMPFILE) == O_TMPFILE &&
      lacks(FsLack::kUnnamedFiles)) {
    errnum = EOPNOTSUPP;
  } else if (seen.Call == FsCall::kLink && lacks(FsLack::kHardLinks)) {
    errnum = EPERM;
  } else if (seen.Call == FsCall::kRename && (seen.Flags & RENAME_NOREPLACE) != 0 &&
             lacks(FsLack::kNoReplace)) {
    errnum = EINVAL;
  }
  // The loop does not stop at a rule that acts: later rules must still count this call, or their
  // nth would slip. An action must not add or clear rules, since rule refers into the vector being
  // walked.
  for (Rule& rule : rules_) {
    if (rule.Call != seen.Call || (rule.Match && !rule.Match(seen))) continue;
    ++rule.Seen;
    // With Nth 2 and Every false, counts 1 and 3 are skipped and 2 acts. With Nth 1 and Every
    // true, 1 acts by equality and 2 onwards by being greater.
    if (rule.Seen != rule.Nth && !(rule.Every && rule.Seen > rule.Nth)) continue;
    if (rule.Action) {
      // An action runs even when the call is already due to fail. Among failures the first one
      // found keeps its errno, so a lack outranks the rules.
      rule.Action();
    } else if (errnum == 0) {
      errnum = rule.Errnum;
    }
  }
  seen.Failed = errnum != 0;
  // Noted after the actions have run, so calls an action makes through this same object come
  // earlier in the trace.
  trace_.push_back(std::move(seen));
  if (errnum == 0) return false;
  // Set last, because the actions and the growing trace may change errno on the way.
  errno = errnum;
  return true;
}

// The pattern the other overrides follow: describe the call, return the failure value before the
// real file system is touched if a rule fails it, and otherwise pass the arguments on as they
// came.
int FaultyFileSystem::OpenAt(int dir, const char* path, int flags, mode_t mode) {
  if (Fails(Seen(FsCall::kOpen, PathAt(dir, path), "", flags))) return -1;
  return real_.OpenAt(dir, path, flags, mode);
}

int FaultyFileSystem::MkdirAt(int dir, const char* path, mode_t mode) {
  if (Fails(Seen(FsCall::kMkdir, PathAt(dir, path)))) return -1;
  return real_.MkdirAt(dir, path, mode);
}

int FaultyFileSystem::StatAt(int dir, const char* path, struct stat* st, int flags) {
  if (Fails(Seen(FsCall::kStat, PathAt(dir, path), "", flags))) return -1;
  return real_.StatAt(dir, path, st, flags);
}

int FaultyFileSystem::Fstat(int fd, struct stat* st) {
  if (Fails(Seen(FsCall::kStat, FdPath(fd)))) return -1;
  return real_.Fstat(fd, st);
}

int FaultyFileSystem::AccessAt(int dir, const char* path, int mode, int flags) {
  if (Fails(Seen(FsCall::kAccess, PathAt(dir, path), "", flags))) return -1;
  return real_.AccessAt(dir, path, mode, flags);
}

ssize_t FaultyFileSystem::ReadLinkAt(int dir, const char* path, char* buf, std::size_t size) {
  if (Fails(Seen(FsCall::kReadLink, PathAt(dir, path)))) return -1;
  return real_.ReadLinkAt(dir, path, buf, size);
}

int FaultyFileSystem::LinkAt(int old_dir, const char* old_path, int new_dir, const char* new_path,
                             int flags) {
  // The new name is the call's Path and the old one its From, so PathHas picks a link or rename by
  // its target.
  if (Fails(Seen(FsCall::kLink, PathAt(new_dir, new_path), PathAt(old_dir, old_path), flags))) {
    return -1;
  }
  return real_.LinkAt(old_dir, old_path, new_dir, new_path, flags);
}

int FaultyFileSystem::RenameAt(int old_dir, const char* old_path, int new_dir, const char* new_path,
                               unsigned flags) {
  if (Fails(Seen(FsCall::kRename, PathAt(new_dir, new_path), PathAt(old_dir, old_path),
                 static_cast<int>(flags)))) {
    return -1;
  }
  return real_.RenameAt(old_dir, old_path, new_dir, new_path, flags);
}

int FaultyFileSystem::UnlinkAt(int dir, const char* path, int flags) {
  if (Fails(Seen(FsCall::kUnlink, PathAt(dir, path), "", flags))) return -1;
  return real_.UnlinkAt(dir, path, flags);
}

int FaultyFileSystem::Dup(int fd) {
  if (Fails(Seen(FsCall::kDup, FdPath(fd)))) return -1;
  return real_.Dup(fd);
}

ssize_t FaultyFileSystem::Read(int fd, void* buf, std::size_t size) {
  if (Fails(Seen(FsCall::kRead, FdPath(fd)))) return -1;
  return real_.Read(fd, buf, size);
}

ssize_t FaultyFileSystem::Write(int fd, const void* buf, std::size_t size) {
  if (Fails(Seen(FsCall::kWrite, FdPath(fd)))) return -1;
  // Cut only after the call is noted, so each short write is a call of its own to the rules. The
  // caller sees the short count and has to write the rest itself.
  if (max_write_ != 0 && size > max_write_) size = max_write_;
  return real_.Write(fd, buf, size);
}

int FaultyFileSystem::Fsync(int fd) {
  if (Fails(Seen(FsCall::kFsync, FdPath(fd)))) return -1;
  return real_.Fsync(fd);
}

int FaultyFileSystem::Fchmod(int fd, mode_t mode) {
  if (Fails(Seen(FsCall::kChmod, FdPath(fd)))) return -1;
  return real_.Fchmod(fd, mode);
}

int FaultyFileSystem::Close(int fd) {
  // A failed close has still closed the descriptor, as close(2) does.
  if (Fails(Seen(FsCall::kClose, FdPath(fd)))) {
    // The real close may set errno itself, so the rule's value is kept aside and put back.
    const int errnum = errno;
    (void)real_.Close(fd);
    errno = errnum;
    return -1;
  }
  return real_.Close(fd);
}

bool FaultyFileSystem::GetCwd(std::string& cwd) {
  // There is no path to note, so a match on a part of the path does not select this call.
  if (Fails(Seen(FsCall::kGetCwd, ""))) return false;
  return real_.GetCwd(cwd);
}

}  // namespace velm::testsupport
