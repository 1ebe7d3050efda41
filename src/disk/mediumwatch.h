// A watch on a drive between jobs: is a diskette in, and is it another one than the last one
// read? Each look is short and opens nothing a job would need, and no look keeps a motor
// running until the next (floppy driver: the disk-change line, looked at less often than the
// driver turns the motor off; USB: TEST UNIT READY and its unit attentions; virtual drive: the
// image file replaced, or the plan's "change after N seconds").
#pragma once

#include <memory>

#include "disk/device.h"

enum class DriveLook {
  kEmpty,  // no diskette
  kSame,   // the diskette of the last Taken
  kNew,    // a diskette put in since then (before any Taken: any diskette)
};

class MediumWatch {
 public:
  MediumWatch() = default;
  MediumWatch(const MediumWatch&) = delete;
  MediumWatch& operator=(const MediumWatch&) = delete;
  virtual ~MediumWatch() = default;

  // 0, or the error of a drive that cannot be looked at (gone, not permitted).
  virtual USHORT Look(DriveLook* seen) = 0;
  // The diskette in the drive now is being read: it is kSame from here on until it changes.
  virtual void Taken() = 0;
  // How long to wait between looks.
  virtual int LookIntervalMs() const = 0;
};

USHORT WatchDrive(const DriveDescription& drive, std::unique_ptr<MediumWatch>* watch);
// The backends' watches (virtualwatch.cpp, linuxfloppy.cpp, usbfloppy.cpp).
std::unique_ptr<MediumWatch> WatchVirtualDrive(const std::string& image);
std::unique_ptr<MediumWatch> WatchLinuxFloppy(const std::string& device);
std::unique_ptr<MediumWatch> WatchUsbFloppy(const std::string& device);
