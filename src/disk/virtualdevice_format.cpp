// Formatting a virtual diskette: a track laid down, the medium made anew for another density,
// and the plan's and the order's files kept up to date.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "disk/deviceproblems.h"
#include "disk/media.h"
#include "disk/operationlog.h"
#include "disk/virtualdevice.h"
#include "platform/dos.h"

namespace {

constexpr BYTE kFormatFill = 0xF6;

}  // namespace

USHORT VirtualDevice::BeginFormat() {
  std::lock_guard lock(drive_->mutex_);
  const double before = Begin();
  formatBegun_ = true;
  return Finish("beginformat", NO_ERROR, before);
}

USHORT VirtualDevice::RemakeMedium(Medium medium) {
  // Another density or track count: the whole diskette is laid down anew, track by track; what
  // is not formatted yet cannot be read.
  // A file that cannot take the new size (disk full, file-size limit) leaves the diskette as
  // it was, and the format fails with what stopped it.
  if (ftruncate(fd_, static_cast<off_t>(SpecOf(medium).bytes())) != 0) {
    const int error = errno;
    TellDeviceProblem(drive_->image() + ": " + std::strerror(error));
    const bool full = error == ENOSPC || error == EDQUOT || error == EFBIG;
    return full ? DosErrorFromErrno(error) : USHORT{ERROR_WRITE_FAULT};
  }
  medium_ = medium;
  order_.Reset();
  for (int t = 0; t < kPlanTracks; ++t) plan_.unformatted[t] = t < SpecOf(medium).cylinders * 2;
  return NO_ERROR;
}

void VirtualDevice::SavePlan() {
  // The file may have been edited since the open (trelvan-vdisk set): keep what it says now and
  // change only which tracks are formatted.
  FaultPlan current;
  std::string error;
  if (!LoadFaultPlan(drive_->image(), &current, &error)) current = plan_;
  std::copy(plan_.unformatted, plan_.unformatted + kPlanTracks, current.unformatted);
  if (!SaveFaultPlan(drive_->image(), current, Geometry().cylinders, &error)) {
    TellDeviceProblem(error);
  }
}

USHORT VirtualDevice::FormatTrack(const TRACKFORMAT& packet) {
  std::lock_guard lock(drive_->mutex_);
  const double before = Begin();
  const USHORT cylinder = packet.cylinder;
  const USHORT head = packet.head;
  const USHORT sectors = packet.sectors;
  const std::string line = "format " + JoinedBySlashes({cylinder, head});
  USHORT result = Refusal();
  if (result == NO_ERROR) result = Writable();
  if (result == NO_ERROR && !formatBegun_) result = ERROR_BAD_COMMAND;
  if (result == NO_ERROR && (sectors < 1 || sectors > kMaxSectorsPerTrack || head > 1)) {
    result = ERROR_INVALID_PARAMETER;
  }
  // Every ID of the table belongs to this track, 512-byte sectors numbered 1 to n.
  bool seen[kMaxSectorsPerTrack + 1] = {};
  for (USHORT i = 0; result == NO_ERROR && i < sectors; ++i) {
    const auto& id = packet.table[i];
    if (id.cylinder != static_cast<BYTE>(cylinder) || id.head != head || id.sizeCode != 2 ||
        id.sector < 1 || id.sector > sectors || seen[id.sector]) {
      result = ERROR_INVALID_PARAMETER;
    } else {
      seen[id.sector] = true;
    }
  }
  std::optional<Medium> medium;
  if (result == NO_ERROR) {
    medium = MediumFormattedWith(*driveSpec_, sectors);
    // Eight-sector diskettes (160K, 320K) are kept in the file of the nine-sector medium, a
    // track in each track's place.
    if (!medium && sectors == 8) medium = MediumFormattedWith(*driveSpec_, 9);
    if (!medium || cylinder >= SpecOf(*medium).cylinders) result = ERROR_GEN_FAILURE;
  }
  if (result == NO_ERROR && (*medium != medium_ || !readable_)) {
    result = RemakeMedium(*medium);
    if (result == NO_ERROR) readable_ = true;
  }
  if (result != NO_ERROR) return Finish(line, result, before);

  Timer().Format(medium_, cylinder);
  wrote_ = true;
  LayTrack(packet);
  const std::vector<BYTE> fill(ULONG{sectors} * 512, kFormatFill);
  const ULONG offset =
      (ULONG{cylinder} * Geometry().heads + head) * Geometry().sectorsPerTrack * 512;
  if (!WriteAt(fd_, offset, fill.data(), fill.size()))
    return Finish(line, ERROR_WRITE_FAULT, before);
  if (plan_.unformatted[cylinder * 2 + head]) {
    plan_.unformatted[cylinder * 2 + head] = false;
    SavePlan();
  }
  if ((packet.command & kFormatOnly) != 0) return Finish(line, NO_ERROR, before);
  // The verify half of the operation reads the new track once.
  FlushBeforeReadBack();
  USHORT numbers[kMaxSectorsPerTrack];
  for (USHORT i = 0; i < sectors; ++i) numbers[i] = static_cast<USHORT>(i + 1);
  result = Run(Pass::kVerify, cylinder, head, std::span<const USHORT>(numbers, sectors), nullptr,
               fill.data());
  return Finish(line, result, before);
}

void VirtualDevice::LayTrack(const TRACKFORMAT& packet) {
  // The floppy driver formats through the controller's FORMAT command with the table; only
  // where it takes no raw commands does its own format lay its own order.
  const int track = packet.cylinder * 2 + packet.head;
  const int sectors = packet.sectors;
  unsigned char fromIndex[kMaxSectorsPerTrack];
  if (DriverModel() && plan_.noRawCommands) {
    FloppyDriverLayout(packet.cylinder, packet.head, sectors, fromIndex);
  } else {
    for (int i = 0; i < sectors; ++i) fromIndex[i] = packet.table[i].sector;
  }
  if (DriverModel()) {
    drive_->bufferCylinder_ = -1;
    drive_->writtenSinceFlush_ = true;
  }
  const auto old = order_.place[size_t(track)];
  order_.Lay(track, fromIndex, sectors);
  if (order_.place[size_t(track)] == old) return;
  std::string error;
  if (!SaveSectorOrder(drive_->image(), order_, Geometry().cylinders * 2, sectors, &error)) {
    TellDeviceProblem(error);
  }
}
