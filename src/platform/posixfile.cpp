#include "platform/posixfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/dos.h"

PosixFile::~PosixFile() {
  if (owned_ && descriptor_ >= 0) ::close(descriptor_);
}

USHORT PosixFile::Read(void* buffer, USHORT length, USHORT* bytesRead) {
  *bytesRead = 0;
  if (access_ == FileAccess::kWrite) return ERROR_ACCESS_DENIED;
  ssize_t got;
  do {
    got = ::read(descriptor_, buffer, length);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return DosErrorFromErrno(errno);
  *bytesRead = static_cast<USHORT>(got);
  return NO_ERROR;
}

// Keeps writing until all is out or the system refuses; what went out before a refusal is a
// short count, and the refusal itself comes with the next call.
USHORT PosixFile::Write(const void* buffer, USHORT length, USHORT* bytesWritten) {
  *bytesWritten = 0;
  if (access_ == FileAccess::kRead) return ERROR_ACCESS_DENIED;
  const auto* bytes = static_cast<const BYTE*>(buffer);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t put = ::write(descriptor_, bytes + done, length - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (done > 0) break;
      return put == 0 ? USHORT{ERROR_DISK_FULL} : DosErrorFromErrno(errno);
    }
    done += static_cast<std::size_t>(put);
  }
  *bytesWritten = static_cast<USHORT>(done);
  return NO_ERROR;
}

USHORT PosixFile::Seek(LONG distance, USHORT method, ULONG* newPosition) {
  off_t base = 0;
  switch (method) {
    case FILE_BEGIN:
      break;
    case FILE_CURRENT:
      base = ::lseek(descriptor_, 0, SEEK_CUR);
      break;
    case FILE_END: {
      struct stat status {};
      base = ::fstat(descriptor_, &status) == 0 ? status.st_size : -1;
      break;
    }
    default:
      return ERROR_INVALID_FUNCTION;
  }
  if (base < 0) return DosErrorFromErrno(errno);
  const std::int64_t target = static_cast<std::int64_t>(base) + distance;
  // Positions are 32-bit; a place before the start is refused and the position stays.
  if (target < 0 || target > static_cast<std::int64_t>(UINT32_MAX)) {
    return ERROR_INVALID_PARAMETER;
  }
  if (::lseek(descriptor_, static_cast<off_t>(target), SEEK_SET) < 0) {
    return DosErrorFromErrno(errno);
  }
  if (newPosition != nullptr) *newPosition = static_cast<ULONG>(target);
  return NO_ERROR;
}

USHORT PosixFile::Flush() {
  if (::fsync(descriptor_) == 0) return NO_ERROR;
  // Terminals and pipes hold nothing to flush.
  if (errno == EINVAL || errno == EROFS) return NO_ERROR;
  return DosErrorFromErrno(errno);
}

USHORT PosixFile::Close() {
  if (!owned_) return ERROR_ACCESS_DENIED;
  const int descriptor = descriptor_;
  descriptor_ = -1;
  // After close the descriptor is gone whatever it reports; EINTR must not be retried.
  if (::close(descriptor) != 0 && errno != EINTR) return DosErrorFromErrno(errno);
  return NO_ERROR;
}
