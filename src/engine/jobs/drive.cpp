#include "engine/jobs/drive.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <span>

#include "disk/timing.h"
#include "fat/fat12.h"
#include "windowing/stringids.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// The exit list waits this long for a drive step in progress to be recorded; a job that failed
// a step keeps the semaphore set, and then the record is already right.
constexpr LONG kExitStepWaitMs = 3000;

JudgingFat judgingFat = JudgingFat::Image;
USHORT lostDriveError = NO_ERROR;
// What the last release's DosClose gave; the exit list may release too.
std::atomic<USHORT> closeError{NO_ERROR};
// The heads of the cylinder being written whose fresh format did not read back: their writes
// are read back, so that a bad sector is found and handled as a failed write.
bool formatReadBackFailed[2] = {};
// Whole-track writes leave their read-back to the caller (ReadBackTrack).
bool trackReadBacksDeferred = false;

// DriveState is read by the exit list on another thread: the handle and parameters written
// before a step is recorded must be visible to it.
void RecordDriveState(USHORT state) {
  Job.DriveState.store(state, std::memory_order_release);
}

std::span<BYTE> ImageSpan() {
  return {Job.Image.ImageBuffer.data.get(), Job.Image.ImageBuffer.size};
}

std::span<BYTE> SystemAreaSpan() {
  return {Job.SystemAreaBuffer.data.get(), Job.SystemAreaBuffer.size};
}

SHORT SectorCluster() {
  return ClusterOfSector(*Job.CurrentBpb, Job.CurrentCylinder.load(kRelaxed), Job.SectorIndex);
}

SHORT JudgeSector(SHORT cluster) {
  if (judgingFat == JudgingFat::SystemArea) {
    return GetClusterState(SystemAreaSpan(), *Job.CurrentBpb, cluster);
  }
  // An image FAT not yet read says nothing; a sector of the system area needs no FAT.
  if (Job.ImageFatInPlace.load(kRelaxed) == 0) return cluster < 2 ? CLUSTER_NONE : CLUSTER_USED;
  return GetClusterState(ImageSpan(), *Job.CurrentBpb, cluster);
}

USHORT AskAbortRetryIgnore(USHORT stringId) {
  return AskUser(STATUS_QUESTION, MessageRef(KIND_STRING, stringId));
}

USHORT SkipSector(HFILE handle, USHORT bytesPerSector) {
  ULONG position = 0;
  return DosChgFilePtr(handle, bytesPerSector, FILE_CURRENT, &position);
}

USHORT DiskIoctl(USHORT function, void* data, void* parameters) {
  return DosDevIOCtl(data, parameters, function, IOCTL_DISK, Job.DriveHandle);
}

// One recorded step of ReleaseDrive; results are not examined.
void UndoDriveStep(USHORT state) {
  BYTE parameter = 0;
  BYTE data = 0;
  switch (state) {
    case 4:
      DiskIoctl(DSK_REDETERMINEMEDIA, &data, &parameter);
      break;
    case 3: {
      BYTE command = BUILD_BPB_FROM_MEDIUM;
      DiskIoctl(DSK_SETDEVICEPARAMS, Job.TargetBpb.raw.data(), &command);
      break;
    }
    case 2:
      DiskIoctl(DSK_UNLOCKDRIVE, &data, &parameter);
      break;
    case 1:
      closeError.store(DosClose(Job.DriveHandle));
      break;
    default:
      break;
  }
}

USHORT LoseDrive(USHORT rc) {
  lostDriveError = rc;
  return SECTORS_DRIVE_LOST;
}

// What the write finds anyway: a track that does not take its sectors.
bool SectorFault(USHORT rc) {
  return rc == ERROR_CRC || rc == ERROR_SECTOR_NOT_FOUND || rc == ERROR_WRITE_FAULT ||
         rc == ERROR_READ_FAULT || rc == ERROR_SEEK;
}

}  // namespace

bool DriveLostBy(USHORT rc) {
  return rc == ERROR_WRONG_DISK || rc == ERROR_NOT_READY;
}

USHORT LostDriveError() {
  return lostDriveError;
}

USHORT CloseError() {
  return closeError.load();
}

void JudgeFailedSectorsBy(JudgingFat fat) {
  judgingFat = fat;
}

USHORT AcquireDrive(USHORT openMode) {
  DosSemSet(&Job.DriveSemaphore);
  HFILE handle = 0;
  USHORT action = 0;
  USHORT rc = DosOpen(Job.Settings.DriveName.load(kRelaxed), &handle, &action, 0, 0,
                      OPEN_ACTION_OPEN_IF_EXISTS, openMode, 0);
  if (rc != NO_ERROR) return rc;
  Job.DriveHandle = handle;
  RecordDriveState(1);
  DosSemClear(&Job.DriveSemaphore);

  DosSemSet(&Job.DriveSemaphore);
  BYTE parameter = 0;
  BYTE data = 0;
  rc = DiskIoctl(DSK_LOCKDRIVE, &data, &parameter);
  if (rc != NO_ERROR) return rc;
  RecordDriveState(2);
  DosSemClear(&Job.DriveSemaphore);
  return NO_ERROR;
}

bool PrepareTrackPackets(const BIOSPARAMETERBLOCK& layout) {
  const USHORT sectors = layout.sectorsPerTrack();
  if (sectors == 0 || sectors > kMaxSectorsPerTrack) return false;
  TRACKFORMAT& format = Job.TrackFormatPacket;
  format.command = 1;
  format.reserved = 0;
  format.sectors = sectors;
  TRACKLAYOUT& track = Job.TrackLayoutPacket;
  for (USHORT i = 0; i < sectors; ++i) {
    track.table[i].number = static_cast<USHORT>(i + 1);
    track.table[i].size = layout.bytesPerSector();
  }
  return true;
}

USHORT FormatSkew(const BIOSPARAMETERBLOCK& layout) {
  const DriveSpec* drive = DriveOfType(static_cast<BYTE>(layout.deviceType()));
  if (drive == nullptr) return 0;
  const auto medium = MediumFormattedWith(*drive, layout.sectorsPerTrack());
  return medium ? FormatSkewSectors(*drive, *medium) : 0;
}

void LaySkewedTable(TRACKFORMAT& format, USHORT cylinder, USHORT head) {
  // Sector 1 of each cylinder comes that many sectors after the last one's place on the
  // cylinder before: a read goes on after the step without waiting a revolution.
  const USHORT n = format.sectors;
  const USHORT rotation = static_cast<USHORT>(cylinder * FormatSkew(Job.TargetBpb) % n);
  for (USHORT place = 0; place < n; ++place) {
    const auto sector = static_cast<BYTE>((place + n - rotation) % n + 1);
    format.table[place] = {static_cast<BYTE>(cylinder), static_cast<BYTE>(head), sector, 2};
  }
}

USHORT FormatTrack(USHORT cylinder, USHORT head) {
  TRACKFORMAT& format = Job.TrackFormatPacket;
  if (format.sectors == 0 || format.sectors > kMaxSectorsPerTrack) return ERROR_GEN_FAILURE;
  format.head = head;
  format.cylinder = cylinder;
  LaySkewedTable(format, cylinder, head);
  // The read-back is the write loop's own (ReadBackFormattedTrack), when nothing else reads the
  // track back.
  format.command = static_cast<BYTE>(format.command | kFormatOnly);
  BYTE data = 0;
  const USHORT rc = DosDevIOCtl(&data, &format, DSK_FORMATVERIFY, IOCTL_DISK, Job.DriveHandle);
  return SectorFault(rc) ? USHORT{NO_ERROR} : rc;
}

bool ReadBackFormattedTrack(USHORT cylinder, USHORT head) {
  TRACKLAYOUT& packet = Job.TrackLayoutPacket;
  packet.command = 0;
  packet.head = head;
  packet.cylinder = cylinder;
  packet.firstSector = 0;
  packet.sectors = Job.TrackFormatPacket.sectors;
  // No data: the sectors are read, not compared.
  const bool ok =
      DosDevIOCtl(nullptr, &packet, DSK_VERIFYTRACK, IOCTL_DISK, Job.DriveHandle) == NO_ERROR;
  if (head < 2) formatReadBackFailed[head] = !ok;
  return ok;
}

void DeferTrackReadBacks(bool defer) {
  trackReadBacksDeferred = defer;
}

bool TrackReadBacksDeferred() {
  return trackReadBacksDeferred;
}

USHORT ReadBackTrack(USHORT cylinder, USHORT head, const BYTE* data) {
  TRACKLAYOUT& packet = Job.TrackLayoutPacket;
  packet.command = 0;
  packet.head = head;
  packet.cylinder = cylinder;
  packet.firstSector = 0;
  packet.sectors = Job.CurrentBpb->sectorsPerTrack();
  return DosDevIOCtl(const_cast<BYTE*>(data), &packet, DSK_VERIFYTRACK, IOCTL_DISK,
                     Job.DriveHandle);
}

void ForgetFormatReadBacks() {
  formatReadBackFailed[0] = formatReadBackFailed[1] = false;
}

USHORT WriteTrackRun(HFILE handle, const BYTE* buffer, USHORT length, USHORT* bytesWritten) {
  *bytesWritten = 0;
  const BIOSPARAMETERBLOCK& layout = *Job.CurrentBpb;
  const USHORT perTrack = layout.sectorsPerTrack();
  const USHORT perSector = layout.bytesPerSector();
  if (perTrack == 0 || perTrack > kMaxSectorsPerTrack || perSector == 0) {
    return ERROR_GEN_FAILURE;
  }
  TRACKLAYOUT& packet = Job.TrackLayoutPacket;
  packet.command = 0;
  packet.head = static_cast<USHORT>(Job.SectorIndex / perTrack);
  packet.cylinder = Job.CurrentCylinder.load(kRelaxed);
  packet.firstSector = static_cast<USHORT>(Job.SectorIndex % perTrack);
  packet.sectors = static_cast<USHORT>(length / perSector);
  if (packet.firstSector + packet.sectors > perTrack) return ERROR_GEN_FAILURE;

  auto* data = const_cast<BYTE*>(buffer);  // the service's data packet is not written to
  USHORT rc = DosDevIOCtl(data, &packet, DSK_WRITETRACK, IOCTL_DISK, handle);
  const bool wholeTrack = packet.firstSector == 0 && packet.sectors == perTrack;
  const bool checked = (Job.WriteVerify == 1 && !(trackReadBacksDeferred && wholeTrack)) ||
                       (packet.head < 2 && formatReadBackFailed[packet.head]);
  if (rc == NO_ERROR && checked) {
    rc = DosDevIOCtl(data, &packet, DSK_VERIFYTRACK, IOCTL_DISK, handle);
  }
  if (rc == NO_ERROR) *bytesWritten = length;
  return rc;
}

USHORT ReadSectors(HFILE handle, BYTE* buffer, USHORT length) {
  USHORT moved = 0;
  const USHORT whole = DosRead(handle, buffer, length, &moved);
  if (whole == NO_ERROR) return SECTORS_DONE;
  if (DriveLostBy(whole)) return LoseDrive(whole);

  const BIOSPARAMETERBLOCK& layout = *Job.CurrentBpb;
  const USHORT perSector = layout.bytesPerSector();
  if (perSector == 0) return SECTORS_NOT_USABLE;
  while (length >= perSector) {
    if (const USHORT rc = DosRead(handle, buffer, perSector, &moved); rc != NO_ERROR) {
      if (DriveLostBy(rc)) return LoseDrive(rc);
      const SHORT cluster = SectorCluster();
      const SHORT state = JudgeSector(cluster);
      if (state == CLUSTER_FREE || state == CLUSTER_USED) {
        const USHORT answer = AskAbortRetryIgnore(state == CLUSTER_USED ? STR_READ_ERROR_IN_FILE
                                                                        : STR_READ_ERROR_UNUSED);
        if (answer == MBID_ABORT) return SECTORS_GIVEN_UP;
        if (answer != MBID_IGNORE) continue;  // Retry: the same sector again
        SkipSector(handle, perSector);
        if (state == CLUSTER_FREE) std::memset(buffer, kFormatFiller, perSector);
      } else if (state == CLUSTER_NONE) {
        NoteSector(SectorNoteKind::SystemAreaUnread);
        return SECTORS_NOT_USABLE;
      } else {
        // Already bad on the source: nothing to ask, and the image describes data, not defects.
        NoteSector(SectorNoteKind::BadClusterUnread);
        SkipSector(handle, perSector);
        std::memset(buffer, kFormatFiller, perSector);
        if (SetFatEntry(ImageSpan(), Job.Image.SourceBpb, cluster, FAT_MAKE_FREE).fatModified)
          Job.FatModified.store(1, kRelaxed);
      }
    }
    buffer += perSector;
    length = static_cast<USHORT>(length - perSector);
    ++Job.SectorIndex;
  }
  return SECTORS_DONE;
}

USHORT WriteSectors(HFILE handle, const BYTE* buffer, USHORT length) {
  USHORT moved = 0;
  const USHORT rc = Job.TrackMode == 0 ? DosWrite(handle, buffer, length, &moved)
                                       : WriteTrackRun(handle, buffer, length, &moved);
  if (rc == NO_ERROR) return SECTORS_DONE;
  if (rc == ERROR_WRITE_PROTECT) return SECTORS_WRITE_PROTECTED;
  if (DriveLostBy(rc)) return LoseDrive(rc);
  if (Job.TrackMode == 0) return SECTORS_WRITE_FAILED;

  const USHORT perSector = Job.CurrentBpb->bytesPerSector();
  if (perSector == 0) return SECTORS_NOT_USABLE;
  while (length >= perSector) {
    if (const USHORT one = WriteTrackRun(handle, buffer, perSector, &moved); one != NO_ERROR) {
      if (DriveLostBy(one)) return LoseDrive(one);
      const SHORT cluster = SectorCluster();
      const SHORT state = GetClusterState(SystemAreaSpan(), *Job.CurrentBpb, cluster);
      if (state == CLUSTER_FREE || state == CLUSTER_USED) {
        const USHORT answer = AskAbortRetryIgnore(state == CLUSTER_USED ? STR_WRITE_ERROR_IN_FILE
                                                                        : STR_WRITE_ERROR_UNUSED);
        if (answer == MBID_ABORT) return SECTORS_GIVEN_UP;
        if (answer != MBID_IGNORE) continue;  // Retry: the same sector again
        if (SetFatEntry(SystemAreaSpan(), *Job.CurrentBpb, cluster, FAT_MAKE_BAD).fatModified)
          Job.FatModified.store(1, kRelaxed);
      } else if (state == CLUSTER_NONE) {
        NoteSector(SectorNoteKind::SystemAreaUnwritten);
        return SECTORS_NOT_USABLE;
      } else {
        // A cluster already marked bad holds nothing; its sector is passed over.
        NoteSector(SectorNoteKind::BadClusterUnwritten);
      }
    }
    buffer += perSector;
    length = static_cast<USHORT>(length - perSector);
    ++Job.SectorIndex;
  }
  return SECTORS_DONE;
}

void ReleaseDrive(USHORT reason) {
  const bool byJob = reason == kReleaseByJob;
  closeError.store(NO_ERROR);
  if (!byJob) {
    DosSemWait(&Job.DriveSemaphore, kExitStepWaitMs);
  } else if (Job.BuffersHeld == 1) {
    DosSemSet(&Job.DriveSemaphore);
    DosFreeBlock(&Job.TrackBuffer);
    DosFreeBlock(&Job.SystemAreaBuffer);
    Job.BuffersHeld = 0;
    DosSemClear(&Job.DriveSemaphore);
  }
  for (USHORT state = Job.DriveState.load(std::memory_order_acquire); state > 0; --state) {
    DosSemSet(&Job.DriveSemaphore);
    UndoDriveStep(state);
    RecordDriveState(static_cast<USHORT>(state - 1));
    DosSemClear(&Job.DriveSemaphore);
  }
  if (!byJob) DosExitList(EXLST_EXIT, nullptr);
}

USHORT RegisterDriveRelease() {
  return DosExitList(EXLST_ADD, ReleaseDrive);
}
