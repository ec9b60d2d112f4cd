// SPDX-License-Identifier: Apache-2.0
//
// A file system that fails where a test tells it to: the real one
// underneath, with rules that make chosen calls fail with a chosen errno
// (doing nothing), or run an action just before a chosen call goes through
// (another process making the directory that mkdir is about to make). Every
// call is traced with the path it names, so a test can also check what was
// done and in which order.
//
//   FaultyFileSystem fs;
//   fs.FailNth(FsCall::kFsync, 1, EIO);                  // the first fsync
//   fs.FailNth(FsCall::kRename, 1, EXDEV, PathHas("/ab/"));
//   fs.BeforeNth(FsCall::kMkdir, 1, [&] { ::mkdir(dir, 0700); });
//   fs.Lack(kLikeFat);                                   // no O_TMPFILE, link, ...
#ifndef VELM_TESTS_SUPPORT_FAULTY_FS_H_
#define VELM_TESTS_SUPPORT_FAULTY_FS_H_

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/filesystem.h"

namespace velm::testsupport {

// The kinds of call, one for each member of base::FileSystem.
enum class FsCall {
  kOpen,
  kMkdir,
  kStat,  // fstatat and fstat
  kAccess,
  kReadLink,
  kLink,
  kRename,
  kUnlink,
  kDup,
  kRead,
  kWrite,
  kFsync,
  kChmod,
  kClose,
  kGetCwd,
};

// One call as the file system saw it.
struct FsCallSeen {
  FsCall Call;
  // The file it acts on as an absolute path: the name it makes for link
  // and rename; a descriptor's file as /proc/self/fd tells it.
  std::string Path;
  std::string From;     // link and rename: the file given its new name
  int Flags = 0;        // open, link, rename (renameat2's): its flags
  bool Failed = false;  // failed by a rule
};

using FsMatch = std::function<bool(const FsCallSeen&)>;

// What some file systems lack, and how they say so.
enum class FsLack : unsigned {
  kUnnamedFiles = 1,  // open with O_TMPFILE: EOPNOTSUPP
  kHardLinks = 2,     // link: EPERM, as FAT and many FUSE mounts answer
  kNoReplace = 4,     // rename with RENAME_NOREPLACE: EINVAL, as FAT and FUSE mounts answer
};
// A FAT or exFAT stick, or a FUSE mount such as sshfs: none of the three.
inline constexpr unsigned kLikeFat = 1 | 2 | 4;

// Matches a call whose path holds part.
FsMatch PathHas(std::string part);
// Matches an open whose flags include all of flags.
FsMatch OpenedWith(int flags);

class FaultyFileSystem final : public base::FileSystem {
 public:
  // The nth call of kind call (counted from now, 1 the next one) that match
  // accepts (every one when match is empty) fails with errnum, once.
  void FailNth(FsCall call, int nth, int errnum, FsMatch match = {});
  // Every call of kind call that match accepts fails with errnum from now.
  void FailAll(FsCall call, int errnum, FsMatch match = {});
  // Runs action just before the nth such call, which then goes through.
  void BeforeNth(FsCall call, int nth, std::function<void()> action, FsMatch match = {});
  // Each write writes at most max bytes (0: as many as the real one does).
  void ShortWrites(std::size_t max) { max_write_ = max; }
  // Drops every rule (not what the file system lacks).
  void ClearRules() { rules_.clear(); }
  // From now on the file system lacks what lacks (FsLack bits) names.
  void Lack(unsigned lacks) { lacks_ = lacks; }
  void Lack(FsLack lack) { lacks_ = static_cast<unsigned>(lack); }

  // Every call so far, in order.
  const std::vector<FsCallSeen>& Trace() const { return trace_; }
  // How many calls of kind call match accepts, so far.
  int Count(FsCall call, const FsMatch& match = {}) const;

  int OpenAt(int dir, const char* path, int flags, mode_t mode) override;
  int MkdirAt(int dir, const char* path, mode_t mode) override;
  int StatAt(int dir, const char* path, struct stat* st, int flags) override;
  int Fstat(int fd, struct stat* st) override;
  int AccessAt(int dir, const char* path, int mode, int flags) override;
  ssize_t ReadLinkAt(int dir, const char* path, char* buf, std::size_t size) override;
  int LinkAt(int old_dir, const char* old_path, int new_dir, const char* new_path,
             int flags) override;
  int RenameAt(int old_dir, const char* old_path, int new_dir, const char* new_path,
               unsigned flags) override;
  int UnlinkAt(int dir, const char* path, int flags) override;
  int Dup(int fd) override;
  ssize_t Read(int fd, void* buf, std::size_t size) override;
  ssize_t Write(int fd, const void* buf, std::size_t size) override;
  int Fsync(int fd) override;
  int Fchmod(int fd, mode_t mode) override;
  int Close(int fd) override;
  bool GetCwd(std::string& cwd) override;

 private:
  struct Rule {
    FsCall Call;
    FsMatch Match;
    int Nth;     // the first call it acts on
    bool Every;  // and every one after it
    int Errnum;  // the failure, when there is no action
    std::function<void()> Action;
    int Seen = 0;  // matching calls so far
  };

  // Notes the call; true (errno set) when a rule fails it.
  bool Fails(FsCallSeen seen);

  base::FileSystem& real_ = base::Posix();
  std::vector<Rule> rules_;
  std::vector<FsCallSeen> trace_;
  std::size_t max_write_ = 0;
  unsigned lacks_ = 0;
};

}  // namespace velm::testsupport

#endif  // VELM_TESTS_SUPPORT_FAULTY_FS_H_
