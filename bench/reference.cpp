/*
 * Works out which tracks a diskette job has to move, then plays those transfers against a virtual
 * drive to get two times to hold the job against. The track list comes out in ascending order, and
 * the run looks each track up in it cylinder by cylinder. One figure is the drive's own device
 * time; the other comes from a count of revolutions kept by hand beside the calls, so a transfer
 * added here must add to that count too. The run replaces the whole drive map and leaves it empty.
 */
#include "reference.h"

#include <algorithm>

#include "disk/services.h"
#include "disk/virtualdrive.h"
#include "platform/dos.h"

std::vector<int> TracksToMove(const Bytes& disk, Medium medium, bool exact, bool wholeCylinder0) {
  const FatLayout layout = LayoutOf(medium);
  const int perTrack = layout.bpb.sectorsPerTrack();
  std::vector<bool> moved(size_t(layout.tracks()), exact);
  // On a 1.44 MB diskette the data area starts at sector 33, so at 18 sectors a track this marks
  // tracks 0 and 1.
  for (ULONG s = 0; s < layout.dataSector(); ++s) moved[s / ULONG(perTrack)] = true;
  if (wholeCylinder0) moved[0] = moved[1] = true;
  for (int cluster = 2; cluster < layout.endCluster(); ++cluster) {
    const USHORT entry = FatEntry12(disk, medium, 0, cluster);
    if (entry == 0 || entry == 0xFF7) continue;
    const ULONG first = layout.clusterOffset(cluster) / 512;
    // Goes sector by sector because a cluster can straddle two tracks, and then both are needed.
    for (ULONG s = first; s < first + layout.bpb.sectorsPerCluster(); ++s) {
      if (s / ULONG(perTrack) < moved.size()) moved[s / perTrack] = true;
    }
  }
  std::vector<int> tracks;
  for (int t = 0; t < layout.tracks(); ++t) {
    if (moved[size_t(t)]) tracks.push_back(t);
  }
  return tracks;
}

namespace {

USHORT Ioctl(HFILE drive, USHORT function, void* data, void* parameters) {
  return DosDevIOCtl(data, parameters, function, IOCTL_DISK, drive);
}

void Query(bool alloc) {
  BYTE info[512];
  DosQFSInfo(1, FSIL_VOLSER, info, sizeof info);
  if (alloc) {
    FSALLOCATE allocation{};
    DosQFSInfo(1, FSIL_ALLOC, &allocation, sizeof allocation);
  }
}

}  // namespace

Yardstick RunReference(JobKind job, const std::string& path, Medium medium,
                       const std::vector<int>& tracks, bool verify) {
  DriveMap map;
  map.drives[0] = DriveDescription{'A', DeviceKind::kVirtual, path, "reference"};
  InstallDrives(map);
  const FatLayout layout = LayoutOf(medium);
  const USHORT perTrack = layout.bpb.sectorsPerTrack();
  const ULONG trackBytes = layout.bytesPerTrack();
  const bool writes = job == JobKind::kWriteFormatted || job == JobKind::kWriteUnformatted;
  std::vector<BYTE> buffer(2 * trackBytes, 0xF6);
  // Keeps DosWrite from verifying by itself; the read-backs are made and counted separately below.
  DosSetVerify(0);

  Query(job == JobKind::kWriteFormatted);
  HFILE drive = 0;
  USHORT action = 0;
  DosOpen("A:", &drive, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, writes ? 0x8012 : 0x8020, 0);
  BYTE zero = 0, zeroData = 0;
  Ioctl(drive, DSK_LOCKDRIVE, &zeroData, &zero);
  BIOSPARAMETERBLOCK record;
  BYTE command = job == JobKind::kWriteUnformatted ? BUILD_BPB_FROM_MEDIUM : GET_BPB_FROM_MEDIUM;
  Ioctl(drive, DSK_GETDEVICEPARAMS, record.raw.data(), &command);
  // Replaces whatever the drive answered with the medium's own layout. The cylinder count has to
  // be set after this copy, which would overwrite it.
  record = layout.bpb;
  record.setCylinders(SpecOf(medium).cylinders);
  if (writes) {
    command = USE_THIS_BPB;
    Ioctl(drive, DSK_SETDEVICEPARAMS, record.raw.data(), &command);
    Ioctl(drive, DSK_BEGINFORMAT, &zeroData, &zero);
  }

  double revolutions = 0;
  USHORT moved = 0;
  ULONG position = 0;
  // The target's cylinder 0 is read for its bad clusters, the compared diskette's to compare.
  if (job == JobKind::kWriteFormatted || job == JobKind::kCompare) {
    DosRead(drive, buffer.data(), USHORT(2 * trackBytes), &moved);
    DosChgFilePtr(drive, 0, FILE_BEGIN, &position);
    revolutions += 2;
  }
  TRACKLAYOUT packet{};
  for (USHORT i = 0; i < perTrack; ++i) packet.table[i] = {USHORT(i + 1), 512};
  packet.sectors = perTrack;
  TRACKFORMAT format{};
  format.command = 1 | kFormatOnly;
  format.sectors = perTrack;
  // The binary search relies on tracks being ascending, as TracksToMove returns them.
  const auto wanted = [&](int track) {
    return std::binary_search(tracks.begin(), tracks.end(), track);
  };
  const int cylinders = layout.tracks() / 2;
  for (int cylinder = 0; cylinder < cylinders; ++cylinder) {
    packet.cylinder = USHORT(cylinder);
    // Every cylinder is formatted, wanted or not. With both tracks wanted it costs six revolutions
    // either way: two formats, two writes, and two read-backs made before the writes or, with
    // verify, after them. With neither wanted it costs four without verify and two with it.
    if (job == JobKind::kWriteUnformatted) {
      for (USHORT head = 0; head < 2; ++head) {
        format.cylinder = USHORT(cylinder);
        format.head = head;
        for (USHORT i = 0; i < perTrack; ++i) {
          format.table[i] = {BYTE(cylinder), BYTE(head), BYTE(i + 1), 2};
        }
        Ioctl(drive, DSK_FORMATVERIFY, &zeroData, &format);
        revolutions += 1;
      }
      for (USHORT head = 0; head < 2 && !verify; ++head) {
        packet.head = head;
        Ioctl(drive, DSK_VERIFYTRACK, nullptr, &packet);
        revolutions += 1;
      }
    }
    for (int head = 0; head < 2; ++head) {
      const int track = cylinder * 2 + head;
      if (!wanted(track)) continue;
      if (cylinder == 0 && job == JobKind::kCompare) continue;  // read with cylinder 0 above
      revolutions += 1;
      if (job == JobKind::kWriteUnformatted) {
        packet.head = USHORT(head);
        Ioctl(drive, DSK_WRITETRACK, buffer.data(), &packet);
        continue;
      }
      // Positions absolutely, since skipped tracks leave the file pointer behind: track 5 at 9216
      // bytes a track starts at byte 46080.
      DosChgFilePtr(drive, LONG(ULONG(track) * trackBytes), FILE_BEGIN, &position);
      if (writes) {
        DosWrite(drive, buffer.data(), USHORT(trackBytes), &moved);
      } else {
        DosRead(drive, buffer.data(), USHORT(trackBytes), &moved);
      }
    }
    // The read-back of what was written, once both heads are.
    for (int head = 0; head < 2 && verify && writes; ++head) {
      if (!wanted(cylinder * 2 + head)) continue;
      packet.head = USHORT(head);
      Ioctl(drive, DSK_VERIFYTRACK, buffer.data(), &packet);
      revolutions += 1;
    }
  }
  if (writes) {
    Ioctl(drive, DSK_REDETERMINEMEDIA, &zeroData, &zero);
    command = BUILD_BPB_FROM_MEDIUM;
    Ioctl(drive, DSK_SETDEVICEPARAMS, record.raw.data(), &command);
  }
  Ioctl(drive, DSK_UNLOCKDRIVE, &zeroData, &zero);
  DosClose(drive);
  InstallDrives(DriveMap{});

  const DriveSpec* figures = DriveOfType(DefaultDriveTypeFor(medium));
  Yardstick y;
  // Asked for by path after the close, so the unlock and close are included and the emptied drive
  // map does not matter.
  y.leastMicros = VirtualDrive::For(path)->DeviceTimeMicros();
  // Counts whole revolutions and no seeks: an Exact read of 160 tracks gives 160 times the
  // revolution time.
  y.floorMicros = revolutions * figures->revolutionMicros;
  return y;
}
