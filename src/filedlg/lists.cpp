/*
 * Fills the dialog's two lists by running the installed searches and sorting what they find. Both
 * lists go through RunSearch, which hands each named entry to a callback and reports only how the
 * first call went. The dialog uses a selected row as an index into these results, so their order
 * must stay the order shown.
 */
#include "filedlg/lists.h"

#include <algorithm>
#include <cctype>

#include "filedlg/paths.h"
#include "filedlg/search.h"

namespace filedlg {
namespace {

struct FoundEntry {
  std::string name;
  USHORT attribute;
};

// Runs a search to its end; the handle is closed when the search got going.
template <typename Visit>
USHORT RunSearch(FileSearchHook search, const std::string& searchPath, USHORT attribute,
                 Visit visit) {
  // The first call creates the handle and the later ones continue with it, so it has to outlive
  // the loop.
  HDIR handle = HDIR_CREATE;
  USHORT first = NO_ERROR;
  for (USHORT call = 0;; ++call) {
    char name[256] = {};
    USHORT found = 0;
    USHORT count = 1;
    USHORT rc = search(call == 0 ? 0 : 1, searchPath.c_str(), &handle, attribute, name, sizeof name,
                       &count, &found, 0);
    // Only this result reaches the caller; a later failure, such as running out of entries, just
    // ends the list.
    if (call == 0) first = rc;
    if (rc != NO_ERROR) {
      // A failed first call leaves no search to close.
      if (call > 0) DosFindClose(handle);
      return first;
    }
    // A call may succeed without giving a name; such an entry is passed over.
    if (name[0] != '\0') visit(FoundEntry{name, found});
  }
}

}  // namespace

bool ListOrder(const std::string& a, const std::string& b) {
  std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    int x = std::tolower(static_cast<unsigned char>(a[i]));
    int y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  // With equal letters the shorter name comes first: "ab" before "ABC". At equal length the bytes
  // decide, so "README" precedes "readme" and only identical names compare as equal.
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

std::vector<DirectoryItem> DirectoryListItems(const std::string& directory,
                                              const std::vector<Place>& places) {
  std::vector<DirectoryItem> items;
  for (const Place& place : places) items.push_back({place.label, place.path, true});
  std::vector<std::string> names;
  bool root = directory == "/";
  RunSearch(DirectorySearch(), JoinPath(directory, "*"), DIRECTORY_SEARCH_ATTRIBUTE,
            [&](const FoundEntry& entry) {
              if (!(entry.attribute & FILE_DIRECTORY) || entry.name == ".") return;
              if (root && entry.name == "..") return;
              names.push_back(entry.name);
            });
  // Only the subdirectories are sorted; the places already stand in front and keep their order.
  std::sort(names.begin(), names.end(), ListOrder);
  for (std::string& name : names) items.push_back({name, name, false});
  return items;
}

FileListItems FileListFor(const std::string& directory, const std::string& pattern) {
  FileListItems list;
  // The result is kept beside the names because an empty list alone does not tell a refused folder
  // from one without matches.
  list.firstResult = RunSearch(FileSearch(), JoinPath(directory, pattern), FILE_SEARCH_ATTRIBUTE,
                               [&](const FoundEntry& entry) { list.names.push_back(entry.name); });
  std::sort(list.names.begin(), list.names.end(), ListOrder);
  return list;
}

}  // namespace filedlg
