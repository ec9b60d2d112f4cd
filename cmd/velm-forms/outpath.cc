// SPDX-License-Identifier: Apache-2.0
#include "cmd/velm-forms/outpath.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "cmd/velm-forms/blobstore.h"
#include "cmd/velm-forms/fileio.h"
#include "cmd/velm-forms/quote.h"

namespace cli {
namespace {

// Whether path is dir or lies beneath it; both are clean absolute paths.
bool IsWithin(std::string_view path, std::string_view dir) {
  if (path == dir) return true;
  if (!path.starts_with(dir)) return false;
  // The byte after the prefix must be a slash, or "/data/ledger2" would count as inside
  // "/data/ledger". The index is in range because an equal path has already returned. A dir that
  // ends in a slash, such as "/", has its separator in the prefix.
  return dir.ends_with('/') || path[dir.size()] == '/';
}

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The two-hex-digit directory of root that path lies in (or is), or "".
std::string_view TextDirectory(std::string_view path, std::string_view root) {
  if (!IsWithin(path, root) || path == root) return {};
  // With root "/srv/texts" and path "/srv/texts/ab/page.html", start is 11, first is "ab" and the
  // result is "/srv/texts/ab". A path ending right at "ab" counts too, as find then yields npos
  // and first is all of rest.
  const std::size_t start = root.ends_with('/') ? root.size() : root.size() + 1;
  std::string_view rest = path.substr(start);
  std::string_view first = rest.substr(0, rest.find('/'));
  if (first.size() == 2 && IsLowerHex(first[0]) && IsLowerHex(first[1])) {
    return path.substr(0, start + 2);
  }
  return {};
}

}  // namespace

errors::Result<std::string> ResolvedPath(std::string_view path) {
  std::string whole(path);
  if (!path.starts_with('/')) {
    auto [cwd, err] = AbsolutePath(".");
    if (err) return {{}, err};
    whole = cwd + "/" + whole;
  }
  // Walk back from the whole path to the longest beginning of it that
  // exists, resolve that, and put the rest back after it.
  std::string head = whole;
  // If "/srv/link" leads to "/data" and holds no "new", then "/srv/link/new/page.html" is cut back
  // twice, and the result is "/data/new/page.html".
  for (;;) {
    // Given a null buffer, realpath allocates the result with malloc, hence the free deleter.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(head.c_str(), nullptr), &std::free);
    if (real) {
      auto [joined, err] = AbsolutePath(std::string(real.get()) + whole.substr(head.size()));
      return {std::move(joined), err};
    }
    std::size_t slash = head.find_last_of('/');
    if (slash == 0 || slash == std::string::npos) return AbsolutePath(whole);
    // Drops the slash too, so the remainder taken from whole begins with one.
    head.resize(slash);
  }
}

errors::Error CheckPagePath(std::string_view out, std::string_view carrier, std::string_view root) {
  // IsWithin compares only text, so all three paths are resolved alike before any comparison.
  auto [page, page_err] = ResolvedPath(out);
  if (page_err) return page_err;
  auto [ledger, ledger_err] = ResolvedPath(carrier);
  if (ledger_err) return ledger_err;
  auto [texts, texts_err] = ResolvedPath(root);
  if (texts_err) return texts_err;

  if (IsWithin(page, ledger)) {
    return errors::New(fmt::format("the page must be written outside the carrier; {} is inside {}",
                                   TerminalSafe(page), TerminalSafe(ledger)));
  }
  if (std::string_view dir = TextDirectory(page, texts); !dir.empty()) {
    return errors::New(
        fmt::format("the page must not be written among the stored texts; {} is inside {}",
                    TerminalSafe(page), TerminalSafe(dir)));
  }
  struct stat st {};
  // A failing stat, as when nothing stands there yet, lets the path through.
  if (::stat(page.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return errors::New(fmt::format("the page must be written to a regular file; {} is {}",
                                   TerminalSafe(page), FileKind(st.st_mode)));
  }
  return {};
}

}  // namespace cli
