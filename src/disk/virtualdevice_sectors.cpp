// The virtual device's sectors: where a sector lies in the image file, the faults of the plan,
// the passes over runs of sectors, and their time on the track.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "disk/operationlog.h"
#include "disk/virtualdevice.h"
#include "platform/dos.h"

// Moves sectors between a caller's buffer and the image file while charging the virtual clock for
// them. Transfer cuts a byte range, and TrackTransfer a packet's table, into runs on one track;
// Run passes each sector to Sector and then charges the run once through TimeRun. Sector works out
// the offset and asks the plan for a fault before it touches the file. The track buffer in the
// drive affects time alone: the bytes come from the image file even when the buffer holds the
// track.
bool ReadAt(int fd, ULONG offset, BYTE* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = pread(fd, data + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // Zero from pread is the end of the file, so an image shorter than its medium fails here
    // instead of looping.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAt(int fd, ULONG offset, const BYTE* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = pwrite(fd, data + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

USHORT VirtualDevice::SectorOffset(const Place& place, ULONG* offset) const {
  const MediumSpec& geometry = Geometry();
  // The range checks stand before the lookup in unformatted, which is indexed by cylinder and
  // head. That index counts two sides per cylinder even on a one-headed medium.
  if (!readable_ || place.cylinder >= geometry.cylinders || place.head >= geometry.heads ||
      place.sector < 1 || place.sector > geometry.sectorsPerTrack ||
      plan_.unformatted[place.cylinder * 2 + place.head]) {
    return ERROR_SECTOR_NOT_FOUND;
  }
  *offset = ((ULONG{place.cylinder} * geometry.heads + place.head) * geometry.sectorsPerTrack +
             place.sector - 1) *
            512;
  return NO_ERROR;
}

USHORT VirtualDevice::Fault(FaultKind kind, const Place& place) {
  const MediumSpec& geometry = Geometry();
  // Counted by the medium's own geometry, as in SectorOffset, whatever record SetParams left.
  // Sector numbers start at 1 here, because Sector calls SectorOffset first and that turns 0 away.
  const ULONG sector =
      (ULONG{place.cylinder} * geometry.heads + place.head) * geometry.sectorsPerTrack +
      place.sector - 1;
  const auto& faults = plan_.faults;
  for (size_t i = 0; i < faults.size(); ++i) {
    const SectorFault& fault = faults[i];
    if (fault.kind != kind) continue;
    const bool hit = fault.chs ? (fault.cylinder == place.cylinder && fault.head == place.head &&
                                  fault.sector == place.sector)
                               : (sector >= fault.first && sector <= fault.last);
    // A statement that is used up lets the search go on. With two statements of one time each on a
    // sector, the first access gets the first error, the second access the second, and the third
    // goes through.
    if (hit && drive_->ConsumeFault(fault, RepeatOf(i), sector)) return fault.error;
  }
  return NO_ERROR;
}

// Compares the same fields that ConsumeFault puts in its key, so a field added to one belongs in
// the other. Three equal statements get 0, 1 and 2 and so keep separate counts.
int VirtualDevice::RepeatOf(size_t index) const {
  const SectorFault& fault = plan_.faults[index];
  const auto same = [&](const SectorFault& other) {
    return other.kind == fault.kind && other.chs == fault.chs && other.first == fault.first &&
           other.last == fault.last && other.cylinder == fault.cylinder &&
           other.head == fault.head && other.sector == fault.sector && other.times == fault.times &&
           other.error == fault.error;
  };
  return static_cast<int>(
      std::count_if(plan_.faults.begin(), plan_.faults.begin() + static_cast<long>(index), same));
}

USHORT VirtualDevice::Sector(Pass pass, const Place& place, BYTE* data, const BYTE* expected) {
  ULONG offset = 0;
  // An unreachable sector returns before Fault, so it uses up none of a fault's times.
  if (const USHORT unreachable = SectorOffset(place, &offset)) return unreachable;
  switch (pass) {
    case Pass::kRead:
      if (const USHORT failure = Fault(FaultKind::kRead, place)) return failure;
      return ReadAt(fd_, offset, data, 512) ? NO_ERROR : ERROR_READ_FAULT;
    case Pass::kWrite:
      if (const USHORT failure = Fault(FaultKind::kWrite, place)) return failure;
      // Set before the write, since a write that fails may already have changed part of the
      // sector.
      wrote_ = true;
      return WriteAt(fd_, offset, data, 512) ? NO_ERROR : ERROR_WRITE_FAULT;
    case Pass::kVerify: {
      if (const USHORT failure = Fault(FaultKind::kVerify, place)) return failure;
      BYTE actual[512];
      if (!ReadAt(fd_, offset, actual, 512)) return ERROR_READ_FAULT;
      // Without expected bytes the pass only proves that the sector can be read.
      if (expected != nullptr && std::memcmp(actual, expected, 512) != 0) return ERROR_CRC;
      return NO_ERROR;
    }
  }
  return ERROR_GEN_FAILURE;
}

USHORT VirtualDevice::Run(Pass pass, USHORT cylinder, USHORT head, std::span<const USHORT> sectors,
                          BYTE* data, const BYTE* expected) {
  USHORT result = NO_ERROR;
  size_t done = 0;
  for (; done < sectors.size() && result == NO_ERROR; ++done) {
    const Place place{cylinder, head, sectors[done]};
    result = Sector(pass, place, data == nullptr ? nullptr : data + done * 512,
                    expected == nullptr ? nullptr : expected + done * 512);
  }
  // The loop counts the failing sector too: if the third of five fails, done is 3 and the time of
  // three sectors is charged.
  TimeRun(pass, cylinder, head, sectors.first(done));
  return result;
}

void VirtualDevice::TimeRun(Pass pass, USHORT cylinder, USHORT head,
                            std::span<const USHORT> sectors) {
  // The time on the track: up to the last sector handled; a drive without the cylinder or
  // medium still turns and seeks.
  const MediumSpec& geometry = Geometry();
  // Cylinder 85 on a medium of 80 is timed as cylinder 79.
  const USHORT reached = std::min<USHORT>(cylinder, static_cast<USHORT>(geometry.cylinders - 1));
  if (DriverModel() && pass != Pass::kWrite) return DriverRead(reached, head, sectors);
  const int track = reached * 2 + (head & 1);
  USHORT places[kMaxSectorsPerTrack];
  size_t n = 0;
  for (; n < sectors.size() && n < kMaxSectorsPerTrack; ++n) {
    const USHORT s = sectors[n];
    // A track packet may name any sector number; one that is not on the track is timed at place 0
    // instead of being looked up.
    places[n] = s >= 1 && s <= geometry.sectorsPerTrack
                    ? static_cast<USHORT>(order_.PlaceOf(track, s))
                    : static_cast<USHORT>(0);
  }
  if (DriverModel() && n > 0) {
    drive_->writtenSinceFlush_ = true;
    if (!IsQueryOpen()) {
      drive_->Record("fdc write " + JoinedBySlashes({reached, head, sectors[0], ULONG(n)}),
                     NO_ERROR, LogToFile());
    }
  }
  Timer().TransferPlaces(medium_, reached, std::span<const USHORT>(places, n),
                         plan_.timing == DriveTiming::kAnyOrder);
}

// Works on sector indexes within the cylinder. With 18 sectors per track, head 1 and sectors 5 to
// 7, from is 18 + 5 - 1 = 22, and indexes 22 to 35 are read.
void VirtualDevice::DriverRead(USHORT cylinder, USHORT head, std::span<const USHORT> sectors) {
  const int perTrack = Geometry().sectorsPerTrack;
  const int heads = Geometry().heads;
  int from = heads * perTrack;
  for (USHORT s : sectors) from = std::min(from, (head & 1) * perTrack + std::max(1, int(s)) - 1);
  if (sectors.empty()) {
    Timer().Seek(medium_, cylinder);
    return;
  }
  // The buffer runs to the end of its cylinder, so its start alone decides. One held from 22
  // serves a request from 25, while a request from 10 reads again.
  if (drive_->bufferCylinder_ == cylinder && drive_->bufferFrom_ <= from) return;
  USHORT places[2 * kMaxSectorsPerTrack];
  size_t n = 0;
  for (int i = from; i < heads * perTrack; ++i) {
    places[n++] =
        static_cast<USHORT>(order_.PlaceOf(cylinder * 2 + i / perTrack, i % perTrack + 1));
  }
  Timer().TransferPlaces(medium_, cylinder, std::span<const USHORT>(places, n), false);
  drive_->bufferCylinder_ = cylinder;
  drive_->bufferFrom_ = from;
  if (!IsQueryOpen()) {
    drive_->Record("fdc read " + JoinedBySlashes({cylinder, ULONG(from / perTrack),
                                                  ULONG(from % perTrack + 1)}),
                   NO_ERROR, LogToFile());
  }
}

void VirtualDevice::FlushBeforeReadBack() {
  // With nothing written since the last flush the buffer stays, and a repeated read-back costs no
  // track time.
  if (!DriverModel() || !drive_->writtenSinceFlush_) return;
  drive_->bufferCylinder_ = -1;
  drive_->writtenSinceFlush_ = false;
}

// The position is cut by TransferLayout, which needs at least one head and 1 to
// kMaxSectorsPerTrack sectors per track. With 18 sectors and 2 heads, 18 sectors from sector 19
// become sectors 2 to 18 of cylinder 0 head 1, then sector 1 of cylinder 1 head 0.
USHORT VirtualDevice::Transfer(Pass pass, ULONG position, ULONG length, BYTE* data,
                               const BYTE* expected, ULONG* moved) {
  *moved = 0;
  if (position % 512 != 0 || length % 512 != 0) return ERROR_INVALID_PARAMETER;
  const BIOSPARAMETERBLOCK& layout = TransferLayout();
  const ULONG spt = layout.sectorsPerTrack();
  const ULONG heads = layout.heads();
  const ULONG total = LayoutSectors(layout);
  ULONG sector = position / 512;
  // A read may end early at the end of the medium; a write must fit on it whole.
  if (pass == Pass::kWrite && sector + length / 512 > total) return ERROR_SECTOR_NOT_FOUND;
  // A read that starts at or past the end does no run and succeeds with nothing moved.
  const ULONG end = std::min<ULONG>(total, sector + length / 512);
  ULONG done = 0;
  while (sector < end) {
    const auto cylinder = static_cast<USHORT>(sector / spt / heads);
    const auto head = static_cast<USHORT>(sector / spt % heads);
    const ULONG place = sector % spt;
    const ULONG count = std::min<ULONG>(spt - place, end - sector);
    USHORT numbers[kMaxSectorsPerTrack];
    for (ULONG i = 0; i < count; ++i) numbers[i] = static_cast<USHORT>(place + i + 1);
    const USHORT result = Run(pass, cylinder, head, std::span<const USHORT>(numbers, count),
                              data == nullptr ? nullptr : data + done * 512,
                              expected == nullptr ? nullptr : expected + done * 512);
    // moved stays 0 here, even if earlier runs have already transferred their sectors.
    if (result != NO_ERROR) return result;
    sector += count;
    done += count;
  }
  *moved = done * 512;
  return NO_ERROR;
}

// firstSector is an index into the table from 0, not a sector number: 2 with a count of 3 takes
// entries 2, 3 and 4. The buffer starts with the first entry taken, and all sizes are checked
// before a sector is touched.
USHORT VirtualDevice::TrackTransfer(Pass pass, const TRACKLAYOUT& packet, BYTE* data,
                                    const BYTE* expected) {
  const USHORT first = packet.firstSector;
  const USHORT count = packet.sectors;
  if (first + count > kMaxSectorsPerTrack || packet.head > 1) return ERROR_INVALID_PARAMETER;
  USHORT numbers[kMaxSectorsPerTrack];
  for (USHORT i = 0; i < count; ++i) {
    const auto& entry = packet.table[first + i];
    if (entry.size != 512) return ERROR_INVALID_PARAMETER;
    numbers[i] = entry.number;
  }
  if (count == 0) return NO_ERROR;
  return Run(pass, packet.cylinder, packet.head, std::span<const USHORT>(numbers, count), data,
             expected);
}
