// SPDX-License-Identifier: Apache-2.0
//
// A named temporary file that nothing leaves behind but SIGKILL.
//
// The file is made in a directory given as a descriptor, so that its name
// stays valid however long the directory's path is and wherever the
// directory is moved. While it exists, every signal whose default action
// ends the process removes it first and then ends the process with that
// signal, as it would have without the file: HUP, INT, QUIT, ILL, TRAP,
// ABRT, BUS, FPE, USR1, SEGV, USR2, PIPE, ALRM, TERM, STKFLT, XCPU, XFSZ,
// VTALRM, PROF, IO, PWR, SYS and the real-time signals. A signal that the
// process ignores, or handles in a way of its own, is left as it is. The
// signals that stop the process (TSTP, TTIN, TTOU) are left alone too: a
// stopped process may be continued, and then it finishes its file.
//
// The handler only unlinks names noted beforehand in fixed buffers and
// raises the signal again with its default action, so it is safe at any
// moment. A few such files may exist at once (the page and a stored text).
#ifndef VELM_BASE_TEMPFILE_H_
#define VELM_BASE_TEMPFILE_H_

#include <string>
#include <string_view>

#include "base/fileio.h"
#include "base/filesystem.h"

namespace velm::base {

class TempFile {
 public:
  // Makes, renames and removes its file through fs.
  explicit TempFile(FileSystem& fs) : fs_(fs) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { Remove(); }

  // Creates name (a single file name) in the directory open as dir, with
  // mode 0600 (the umask applies), failing if anything stands there. Returns
  // the open descriptor, or -1 with errno set. The object keeps its own
  // descriptor of the directory.
  int Create(int dir, const std::string& name);

  // Creates a file beside target (a single file name) in the directory open
  // as dir, as Create does, under the name ".<target>.tmp-XXXXXX": a dot
  // first keeps it out of sight and out of any name the program looks for,
  // the target (cut to 200 bytes, so the name fits the file system's limit)
  // says whose it is, and six random letters or digits keep it apart from
  // any other. A name already taken, left by a crashed run, is passed over
  // for another, up to 100 times.
  int CreateBeside(int dir, std::string_view target);

  // Renames the file to to_name in the directory open as to_dir with
  // renameat2's flags: 0 replaces what stands there (a link itself rather
  // than what it leads to), RENAME_NOREPLACE never does. From then on the
  // object no longer owns a file. Returns 0 or the errno, and on failure
  // still owns the file.
  int RenameTo(int to_dir, const std::string& to_name, unsigned flags = 0);

  // Removes the file now, if the object still owns one.
  void Remove();

  bool Exists() const { return slot_ >= 0; }
  int Dir() const { return dir_.Get(); }
  const std::string& Name() const { return name_; }

 private:
  void Forget();

  FileSystem& fs_;
  UniqueFd dir_;
  std::string name_;
  int slot_ = -1;  // the handler's note of the file while it exists
};

}  // namespace velm::base

#endif  // VELM_BASE_TEMPFILE_H_
