// SPDX-License-Identifier: Apache-2.0
#include "cli/outpath.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/fileio.h"
#include "base/quote.h"
#include "store/layout.h"

namespace velm::cli {
namespace {

// Unlike CheckTexts, this lets a path that cannot be resolved pass: only the page has to be
// reachable.
status::Status CheckCarrier(base::FileSystem& fs, const base::Place& page,
                            std::string_view carrier) {
  // A carrier that cannot be followed holds nothing that the page, which
  // could be, might reach; a carrier not there yet is compared by its place.
  base::Place ledger;
  if (base::ResolvePlace(fs, carrier, ledger) != 0) return {};
  // Catches a page named exactly like a carrier that does not exist yet and so has no identity for
  // IsWithin to compare. With both leading to x in one directory, the names and the last parents
  // are equal and the page is refused. An empty Name never matches here.
  const bool same_place = !page.Name.empty() && page.Name == ledger.Name &&
                          page.Parents.back() == ledger.Parents.back();
  if (same_place || (ledger.Exists && base::IsWithin(page, base::IdOf(ledger.Stat)))) {
    return status::InvalidArgumentError(
        fmt::format("the page must be written outside the carrier; {} is inside {}",
                    base::TerminalSafe(page.Path), base::TerminalSafe(ledger.Path)));
  }
  return {};
}

// The content root itself is no obstacle, only its text directories are. A root that is missing or
// is not a directory holds no texts, so it passes, but one that cannot be resolved is an error.
status::Status CheckTexts(base::FileSystem& fs, const base::Place& page, std::string_view root) {
  base::Place texts;
  if (int e = base::ResolvePlace(fs, root, texts)) return base::SysError("open", root, e);
  if (!texts.Exists || !S_ISDIR(texts.Stat.st_mode)) return {};
  // An empty Name means the place is the opened directory itself, so its descriptor is duplicated.
  // Otherwise ResolvePlace has already followed the links, and O_NOFOLLOW makes a link put there
  // since then fail. O_PATH is enough because the descriptor only serves as the base for StatAt.
  base::UniqueFd dir(texts.Name.empty() ? fs.Dup(texts.Dir.Get())
                                        : fs.OpenAt(texts.Dir.Get(), texts.Name.c_str(),
                                                    O_PATH | O_DIRECTORY | O_NOFOLLOW, 0));
  if (!dir.Valid()) return base::SysError("open", root, errno);
  // Each text directory as it stands, also one that is a link elsewhere.
  for (std::string_view name : store::TextDirectories()) {
    struct stat st {};
    if (fs.StatAt(dir.Get(), name.data(), &st, 0) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (base::IsWithin(page, base::IdOf(st))) {
      // A root of "/" becomes empty here, so that a directory x is shown as /x and not //x.
      const std::string text_dir = fmt::format("{}/{}", texts.Path == "/" ? "" : texts.Path, name);
      return status::InvalidArgumentError(
          fmt::format("the page must not be written among the stored texts; {} is inside {}",
                      base::TerminalSafe(page.Path), base::TerminalSafe(text_dir)));
    }
  }
  return {};
}

}  // namespace

// The page is resolved once, and the same Place goes through both checks and back to the caller,
// so what is written to is what was checked.
status::StatusOr<base::Place> CheckPagePath(base::FileSystem& fs, std::string_view out,
                                            std::string_view carrier, std::string_view root) {
  base::Place page;
  if (int e = base::ResolvePlace(fs, out, page)) return base::SysError("open", out, e);
  VELM_RETURN_IF_ERROR(CheckCarrier(fs, page, carrier));
  VELM_RETURN_IF_ERROR(CheckTexts(fs, page, root));
  // A page that does not exist yet passes.
  if (page.Exists && (page.Name.empty() || !S_ISREG(page.Stat.st_mode))) {
    return status::InvalidArgumentError(
        fmt::format("the page must be written to a regular file; {} is {}",
                    base::TerminalSafe(page.Path), base::FileKind(page.Stat.st_mode)));
  }
  return page;
}

status::Status RecheckPagePath(base::FileSystem& fs, std::string_view out, std::string_view carrier,
                               std::string_view root, base::FileId dir, std::string_view name) {
  VELM_ASSIGN_OR_RETURN(auto now, CheckPagePath(fs, out, carrier, root));
  // Compares the directory by identity and the entry by name. If a link at out moves from a/x to
  // b/x, the name still agrees but the last parent differs, so the page is refused.
  if (now.Parents.back() != dir || now.Name != name) {
    return status::InvalidArgumentError(
        fmt::format("the page's path changed while the page was written; {} now leads to {}",
                    base::TerminalSafe(out), base::TerminalSafe(now.Path)));
  }
  return {};
}

}  // namespace velm::cli
