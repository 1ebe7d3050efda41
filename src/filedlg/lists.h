// What the directory list and the file list of the file dialog hold for a directory.
#pragma once

#include <string>
#include <vector>

#include "filedlg/places.h"
#include "platform/os2types.h"

namespace filedlg {

enum : USHORT {
  DIRECTORY_SEARCH_ATTRIBUTE = 0x0011,  // directories (and read-only files, which are skipped)
  FILE_SEARCH_ATTRIBUTE = 0x0001,       // normal and read-only files
};

struct DirectoryItem {
  std::string text;  // as the list shows it
  std::string name;  // what is combined with the shown directory when it is picked
  bool place = false;
};

// The places first, in their order, then the subdirectories of directory in ascending order
// (without "."; ".." unless directory is the root). Found with the installed directory search.
std::vector<DirectoryItem> DirectoryListItems(const std::string& directory,
                                              const std::vector<Place>& places);

struct FileListItems {
  std::vector<std::string> names;  // ascending
  USHORT firstResult = 0;          // result of the search's first call
};
// The files of directory that match pattern, found with the installed file search.
FileListItems FileListFor(const std::string& directory, const std::string& pattern);

// The order of both lists: letters without regard to case, ties broken byte by byte.
bool ListOrder(const std::string& a, const std::string& b);

}  // namespace filedlg
