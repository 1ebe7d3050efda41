/*
 * Plays a floppy drive out of a diskette image file, bent by a fault plan that can take away the
 * diskette, protect it or make the final flush fail. Open loads plan and medium, opens the file
 * and works out the layout, and the later calls rely on that state. A device call holds the
 * drive's mutex, notes the device time, does its work through the transfer helpers and normally
 * ends in Finish, which logs it and paces it. The helpers that load the medium and work out the
 * layout take no lock themselves, so they must run under a caller's.
 */
#include "disk/virtualdevice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "disk/deviceproblems.h"
#include "disk/drivecaps.h"
#include "disk/media.h"
#include "disk/operationlog.h"
#include "fatcore/geometry.h"
#include "platform/dos.h"

namespace {

// The environment wins over the plan, but only if the whole text is a number from 0 to 1000: "2.5"
// gives 2.5, while "2x" stops at the x and falls back to the plan. "0" is accepted too and
// overrides a speed in the plan.
double SpeedFor(const FaultPlan& plan) {
  // The test for an empty value matters: strtod would stop at once on the terminator and return 0,
  // which would pass as a valid speed.
  if (const char* value = std::getenv("TRELVAN_VDISK_SPEED"); value != nullptr && *value) {
    char* end = nullptr;
    const double speed = std::strtod(value, &end);
    if (*end == '\0' && speed >= 0 && speed <= 1000) return speed;
  }
  return plan.speed > 0 ? plan.speed : 0;
}

}  // namespace

// Call this with the drive's mutex held. An empty line keeps the call out of the log but still
// paces it, which ReadMedium uses. Without a timer the elapsed time comes out as 0.
USHORT VirtualDevice::Finish(const std::string& line, USHORT result, double before) {
  if (!IsQueryOpen() && !line.empty()) drive_->Record(line, result, LogToFile());
  const double now = drive_->timer_ ? drive_->timer_->NowMicros() : before;
  drive_->Pace(now - before, Speed());
  return result;
}

// Tells an absent diskette (plan says so, or no file: ERROR_NOT_READY) from an unusable plan or
// image (ERROR_GEN_FAILURE, with a message). Members are filled in step by step, so a failure late
// in the sequence leaves the new plan and speed in place.
USHORT VirtualDevice::LoadMedium() {
  const std::string& image = drive_->image();
  std::string error;
  if (!LoadFaultPlan(image, &plan_, &error)) {
    TellDeviceProblem(error);
    return ERROR_GEN_FAILURE;
  }
  speed_ = SpeedFor(plan_);
  if (plan_.noDiskette) return ERROR_NOT_READY;
  struct stat info {};
  if (stat(image.c_str(), &info) != 0) return ERROR_NOT_READY;
  const auto medium = MediumOfBytes(static_cast<ULONG>(info.st_size));
  if (!S_ISREG(info.st_mode) || !medium) {
    TellDeviceProblem(image + ": not a diskette image (360K, 720K, 1.2M, 1.44M or 1.68M)");
    return ERROR_GEN_FAILURE;
  }
  medium_ = *medium;
  // A sector order that fails to load is reported but does not fail the call.
  if (!LoadSectorOrder(image, SpecOf(medium_).sectorsPerTrack, &order_, &error)) {
    TellDeviceProblem(error);
  }
  // A negative driveType in the plan means none was chosen, so the medium decides.
  const BYTE type =
      plan_.driveType >= 0 ? static_cast<BYTE>(plan_.driveType) : DefaultDriveTypeFor(medium_);
  driveSpec_ = DriveOfType(type);
  // A medium that the drive cannot take is still a diskette in the drive: the result stays
  // NO_ERROR, and DetermineLayout falls back on the drive's biggest medium.
  readable_ = DriveTakes(*driveSpec_, medium_);
  return NO_ERROR;
}

// Needs the drive type from LoadMedium and an open fd_. It starts from the standard record and
// lets a usable boot sector replace it. layoutKnown_ says only that the sector could be read: with
// a readable sector but an unusable BPB it is true and the standard record stands.
void VirtualDevice::DetermineLayout() {
  layout_ = MediumRecordOf(readable_ ? medium_ : driveSpec_->biggestMedium);
  layoutKnown_ = false;
  BYTE boot[512];
  if (readable_ && !plan_.unformatted[0] && ReadAt(fd_, 0, boot, sizeof boot)) {
    layoutKnown_ = true;
    const BIOSPARAMETERBLOCK fromBoot = BootSectorBpb(std::span<const BYTE>(boot, 512));
    if (UsableLayout(fromBoot)) layout_ = fromBoot;
  }
  // These three come after the choice of layout because they overwrite what the boot sector gave:
  // the cylinder count is worked out from the chosen record, and type and attributes belong to the
  // drive.
  layout_.setCylinders(layout_.mediumCylinders());
  layout_.setDeviceType(driveSpec_->deviceType);
  layout_.setDeviceAttributes(driveSpec_->deviceType == DEVTYPE_48TPI ? 0 : kChangeLineAttribute);
}

// On failure the handle is marked closed and holds no descriptor, so a later Close does nothing
// and returns NO_ERROR.
USHORT VirtualDevice::Open() {
  std::lock_guard lock(drive_->mutex_);
  const double before = drive_->DeviceTimeMicrosLocked();
  const char* name = access_ == DeviceAccess::kQuery  ? "query"
                     : access_ == DeviceAccess::kRead ? "open read"
                                                      : "open readwrite";
  USHORT result = LoadMedium();
  if (result == NO_ERROR) {
    const std::string& image = drive_->image();
    // Locks need a descriptor open for writing; a read-only file is a write-protected diskette.
    fd_ = open(image.c_str(), O_RDWR | O_CLOEXEC);
    fileWritable_ = fd_ >= 0;
    if (fd_ < 0) fd_ = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    // errno here is that of the read-only attempt, since the first open failed as well.
    if (fd_ < 0 && errno == EACCES) {
      TellDeviceProblem(image + ": " + std::strerror(EACCES));
      result = ERROR_ACCESS_DENIED;
    } else if (fd_ < 0) {
      result = ERROR_NOT_READY;
    }
  }
  // This only asks whether another handle's lock is in the way; Lock takes one. The kernel sets
  // l_type to F_UNLCK if nothing conflicts. A zero l_len covers the whole file, and a read-only
  // descriptor can only ask for a read lock. Queries skip this, so they can look at a locked
  // image.
  if (result == NO_ERROR && !IsQueryOpen()) {
    struct flock probe {};
    probe.l_type = fileWritable_ ? F_WRLCK : F_RDLCK;
    probe.l_whence = SEEK_SET;
    if (fcntl(fd_, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
      result = ERROR_SHARING_VIOLATION;
    }
  }
  if (result == NO_ERROR && drive_->gone_) result = ERROR_NOT_READY;
  if (result == NO_ERROR) {
    drive_->NoteIdle(Speed());
    generation_ = drive_->generation_;
    DetermineLayout();
  } else {
    closed_ = true;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // A query leaves this one line; its reads are not recorded one by one.
  if (IsQueryOpen()) drive_->Record(name, result, LogToFile());
  return Finish(name, result, before);
}

// Closing again, or after a failed Open, succeeds without a log line.
USHORT VirtualDevice::Close() {
  if (closed_) return NO_ERROR;
  std::lock_guard lock(drive_->mutex_);
  const double before = Begin();
  closed_ = true;
  locked_ = false;
  // close stands first in the condition so that the descriptor is released even when the plan asks
  // for a flush error. That error shows only if this handle wrote something.
  const bool flushed = close(fd_) == 0 && !(plan_.flushError && wrote_);  // releases the lock
  fd_ = -1;
  return Finish("close", flushed ? USHORT{NO_ERROR} : USHORT{ERROR_WRITE_FAULT}, before);
}

// Access is tested first: a read-only handle on a protected diskette gets ERROR_ACCESS_DENIED, not
// ERROR_WRITE_PROTECT.
USHORT VirtualDevice::Writable() const {
  if (access_ != DeviceAccess::kReadWrite) return ERROR_ACCESS_DENIED;
  if (plan_.writeProtected || !fileWritable_) return ERROR_WRITE_PROTECT;
  return NO_ERROR;
}

USHORT VirtualDevice::Read(ULONG position, std::span<BYTE> data, ULONG* moved) {
  std::lock_guard lock(drive_->mutex_);
  const double before = Begin();
  const auto length = static_cast<ULONG>(data.size());
  *moved = 0;
  USHORT result = CountTransfer();
  if (result == NO_ERROR)
    result = Transfer(Pass::kRead, position, length, data.data(), nullptr, moved);
  return Finish("read " + JoinedBySlashes({position, length}), result, before);
}

// CountTransfer runs before the protection check, so a refused write has passed through it too.
// Verification covers only the bytes the write pass moved; if it fails, the caller is told 0 moved
// although the write pass has already run.
USHORT VirtualDevice::Write(ULONG position, std::span<const BYTE> data, bool verify, ULONG* moved) {
  std::lock_guard lock(drive_->mutex_);
  const double before = Begin();
  const auto length = static_cast<ULONG>(data.size());
  *moved = 0;
  // The buffer is not changed; the passes take a plain pointer for the read side.
  BYTE* bytes = const_cast<BYTE*>(data.data());
  USHORT result = CountTransfer();
  if (result == NO_ERROR) result = Writable();
  if (result == NO_ERROR) result = Transfer(Pass::kWrite, position, length, bytes, nullptr, moved);
  if (result == NO_ERROR && verify) {
    ULONG verified = 0;
    FlushBeforeReadBack();
    result = Transfer(Pass::kVerify, position, *moved, nullptr, data.data(), &verified);
    if (result != NO_ERROR) *moved = 0;
  }
  return Finish("write " + JoinedBySlashes({position, length}), result, before);
}

// Only logs and paces: transfers carry their own position, so nothing is stored here.
void VirtualDevice::NoteSeek(ULONG position) {
  std::lock_guard lock(drive_->mutex_);
  const double before = Begin();
  Finish("seek " + std::to_string(position), NO_ERROR, before);
}

USHORT VirtualDevice::ReadMedium(ULONG position, std::span<BYTE> data) {
  std::lock_guard lock(drive_->mutex_);
  const double before = Begin();
  if (position % 512 != 0 || data.size() % 512 != 0) return ERROR_INVALID_PARAMETER;
  const MediumSpec& geometry = Geometry();
  ULONG moved = 0;
  USHORT result = NO_ERROR;
  // By the medium's own geometry, whatever the parameters in force.
  const std::optional<BIOSPARAMETERBLOCK> saved = record_;
  // Put in force only for this transfer; saved must go back on failure too, or later calls would
  // lose the parameters set by SetParams.
  record_ = MediumRecordOf(medium_);
  // Compares the end of the request, so reading up to the last sector is allowed. With 2880
  // sectors in total, 1024 bytes at 1474048 give 2879 + 2 = 2881 and are refused.
  if (position / 512 + data.size() / 512 > geometry.totalSectors()) result = ERROR_SECTOR_NOT_FOUND;
  if (result == NO_ERROR) {
    result = Transfer(Pass::kRead, position, static_cast<ULONG>(data.size()), data.data(), nullptr,
                      &moved);
  }
  record_ = saved;
  return Finish("", result, before);
}

// Does not wait: a conflicting lock gives ERROR_SHARING_VIOLATION at once. The lock belongs to the
// open file description, so two handles within one process also exclude each other. Locking twice,
// or through a query handle, succeeds without doing anything.
USHORT VirtualDevice::Lock() {
  std::lock_guard lock(drive_->mutex_);
  const double before = Begin();
  USHORT result = NO_ERROR;
  if (!IsQueryOpen() && !locked_) {
    struct flock request {};
    request.l_type = fileWritable_ ? F_WRLCK : F_RDLCK;
    request.l_whence = SEEK_SET;
    if (fcntl(fd_, F_OFD_SETLK, &request) == 0) {
      locked_ = true;
    } else {
      result = ERROR_SHARING_VIOLATION;
    }
  }
  return Finish("lock", result, before);
}

USHORT VirtualDevice::Unlock() {
  std::lock_guard lock(drive_->mutex_);
  const double before = Begin();
  if (locked_) {
    struct flock request {};
    request.l_type = F_UNLCK;
    request.l_whence = SEEK_SET;
    fcntl(fd_, F_OFD_SETLK, &request);
    locked_ = false;
  }
  return Finish("unlock", NO_ERROR, before);
}

// The first command answers with the layout_ cached by DetermineLayout and only charges the time
// of reading a sector. The second describes the drive itself, whatever diskette is in it. On an
// error the caller's record is left untouched.
USHORT VirtualDevice::GetParams(BYTE command, BIOSPARAMETERBLOCK* record) {
  std::lock_guard lock(drive_->mutex_);
  const double before = Begin();
  USHORT result = NO_ERROR;
  if (drive_->gone_) {
    result = ERROR_NOT_READY;
  } else if (command == GET_BPB_FROM_MEDIUM) {
    // The drive reads the boot sector to tell the medium.
    Timer().Transfer(medium_, 0, 0, 1);
    if (layoutKnown_) {
      *record = layout_;
    } else {
      // What every drive gives for a diskette it cannot read a boot sector from: no sector
      // there to read (unformatted, or unreadable).
      result = ERROR_SECTOR_NOT_FOUND;
    }
  } else if (command == BUILD_BPB_FROM_MEDIUM) {
    *record = MediumRecordOf(driveSpec_->biggestMedium);
    record->setCylinders(driveSpec_->cylinders);
    record->setDeviceType(driveSpec_->deviceType);
    record->setDeviceAttributes(layout_.deviceAttributes());
  } else {
    result = ERROR_INVALID_PARAMETER;
  }
  return Finish("getparams " + std::to_string(command), result, before);
}

// A refused record leaves the previous one in force, along with formatBegun_. The second command
// drops the record and goes back to the layout found on the diskette.
USHORT VirtualDevice::SetParams(BYTE command, const BIOSPARAMETERBLOCK& record) {
  std::lock_guard lock(drive_->mutex_);
  const double before = Begin();
  USHORT result = NO_ERROR;
  if (command == USE_THIS_BPB) {
    // As strict as a real drive of its type.
    result = DriveCaps::OfDriveType(driveSpec_->deviceType).AnswerToSetParams(record);
    if (result == NO_ERROR) {
      record_ = record;
      formatBegun_ = false;
    }
  } else if (command == BUILD_BPB_FROM_MEDIUM) {
    record_.reset();
    formatBegun_ = false;
    DetermineLayout();
  } else {
    result = ERROR_INVALID_PARAMETER;
  }
  return Finish("setparams " + std::to_string(command), result, before);
}

USHORT VirtualDevice::WriteTrack(const TRACKLAYOUT& packet, std::span<const BYTE> data) {
  std::lock_guard lock(drive_->mutex_);
  const double before = Begin();
  USHORT result = CountTransfer();
  if (result == NO_ERROR) result = Writable();
  // TrackTransfer gets a bare pointer, so this check keeps it within the buffer: 18 sectors need
  // 9216 bytes. A longer buffer is accepted.
  if (result == NO_ERROR && data.size() < size_t{packet.sectors} * 512) {
    result = ERROR_INVALID_PARAMETER;
  }
  if (result == NO_ERROR) {
    result = TrackTransfer(Pass::kWrite, packet, const_cast<BYTE*>(data.data()), nullptr);
  }
  const USHORT cylinder = packet.cylinder, head = packet.head;
  return Finish(
      "writetrack " + JoinedBySlashes({cylinder, head, packet.firstSector, packet.sectors}), result,
      before);
}

USHORT VirtualDevice::ReadTrack(const TRACKLAYOUT& packet, std::span<BYTE> data) {
  std::lock_guard lock(drive_->mutex_);
  const double before = Begin();
  USHORT result = CountTransfer();
  if (result == NO_ERROR && data.size() < size_t{packet.sectors} * 512) {
    result = ERROR_INVALID_PARAMETER;
  }
  if (result == NO_ERROR) result = TrackTransfer(Pass::kRead, packet, data.data(), nullptr);
  const USHORT cylinder = packet.cylinder, head = packet.head;
  return Finish(
      "readtrack " + JoinedBySlashes({cylinder, head, packet.firstSector, packet.sectors}), result,
      before);
}

// Empty data means verifying without comparing: the size check is skipped and TrackTransfer gets a
// null pointer.
USHORT VirtualDevice::VerifyTrack(const TRACKLAYOUT& packet, std::span<const BYTE> data) {
  std::lock_guard lock(drive_->mutex_);
  const double before = Begin();
  USHORT result = CountTransfer();
  if (result == NO_ERROR && !data.empty() && data.size() < size_t{packet.sectors} * 512) {
    result = ERROR_INVALID_PARAMETER;
  }
  if (result == NO_ERROR) {
    FlushBeforeReadBack();
    result = TrackTransfer(Pass::kVerify, packet, nullptr, data.empty() ? nullptr : data.data());
  }
  const USHORT cylinder = packet.cylinder, head = packet.head;
  return Finish(
      "verifytrack " + JoinedBySlashes({cylinder, head, packet.firstSector, packet.sectors}),
      result, before);
}

// LoadMedium looks the image up by name, while fd_ stays on the file opened earlier. An image
// edited in place keeps its inode and is taken up here; one replaced by a rename does not.
USHORT VirtualDevice::RedetermineMedia() {
  std::lock_guard lock(drive_->mutex_);
  const double before = Begin();
  // The diskette may have been changed (the file replaced, the plan edited): look again.
  USHORT result = drive_->gone_ ? USHORT{ERROR_NOT_READY} : LoadMedium();
  if (result == NO_ERROR) {
    struct stat named {
    }, held{};
    if (stat(drive_->image().c_str(), &named) == 0 && fstat(fd_, &held) == 0 &&
        (named.st_ino != held.st_ino || named.st_dev != held.st_dev)) {
      result = ERROR_NOT_READY;  // another file now: reopen to use it
    }
  }
  if (result == NO_ERROR) {
    // No cylinder is numbered -1, so nothing buffered from before the change can match.
    drive_->bufferCylinder_ = -1;
    Timer().Transfer(medium_, 0, 0, 1);
    generation_ = drive_->generation_;
    DetermineLayout();
  }
  return Finish("redetermine", result, before);
}

// The caller's handle is set only on success; after a failure the new object is destroyed here.
USHORT OpenVirtualDevice(const DriveDescription& drive, DeviceAccess access, DeviceHandle* device) {
  auto opened = std::make_unique<VirtualDevice>(VirtualDrive::For(drive.path), access);
  const USHORT result = opened->Open();
  if (result != NO_ERROR) return result;
  *device = std::move(opened);
  return NO_ERROR;
}
