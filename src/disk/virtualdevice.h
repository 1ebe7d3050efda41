// The device of one open of a virtual drive (virtualdrive.h); inside the disk layer only. Its
// operations are in virtualdevice.cpp, formatting in virtualdevice_format.cpp, the plan's drive
// events in virtualdevice_events.cpp, and where sectors lie, their faults and their time in
// virtualdevice_sectors.cpp.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "disk/virtualdrive.h"

// Reading and writing whole buffers at an offset of the image file; a short transfer of the
// host is an error of the drive.
bool ReadAt(int fd, ULONG offset, BYTE* data, size_t length);
bool WriteAt(int fd, ULONG offset, const BYTE* data, size_t length);

class VirtualDevice final : public DiskDevice {
 public:
  VirtualDevice(std::shared_ptr<VirtualDrive> drive, DeviceAccess access)
      : drive_(std::move(drive)), access_(access) {}
  ~VirtualDevice() override { Close(); }

  USHORT Open();

  USHORT Read(ULONG position, std::span<BYTE> data, ULONG* moved) override;
  USHORT Write(ULONG position, std::span<const BYTE> data, bool verify, ULONG* moved) override;
  void NoteSeek(ULONG position) override;
  USHORT ReadMedium(ULONG position, std::span<BYTE> data) override;
  USHORT Lock() override;
  USHORT Unlock() override;
  USHORT GetParams(BYTE command, BIOSPARAMETERBLOCK* record) override;
  USHORT SetParams(BYTE command, const BIOSPARAMETERBLOCK& record) override;
  USHORT BeginFormat() override;
  USHORT FormatTrack(const TRACKFORMAT& packet) override;
  USHORT WriteTrack(const TRACKLAYOUT& packet, std::span<const BYTE> data) override;
  USHORT ReadTrack(const TRACKLAYOUT& packet, std::span<BYTE> data) override;
  USHORT VerifyTrack(const TRACKLAYOUT& packet, std::span<const BYTE> data) override;
  USHORT RedetermineMedia() override;
  USHORT Close() override;

 private:
  struct Place {
    USHORT cylinder, head, sector;
  };
  enum class Pass { kRead, kWrite, kVerify };

  // Everything below runs with the drive's mutex held.
  USHORT LoadMedium();
  void DetermineLayout();
  const BIOSPARAMETERBLOCK& TransferLayout() const { return record_ ? *record_ : layout_; }
  // The medium in the drive: its cylinders, heads and sectors per track.
  const MediumSpec& Geometry() const { return SpecOf(medium_); }
  // A query open (DeviceAccess::kQuery): no lock, no lines of its own in the record.
  bool IsQueryOpen() const { return access_ == DeviceAccess::kQuery; }
  bool LogToFile() const { return plan_.log || LogRequestedByEnvironment(); }
  double Speed() const { return speed_; }
  DriveTimer& Timer() { return drive_->TimerFor(*driveSpec_); }
  // Every operation starts with Begin (the idle time since the last one reaches the motor)
  // and ends with Finish (recorded, paced).
  double Begin() {
    drive_->NoteIdle(Speed());
    return drive_->DeviceTimeMicrosLocked();
  }
  USHORT Finish(const std::string& line, USHORT result, double before);
  // The sector's byte offset in the image file; 0, or why the sector at that place cannot be
  // reached at all.
  USHORT SectorOffset(const Place& place, ULONG* offset) const;
  USHORT Fault(FaultKind kind, const Place& place);
  // How many statements before this one say the same.
  int RepeatOf(size_t index) const;
  // One sector of one pass at a place of the medium.
  USHORT Sector(Pass pass, const Place& place, BYTE* data, const BYTE* expected);
  // Sectors of a run on one track, with their time on the track.
  USHORT Run(Pass pass, USHORT cylinder, USHORT head, std::span<const USHORT> sectors, BYTE* data,
             const BYTE* expected);
  USHORT Transfer(Pass pass, ULONG position, ULONG length, BYTE* data, const BYTE* expected,
                  ULONG* moved);
  USHORT TrackTransfer(Pass pass, const TRACKLAYOUT& packet, BYTE* data, const BYTE* expected);
  USHORT Writable() const;
  USHORT RemakeMedium(Medium medium);
  // Why this open refuses to go on: the drive gone (21), or another diskette put in since the
  // medium was last determined (34).
  USHORT Refusal() const;
  // Refusal, else counts one transfer and lets the plan's events that are due happen.
  USHORT CountTransfer();
  void ChangeDiskette(const std::string& file);
  void SavePlan();
  // The timing of a run by the sectors' places on their track (sectororder.h).
  void TimeRun(Pass pass, USHORT cylinder, USHORT head, std::span<const USHORT> sectors);
  bool DriverModel() const { return plan_.timing == DriveTiming::kFloppyDriver; }
  // The driver's read: from the first sector asked for to the end of the cylinder, unless its
  // track buffer holds them all.
  void DriverRead(USHORT cylinder, USHORT head, std::span<const USHORT> sectors);
  // What the device does before a read-back: the driver's buffer goes once something was written.
  void FlushBeforeReadBack();
  void LayTrack(const TRACKFORMAT& packet);

  std::shared_ptr<VirtualDrive> drive_;
  DeviceAccess access_;
  int fd_ = -1;
  bool fileWritable_ = false;
  bool locked_ = false;
  bool closed_ = false;
  bool formatBegun_ = false;
  bool wrote_ = false;  // something was written or formatted through this open
  FaultPlan plan_;
  double speed_ = 0;
  Medium medium_ = Medium::k1440K;
  const DriveSpec* driveSpec_ = nullptr;
  bool readable_ = false;  // the drive takes the medium
  bool layoutKnown_ = false;
  ULONG generation_ = 0;       // the drive's diskette when the medium was determined
  BIOSPARAMETERBLOCK layout_;  // the medium's own
  std::optional<BIOSPARAMETERBLOCK> record_;
  SectorOrder order_;
};
