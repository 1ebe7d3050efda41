// An ordinary file behind a handle: a POSIX descriptor and the access it was opened for.
#pragma once

#include "platform/fileobject.h"

enum class FileAccess { kRead, kWrite, kReadWrite };

class PosixFile final : public FileObject {
 public:
  // owned: the descriptor is closed with the handle (not so for the standard streams).
  PosixFile(int descriptor, FileAccess access, bool owned)
      : descriptor_(descriptor), access_(access), owned_(owned) {}
  ~PosixFile() override;
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  USHORT Read(void* buffer, USHORT length, USHORT* bytesRead) override;
  USHORT Write(const void* buffer, USHORT length, USHORT* bytesWritten) override;
  USHORT Seek(LONG distance, USHORT method, ULONG* newPosition) override;
  USHORT Flush() override;
  USHORT Close() override;

 private:
  int descriptor_;
  FileAccess access_;
  bool owned_;
};
