// Directory searches and path queries: find-first/next/close over opendir, with the wildcards *
// and ? in the final component, and the small path queries the file dialog makes (attributes,
// current directory, one-directory lookup, longest path).
#pragma once

#include "platform/os2types.h"

using HDIR = USHORT;
inline constexpr HDIR HDIR_CREATE = 0xFFFF;

// Entry attributes. Linux has no such bits: a name beginning with a dot is hidden, anything
// that is neither a regular file nor a directory (device, pipe, socket, dangling link) counts as
// a system file, and a file without any write permission is read-only.
enum : USHORT {
  FILE_NORMAL = 0x0000,
  FILE_READONLY = 0x0001,
  FILE_HIDDEN = 0x0002,
  FILE_SYSTEM = 0x0004,
  FILE_DIRECTORY = 0x0010,
  FILE_ARCHIVED = 0x0020,
};

#pragma pack(push, 1)
struct FILEFINDBUF {
  USHORT creationDate, creationTime;
  USHORT accessDate, accessTime;
  USHORT writeDate, writeTime;
  ULONG fileSize;
  ULONG allocationSize;
  USHORT attribute;
  BYTE nameLength;
  char name[256];
};
#pragma pack(pop)
static_assert(sizeof(FILEFINDBUF) == 279);

// Room one entry takes in a find buffer: everything up to its name, the name and its zero.
constexpr USHORT FindRecordSize(BYTE nameLength) {
  return static_cast<USHORT>(sizeof(FILEFINDBUF) - sizeof(FILEFINDBUF::name) + nameLength + 1);
}

// searchPath: a path whose final component may hold * and ? (every other character stands for
// itself; the wildcards match letters without regard to case, a plain name matches exactly).
// Entries that are hidden, system files or directories are found only when attribute asks for them;
// a pattern that itself begins with a dot names hidden entries and finds them. Returns at most one
// entry per call (*count is set to 1 or 0).
//   0 found; ERROR_NO_MORE_FILES nothing (more) matched; ERROR_PATH_NOT_FOUND the directory
//   part does not exist; ERROR_BUFFER_OVERFLOW the buffer cannot hold the entry;
//   ERROR_INVALID_HANDLE an unknown handle; ERROR_TOO_MANY_OPEN_FILES too many searches.
// On a failed DosFindFirst no search stays open under *handle.
USHORT DosFindFirst(const char* searchPath, HDIR* handle, USHORT attribute, FILEFINDBUF* buffer,
                    USHORT bufferLength, USHORT* count, ULONG reserved);
USHORT DosFindNext(HDIR handle, FILEFINDBUF* buffer, USHORT bufferLength, USHORT* count);
USHORT DosFindClose(HDIR handle);

// Attributes of the entry a path names (symbolic links followed).
USHORT DosQFileMode(const char* path, USHORT* attribute, ULONG reserved);
// True when nothing of that name exists (not even a dangling link) and its folder lets us create
// it: a new name to save under.
bool NameFreeInWritableFolder(const char* path);
// The process's current directory, absolute. A buffer too small gives ERROR_BUFFER_OVERFLOW.
USHORT DosQCurDir(char* buffer, USHORT* bufferLength);
// Looks name up in one directory (POSIX directory names may hold any separator one could
// choose for a list) and gives its full path. Only a regular file is found.
USHORT DosSearchPath(const char* directory, const char* name, char* result, USHORT resultLength);
// Index 0: the longest path the system allows, in bytes with its terminating zero.
enum : USHORT { QSV_MAX_PATH_LENGTH = 0 };
USHORT DosQSysInfo(USHORT index, void* buffer, USHORT bufferLength);

// True when text holds a wildcard.
bool HasWildcard(const char* text);
