// The Dos* file services have no rename, unlink or permission calls, so the replacement itself
// uses POSIX here; the data goes through the same DosOpen/DosWrite as every other file.
#include "image/replacefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos.h"
#include "platform/replace.h"

namespace {

constexpr int kNameAttempts = 16;

}  // namespace

USHORT ReplacementFile::Open(const char* target) {
  Discard();
  if (target[0] == '\0') return ERROR_FILE_NOT_FOUND;
  target_ = target;
  temporary_.clear();
  keepMode_ = false;

  target_ = ReplacedPathOf(target_);
  struct stat status {};
  if (::stat(target_.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return ERROR_DIRECTORY;
    if (!S_ISREG(status.st_mode)) {
      USHORT action = 0;
      const USHORT rc = DosOpen(target_.c_str(), &handle_, &action, 0, 0,
                                OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW,
                                OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE, 0);
      open_ = rc == NO_ERROR;
      return rc;
    }
    // The old file is held open as a save always held it: read-only and files in use by
    // another job or program fail as they did, and none can take it up during the save.
    USHORT action = 0;
    if (const USHORT rc =
            DosOpen(target_.c_str(), &guard_, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS,
                    OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE, 0);
        rc != NO_ERROR)
      return rc;
    guarded_ = true;
    keepMode_ = true;
    mode_ = status.st_mode & 07777;
    owner_ = status.st_uid;
    group_ = status.st_gid;
  } else if (errno != ENOENT) {
    return DosErrorFromErrno(errno);
  }
  const USHORT rc = OpenTemporary();
  if (rc != NO_ERROR) ReleaseGuard();
  return rc;
}

void ReplacementFile::ReleaseGuard() {
  if (guarded_) DosClose(guard_);
  guarded_ = false;
}

USHORT ReplacementFile::OpenTemporary() {
  USHORT rc = ERROR_CANNOT_MAKE;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = NoteTemporaryFor(target_);
    USHORT action = 0;
    rc = DosOpen(name.c_str(), &handle_, &action, 0, 0,
                 OPEN_ACTION_FAIL_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW,
                 OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE, 0);
    if (rc == NO_ERROR) {
      temporary_ = std::move(name);
      open_ = true;
      return NO_ERROR;
    }
    ForgetTemporary(name);
    if (rc != ERROR_FILE_EXISTS && rc != ERROR_OPEN_FAILED) return rc;
  }
  return rc;
}

USHORT ReplacementFile::Close() {
  open_ = false;
  return DosClose(handle_);
}

USHORT ReplacementFile::Commit() {
  if (!open_) return ERROR_INVALID_HANDLE;
  if (temporary_.empty()) return Close();
  USHORT rc = DosBufReset(handle_);
  const USHORT closed = Close();
  if (rc == NO_ERROR) rc = closed;
  if (rc == NO_ERROR && keepMode_) {
    // Only root can give the file away; anyone else keeps the permissions and owns the copy.
    if (::geteuid() == 0 && ::chown(temporary_.c_str(), owner_, group_) != 0) {
      // Where even root cannot (a file system without owners) the copy stays root's: no data
      // is lost, so the save goes on.
    }
    if (::chmod(temporary_.c_str(), mode_) != 0) rc = DosErrorFromErrno(errno);
  }
  if (rc == NO_ERROR) {
    if (const int error = CommitTemporary(temporary_, target_)) rc = DosErrorFromErrno(error);
  } else {
    DiscardTemporary(temporary_);
  }
  temporary_.clear();
  ReleaseGuard();
  return rc;
}

void ReplacementFile::Discard() {
  if (open_) Close();
  if (!temporary_.empty()) {
    DiscardTemporary(temporary_);
    temporary_.clear();
  }
  ReleaseGuard();
}
