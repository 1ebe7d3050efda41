// Writing a diskette, first half: looking at the target, its serial number, taking the drive,
// matching the layouts, cylinder 0 for the target and the target's bad clusters.
#include <algorithm>
#include <cstring>

#include "engine/jobs/drive.h"
#include "engine/jobs/jobs.h"
#include "engine/jobs/jobsupport.h"
#include "engine/jobs/writejob.h"
#include "engine/media.h"
#include "fat/fat12.h"
#include "fat/relayout.h"

namespace jobs {

namespace {

USHORT DriveNumber() {
  return static_cast<USHORT>((Job.Settings.DriveName.load(kRelaxed)[0] & ~0x20) - 64);
}

// Looks at the target's file system. False when the user declines to overwrite it.
bool LookAtTarget() {
  const USHORT drive = DriveNumber();
  if (DosQFSInfo(drive, FSIL_VOLSER, Job.VolumeInfo, sizeof Job.VolumeInfo) != NO_ERROR) {
    // No file system the system can read: every cylinder is formatted before it is written.
    le::Put32(Job.VolumeInfo, 0);
    Job.TrackMode = 1;
    return true;
  }
  FSALLOCATE allocation{};
  const USHORT rc = DosQFSInfo(drive, FSIL_ALLOC, &allocation, sizeof allocation);
  // A target whose allocation cannot be learned may hold data: ask rather than overwrite.
  if (rc != NO_ERROR || allocation.units != allocation.freeUnits) {
    if (AskUser(STATUS_OVERWRITE, MPFROMP(Job.VolumeInfo)) == MBID_NO) return false;
  }
  StoreImageSerial(le::Get32(Job.VolumeInfo));
  return true;
}

// A target without a serial number gets one from the date and time.
void NewSerialIfNone() {
  if (le::Get32(Job.VolumeInfo) != 0) return;
  DATETIME now{};
  DosGetDateTime(&now);
  std::memcpy(Job.VolumeInfo, &now, sizeof now);
  StoreImageSerial(VolumeSerialChecksum(std::span<const BYTE>(Job.VolumeInfo, sizeof now)));
}

// The single-sided and eight-sector five-inch diskettes (160K, 180K, 320K) are none of the
// default media: an unformatted target is formatted with the image's own layout, which the
// drive then takes or refuses when its parameters are set, before anything is written.
void KeepAFiveInchLayoutOfItsOwn(BIOSPARAMETERBLOCK& target, const BIOSPARAMETERBLOCK& image) {
  const bool ownLayout = image.mediumCylinders() == 40 && image.sectorsPerTrack() <= 9 &&
                         (image.heads() == 1 || image.sectorsPerTrack() == 8);
  if (!ownLayout) return;
  std::copy_n(image.raw.begin(), BIOSPARAMETERBLOCK::kMediumBytes, target.raw.begin());
  target.setCylinders(40);
}

// 0 when the image can go to the target as TargetBpb now describes it, else the string id
// of the refusal.
USHORT MatchLayouts() {
  const BIOSPARAMETERBLOCK& source = Job.Image.SourceBpb;
  BIOSPARAMETERBLOCK& target = Job.TargetBpb;
  if (source.deviceType() == target.deviceType() &&
      source.sectorsPerTrack() == target.sectorsPerTrack()) {
    target = source;
    return 0;
  }
  if (!CanRelayFirstCylinder(source, target)) return STR_INCOMPATIBLE_DRIVE;
  if (source.totalSectors() > target.totalSectors() &&
      ImageExceedsTarget(ImageSpan(), source, target) == 1) {
    return STR_INCOMPATIBLE_DRIVE;
  }
  return 0;
}

// The target's parameters, then the start of formatting, each recorded as a drive step. A
// layout the drive refuses (a USB drive takes no DMF) would fail every track later: it is
// refused here, before the diskette is touched. False ends the job.
bool BeginFormat(WriteJob& job) {
  DosSemSet(&Job.DriveSemaphore);
  BYTE command = USE_THIS_BPB;
  USHORT rc = DosDevIOCtl(Job.TargetBpb.raw.data(), &command, DSK_SETDEVICEPARAMS, IOCTL_DISK,
                          Job.DriveHandle);
  if (rc == ERROR_INVALID_PARAMETER) {
    job.End(KIND_STRING, STR_INCOMPATIBLE_DRIVE);
    return false;
  }
  if (rc != NO_ERROR) {
    job.End(KIND_SYSTEM, rc);
    return false;
  }
  Job.DriveState.store(3, std::memory_order_release);
  DosSemClear(&Job.DriveSemaphore);

  DosSemSet(&Job.DriveSemaphore);
  BYTE parameter = 0;
  BYTE data = 0;
  rc = DosDevIOCtl(&data, &parameter, DSK_BEGINFORMAT, IOCTL_DISK, Job.DriveHandle);
  if (rc != NO_ERROR) {
    job.End(KIND_SYSTEM, rc);
    return false;
  }
  Job.DriveState.store(4, std::memory_order_release);
  DosSemClear(&Job.DriveSemaphore);
  return true;
}

// The target's bad clusters go into the new FAT. False ends the job.
bool MergeBadClusters(WriteJob& job) {
  Job.CurrentCylinder.store(0, kRelaxed);
  Job.SectorIndex = 0;
  const USHORT sectors = ReadSectors(Job.DriveHandle, Job.TrackBuffer.data.get(),
                                     static_cast<USHORT>(job.bytesPerCylinder));
  if (sectors == SECTORS_DRIVE_LOST) {
    job.End(KIND_SYSTEM, LostDriveError());
    return false;
  }
  if (sectors != SECTORS_DONE) {
    job.End(KIND_STRING, sectors == SECTORS_NOT_USABLE ? STR_DISK_NOT_USABLE : 0);
    return false;
  }
  ULONG position = 0;
  DosChgFilePtr(Job.DriveHandle, 0, FILE_BEGIN, &position);
  const auto targetCylinder0 = TrackBufferSpan().first(job.bytesPerCylinder);
  const BadClusterMerge merge =
      MergeTargetBadClusters(targetCylinder0, SystemAreaSpan(), Job.Image.SourceBpb, Job.TargetBpb);
  if (merge.fatModified) Job.FatModified.store(1, kRelaxed);
  switch (merge.result) {
    case MERGE_OK:
      return true;
    case MERGE_CLUSTER_NEEDED:
      if (AskUser(STATUS_QUESTION, MessageRef(KIND_YESNO, STR_CANNOT_USE_BAD_SECTORS)) ==
          MBID_YES) {
        return true;
      }
      job.End(KIND_STRING, 0);
      return false;
    default:
      job.End(KIND_STRING, STR_DISK_NOT_USABLE);
      return false;
  }
}

// From taking the drive to cylinder 0 ready for the target.
Prepared TakeTarget(WriteJob& job) {
  USHORT rc = AcquireDrive(kOpenDriveWrite);
  if (rc != NO_ERROR) {
    job.End(KIND_SYSTEM, rc);
    return Job.DriveState.load(kRelaxed) == 0 ? Prepared::kEndNow : Prepared::kCleanUp;
  }
  BIOSPARAMETERBLOCK& target = Job.TargetBpb;
  rc = GetDeviceParams(Job.TrackMode == 0 ? GET_BPB_FROM_MEDIUM : BUILD_BPB_FROM_MEDIUM, &target);
  if (rc != NO_ERROR) {
    job.End(KIND_SYSTEM, rc);
    return Prepared::kCleanUp;
  }
  if (Job.TrackMode == 1) {
    ChooseDefaultLayout(target, Job.Image.SourceBpb);
    KeepAFiveInchLayoutOfItsOwn(target, Job.Image.SourceBpb);
  }
  if (!LayoutSupported(target)) {
    job.End(KIND_STRING, STR_INCOMPATIBLE_DRIVE);
    return Prepared::kCleanUp;
  }
  Job.CurrentBpb = &target;
  if (const USHORT refusal = MatchLayouts(); refusal != 0) {
    job.End(KIND_STRING, refusal);
    return Prepared::kCleanUp;
  }
  if (!BeginFormat(job)) return Prepared::kCleanUp;
  if (!PrepareTrackPackets(target)) {
    job.End(KIND_STRING, STR_INCOMPATIBLE_DRIVE);
    return Prepared::kCleanUp;
  }

  Job.CylinderCount.store(target.mediumCylinders(), kRelaxed);
  job.bytesPerTrack = target.bytesPerTrack();
  job.bytesPerCylinder = target.bytesPerCylinder();
  Job.CopyOrder.length.store(static_cast<USHORT>(job.bytesPerTrack), kRelaxed);
  PostGeometry(target.mediumCylinders(), target.sectorsPerTrack(), target.sizeKb());

  // One slot per head, and never fewer than two: the next track is fetched into a slot other
  // than the one being written, also on a one-sided target.
  job.slotCount = std::max<int>(target.heads(), 2);
  if ((rc = DosAllocBlock(job.slotCount * job.bytesPerTrack, &Job.TrackBuffer)) != NO_ERROR) {
    job.End(KIND_SYSTEM, rc);
    return Prepared::kCleanUp;
  }
  Job.BuffersHeld = 1;
  if ((rc = DosAllocBlock(job.bytesPerCylinder, &Job.SystemAreaBuffer)) != NO_ERROR) {
    job.End(KIND_SYSTEM, rc);
    return Prepared::kCleanUp;
  }
  JudgeFailedSectorsBy(JudgingFat::SystemArea);
  job.cylinder1Position =
      RelayFirstCylinder(ImageSpan(), Job.Image.SourceBpb, target, SystemAreaSpan());
  if (job.cylinder1Position == 0) {
    job.End(KIND_STRING, STR_INCOMPATIBLE_DRIVE);
    return Prepared::kCleanUp;
  }
  if (Job.TrackMode == 0 && !MergeBadClusters(job)) return Prepared::kCleanUp;
  return Prepared::kReady;
}

}  // namespace

Prepared PrepareTarget(WriteJob& job) {
  Job.BuffersHeld = 0;
  Job.TrackMode = 0;
  Job.FatModified.store(0, kRelaxed);
  USHORT verify = 0;
  DosQVerify(&verify);
  Job.WriteVerify = verify;

  if (!Job.Image.ImageBuffer) {
    job.End(KIND_SYSTEM, ERROR_INVALID_DATA);  // no image to write: the front ends prevent it
    return Prepared::kEndNow;
  }
  if (Job.Settings.ExactMode.load(kRelaxed) == 1) {
    FillUnusedClusters(ImageSpan(), Job.Image.SourceBpb, Job.Image.FastReadImage);
  }
  if (!LookAtTarget()) {
    job.End(KIND_STRING, 0);
    return Prepared::kEndNow;
  }
  NewSerialIfNone();
  return TakeTarget(job);
}

}  // namespace jobs
