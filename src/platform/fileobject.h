// What stands behind a file handle. Ordinary files are POSIX descriptors; whole-disk handles of
// A: and B: come from the diskette layer, which registers its services here so that the
// platform knows nothing of drives.
#pragma once

#include <memory>

#include "platform/os2types.h"

class FileObject {
 public:
  virtual ~FileObject() = default;
  virtual USHORT Read(void* buffer, USHORT length, USHORT* bytesRead) = 0;
  virtual USHORT Write(const void* buffer, USHORT length, USHORT* bytesWritten) = 0;
  virtual USHORT Seek(LONG distance, USHORT method, ULONG* newPosition) = 0;
  virtual USHORT Flush() { return NO_ERROR; }
  virtual USHORT DevIOCtl(void* /*data*/, void* /*parameters*/, USHORT /*function*/,
                          USHORT /*category*/) {
    return ERROR_INVALID_FUNCTION;
  }
  // Called once by DosClose; the object is destroyed afterwards.
  virtual USHORT Close() = 0;
};

// The diskette layer's services. Every member may be null (no drives at all).
struct DriveServices {
  // name is "A:" or "B:" (either case); openMode is the DosOpen mode.
  USHORT (*open)(const char* name, USHORT openMode, std::unique_ptr<FileObject>* object) = nullptr;
  // drive 1 = A:, 2 = B:.
  USHORT (*queryFsInfo)(USHORT drive, USHORT level, void* buffer, USHORT size) = nullptr;
  // Number of diskette drives (DosDevConfig item 2).
  USHORT (*driveCount)() = nullptr;
};
void PlatformSetDriveServices(const DriveServices& services);
