// SPDX-License-Identifier: Apache-2.0
#include "process/lookpath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/quote.h"

namespace velm::process::internal {
namespace {

// Walks the colon-separated search path from left to right, joins each entry to the name and stops
// at the first candidate that passes the file checks. That candidate is returned if its entry is
// absolute and becomes an error otherwise. Running out of entries gives a not-found error.
bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// PATH, or the system's default search path when it is unset.
std::string SearchPath() {
  if (const char* env = std::getenv("PATH")) return env;
  std::string path;
  std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
  if (n > 0) {
    path.resize(n);
    ::confstr(_CS_PATH, path.data(), n);
    // confstr counts the terminating NUL in n, so the last byte is cut off again.
    path.resize(n - 1);
  }
  return path;
}

}  // namespace

status::StatusOr<std::string> LookPath(const std::string& name) {
  const std::string path = SearchPath();
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = path.find(':', start);
    // An empty path still gives one pass with an empty entry, and "a:" gives "a" and then an empty
    // one.
    std::string dir = path.substr(start, colon == std::string::npos ? colon : colon - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (IsExecutableFile(candidate)) {
      if (dir.empty() || dir[0] != '/') {
        std::string entry = dir.empty() ? "an empty entry" : "the entry " + base::Quote(dir);
        return status::InvalidArgumentError(
            fmt::format("exec {}: found on PATH only through {}, which is relative and refused",
                        base::Quote(name), entry));
      }
      return candidate;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return status::NotFoundError(
      fmt::format("exec {}: executable file not found on PATH", base::Quote(name)));
}

}  // namespace velm::process::internal
