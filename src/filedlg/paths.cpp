/*
 * Turns typed or picked names into absolute paths and splits them into folder and pattern.
 * CombineName only joins text to the shown folder; ResolveName expands the name, looks it up and
 * then normalises it. SplitName and ResolveAndAppend build on ResolveName and its answer whether
 * the path is a folder. The limit counts the terminating zero, and a path too long for it gives
 * ERROR_BUFFER_OVERFLOW and is never shortened.
 */
#include "filedlg/paths.h"

#include <climits>
#include <vector>

#include "filedlg/places.h"
#include "platform/find.h"

namespace filedlg {
namespace {

// Only "~" itself or a leading "~/" means the home folder; "~x" is an ordinary relative name.
bool StartsAtHome(std::string_view name) {
  return name == "~" || name.starts_with("~/");
}

// "." is dropped, ".." takes back the component before it; above the root there is nothing.
USHORT Normalise(const std::string& path, std::string* out) {
  // These are views into path, so out must be another string: it is cleared before the parts are
  // joined again. "/a/./b//../c" gives "/a/c".
  std::vector<std::string_view> parts;
  std::string_view rest = path;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return ERROR_PATH_NOT_FOUND;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  out->clear();
  for (std::string_view part : parts) {
    *out += '/';
    *out += part;
  }
  // assign(1, c): gcc 12 at -O3 misreads the overlap of assigning a literal (-Wrestrict).
  if (out->empty()) out->assign(1, '/');
  return NO_ERROR;
}

// Turns name into an absolute path, not yet normalised.
USHORT Absolute(std::string_view name, USHORT limit, std::string* path, bool* currentDirectory) {
  *currentDirectory = false;
  if (StartsAtHome(name)) {
    std::string home = HomeDirectory();
    if (home.empty()) return ERROR_INVALID_DRIVE;
    *path = home;
    *path += name.substr(1);
    return NO_ERROR;
  }
  if (name.starts_with('/')) {
    *path = name;
    return NO_ERROR;
  }
  std::string cwd(limit, '\0');
  USHORT length = limit;
  if (USHORT rc = DosQCurDir(cwd.data(), &length)) return rc;
  // The string was made limit characters long, so it is cut at the terminator before anything is
  // appended.
  cwd.resize(cwd.find('\0'));
  *currentDirectory = name.empty();
  *path = name.empty() ? cwd : JoinPath(cwd, name);
  return NO_ERROR;
}

}  // namespace

USHORT PathLimit() {
  USHORT limit = PATH_MAX;
  DosQSysInfo(QSV_MAX_PATH_LENGTH, &limit, sizeof limit);
  return limit;
}

std::string JoinPath(std::string_view directory, std::string_view name) {
  std::string out(directory);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

USHORT CombineName(std::string_view text, std::string_view shownDirectory, USHORT limit,
                   std::string* work) {
  if (text.empty())
    *work = shownDirectory;
  else if (text.starts_with('/') || StartsAtHome(text))
    *work = text;
  else
    *work = JoinPath(shownDirectory, text);
  // The work string is filled even when it is refused.
  return work->size() > static_cast<std::size_t>(limit - 1) ? ERROR_BUFFER_OVERFLOW : NO_ERROR;
}

USHORT ResolveName(std::string_view name, USHORT limit, std::string* full, NameKind* kind) {
  std::string path;
  bool currentDirectory = false;
  if (USHORT rc = Absolute(name, limit, &path, &currentDirectory)) return rc;
  // The system would refuse so long a path anyway; say so in our terms.
  if (path.size() > static_cast<std::size_t>(limit - 1)) return ERROR_BUFFER_OVERFLOW;

  USHORT attribute = 0;
  if (!currentDirectory) {
    // The parent must be an existing folder: "/a" for "/a/b", and "/" for "/b", where the slash is
    // at 0. An empty name means the current directory and skips this test.
    std::size_t slash = path.rfind('/');
    std::string directory = slash == 0 ? "/" : path.substr(0, slash);
    USHORT rc = DosQFileMode(directory.c_str(), &attribute, 0);
    if (rc == ERROR_FILE_NOT_FOUND || (rc == NO_ERROR && !(attribute & FILE_DIRECTORY)))
      rc = ERROR_PATH_NOT_FOUND;
    if (rc) return rc;
  }
  USHORT rc = DosQFileMode(path.c_str(), &attribute, 0);
  // A missing last component counts as a file, not an error, so that new names and wildcard
  // patterns get through; the caller decides whether they will do.
  if (rc == NO_ERROR)
    *kind = (attribute & FILE_DIRECTORY) ? NameKind::Directory : NameKind::File;
  else if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND)
    *kind = NameKind::File;
  else
    return rc;

  // Normalising comes after the lookups. Done earlier, it would drop the folder "none" from
  // "/none/../x" before anything had asked whether it exists.
  if (USHORT normalised = Normalise(path, full)) return normalised;
  // This leaves room for a slash and the terminator after the path.
  if (full->size() > static_cast<std::size_t>(limit - 2)) return ERROR_BUFFER_OVERFLOW;
  return NO_ERROR;
}

USHORT SplitName(std::string_view name, USHORT limit, std::string* work, std::string* directory,
                 std::string* pattern) {
  NameKind kind;
  if (USHORT rc = ResolveName(name, limit, work, &kind)) return rc;
  if (kind == NameKind::Directory) {
    *directory = *work;
    pattern->assign(1, '*');
  } else {
    // "/a/b.img" splits into "/a" and "b.img"; "/b.img" keeps "/" as its folder rather than an
    // empty string.
    std::size_t slash = work->rfind('/');
    *directory = slash == 0 ? "/" : work->substr(0, slash);
    *pattern = work->substr(slash + 1);
  }
  if (directory->size() > static_cast<std::size_t>(limit - 3)) return ERROR_BUFFER_OVERFLOW;
  return NO_ERROR;
}

USHORT ResolveAndAppend(std::string* work, std::string_view pattern, USHORT limit,
                        std::size_t* patternStart, NameKind* kind) {
  std::string full;
  NameKind resolved;
  if (USHORT rc = ResolveName(*work, limit, &full, &resolved)) return rc;
  if (kind) *kind = resolved;
  if (full.back() != '/') full += '/';
  *patternStart = full.size();
  full += pattern;
  // On failure work keeps its old value, though patternStart and kind may already be set.
  if (full.size() > static_cast<std::size_t>(limit - 1)) return ERROR_BUFFER_OVERFLOW;
  *work = std::move(full);
  return NO_ERROR;
}

}  // namespace filedlg
