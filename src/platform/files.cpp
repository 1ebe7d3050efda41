// The handle table and the file services over it. Handles 0, 1 and 2 are the standard
// streams; the program's own handles start at 3.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/dos.h"
#include "platform/fileobject.h"
#include "platform/posixfile.h"

namespace {

// AddHandle starts its search here, and DosClose refuses smaller numbers, so the three standard
// streams keep their places in the table.
constexpr HFILE kFirstHandle = 3;
constexpr HFILE kAllHandles = 0xFFFF;  // DosBufReset: every open file

// The lock guards both the map and the drive services. It is held just long enough to look up,
// insert, erase or copy; calls into a FileObject or a drive service are made after it is released,
// so a slow read on one handle does not hold up the others.
struct HandleTable {
  std::mutex lock;
  // AddHandle depends on the map's ascending key order to find a gap in one pass.
  std::map<HFILE, std::shared_ptr<FileObject>> objects;
  DriveServices drives;
};

// The initialiser of a function-local static runs once, even when several threads arrive together,
// so the standard streams are in place before the first lookup.
HandleTable& Table() {
  static HandleTable* table = [] {
    auto* made = new HandleTable;  // never destroyed: handles may be used to the very end
    made->objects[0] = std::make_shared<PosixFile>(0, FileAccess::kRead, false);
    made->objects[1] = std::make_shared<PosixFile>(1, FileAccess::kWrite, false);
    made->objects[2] = std::make_shared<PosixFile>(2, FileAccess::kWrite, false);
    return made;
  }();
  return *table;
}

// Returns a shared reference, not a bare pointer: if another thread closes the handle in the
// meantime, the object stays alive until the caller is done with it. An unknown handle gives null.
std::shared_ptr<FileObject> Lookup(HFILE handle) {
  HandleTable& table = Table();
  std::lock_guard guard(table.lock);
  const auto found = table.objects.find(handle);
  return found == table.objects.end() ? nullptr : found->second;
}

// Hands out the lowest free number from 3 upwards. With 0, 1, 2, 3 and 5 in use, the candidate
// starts at 3, moves to 4 when 3 is met, and the loop stops at 5, leaving 4. Search and insertion
// share one lock, so two threads cannot pick the same number. On failure *handle is left alone.
USHORT AddHandle(std::shared_ptr<FileObject> object, HFILE* handle) {
  HandleTable& table = Table();
  std::lock_guard guard(table.lock);
  HFILE candidate = kFirstHandle;
  for (const auto& [used, ignored] : table.objects) {
    if (used < candidate) continue;
    if (used != candidate) break;
    ++candidate;
  }
  // This number means "every open file" to DosBufReset and so cannot name a single one.
  if (candidate == kAllHandles) return ERROR_TOO_MANY_OPEN_FILES;
  table.objects[candidate] = std::move(object);
  *handle = candidate;
  return NO_ERROR;
}

// Gives a copy, so that the caller can call the services without holding the table's lock.
DriveServices Drives() {
  HandleTable& table = Table();
  std::lock_guard guard(table.lock);
  return table.drives;
}

// ---- DosOpen of ordinary files ----

struct OpenRequest {
  FileAccess access;
  int share;  // 1 deny read+write, 2 deny write, 3 deny read, 4 deny none (0 as 4)
  // ParseRequest sets at most one of the first two; when neither is set, an existing file makes
  // the open fail.
  bool openIfExists, replaceIfExists, createIfNew;
  bool writeThrough;
};

// The low four bits of openFlag say what to do with an existing file (0 fail, 1 open, 2 replace),
// the next four what to do with a missing one (0 fail, 1 create). For example 0x12 replaces or
// creates, and 0x10 insists on a new file. The request may be partly filled in when the result is
// false.
bool ParseRequest(USHORT openFlag, USHORT openMode, OpenRequest* request) {
  const int existing = openFlag & 0x0F;
  const int missing = (openFlag >> 4) & 0x0F;
  if (existing > 2 || missing > 1 || (openFlag & 0xFF00) != 0) return false;
  // Failing in both cases could not open anything, so it is rejected as a bad parameter.
  if (existing == 0 && missing == 0) return false;
  switch (openMode & 0x7) {
    case OPEN_ACCESS_READONLY:
      request->access = FileAccess::kRead;
      break;
    case OPEN_ACCESS_WRITEONLY:
      request->access = FileAccess::kWrite;
      break;
    case OPEN_ACCESS_READWRITE:
      request->access = FileAccess::kReadWrite;
      break;
    default:
      return false;
  }
  // Bits 4 to 6 hold the share mode: an openMode of 0x42 gives 4, deny none.
  request->share = (openMode >> 4) & 0x7;
  if (request->share > 4) return false;
  request->openIfExists = existing == 1;
  request->replaceIfExists = existing == 2;
  request->createIfNew = missing == 1;
  request->writeThrough = (openMode & OPEN_FLAGS_WRITE_THROUGH) != 0;
  return true;
}

int PosixFlags(const OpenRequest& request) {
  int flags = O_CLOEXEC | O_NOCTTY;
  switch (request.access) {
    case FileAccess::kRead:
      // Opening a FIFO to read waits for a writer, which may never come: the open returns at
      // once, and the readers decide what to do with what they got.
      flags |= O_RDONLY | O_NONBLOCK;
      break;
    case FileAccess::kWrite:
      flags |= O_WRONLY;
      break;
    case FileAccess::kReadWrite:
      flags |= O_RDWR;
      break;
  }
  // With O_DSYNC a write returns after its data has been handed to the storage device, not just to
  // the page cache.
  if (request.writeThrough) flags |= O_DSYNC;
  return flags;
}

// Share modes between processes (and between handles of one process): deny read+write holds
// an exclusive open-file-description lock, deny write a shared one. A descriptor can only hold
// the lock kinds its access allows, so read-only deny-read+write falls back to the shared lock
// and write-only deny-write holds none.
USHORT TakeShareLock(int descriptor, const OpenRequest& request) {
  short type;
  if (request.share == 1) {
    type = request.access == FileAccess::kRead ? F_RDLCK : F_WRLCK;
  } else if (request.share == 2) {
    if (request.access == FileAccess::kWrite) return NO_ERROR;
    type = F_RDLCK;
  } else {
    // Deny read, deny none and 0 take no lock, so they do not conflict with the locks of other
    // handles.
    return NO_ERROR;
  }
  // The zeroed start and length cover the file from its first byte to its end, however far it
  // grows. Open-file-description locks also require l_pid to be zero.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  // F_OFD_SETLK does not wait: a conflicting lock fails at once. The lock belongs to this open, so
  // a second open in the same process conflicts too, and it goes away when the last descriptor of
  // this open is closed.
  if (::fcntl(descriptor, F_OFD_SETLK, &lock) == 0) return NO_ERROR;
  if (errno == EAGAIN || errno == EACCES) return ERROR_SHARING_VIOLATION;
  return NO_ERROR;  // a file system without locks still opens
}

// ENOENT says nothing of which part is missing; a missing directory is "path not found".
USHORT MissingFileError(const char* name) {
  std::string directory(name);
  const auto slash = directory.find_last_of('/');
  if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
  // "disks/a.img" is cut to "disks", but "/a.img" keeps its slash, since an empty name would not
  // stand for the root.
  directory.resize(slash == 0 ? 1 : slash);
  struct stat status {};
  if (::stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    return ERROR_FILE_NOT_FOUND;
  }
  return ERROR_PATH_NOT_FOUND;
}

// The error argument is worked out before the body runs, so a caller can pass a value made from
// errno without close() overwriting it first.
USHORT Refuse(int descriptor, USHORT error) {
  ::close(descriptor);
  return error;
}

// Opens the existing file or makes a new one, as the request allows; a file that appears or
// vanishes between the two attempts is tried again.
USHORT OpenOrCreate(const char* name, const OpenRequest& request, ULONG attribute, int* descriptor,
                    bool* created) {
  const int flags = PosixFlags(request);
  // Bit 0 of the attribute asks for a read-only file. The mode governs later opens; the descriptor
  // that creates the file can still write to it. The process's umask may remove further bits.
  const mode_t mode = (attribute & 0x01) != 0 ? 0444 : 0666;
  // The limit keeps two processes that go on creating and deleting the same name from holding this
  // loop forever.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Tried without O_CREAT first, so that success means the file was already there; *created and
    // the reported action depend on that.
    int fd = ::open(name, flags);
    if (fd >= 0) {
      if (!request.openIfExists && !request.replaceIfExists) {
        return Refuse(fd, ERROR_FILE_EXISTS);
      }
      *descriptor = fd;
      *created = false;
      return NO_ERROR;
    }
    if (errno != ENOENT) return DosErrorFromErrno(errno);
    if (!request.createIfNew) return MissingFileError(name);
    // O_EXCL makes creation fail with EEXIST if someone else made the file since the attempt
    // above; the next round then opens that one.
    fd = ::open(name, flags | O_CREAT | O_EXCL, mode);
    if (fd >= 0) {
      *descriptor = fd;
      *created = true;
      return NO_ERROR;
    }
    if (errno == ENOENT) return MissingFileError(name);
    if (errno != EEXIST) return DosErrorFromErrno(errno);
  }
  // A dangling symbolic link also ends up here: the plain open reports ENOENT and the exclusive
  // creation EEXIST in each round.
  return ERROR_OPEN_FAILED;
}

// The order matters: the checks on the descriptor come first, then the share lock, then any change
// of size, and the handle is given out last. *action is written on success alone.
USHORT OpenFile(const char* name, HFILE* handle, USHORT* action, ULONG size, USHORT attribute,
                const OpenRequest& request) {
  int fd = -1;
  bool created = false;
  if (USHORT error = OpenOrCreate(name, request, attribute, &fd, &created); error != NO_ERROR) {
    return error;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) return Refuse(fd, DosErrorFromErrno(errno));
  // POSIX lets a directory be opened for reading, so open() succeeding does not prove that this is
  // a file.
  if (S_ISDIR(status.st_mode)) return Refuse(fd, ERROR_DIRECTORY);
  // Only a FIFO keeps its reads from waiting; everything else reads as it always does.
  if (!S_ISFIFO(status.st_mode)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (USHORT error = TakeShareLock(fd, request); error != NO_ERROR) return Refuse(fd, error);
  // Only now, with the share lock held, may an existing file lose its contents.
  const bool truncate = !created && request.replaceIfExists;
  if (truncate || created) {
    // ftruncate needs a writable descriptor, so replacing through a read-only open is refused with
    // the contents intact.
    if (request.access == FileAccess::kRead && truncate) return Refuse(fd, ERROR_ACCESS_DENIED);
    // A new file is already empty and needs no call when the requested size is 0.
    if ((truncate || size > 0) && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      return Refuse(fd, DosErrorFromErrno(errno));
    }
  }
  auto object = std::make_shared<PosixFile>(fd, request.access, true);
  if (USHORT error = AddHandle(object, handle); error != NO_ERROR) return error;
  *action = created ? FILE_CREATED : truncate ? FILE_TRUNCATED : FILE_EXISTED;
  return NO_ERROR;
}

// ---- Whole diskettes ----

bool IsDriveName(const char* name) {
  // The cast to unsigned char keeps toupper defined for bytes above 127. The comparisons stop at
  // the first mismatch, so a name shorter than two characters is not read past its zero.
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return (letter == 'A' || letter == 'B') && name[1] == ':' && name[2] == '\0';
}

USHORT OpenDrive(const char* name, HFILE* handle, USHORT* action, USHORT openMode) {
  if (!IsDriveName(name)) return ERROR_INVALID_DRIVE;
  const DriveServices drives = Drives();
  if (drives.open == nullptr) return ERROR_INVALID_DRIVE;
  std::unique_ptr<FileObject> object;
  if (USHORT error = drives.open(name, openMode, &object); error != NO_ERROR) return error;
  if (!object) return ERROR_GEN_FAILURE;
  // The service hands over sole ownership; the table needs shared ownership so that a call in
  // progress can outlive DosClose.
  std::shared_ptr<FileObject> shared(std::move(object));
  if (USHORT error = AddHandle(shared, handle); error != NO_ERROR) {
    // The object never got a handle, so no DosClose can reach it; it has to be closed here.
    shared->Close();
    return error;
  }
  *action = FILE_EXISTED;
  return NO_ERROR;
}

}  // namespace

// The struct is copied, so the caller's may go away, but the functions it points to must stay
// callable. Objects already open are not affected by a new registration.
void PlatformSetDriveServices(const DriveServices& services) {
  HandleTable& table = Table();
  std::lock_guard guard(table.lock);
  table.drives = services;
}

USHORT DosOpen(const char* name, HFILE* handle, USHORT* action, ULONG size, USHORT attribute,
               USHORT openFlag, USHORT openMode, ULONG /*reserved*/) {
  DosGate();
  if (name == nullptr || handle == nullptr || action == nullptr) return ERROR_INVALID_PARAMETER;
  if (name[0] == '\0') return ERROR_FILE_NOT_FOUND;
  // A whole-drive open leaves openFlag, size and attribute unused; openMode goes to the drive
  // service unchanged.
  if ((openMode & OPEN_FLAGS_DASD) != 0) return OpenDrive(name, handle, action, openMode);
  OpenRequest request{};
  if (!ParseRequest(openFlag, openMode, &request)) return ERROR_INVALID_PARAMETER;
  return OpenFile(name, handle, action, size, attribute, request);
}

// The count is cleared before the handle is looked up, so it reads 0 for an unknown handle as
// well. A null buffer is accepted for a length of 0.
USHORT DosRead(HFILE handle, void* buffer, USHORT length, USHORT* bytesRead) {
  DosGate();
  if (bytesRead == nullptr || (buffer == nullptr && length > 0)) return ERROR_INVALID_PARAMETER;
  *bytesRead = 0;
  const auto object = Lookup(handle);
  if (!object) return ERROR_INVALID_HANDLE;
  return object->Read(buffer, length, bytesRead);
}

USHORT DosWrite(HFILE handle, const void* buffer, USHORT length, USHORT* bytesWritten) {
  DosGate();
  if (bytesWritten == nullptr || (buffer == nullptr && length > 0)) {
    return ERROR_INVALID_PARAMETER;
  }
  *bytesWritten = 0;
  const auto object = Lookup(handle);
  if (!object) return ERROR_INVALID_HANDLE;
  return object->Write(buffer, length, bytesWritten);
}

USHORT DosChgFilePtr(HFILE handle, LONG distance, USHORT method, ULONG* newPosition) {
  DosGate();
  const auto object = Lookup(handle);
  if (!object) return ERROR_INVALID_HANDLE;
  return object->Seek(distance, method, newPosition);
}

USHORT DosClose(HFILE handle) {
  DosGate();
  // The standard streams are never removed from the table, so closing one is reported as access
  // denied.
  if (handle < kFirstHandle) return Lookup(handle) ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE;
  std::shared_ptr<FileObject> object;
  {
    HandleTable& table = Table();
    std::lock_guard guard(table.lock);
    const auto found = table.objects.find(handle);
    if (found == table.objects.end()) return ERROR_INVALID_HANDLE;
    // The entry leaves the table before Close runs. Of two threads closing the same handle, one
    // takes the object and the other gets ERROR_INVALID_HANDLE, which keeps Close to a single
    // call. The number may be given out again before Close has finished.
    object = std::move(found->second);
    table.objects.erase(found);
  }
  return object->Close();
}

USHORT DosBufReset(HFILE handle) {
  DosGate();
  if (handle != kAllHandles) {
    const auto object = Lookup(handle);
    if (!object) return ERROR_INVALID_HANDLE;
    return object->Flush();
  }
  std::map<HFILE, std::shared_ptr<FileObject>> all;
  {
    HandleTable& table = Table();
    std::lock_guard guard(table.lock);
    // Flushing works on a copy, since a flush can be slow and should not block the table. An
    // object closed meanwhile stays alive through the copy.
    all = table.objects;
  }
  USHORT first = NO_ERROR;
  for (const auto& [ignored, object] : all) {
    const USHORT error = object->Flush();
    // The first error is kept and returned, but the remaining files are still flushed.
    if (first == NO_ERROR) first = error;
  }
  return first;
}

USHORT DosDevIOCtl(void* data, void* parameters, USHORT function, USHORT category, HFILE handle) {
  DosGate();
  const auto object = Lookup(handle);
  if (!object) return ERROR_INVALID_HANDLE;
  return object->DevIOCtl(data, parameters, function, category);
}

USHORT DosQFSInfo(USHORT drive, USHORT level, void* buffer, USHORT size) {
  DosGate();
  if (drive != 1 && drive != 2) return ERROR_INVALID_DRIVE;
  const DriveServices drives = Drives();
  if (drives.queryFsInfo == nullptr) return ERROR_INVALID_DRIVE;
  return drives.queryFsInfo(drive, level, buffer, size);
}

USHORT DosDevConfig(void* info, USHORT item, USHORT parameter) {
  DosGate();
  if (info == nullptr || parameter != 0) return ERROR_INVALID_PARAMETER;
  // Stays 0 for printers and serial ports, and for diskettes when no drive service is registered.
  // The answer is a single byte.
  BYTE count = 0;
  switch (item) {
    case DEVINFO_FLOPPY: {
      const DriveServices drives = Drives();
      if (drives.driveCount != nullptr) count = static_cast<BYTE>(drives.driveCount());
      break;
    }
    case DEVINFO_PRINTER:
    case DEVINFO_RS232:
      break;
    default:
      return ERROR_INVALID_PARAMETER;
  }
  *static_cast<BYTE*>(info) = count;
  return NO_ERROR;
}
