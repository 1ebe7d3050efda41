// The floppy driver as a diskette device.
//
// Opens are O_NDELAY, so that an empty or unformatted diskette can be opened at all (the driver
// autodetects the format on the first read instead), and O_EXCL for the jobs, which is the lock:
// a second exclusive opener (another copy of this program, a mount) gets EBUSY, while the
// file-system query's plain open still works. Every transfer is O_DIRECT and at most one track
// long, so an error belongs to the track, and after a failed track the engine's single-sector
// reads reach the drive only for the bad sectors (the driver keeps the rest in its track
// buffer). Parameters set here are the driver's user geometry; the release puts the driver back
// to autodetection and flushes its buffers, leaving the drive as it was found.
//
// A diskette changed under an open makes the driver fail the next transfer (EIO with its change
// flag set); the ordinary open that tells the driver of the change would accept the new
// diskette, so the handle remembers it and refuses every transfer from then on (34, 21 when the
// drive is empty) until the medium is determined again.
//
// A track is formatted through the controller's own FORMAT command (the driver's raw-command
// interface, FDRAWCMD), whose data is the id table, so that the program's sector order reaches
// the diskette; FDFMTTRK takes no table and lays the driver's own order, so it is the fallback
// where raw commands are refused.
//
// The driver's autodetection reads a DMF diskette as 1.44M (the first 18 sectors of a track are
// where both put them), so a boot sector that names a medium of the drive other than the one
// detected is believed once the last sector of the first track reads under its geometry.
#include "disk/linuxfloppy.h"
#include "disk/mediumwatch.h"

#include <fcntl.h>
#include <linux/fd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "disk/deviceproblems.h"
#include "disk/drivecaps.h"
#include "disk/floppy_calls.h"
#include "disk/media.h"
#include "disk/realdrive_access.h"
#include "disk/realdrive_codes.h"
#include "disk/virtualdrive.h"
#include "fatcore/geometry.h"

namespace {

constexpr size_t kTrackBytes = kMaxSectorsPerTrack * kDeviceSectorBytes;
constexpr int kFormatBusyTries = 15;  // about 3 s
constexpr int kFormatBusyPauseMs = 200;
constexpr USHORT kNoSuchTrack = 255;

bool RawCommandsRefused(int error) {
  return error == EOPNOTSUPP || error == ENOSYS || error == EINVAL || error == ENOTTY ||
         error == EPERM || error == EACCES;
}

class LinuxFloppyDevice final : public DiskDevice {
 public:
  LinuxFloppyDevice(std::string path, DeviceAccess access)
      : path_(std::move(path)), access_(access), buffer_(kTrackBytes) {}
  ~LinuxFloppyDevice() override { Close(); }

  USHORT Open();

  USHORT Read(ULONG position, std::span<BYTE> data, ULONG* moved) override;
  USHORT Write(ULONG position, std::span<const BYTE> data, bool verify, ULONG* moved) override;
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
  bool WriteDescriptor() const { return access_ == DeviceAccess::kReadWrite; }
  const BIOSPARAMETERBLOCK& TransferLayout() const { return record_ ? *record_ : layout_; }
  // An ordinary open and close: the driver then takes note of a change of diskette, which an
  // O_NDELAY open never makes it do (until then every transfer fails).
  void Revalidate() const;
  std::optional<floppy_drive_struct> DriveStatus(bool poll);
  enum class MediumState { kSame, kChanged, kAbsent };
  // Whether the change line tells of another diskette or of none; the driver takes note of a
  // change on the way.
  MediumState LookAtMedium();
  bool DiskAbsent() { return LookAtMedium() == MediumState::kAbsent; }
  // Why a transfer failed: the errno, unless the drive says there is no diskette now or, for a
  // write, that it is write-protected.
  USHORT FailureOf(int error, IoPass pass);
  USHORT Writable();
  void Flush();
  // FDSETPRM and FDCLRPRM need a descriptor that may set the drive up; a read-only one may not,
  // so for that an ioctl-only descriptor (access mode 3) is opened beside it.
  int SetupIoctl(unsigned long request, void* argument) const;
  bool UseGeometry(const FloppyGeometry& table);
  // What becomes of the medium a boot sector names when the driver detected another: taken
  // (its geometry reads true, and the driver keeps it until the release), none (no such medium
  // in this drive, or the diskette is not what its boot sector says: the driver's finding
  // stands), or refused (the driver may not be given it).
  enum class BootMedium { kNone, kTaken, kRefused };
  BootMedium TakeBootSectorMedium(const BIOSPARAMETERBLOCK& fromBoot);
  void DetermineLayout();
  // Reads or writes whole sectors at a byte position, one track at a time through the aligned
  // buffer. *done is the bytes moved before a failure.
  USHORT ReadRun(ULONG position, BYTE* data, ULONG length, ULONG* done);
  USHORT WriteRun(ULONG position, const BYTE* data, ULONG length, ULONG* done);
  // Formats a track through the controller's FORMAT command with the packet's id table, else
  // (raw commands refused, said once) through the driver's own format.
  USHORT FormatByController(const TRACKFORMAT& packet);
  USHORT FormatByDriver(USHORT cylinder, USHORT head);
  // FDFMTTRK, waiting a bounded time while another opener holds the drive; the ioctl's result.
  int DriverFormat(USHORT cylinder, USHORT head);
  // Reads back; the caller flushes first so that the driver's track buffer is not what answers.
  USHORT VerifyRun(ULONG position, const BYTE* expected, ULONG length);

  FloppyCalls& sys_ = CurrentFloppyCalls();
  std::string path_;
  DeviceAccess access_;
  AlignedBuffer buffer_;
  int fd_ = -1;
  unsigned drive_ = 0;
  BYTE deviceType_ = DEVTYPE_35_144;
  USHORT driveCylinders_ = 80;
  bool locked_ = false;
  bool geometrySet_ = false;  // the driver holds a geometry of ours until the release
  bool formatBegun_ = false;
  // Whether the driver takes the controller's own FORMAT command (known after the first try).
  enum class RawFormat { kUntried, kTaken, kRefused };
  RawFormat rawFormat_ = RawFormat::kUntried;
  // Something was written or formatted since the last flush: a read-back must flush first, or
  // the driver's track buffer answers it. A second read-back of the same cylinder need not (the
  // buffer was read from the diskette after the writes).
  bool writtenSinceFlush_ = false;
  void FlushBeforeReadBack() {
    if (writtenSinceFlush_) Flush();
    writtenSinceFlush_ = false;
  }
  bool layoutKnown_ = false;
  USHORT lost_ = NO_ERROR;  // 34 the diskette changed, 21 it or the drive is gone
  BIOSPARAMETERBLOCK layout_;
  std::optional<BIOSPARAMETERBLOCK> record_;
};

USHORT LinuxFloppyDevice::Open() {
  if (!buffer_.ok()) return ERROR_NOT_ENOUGH_MEMORY;
  Revalidate();
  int flags = (WriteDescriptor() ? O_RDWR : O_RDONLY) | O_NDELAY | O_DIRECT | O_CLOEXEC;
  if (access_ != DeviceAccess::kQuery) flags |= O_EXCL;
  fd_ = sys_.Open(path_.c_str(), flags);
  if (fd_ < 0) {
    const int error = errno;
    if (error == EACCES || error == EPERM) TellDeviceProblem(PermissionProblem(path_, "floppy"));
    if (error == ENOENT) TellDeviceProblem(path_ + ": no such device");
    return ErrorOfErrno(error, IoPass::kOpen);
  }
  drive_ = sys_.DriveOf(fd_);
  floppy_drive_params params{};
  if (sys_.Ioctl(fd_, FDGETDRVPRM, &params) == 0) {
    deviceType_ = DeviceTypeOfCmos(params.cmos).value_or(DEVTYPE_35_144);
  } else if (errno == ENOTTY || errno == EINVAL) {
    TellDeviceProblem(path_ + ": not a floppy drive of the floppy driver");
    sys_.Close(fd_);
    fd_ = -1;
    return ERROR_BAD_UNIT;
  }
  driveCylinders_ = deviceType_ == DEVTYPE_48TPI ? 40 : 80;
  DetermineLayout();
  if (!layoutKnown_ && DiskAbsent()) {
    sys_.Close(fd_);
    fd_ = -1;
    return ERROR_NOT_READY;
  }
  return NO_ERROR;
}

USHORT LinuxFloppyDevice::Close() {
  if (fd_ < 0) return NO_ERROR;
  // Back to autodetection, nothing of ours left in the driver's buffers.
  // A write whose last flush failed is not a written diskette: the first failure is the result.
  int error = 0;
  const auto note = [&error](int result) {
    if (result != 0 && error == 0) error = errno;
  };
  if (WriteDescriptor()) {
    note(sys_.Fsync(fd_));
    note(sys_.Ioctl(fd_, FDFLUSH, nullptr));
  }
  if (geometrySet_) SetupIoctl(FDCLRPRM, nullptr);
  geometrySet_ = false;
  locked_ = false;
  note(sys_.Close(fd_));  // ends the exclusive open
  fd_ = -1;
  return ErrorOfErrno(error, WriteDescriptor() ? IoPass::kWrite : IoPass::kControl);
}

void LinuxFloppyDevice::Revalidate() const {
  // Fails with ENXIO on an empty or unformatted drive, which is found out otherwise.
  const int probe = sys_.Open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (probe >= 0) sys_.Close(probe);
}

std::optional<floppy_drive_struct> LinuxFloppyDevice::DriveStatus(bool poll) {
  floppy_drive_struct status{};
  if (sys_.Ioctl(fd_, poll ? FDPOLLDRVSTAT : FDGETDRVSTAT, &status) != 0) return std::nullopt;
  return status;
}

LinuxFloppyDevice::MediumState LinuxFloppyDevice::LookAtMedium() {
  auto status = DriveStatus(true);
  if (!status || !(status->flags & FD_DISK_CHANGED)) return MediumState::kSame;
  // Once the driver has taken note of a change, it keeps the flag only while the change line
  // stays active, that is, without a diskette.
  Revalidate();
  status = DriveStatus(true);
  if (!status) return MediumState::kSame;
  return (status->flags & FD_DISK_CHANGED) != 0 ? MediumState::kAbsent : MediumState::kChanged;
}

USHORT LinuxFloppyDevice::FailureOf(int error, IoPass pass) {
  if (error == ENODEV) return lost_ = ERROR_NOT_READY;
  if (error == EIO || error == ENXIO) {
    const MediumState medium = LookAtMedium();
    if (medium == MediumState::kAbsent) return lost_ = ERROR_NOT_READY;
    if (medium == MediumState::kChanged) return lost_ = ERROR_WRONG_DISK;
    if (pass == IoPass::kWrite || pass == IoPass::kFormat) {
      const auto status = DriveStatus(false);
      if (status && !(status->flags & FD_DISK_WRITABLE)) return ERROR_WRITE_PROTECT;
    }
  }
  return ErrorOfErrno(error, pass);
}

USHORT LinuxFloppyDevice::Writable() {
  if (!WriteDescriptor()) return ERROR_ACCESS_DENIED;
  const auto status = DriveStatus(false);
  if (status && !(status->flags & FD_DISK_WRITABLE)) {
    // The flag is the driver's memory of the last look; look again before refusing.
    const auto polled = DriveStatus(true);
    if (polled && !(polled->flags & FD_DISK_WRITABLE)) return ERROR_WRITE_PROTECT;
  }
  return NO_ERROR;
}

void LinuxFloppyDevice::Flush() {
  // Without this a read-back could come out of the driver's track buffer.
  if (WriteDescriptor()) sys_.Ioctl(fd_, FDFLUSH, nullptr);
}

int LinuxFloppyDevice::SetupIoctl(unsigned long request, void* argument) const {
  if (WriteDescriptor()) return sys_.Ioctl(fd_, request, argument);
  const int setup = sys_.Open(path_.c_str(), O_ACCMODE | O_NDELAY | O_CLOEXEC);
  if (setup < 0) return -1;
  const int result = sys_.Ioctl(setup, request, argument);
  const int error = errno;
  sys_.Close(setup);
  errno = error;
  return result;
}

bool LinuxFloppyDevice::UseGeometry(const FloppyGeometry& table) {
  floppy_struct geometry{};
  geometry.size = table.size;
  geometry.sect = table.sect;
  geometry.head = table.head;
  geometry.track = table.track;
  geometry.stretch = table.stretch;
  geometry.gap = table.gap;
  geometry.rate = table.rate;
  geometry.spec1 = table.spec1;
  geometry.fmt_gap = table.fmtGap;
  if (SetupIoctl(FDSETPRM, &geometry) != 0) return false;
  geometrySet_ = true;
  return true;
}

LinuxFloppyDevice::BootMedium LinuxFloppyDevice::TakeBootSectorMedium(
    const BIOSPARAMETERBLOCK& fromBoot) {
  if (!UsableLayout(fromBoot)) return BootMedium::kNone;
  const auto named =
      MediumOfGeometry(fromBoot.sectorsPerTrack(), fromBoot.heads(), fromBoot.mediumCylinders());
  if (!named || !DriveTakes(*DriveOfType(deviceType_), *named)) return BootMedium::kNone;
  if (!UseGeometry(FloppyGeometryOf(*named, deviceType_))) {
    TellDeviceProblem(path_ + ": the diskette is a " + SpecOf(*named).name +
                      " one, which the floppy driver may not be set up for: " +
                      std::strerror(errno) + " (setting up the drive needs write permission)");
    return BootMedium::kRefused;
  }
  const ULONG lastOfTrack = (ULONG{fromBoot.sectorsPerTrack()} - 1) * kDeviceSectorBytes;
  if (sys_.Pread(fd_, buffer_.data(), kDeviceSectorBytes, static_cast<off_t>(lastOfTrack)) ==
      static_cast<ssize_t>(kDeviceSectorBytes)) {
    return BootMedium::kTaken;
  }
  if (SetupIoctl(FDCLRPRM, nullptr) == 0) geometrySet_ = false;
  return BootMedium::kNone;
}

void LinuxFloppyDevice::DetermineLayout() {
  layoutKnown_ = false;
  std::optional<Medium> medium;
  // The first read makes the driver find the format; then it tells the geometry.
  BYTE* boot = buffer_.data();
  const bool read = sys_.Pread(fd_, boot, kDeviceSectorBytes, 0) == kDeviceSectorBytes;
  floppy_struct geometry{};
  if (read && sys_.Ioctl(fd_, FDGETPRM, &geometry) == 0) {
    medium = MediumOfGeometry(geometry.sect, geometry.head, geometry.track);
  }
  const DriveSpec* drive = DriveOfType(deviceType_);
  layout_ = MediumRecordOf(medium ? *medium : drive->biggestMedium);
  if (read) {
    layoutKnown_ = true;
    const BIOSPARAMETERBLOCK fromBoot = BootSectorBpb(std::span<const BYTE>(boot, 512));
    bool agrees = !medium || (fromBoot.sectorsPerTrack() == SpecOf(*medium).sectorsPerTrack &&
                              fromBoot.heads() == SpecOf(*medium).heads);
    const BootMedium named = agrees ? BootMedium::kNone : TakeBootSectorMedium(fromBoot);
    if (named == BootMedium::kTaken) agrees = true;
    if (UsableLayout(fromBoot) && agrees) layout_ = fromBoot;
    // Read by the geometry the driver guessed, its tracks would come out scrambled: no layout
    // the engine can use, so that a job refuses the diskette rather than copy it wrong.
    if (named == BootMedium::kRefused) layout_ = BIOSPARAMETERBLOCK{};
  }
  layout_.setCylinders(layout_.mediumCylinders());
  layout_.setDeviceType(deviceType_);
  layout_.setDeviceAttributes(deviceType_ == DEVTYPE_48TPI ? 0 : kChangeLineAttribute);
}

USHORT LinuxFloppyDevice::ReadRun(ULONG position, BYTE* data, ULONG length, ULONG* done) {
  *done = 0;
  if (lost_ != NO_ERROR) return lost_;
  const ULONG trackBytes = TransferLayout().bytesPerTrack();
  if (trackBytes == 0 || trackBytes > kTrackBytes) return ERROR_GEN_FAILURE;
  while (*done < length) {
    const ULONG at = position + *done;
    const ULONG chunk = std::min(length - *done, trackBytes - at % trackBytes);
    ssize_t n;
    do {
      n = sys_.Pread(fd_, buffer_.data(), chunk, static_cast<off_t>(at));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return FailureOf(errno, IoPass::kRead);
    if (static_cast<ULONG>(n) != chunk) return ERROR_SECTOR_NOT_FOUND;
    std::memcpy(data + *done, buffer_.data(), chunk);
    *done += chunk;
  }
  return NO_ERROR;
}

USHORT LinuxFloppyDevice::WriteRun(ULONG position, const BYTE* data, ULONG length, ULONG* done) {
  *done = 0;
  if (lost_ != NO_ERROR) return lost_;
  const ULONG trackBytes = TransferLayout().bytesPerTrack();
  if (trackBytes == 0 || trackBytes > kTrackBytes) return ERROR_GEN_FAILURE;
  while (*done < length) {
    const ULONG at = position + *done;
    const ULONG chunk = std::min(length - *done, trackBytes - at % trackBytes);
    std::memcpy(buffer_.data(), data + *done, chunk);
    writtenSinceFlush_ = true;
    ssize_t n;
    do {
      n = sys_.Pwrite(fd_, buffer_.data(), chunk, static_cast<off_t>(at));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return FailureOf(errno, IoPass::kWrite);
    if (static_cast<ULONG>(n) != chunk) return ERROR_SECTOR_NOT_FOUND;
    *done += chunk;
  }
  return NO_ERROR;
}

USHORT LinuxFloppyDevice::VerifyRun(ULONG position, const BYTE* expected, ULONG length) {
  if (lost_ != NO_ERROR) return lost_;
  const ULONG trackBytes = TransferLayout().bytesPerTrack();
  if (trackBytes == 0 || trackBytes > kTrackBytes) return ERROR_GEN_FAILURE;
  for (ULONG done = 0; done < length;) {
    const ULONG at = position + done;
    const ULONG chunk = std::min(length - done, trackBytes - at % trackBytes);
    ssize_t n;
    do {
      n = sys_.Pread(fd_, buffer_.data(), chunk, static_cast<off_t>(at));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return FailureOf(errno, IoPass::kVerify);
    if (static_cast<ULONG>(n) != chunk) return ERROR_SECTOR_NOT_FOUND;
    if (expected != nullptr && std::memcmp(buffer_.data(), expected + done, chunk) != 0) {
      return ERROR_CRC;
    }
    done += chunk;
  }
  return NO_ERROR;
}

USHORT LinuxFloppyDevice::Read(ULONG position, std::span<BYTE> data, ULONG* moved) {
  *moved = 0;
  if (position % 512 != 0 || data.size() % 512 != 0) return ERROR_INVALID_PARAMETER;
  const ULONG total = LayoutSectors(TransferLayout()) * kDeviceSectorBytes;
  const ULONG length =
      position >= total ? 0 : std::min<ULONG>(static_cast<ULONG>(data.size()), total - position);
  ULONG done = 0;
  const USHORT result = ReadRun(position, data.data(), length, &done);
  if (result == NO_ERROR) *moved = length;
  return result;
}

USHORT LinuxFloppyDevice::Write(ULONG position, std::span<const BYTE> data, bool verify,
                                ULONG* moved) {
  *moved = 0;
  if (position % 512 != 0 || data.size() % 512 != 0) return ERROR_INVALID_PARAMETER;
  if (lost_ != NO_ERROR) return lost_;  // before the tab: it may be another diskette's
  if (const USHORT refused = Writable()) return refused;
  // A write must fit on the medium whole.
  const ULONG total = LayoutSectors(TransferLayout()) * kDeviceSectorBytes;
  if (ULONG{position} + data.size() > total) return ERROR_SECTOR_NOT_FOUND;
  const auto length = static_cast<ULONG>(data.size());
  ULONG done = 0;
  USHORT result = WriteRun(position, data.data(), length, &done);
  if (result == NO_ERROR && verify) {
    FlushBeforeReadBack();
    result = VerifyRun(position, data.data(), length);
  }
  if (result == NO_ERROR) *moved = length;
  return result;
}

USHORT LinuxFloppyDevice::ReadMedium(ULONG position, std::span<BYTE> data) {
  if (position % 512 != 0 || data.size() % 512 != 0) return ERROR_INVALID_PARAMETER;
  if (!layoutKnown_) return ERROR_SECTOR_NOT_FOUND;
  const ULONG total = LayoutSectors(layout_) * kDeviceSectorBytes;
  if (position + data.size() > total) return ERROR_SECTOR_NOT_FOUND;
  ULONG done = 0;
  return ReadRun(position, data.data(), static_cast<ULONG>(data.size()), &done);
}

USHORT LinuxFloppyDevice::Lock() {
  // The job's open is already exclusive; the driver has no lock of its own.
  locked_ = true;
  return NO_ERROR;
}

USHORT LinuxFloppyDevice::Unlock() {
  // The exclusive open ends with the close that follows an unlock.
  locked_ = false;
  return NO_ERROR;
}

USHORT LinuxFloppyDevice::GetParams(BYTE command, BIOSPARAMETERBLOCK* record) {
  if (command == GET_BPB_FROM_MEDIUM) {
    if (!layoutKnown_) {  // a diskette may have gone in since the open
      Revalidate();
      DetermineLayout();
    }
    // No boot sector to read: unformatted or unreadable, as on every drive.
    if (!layoutKnown_) return DiskAbsent() ? ERROR_NOT_READY : ERROR_SECTOR_NOT_FOUND;
    *record = layout_;
    return NO_ERROR;
  }
  if (command == BUILD_BPB_FROM_MEDIUM) {
    *record = MediumRecordOf(DriveOfType(deviceType_)->biggestMedium);
    record->setCylinders(driveCylinders_);
    record->setDeviceType(deviceType_);
    record->setDeviceAttributes(layout_.deviceAttributes());
    return NO_ERROR;
  }
  return ERROR_INVALID_PARAMETER;
}

USHORT LinuxFloppyDevice::SetParams(BYTE command, const BIOSPARAMETERBLOCK& record) {
  if (command == USE_THIS_BPB) {
    if (const USHORT refused = DriveCaps::OfDriveType(deviceType_).AnswerToSetParams(record)) {
      return refused;
    }
    if (!WriteDescriptor()) return ERROR_ACCESS_DENIED;
    if (!UseGeometry(FloppyGeometryFor(GeometryOf(record), deviceType_))) {
      return FailureOf(errno, IoPass::kControl);
    }
    formatBegun_ = false;
    record_ = record;
    return NO_ERROR;
  }
  if (command == BUILD_BPB_FROM_MEDIUM) {
    if (geometrySet_ && SetupIoctl(FDCLRPRM, nullptr) == 0) geometrySet_ = false;
    record_.reset();
    formatBegun_ = false;
    DetermineLayout();
    return NO_ERROR;
  }
  return ERROR_INVALID_PARAMETER;
}

USHORT LinuxFloppyDevice::BeginFormat() {
  if (!WriteDescriptor()) return ERROR_ACCESS_DENIED;
  // The driver answers whether a writable diskette is in the drive.
  if (sys_.Ioctl(fd_, FDFMTBEG, nullptr) != 0) return ErrorOfErrno(errno, IoPass::kFormat);
  formatBegun_ = true;
  return NO_ERROR;
}

USHORT LinuxFloppyDevice::FormatTrack(const TRACKFORMAT& packet) {
  if (!WriteDescriptor()) return ERROR_ACCESS_DENIED;
  if (!formatBegun_ || !record_) return ERROR_BAD_COMMAND;
  const USHORT cylinder = packet.cylinder;
  const USHORT head = packet.head;
  const USHORT sectors = packet.sectors;
  if (sectors != record_->sectorsPerTrack() || head >= record_->heads() ||
      cylinder >= record_->mediumCylinders()) {
    return ERROR_INVALID_PARAMETER;
  }
  // Sector IDs 1 to n on this cylinder and head, 512 bytes, in the table's order round the
  // track; a table that asks for anything else cannot be had on this drive.
  bool seen[kMaxSectorsPerTrack + 1] = {};
  for (USHORT i = 0; i < sectors; ++i) {
    const auto& id = packet.table[i];
    if (id.cylinder != static_cast<BYTE>(cylinder) || id.head != head || id.sizeCode != 2 ||
        id.sector < 1 || id.sector > sectors || seen[id.sector]) {
      return ERROR_INVALID_PARAMETER;
    }
    seen[id.sector] = true;
  }
  if (lost_ != NO_ERROR) return lost_;
  const USHORT result = rawFormat_ != RawFormat::kRefused ? FormatByController(packet)
                                                          : FormatByDriver(cylinder, head);
  if (result != NO_ERROR) return result;
  writtenSinceFlush_ = true;
  if ((packet.command & kFormatOnly) != 0) return NO_ERROR;
  // The verify half: the new track reads back (the driver fills it with 0xF6).
  const ULONG trackBytes = record_->bytesPerTrack();
  FlushBeforeReadBack();
  return VerifyRun((ULONG{cylinder} * record_->heads() + head) * trackBytes, nullptr, trackBytes);
}

int LinuxFloppyDevice::DriverFormat(USHORT cylinder, USHORT head) {
  format_descr track{};
  track.device = drive_;
  track.head = head;
  track.track = cylinder;
  // EBUSY: the driver formats only for its one opener, and another process has the drive open
  // (a udev probe for a moment, or a program that keeps it): wait a bounded time for it to go,
  // then the job ends with 32 rather than formatting under it.
  int result = -1;
  for (int attempt = 0; attempt < kFormatBusyTries; ++attempt) {
    result = sys_.Ioctl(fd_, FDFMTTRK, &track);
    if (result == 0 || errno != EBUSY) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kFormatBusyPauseMs));
  }
  return result;
}

USHORT LinuxFloppyDevice::FormatByDriver(USHORT cylinder, USHORT head) {
  if (DriverFormat(cylinder, head) != 0) return FailureOf(errno, IoPass::kFormat);
  return NO_ERROR;
}

USHORT LinuxFloppyDevice::FormatByController(const TRACKFORMAT& packet) {
  // The driver's own format refuses a track beyond the medium after it has looked for other
  // openers: the same wait for them, and nothing formatted.
  if (DriverFormat(kNoSuchTrack, 0) != 0 && errno == EBUSY) {
    return FailureOf(errno, IoPass::kFormat);
  }
  const RawFormatCommand command =
      RawFormatOf(packet, FloppyGeometryFor(GeometryOf(*record_), deviceType_), drive_);
  floppy_raw_cmd raw{};
  raw.flags = FD_RAW_WRITE | FD_RAW_INTR | FD_RAW_SPIN | FD_RAW_NEED_DISK | FD_RAW_NEED_SEEK;
  BYTE ids[sizeof command.ids];
  std::memcpy(ids, command.ids.data(), sizeof ids);
  raw.data = ids;
  raw.length = static_cast<long>(command.idBytes);
  raw.rate = command.rate;
  raw.track = static_cast<int>(command.track);
  raw.cmd_count = static_cast<unsigned char>(command.command.size());
  std::copy(command.command.begin(), command.command.end(), raw.cmd);
  if (sys_.Ioctl(fd_, FDRAWCMD, &raw) != 0) {
    const int error = errno;
    if (!RawCommandsRefused(error)) return FailureOf(error, IoPass::kFormat);
    // A driver built without raw commands (EOPNOTSUPP, as Debian's kernels are), or a device
    // that may not be given them: the driver's own format, with its own sector order.
    rawFormat_ = RawFormat::kRefused;
    TellDeviceProblem(path_ + ": the floppy driver takes no raw controller commands (" +
                      std::strerror(error) +
                      "); the diskette is formatted with the driver's own sector order");
    return FormatByDriver(packet.cylinder, packet.head);
  }
  rawFormat_ = RawFormat::kTaken;
  if ((raw.flags & FD_RAW_DISK_CHANGE) != 0 && LookAtMedium() != MediumState::kSame) {
    return lost_ = DiskAbsent() ? ERROR_NOT_READY : ERROR_WRONG_DISK;
  }
  if ((raw.flags & FD_RAW_HARDFAILURE) != 0 || raw.reply_count < 2) return ERROR_WRITE_FAULT;
  return ErrorOfFormatResult(raw.reply[0], raw.reply[1]);
}

USHORT LinuxFloppyDevice::WriteTrack(const TRACKLAYOUT& packet, std::span<const BYTE> data) {
  ULONG positions[kMaxSectorsPerTrack];
  if (data.size() < size_t{packet.sectors} * 512 ||
      !TrackPositions(TransferLayout(), packet, positions)) {
    return ERROR_INVALID_PARAMETER;
  }
  if (const USHORT refused = Writable()) return refused;
  // Runs of consecutive sectors go as one transfer.
  for (USHORT i = 0; i < packet.sectors;) {
    USHORT run = 1;
    while (i + run < packet.sectors && positions[i + run] == positions[i] + run * 512U) ++run;
    ULONG done = 0;
    if (const USHORT result = WriteRun(positions[i], data.data() + i * 512U, run * 512U, &done)) {
      return result;
    }
    i = static_cast<USHORT>(i + run);
  }
  return NO_ERROR;
}

USHORT LinuxFloppyDevice::ReadTrack(const TRACKLAYOUT& packet, std::span<BYTE> data) {
  ULONG positions[kMaxSectorsPerTrack];
  if (data.size() < size_t{packet.sectors} * 512 ||
      !TrackPositions(TransferLayout(), packet, positions)) {
    return ERROR_INVALID_PARAMETER;
  }
  // The whole run first; after a failure every sector on its own, so that the readable ones are
  // in the buffer and the result is the first bad sector's.
  bool consecutive = true;
  for (USHORT i = 1; i < packet.sectors; ++i) {
    consecutive = consecutive && positions[i] == positions[0] + i * 512U;
  }
  ULONG done = 0;
  if (consecutive && packet.sectors > 0 &&
      ReadRun(positions[0], data.data(), packet.sectors * 512U, &done) == NO_ERROR) {
    return NO_ERROR;
  }
  if (lost_ != NO_ERROR) return lost_;
  USHORT first = NO_ERROR;
  for (USHORT i = 0; i < packet.sectors; ++i) {
    const USHORT result = ReadRun(positions[i], data.data() + i * 512U, 512, &done);
    if (first == NO_ERROR) first = result;
    if (lost_ != NO_ERROR) return lost_;
  }
  return first;
}

USHORT LinuxFloppyDevice::VerifyTrack(const TRACKLAYOUT& packet, std::span<const BYTE> data) {
  ULONG positions[kMaxSectorsPerTrack];
  if ((!data.empty() && data.size() < size_t{packet.sectors} * 512) ||
      !TrackPositions(TransferLayout(), packet, positions)) {
    return ERROR_INVALID_PARAMETER;
  }
  FlushBeforeReadBack();
  for (USHORT i = 0; i < packet.sectors;) {
    USHORT run = 1;
    while (i + run < packet.sectors && positions[i + run] == positions[i] + run * 512U) ++run;
    const BYTE* expected = data.empty() ? nullptr : data.data() + i * 512U;
    if (const USHORT result = VerifyRun(positions[i], expected, run * 512U)) return result;
    i = static_cast<USHORT>(i + run);
  }
  return NO_ERROR;
}

USHORT LinuxFloppyDevice::RedetermineMedia() {
  Flush();
  Revalidate();
  DetermineLayout();
  if (!layoutKnown_ && DiskAbsent()) return lost_ = ERROR_NOT_READY;
  lost_ = NO_ERROR;  // the diskette in the drive now is the one the layout is of
  return NO_ERROR;
}

}  // namespace

USHORT OpenLinuxFloppyDevice(const DriveDescription& drive, DeviceAccess access,
                             DeviceHandle* device) {
  auto opened = std::make_unique<LinuxFloppyDevice>(drive.path, access);
  const USHORT result = opened->Open();
  if (result != NO_ERROR) return result;
  *device = std::move(opened);
  return NO_ERROR;
}

namespace {

// The floppy driver's disk-change line, looked at through a plain O_NDELAY open (which neither
// locks the drive nor makes the driver check the diskette). A poll starts the motor for a
// moment, so looks are further apart than the driver's motor-off time. The line is active from
// the moment a diskette is taken out until the driver seeks with one in: then an ordinary open
// (which seeks) tells an empty drive from a new diskette.
class LinuxFloppyWatch final : public MediumWatch {
 public:
  explicit LinuxFloppyWatch(std::string device) : device_(std::move(device)) {
    const int fd = CurrentFloppyCalls().Open(device_.c_str(), O_RDONLY | O_NDELAY | O_CLOEXEC);
    floppy_drive_params params{};
    if (fd >= 0 && CurrentFloppyCalls().Ioctl(fd, FDGETDRVPRM, &params) == 0 && params.spindown > 0)
      intervalMs_ = std::max(2000, int(params.spindown * 1000 / sysconf(_SC_CLK_TCK)) + 1000);
    if (fd >= 0) CurrentFloppyCalls().Close(fd);
  }

  USHORT Look(DriveLook* seen) override {
    auto changed = ChangeLine();
    if (!changed) return ERROR_NOT_READY;
    if (*changed) {
      changedSinceTaken_ = true;
      const int probe = CurrentFloppyCalls().Open(device_.c_str(), O_RDONLY | O_CLOEXEC);
      if (probe >= 0) CurrentFloppyCalls().Close(probe);
      changed = ChangeLine();
      if (!changed) return ERROR_NOT_READY;
      if (*changed) {
        *seen = DriveLook::kEmpty;
        return NO_ERROR;
      }
    }
    *seen = taken_ && !changedSinceTaken_ ? DriveLook::kSame : DriveLook::kNew;
    return NO_ERROR;
  }

  void Taken() override {
    taken_ = true;
    changedSinceTaken_ = false;
  }

  int LookIntervalMs() const override { return intervalMs_; }

 private:
  // true: the line is active; nullopt: the drive cannot be looked at.
  std::optional<bool> ChangeLine() const {
    const int fd = CurrentFloppyCalls().Open(device_.c_str(), O_RDONLY | O_NDELAY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    floppy_drive_struct status{};
    const bool polled = CurrentFloppyCalls().Ioctl(fd, FDPOLLDRVSTAT, &status) == 0;
    CurrentFloppyCalls().Close(fd);
    if (!polled) return std::nullopt;
    return (status.flags & FD_DISK_CHANGED) != 0;
  }

  std::string device_;
  int intervalMs_ = 4000;
  bool taken_ = false;
  bool changedSinceTaken_ = false;
};

}  // namespace

std::unique_ptr<MediumWatch> WatchLinuxFloppy(const std::string& device) {
  return std::make_unique<LinuxFloppyWatch>(device);
}
