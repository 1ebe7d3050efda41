/*
 * Sends the dialog's searches through two function pointers that are never null, because
 * installing nullptr puts the plain search back. Both searches here end in DefaultFileSearch,
 * which joins find-first and find-next in one call; the widening one only rewrites the path first.
 * A search has to begin with next 0, since continuing it relies on the handle stored then.
 */
#include "filedlg/search.h"

#include <cstring>
#include <string>

namespace filedlg {
namespace {

// One setting shared by every dialog; the main thread alone runs dialogs.
FileSearchHook directorySlot = DefaultFileSearch;
FileSearchHook fileSlot = DefaultFileSearch;

}  // namespace

USHORT DefaultFileSearch(USHORT next, const char* searchPath, HDIR* handle, USHORT attribute,
                         char* name, USHORT nameSize, USHORT* count, USHORT* foundAttribute,
                         ULONG reserved) {
  FILEFINDBUF record{};
  USHORT rc = next == 0 ? DosFindFirst(searchPath, handle, attribute, &record, sizeof record, count,
                                       reserved)
                        : DosFindNext(*handle, &record, sizeof record, count);
  // The extra 1 is the zero: a name of 12 characters needs nameSize 13. When it does not fit, name
  // and foundAttribute keep their old contents.
  if (rc == NO_ERROR && name && record.nameLength + 1u <= nameSize) {
    std::memcpy(name, record.name, record.nameLength + 1u);
    if (foundAttribute) *foundAttribute = record.attribute;
  }
  return rc;
}

USHORT WideningFileSearch(USHORT next, const char* searchPath, HDIR* handle, USHORT attribute,
                          char* name, USHORT nameSize, USHORT* count, USHORT* foundAttribute,
                          ULONG reserved) {
  const char* slash = searchPath ? std::strrchr(searchPath, '/') : nullptr;
  if (!slash || slash[1] == '\0' || HasWildcard(searchPath))
    return DefaultFileSearch(next, searchPath, handle, attribute, name, nameSize, count,
                             foundAttribute, reserved);
  std::string widened(searchPath, static_cast<std::size_t>(slash - searchPath) + 1);
  widened += '*';
  return DefaultFileSearch(next, widened.c_str(), handle, attribute, name, nameSize, count,
                           foundAttribute, reserved);
}

void InstallFileSearches(FileSearchHook directorySearch, FileSearchHook fileSearch) {
  directorySlot = directorySearch ? directorySearch : DefaultFileSearch;
  fileSlot = fileSearch ? fileSearch : DefaultFileSearch;
}

FileSearchHook DirectorySearch() {
  return directorySlot;
}
FileSearchHook FileSearch() {
  return fileSlot;
}

}  // namespace filedlg
