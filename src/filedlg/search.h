// The two replaceable searches through which every directory search of the file dialog goes:
// one fills the directory list, the other fills the file list and checks a typed file name.
#pragma once

#include "platform/find.h"

namespace filedlg {

// next: 0 starts a search (find-first; set *handle to HDIR_CREATE before), otherwise continues
// it. On success the found name is stored when name is given and the name with its zero fits
// into nameSize bytes, together with its attribute; a name that does not fit is left out and
// the result is still 0.
using FileSearchHook = USHORT (*)(USHORT next, const char* searchPath, HDIR* handle,
                                  USHORT attribute, char* name, USHORT nameSize, USHORT* count,
                                  USHORT* foundAttribute, ULONG reserved);

// Searches exactly the search path.
USHORT DefaultFileSearch(USHORT next, const char* searchPath, HDIR* handle, USHORT attribute,
                         char* name, USHORT nameSize, USHORT* count, USHORT* foundAttribute,
                         ULONG reserved);

// A search path without wildcards is widened to every entry of its directory (its final component
// becomes *), so a new name is accepted wherever its directory holds a matching file. A search path
// without a slash, or ending in one, is searched as it is.
USHORT WideningFileSearch(USHORT next, const char* searchPath, HDIR* handle, USHORT attribute,
                          char* name, USHORT nameSize, USHORT* count, USHORT* foundAttribute,
                          ULONG reserved);

// Installs the searches; an absent one (nullptr) restores DefaultFileSearch.
void InstallFileSearches(FileSearchHook directorySearch, FileSearchHook fileSearch);
FileSearchHook DirectorySearch();
FileSearchHook FileSearch();

}  // namespace filedlg
