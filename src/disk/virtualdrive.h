// The virtual drive: a diskette held in an image file (raw sectors in logical order, the file any
// PC emulator takes), in a drive of one of the four types, with the fault plan beside it
// (IMAGE.faults, see faultplan.h). The program's own drive when no real one is configured.
//
// One VirtualDrive per image file and process holds what belongs to the drive rather than to an
// open: the virtual clock of the timing model, the record of operations and the fault counts.
// Every open of the image is a device of its own (its parameters, its lock).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "disk/device.h"
#include "disk/faultplan.h"
#include "disk/operationlog.h"
#include "disk/sectororder.h"
#include "disk/timing.h"

class VirtualDrive {
 public:
  // The drive of an image file in this process (made on first use). A drive that nothing holds
  // and whose image, fault plan and sector order are all gone is let go, so that a process
  // which works through many image files keeps only the drives of those still there.
  static std::shared_ptr<VirtualDrive> For(const std::string& image);

  explicit VirtualDrive(std::string image);

  const std::string& image() const { return image_; }
  // Every operation given to the drive since it was made or cleared (the newest
  // OperationLog::kKeptLines of them), in order: "open read",
  // "open readwrite", "query", "lock", "unlock", "getparams C", "setparams C", "beginformat",
  // "format C/H", "writetrack C/H/FIRST/COUNT", "readtrack ...", "verifytrack ...",
  // "read POS/LEN", "write POS/LEN", "seek POS", "redetermine", "close"; a failure adds
  // " -> ERROR".
  std::vector<std::string> Operations() const;
  void ClearOperations();
  // The drive's own time spent on its operations, on the virtual clock.
  double DeviceTimeMicros() const;

 private:
  friend class VirtualDevice;
  // Called with mutex_ held.
  DriveTimer& TimerFor(const DriveSpec& drive);
  double DeviceTimeMicrosLocked() const { return timer_ ? timer_->NowMicros() : 0; }
  void NoteIdle(double speed);
  void Record(const std::string& line, USHORT result, bool toFile);
  void Pace(double micros, double speed);
  bool ConsumeFault(const SectorFault& fault, int occurrence, ULONG sector);
  // True the first time an event of the plan is due.
  bool FireOnce(const DriveEvent& event);

  // The floppy driver's track buffer (timing floppy-driver): the cylinder it holds, from which
  // sector of the cylinder on (head x sectors + sector - 1), and whether anything was written
  // since the last flush.
  int bufferCylinder_ = -1;
  int bufferFrom_ = 0;
  bool writtenSinceFlush_ = false;

  mutable std::mutex mutex_;
  std::string image_;
  OperationLog log_;
  std::optional<DriveTimer> timer_;
  BYTE timerDriveType_ = 0xFF;
  double lastEnd_ = -1;  // steady clock, microseconds
  std::vector<std::pair<std::string, int>> faultCounts_;
  // The plan's events: transfers so far, the diskettes put in so far, whether the drive is gone.
  ULONG transfers_ = 0;
  ULONG generation_ = 0;
  bool gone_ = false;
  std::vector<std::string> firedEvents_;
};

USHORT OpenVirtualDevice(const DriveDescription& drive, DeviceAccess access, DeviceHandle* device);

// A boot-sector record is usable as a layout: 512-byte sectors, 1 to kMaxSectorsPerTrack
// sectors per track, one or two heads, sectors at all.
bool UsableLayout(const BIOSPARAMETERBLOCK& record);
ULONG LayoutSectors(const BIOSPARAMETERBLOCK& record);
