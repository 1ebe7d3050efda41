// The whole-disk handle of A: or B:: a position over an open device, and the diskette I/O
// control functions (category 8) with their packets taken apart byte for byte.
#pragma once

#include <mutex>

#include "disk/device.h"
#include "platform/fileobject.h"

class DiskFile final : public FileObject {
 public:
  explicit DiskFile(DeviceHandle device) : device_(std::move(device)) {}

  // A transfer moves the position by the bytes moved; a failed one leaves it where it was.
  USHORT Read(void* buffer, USHORT length, USHORT* bytesRead) override;
  // With the system's verify switch on, what is written is read back.
  USHORT Write(const void* buffer, USHORT length, USHORT* bytesWritten) override;
  // FILE_BEGIN and FILE_CURRENT; a position before the start is refused (87).
  USHORT Seek(LONG distance, USHORT method, ULONG* newPosition) override;
  // Category 8 only (else 1). parameters and data as the function's packets; a packet that is
  // needed and missing gives 87; an unknown function 1.
  USHORT DevIOCtl(void* data, void* parameters, USHORT function, USHORT category) override;
  USHORT Close() override;

  ULONG position() const { return position_; }

 private:
  std::mutex mutex_;  // the exit list may release the drive from another thread
  DeviceHandle device_;
  ULONG position_ = 0;
};
