/*
 * Answers directory searches and path queries with POSIX calls, translating the results into
 * DOS-style records, attributes and error codes. A search lives in a slot of a fixed table:
 * DosFindFirst opens the directory and fetches the first match, DosFindNext continues from the
 * same directory stream, and DosFindClose frees the slot. Both fetches go through one routine that
 * filters by name and attributes and then packs the record. One mutex guards the table and is held
 * while a search call reads the directory. The path queries use no shared state.
 */
#include "platform/find.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>

#include "platform/dos.h"

namespace {

// A slot is in use exactly while dir is non-null; the search for a free slot and the handle check
// both rely on this.
struct Search {
  DIR* dir = nullptr;
  std::string pattern;  // fnmatch form: every character but * and ? escaped
  bool exact = false;   // no wildcard: the name is looked up directly, once
  std::string literal;  // that name; emptied once it was looked up
  USHORT attribute = 0;
  bool namesHidden = false;
};

constexpr std::size_t kMaxSearches = 64;
// Handles are table index + 2; 0 and 1 are never handed out.
constexpr HDIR kFirstHandle = 2;

std::mutex searchesLock;
std::array<Search, kMaxSearches> searches;

// Resetting the whole slot clears the previous pattern and flags as well as dir, so nothing
// carries over to its next user.
void CloseSearch(Search& search) {
  if (search.dir) closedir(search.dir);
  search = Search{};
}

// Handle 2 is slot 0 and handle 65 is slot 63; anything outside that range, or a slot not in use,
// gives null. The caller must hold searchesLock for as long as it uses the pointer.
Search* FindSearch(HDIR handle) {
  if (handle < kFirstHandle || handle - kFirstHandle >= static_cast<int>(kMaxSearches))
    return nullptr;
  Search& search = searches[handle - kFirstHandle];
  return search.dir ? &search : nullptr;
}

// Only * and ? are wildcards; brackets and backslashes are ordinary characters in a name.
std::string FnmatchPattern(const char* pattern) {
  std::string out;
  for (const char* p = pattern; *p; ++p) {
    // "a[1]*" becomes "a\[1\]*"; without the backslashes fnmatch would read [1] as a set of
    // characters.
    if (*p == '[' || *p == ']' || *p == '\\') out += '\\';
    out += *p;
  }
  return out;
}

// Seven bits of years since 1980, four of month, five of day. 15 March 1995 gives 15 << 9 | 3 << 5
// | 15 = 7791. The mask makes years wrap after 2107.
USHORT PackDate(const std::tm& t) {
  return static_cast<USHORT>(((t.tm_year - 80) & 0x7F) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
}
// Five bits of hour, six of minute, five of seconds halved, so an odd second is rounded down.
// 13:45:30 gives 13 << 11 | 45 << 5 | 15 = 28079.
USHORT PackTime(const std::tm& t) {
  return static_cast<USHORT>(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
}

USHORT AttributeOf(const struct stat& st, const char* name) {
  USHORT attribute = FILE_NORMAL;
  if (S_ISDIR(st.st_mode))
    attribute |= FILE_DIRECTORY;
  else if (!S_ISREG(st.st_mode))
    attribute |= FILE_SYSTEM;
  if ((st.st_mode & 0222) == 0) attribute |= FILE_READONLY;
  // "." and ".." begin with a dot but stand for directories, so they are not marked hidden.
  if (name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
    attribute |= FILE_HIDDEN;
  return attribute;
}

// Read-only and archived entries are always found; the others only when asked for.
bool Wanted(USHORT entry, USHORT requested, bool namesHidden) {
  // Each special bit the entry has must be asked for: a hidden directory (0x12) is not found with
  // a request of 0x10, because 0x02 is left over. When the pattern itself begins with a dot, the
  // hidden bit is dropped first and the same entry is found.
  USHORT special = entry & (FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY);
  if (namesHidden) special &= static_cast<USHORT>(~FILE_HIDDEN);
  return (special & ~requested) == 0;
}

// Stats name inside dir (links followed; a dangling link is a system entry).
bool StatEntry(int dirFd, const char* name, struct stat* st) {
  if (fstatat(dirFd, name, st, 0) == 0) return true;
  // Following the link failed, so look at the entry itself. If that fails too, the entry is gone
  // or cannot be examined.
  if (fstatat(dirFd, name, st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  // The type is replaced by one that AttributeOf reports as a system entry; the permission bits
  // stay.
  st->st_mode = (st->st_mode & ~S_IFMT) | S_IFSOCK;  // neither file nor directory
  return true;
}

USHORT FillRecord(const char* name, const struct stat& st, USHORT attribute, FILEFINDBUF* buffer,
                  USHORT bufferLength) {
  std::size_t length = std::strlen(name);
  // 255 is the largest length that fits nameLength, and with its zero it exactly fills name.
  if (length > 255) return ERROR_BUFFER_OVERFLOW;
  BYTE nameLength = static_cast<BYTE>(length);
  // Just the used part of the name has to fit: "demo.img" needs 279 - 256 + 8 + 1 = 32 bytes. This
  // is checked before anything is written to the buffer.
  if (bufferLength < FindRecordSize(nameLength)) return ERROR_BUFFER_OVERFLOW;
  std::tm local{};
  localtime_r(&st.st_mtime, &local);
  // The modification time serves for all three dates.
  buffer->writeDate = buffer->creationDate = buffer->accessDate = PackDate(local);
  buffer->writeTime = buffer->creationTime = buffer->accessTime = PackTime(local);
  // Sizes are 32 bits wide in the record, so a file of 4 GiB or more is reported as 0xFFFFFFFF
  // instead of wrapping to a small number.
  auto clamp = [](off_t v) {
    return v < 0 ? 0u : v > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<ULONG>(v);
  };
  buffer->fileSize = clamp(st.st_size);
  // st_blocks counts units of 512 bytes, whatever the file system's block size; a sparse file can
  // show less here than in fileSize.
  buffer->allocationSize = clamp(static_cast<off_t>(st.st_blocks) * 512);
  buffer->attribute = attribute;
  buffer->nameLength = nameLength;
  std::memcpy(buffer->name, name, length + 1);
  return NO_ERROR;
}

// Expects a search in use and searchesLock held by the caller. Entries are looked up relative to
// the open directory, so a later change of the current directory does not disturb the search.
USHORT NextEntry(Search& search, FILEFINDBUF* buffer, USHORT bufferLength) {
  int dirFd = dirfd(search.dir);
  if (search.exact) {
    // A name without wildcards is looked up directly, once.
    std::string name = std::move(search.literal);
    // A moved-from string has no guaranteed contents, so it is emptied explicitly; the empty name
    // is what ends the search on the next call.
    search.literal.clear();
    // A search path that ends in a slash has an empty name as well and finds nothing.
    if (name.empty()) return ERROR_NO_MORE_FILES;
    struct stat st;
    if (name.size() > NAME_MAX || !StatEntry(dirFd, name.c_str(), &st)) return ERROR_NO_MORE_FILES;
    USHORT attribute = AttributeOf(st, name.c_str());
    if (!Wanted(attribute, search.attribute, search.namesHidden)) return ERROR_NO_MORE_FILES;
    return FillRecord(name.c_str(), st, attribute, buffer, bufferLength);
  }
  while (dirent* entry = readdir(search.dir)) {
    // The dialog's users come from DOS, where *.IMG finds demo.img: wildcards ignore case.
    if (fnmatch(search.pattern.c_str(), entry->d_name, FNM_CASEFOLD) != 0) continue;
    struct stat st;
    if (!StatEntry(dirFd, entry->d_name, &st)) continue;  // vanished meanwhile
    USHORT attribute = AttributeOf(st, entry->d_name);
    if (!Wanted(attribute, search.attribute, search.namesHidden)) continue;
    return FillRecord(entry->d_name, st, attribute, buffer, bufferLength);
  }
  return ERROR_NO_MORE_FILES;
}

USHORT OpenDirectoryError(int error) {
  if (error == ENOENT || error == ENOTDIR) return ERROR_PATH_NOT_FOUND;
  return DosErrorFromErrno(error);
}

}  // namespace

bool HasWildcard(const char* text) {
  return std::strpbrk(text, "*?") != nullptr;
}

USHORT DosFindFirst(const char* searchPath, HDIR* handle, USHORT attribute, FILEFINDBUF* buffer,
                    USHORT bufferLength, USHORT* count, ULONG /*reserved*/) {
  // On entry *count is the number of entries wanted and must not be 0; larger values still give
  // one entry.
  if (!searchPath || !handle || !buffer || !count || *count == 0) return ERROR_INVALID_PARAMETER;
  *count = 0;
  const char* slash = std::strrchr(searchPath, '/');
  std::string directory =
      slash ? std::string(searchPath, slash == searchPath ? 1 : slash - searchPath) : ".";
  const char* pattern = slash ? slash + 1 : searchPath;

  std::lock_guard lock(searchesLock);
  std::size_t slot = kMaxSearches;
  if (*handle == HDIR_CREATE) {
    for (slot = 0; slot < kMaxSearches && searches[slot].dir; ++slot) {
    }
    if (slot == kMaxSearches) return ERROR_TOO_MANY_OPEN_FILES;
  } else if (Search* open = FindSearch(*handle)) {
    // Passing an open handle reuses its slot and keeps its number. The old search is closed first,
    // so it is gone even if the new one fails.
    CloseSearch(*open);
    slot = static_cast<std::size_t>(*handle - kFirstHandle);
  } else {
    return ERROR_INVALID_HANDLE;
  }

  DIR* dir = opendir(directory.c_str());
  if (!dir) return OpenDirectoryError(errno);
  Search& search = searches[slot];
  search.dir = dir;
  search.pattern = FnmatchPattern(pattern);
  search.exact = !HasWildcard(pattern);
  if (search.exact) search.literal = pattern;
  search.attribute = attribute;
  search.namesHidden = pattern[0] == '.';
  // Opening a search includes finding its first entry; if there is none, the slot is freed again
  // and *handle is not changed.
  USHORT rc = NextEntry(search, buffer, bufferLength);
  if (rc != NO_ERROR) {
    CloseSearch(search);
    return rc;
  }
  *handle = static_cast<HDIR>(slot + kFirstHandle);
  *count = 1;
  return NO_ERROR;
}

USHORT DosFindNext(HDIR handle, FILEFINDBUF* buffer, USHORT bufferLength, USHORT* count) {
  if (!buffer || !count || *count == 0) return ERROR_INVALID_PARAMETER;
  *count = 0;
  std::lock_guard lock(searchesLock);
  Search* search = FindSearch(handle);
  if (!search) return ERROR_INVALID_HANDLE;
  USHORT rc = NextEntry(*search, buffer, bufferLength);
  // When nothing more matches, the search stays open and keeps its slot until DosFindClose.
  if (rc == NO_ERROR) *count = 1;
  return rc;
}

USHORT DosFindClose(HDIR handle) {
  std::lock_guard lock(searchesLock);
  Search* search = FindSearch(handle);
  if (!search) return ERROR_INVALID_HANDLE;
  CloseSearch(*search);
  return NO_ERROR;
}

USHORT DosQFileMode(const char* path, USHORT* attribute, ULONG /*reserved*/) {
  if (!path || !attribute) return ERROR_INVALID_PARAMETER;
  struct stat st;
  if (stat(path, &st) != 0) {
    if (errno == ENOENT) return ERROR_FILE_NOT_FOUND;
    if (errno == ENOTDIR) return ERROR_PATH_NOT_FOUND;
    return DosErrorFromErrno(errno);
  }
  // Just the last component decides whether the entry is hidden, so any folders with a leading dot
  // do not count.
  const char* slash = std::strrchr(path, '/');
  *attribute = AttributeOf(st, slash ? slash + 1 : path);
  return NO_ERROR;
}

bool NameFreeInWritableFolder(const char* path) {
  struct stat st;
  // lstat sees a dangling link that stat would miss. Any error but ENOENT leaves it unknown
  // whether the name is free, so the answer is no.
  if (!path || lstat(path, &st) == 0 || errno != ENOENT) return false;
  const char* slash = std::strrchr(path, '/');
  const std::string folder = !slash ? "." : slash == path ? "/" : std::string(path, slash);
  // Creating an entry needs write and search permission on the folder. A missing folder fails
  // here, since lstat reports ENOENT for it too. The answer holds for this moment; another process
  // may take the name afterwards.
  return access(folder.c_str(), W_OK | X_OK) == 0;
}

USHORT DosQCurDir(char* buffer, USHORT* bufferLength) {
  if (!buffer || !bufferLength) return ERROR_INVALID_PARAMETER;
  if (getcwd(buffer, *bufferLength) != nullptr) return NO_ERROR;
  if (errno == ERANGE) return ERROR_BUFFER_OVERFLOW;
  if (errno == ENOENT) return ERROR_PATH_NOT_FOUND;  // the current directory was removed
  return DosErrorFromErrno(errno);
}

USHORT DosSearchPath(const char* directory, const char* name, char* result, USHORT resultLength) {
  if (!directory || !name || !result) return ERROR_INVALID_PARAMETER;
  std::string full = directory;
  if (full.empty() || full.back() != '/') full += '/';
  full += name;
  struct stat st;
  // A name containing a slash is refused before stat, which keeps the lookup to the one directory.
  if (std::strchr(name, '/') || stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return ERROR_FILE_NOT_FOUND;
  // With >= there is room for the terminating zero: a path of 10 characters needs a buffer of 11.
  if (full.size() >= resultLength) return ERROR_BUFFER_OVERFLOW;
  std::memcpy(result, full.c_str(), full.size() + 1);
  return NO_ERROR;
}

USHORT DosQSysInfo(USHORT index, void* buffer, USHORT bufferLength) {
  if (index != QSV_MAX_PATH_LENGTH || !buffer) return ERROR_INVALID_PARAMETER;
  if (bufferLength < sizeof(USHORT)) return ERROR_BUFFER_OVERFLOW;
  USHORT value = PATH_MAX;
  // Copied bytewise because the caller's buffer need not be aligned for a USHORT.
  std::memcpy(buffer, &value, sizeof value);
  return NO_ERROR;
}
