// SPDX-License-Identifier: Apache-2.0
#include "base/path.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace velm::base {
namespace {

// As many links as the kernel follows in one lookup.
constexpr int kMaxLinks = 40;

// Adds the names of text to the names still to walk, which are taken from
// the back: the first name of text comes out next. A trailing '/' asks for a
// directory, as a last "." does.
void PushNames(std::string_view text, std::vector<std::string>& todo) {
  if (text.size() > 1 && text.ends_with('/')) todo.emplace_back(".");
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t slash = text.rfind('/', end - 1);
    std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    if (end > start) todo.emplace_back(text.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    end = slash;
  }
}

UniqueFd OpenRoot(FileSystem& fs) {
  return UniqueFd(fs.OpenAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY, 0));
}

// Cleans an absolute path without looking at the file system: repeated
// separators become one, "." elements go, ".." removes the element before it
// (and stays at "/" when there is none), and no trailing separator remains.
std::string CleanAbsolute(std::string_view path) {
  std::vector<std::string_view> elements;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(start, end - start);
    if (element == "..") {
      if (!elements.empty()) elements.pop_back();
    } else if (!element.empty() && element != ".") {
      elements.push_back(element);
    }
    start = end + 1;
  }
  if (elements.empty()) return "/";
  std::string out;
  out.reserve(path.size());
  for (std::string_view element : elements) {
    out += '/';
    out += element;
  }
  return out;
}

status::StatusOr<std::string> WorkingDirectory() {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) {
    // A working directory that was removed is not there, as ENOENT says.
    return status::Status(errno == ENOENT ? status::Code::kNotFound : status::Code::kIoError,
                          fmt::format("getcwd: {}", std::strerror(errno)));
  }
  return std::string(cwd.get());
}

}  // namespace

status::StatusOr<std::string> AbsolutePath(std::string_view path) {
  if (path.starts_with('/')) return CleanAbsolute(path);
  VELM_ASSIGN_OR_RETURN(auto cwd, WorkingDirectory());
  return CleanAbsolute(cwd + "/" + std::string(path));
}

std::string DirName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == 0 || slash == std::string_view::npos) return "/";
  return std::string(path.substr(0, slash));
}

bool IsInside(std::string_view path, std::string_view dir) {
  if (path == dir) return true;
  if (!path.starts_with(dir)) return false;
  return dir.ends_with('/') || path[dir.size()] == '/';
}

int ResolvePlace(FileSystem& fs, std::string_view path, Place& place) {
  place = Place{};
  if (path.empty()) return ENOENT;
  std::vector<std::string> todo;
  PushNames(path, todo);
  if (!path.starts_with('/')) {
    std::string cwd;
    if (!fs.GetCwd(cwd)) return errno;
    PushNames(cwd, todo);
  }

  UniqueFd dir = OpenRoot(fs);
  struct stat st {};
  if (!dir.Valid() || fs.Fstat(dir.Get(), &st) != 0) return errno;
  place.Parents.push_back(IdOf(st));
  std::vector<std::string> names;  // of Parents[1..], for the path
  int links = 0;
  bool named = false;
  while (!todo.empty()) {
    std::string name = std::move(todo.back());
    todo.pop_back();
    const bool last = todo.empty();
    if (name == ".") continue;
    if (name == "..") {
      if (names.empty()) continue;  // "/.." is "/"
      UniqueFd up(fs.OpenAt(dir.Get(), "..", O_PATH | O_DIRECTORY, 0));
      if (!up.Valid()) return errno;
      dir = std::move(up);
      place.Parents.pop_back();
      names.pop_back();
      continue;
    }
    if (name.size() > NAME_MAX) return ENAMETOOLONG;
    if (fs.StatAt(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT || !last) return errno;
      place.Name = std::move(name);
      named = true;
      break;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return ELOOP;
      std::string target(PATH_MAX, '\0');
      const ssize_t n = fs.ReadLinkAt(dir.Get(), name.c_str(), target.data(), target.size());
      if (n < 0) return errno;
      if (static_cast<std::size_t>(n) == target.size()) return ENAMETOOLONG;
      if (n == 0) return ENOENT;
      target.resize(static_cast<std::size_t>(n));
      if (target.starts_with('/')) {
        dir = OpenRoot(fs);
        if (!dir.Valid()) return errno;
        place.Parents.resize(1);
        names.clear();
      }
      PushNames(target, todo);
      continue;
    }
    if (last) {
      place.Name = std::move(name);
      place.Exists = true;
      place.Stat = st;
      named = true;
      break;
    }
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    UniqueFd down(fs.OpenAt(dir.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW, 0));
    if (!down.Valid() || fs.Fstat(down.Get(), &st) != 0) return errno;
    dir = std::move(down);
    place.Parents.push_back(IdOf(st));
    names.push_back(std::move(name));
  }
  if (!named) {
    if (fs.Fstat(dir.Get(), &place.Stat) != 0) return errno;
    place.Exists = true;
  }
  for (const std::string& name : names) place.Path += "/" + name;
  if (named) place.Path += "/" + place.Name;
  // Pushed, not assigned: g++ 12 at -O3 takes the assignment of "/" for an
  // overlapping copy (-Wrestrict).
  if (place.Path.empty()) place.Path.push_back('/');
  place.Dir = std::move(dir);
  return 0;
}

bool IsWithin(const Place& place, FileId dir) {
  if (place.Exists && IdOf(place.Stat) == dir) return true;
  return std::find(place.Parents.begin(), place.Parents.end(), dir) != place.Parents.end();
}

}  // namespace velm::base
