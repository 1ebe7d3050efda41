// Comparing a diskette with the image as the write job lays it out for that diskette: cylinder 0
// on the job thread, every later track by the compare thread while the next one is read.
#include <algorithm>
#include <cstring>

#include "disk/services.h"
#include "engine/jobs/drive.h"
#include "engine/jobs/jobs.h"
#include "engine/jobs/jobsupport.h"
#include "fat/fat12.h"
#include "fat/relayout.h"

using namespace jobs;

namespace {

// Boot sector bytes that differ between any two diskettes written from one image: jump, OEM
// name, BPB, drive number, signature and serial number.
constexpr ULONG kBootBytesNotCompared = 43;

constexpr ULONG kSectorBytes = 512;

struct CompareJob {
  USHORT kind = KIND_SYSTEM;
  USHORT code = 0;
  ULONG bytesPerTrack = 0;
  ULONG bytesPerCylinder = 0;
  ULONG imagePosition = 0;
  int slot = 0;
  ULONG orderedSector = 0;  // first logical sector of the track the compare thread has

  void End(USHORT k, USHORT c) {
    kind = k;
    code = c;
  }
};

BYTE* Slot(const CompareJob& job, int slot) {
  return Job.TrackBuffer.data.get() + slot * job.bytesPerTrack;
}

void EndOnSectors(CompareJob& job, USHORT sectors) {
  if (sectors == SECTORS_DRIVE_LOST) return job.End(KIND_SYSTEM, LostDriveError());
  job.End(KIND_STRING, sectors == SECTORS_NOT_USABLE ? STR_DISK_NOT_USABLE : 0);
}

// The diskette's layout against the image's, the buffers, and cylinder 0 as the write job
// would lay it out. False ends the job through the clean-up.
bool SetUp(CompareJob& job) {
  BIOSPARAMETERBLOCK& target = Job.TargetBpb;
  const BIOSPARAMETERBLOCK& source = Job.Image.SourceBpb;
  if (const USHORT rc = GetDeviceParams(GET_BPB_FROM_MEDIUM, &target); rc != NO_ERROR) {
    job.End(KIND_SYSTEM, rc);
    return false;
  }
  if (!LayoutSupported(target)) {
    job.End(KIND_STRING, STR_INCOMPATIBLE_DRIVE);
    return false;
  }
  Job.CurrentBpb = &target;
  if (target.deviceType() == source.deviceType() &&
      target.sectorsPerTrack() == source.sectorsPerTrack()) {
    target = source;
  } else if (!CanRelayFirstCylinder(source, target)) {
    job.End(KIND_STRING, STR_INCOMPATIBLE_DRIVE);
    return false;
  } else if (source.totalSectors() > target.totalSectors() &&
             ImageExceedsTarget(ImageSpan(), source, target) == 1) {
    job.End(KIND_STRING, STR_DISKETTES_DIFFERENT);
    return false;
  }

  Job.CylinderCount.store(target.mediumCylinders(), kRelaxed);
  job.bytesPerTrack = target.bytesPerTrack();
  job.bytesPerCylinder = target.bytesPerCylinder();
  Job.CompareOrder.length.store(static_cast<USHORT>(job.bytesPerTrack), kRelaxed);
  PostGeometry(target.mediumCylinders(), target.sectorsPerTrack(), target.sizeKb());

  // Cylinder 0 is read whole into the track buffer first, so it must hold a cylinder.
  const ULONG slots = std::max<ULONG>(2, target.heads());
  USHORT rc = DosAllocBlock(slots * job.bytesPerTrack, &Job.TrackBuffer);
  if (rc == NO_ERROR) {
    Job.BuffersHeld = 1;
    rc = DosAllocBlock(job.bytesPerCylinder, &Job.SystemAreaBuffer);
  }
  if (rc != NO_ERROR) {
    job.End(KIND_SYSTEM, rc);
    return false;
  }
  JudgeFailedSectorsBy(JudgingFat::SystemArea);
  job.imagePosition = RelayFirstCylinder(ImageSpan(), source, target, SystemAreaSpan());
  if (job.imagePosition == 0) {
    job.End(KIND_STRING, STR_INCOMPATIBLE_DRIVE);
    return false;
  }
  return true;
}

// Cylinder 0 is compared whole on the job thread, after the diskette's bad marks are taken in.
bool CompareCylinder0(CompareJob& job) {
  Job.SectorIndex = 0;
  Job.CurrentCylinder.store(0, kRelaxed);
  Job.LastAction.store(ACTION_COMPARE, kRelaxed);
  PostCylinderProgress();
  const USHORT sectors = ReadSectors(Job.DriveHandle, Job.TrackBuffer.data.get(),
                                     static_cast<USHORT>(job.bytesPerCylinder));
  if (sectors != SECTORS_DONE) {
    EndOnSectors(job, sectors);
    return false;
  }
  const auto diskette = TrackBufferSpan().first(job.bytesPerCylinder);
  const auto expected = SystemAreaSpan();
  // Clusters the write job marked bad on this diskette are bad in its FATs, not differences.
  if (MergeTargetBadClusters(diskette, expected, Job.Image.SourceBpb, Job.TargetBpb).fatModified)
    Job.FatModified.store(1, kRelaxed);
  const ULONG same = std::min<ULONG>(kBootBytesNotCompared, job.bytesPerCylinder);
  std::memcpy(expected.data(), diskette.data(), same);
  if (const auto differs = std::mismatch(diskette.begin(), diskette.end(), expected.begin());
      differs.first != diskette.end()) {
    Job.FirstDifference.store(static_cast<ULONG>(differs.first - diskette.begin()) / kSectorBytes,
                              kRelaxed);
    job.End(KIND_STRING, STR_DISKETTES_DIFFERENT);
    return false;
  }
  return true;
}

// The compare thread found the last order's track different: where, for the front ends.
void NoteDifference(const CompareJob& job) {
  Job.FirstDifference.store(job.orderedSector + Job.CompareMismatch.load(kRelaxed) / kSectorBytes,
                            kRelaxed);
}

// The mode may change during the job. Exact compares every byte, so an image read in Fast mode
// first gets what its unread clusters hold on a formatted diskette, as at the start of an Exact
// compare; the compare thread is idle meanwhile, since it reads the image.
void FillUnreadClustersForExact() {
  if (Job.Image.FastReadImage.load(kRelaxed) == 0) return;
  DosSemWait(&Job.CompareIdle, SEM_INDEFINITE_WAIT);
  FillUnusedClusters(ImageSpan(), Job.Image.SourceBpb, Job.Image.FastReadImage);
}

// The mode is read once per track, so the fill and the choice agree.
bool TrackCompared(USHORT cylinder, USHORT firstIndex) {
  if (Job.Settings.ExactMode.load(kRelaxed) == 1) {
    FillUnreadClustersForExact();
    return true;
  }
  return TrackHoldsData(SystemAreaSpan(), Job.TargetBpb, cylinder, firstIndex);
}

// One track at the drive's position. False ends the loop.
bool CompareTrack(CompareJob& job, USHORT cylinder, USHORT head) {
  const USHORT first = static_cast<USHORT>(head * Job.TargetBpb.sectorsPerTrack());
  if (!TrackCompared(cylinder, first)) {
    ULONG position = 0;
    DosChgFilePtr(Job.DriveHandle, static_cast<LONG>(job.bytesPerTrack), FILE_CURRENT, &position);
    return true;
  }
  Job.SectorIndex = first;
  const USHORT sectors =
      ReadSectors(Job.DriveHandle, Slot(job, job.slot), static_cast<USHORT>(job.bytesPerTrack));
  if (sectors != SECTORS_DONE) {
    DosSemWait(&Job.CompareIdle, SEM_INDEFINITE_WAIT);
    EndOnSectors(job, sectors);
    return false;
  }
  DosSemWait(&Job.CompareIdle, SEM_INDEFINITE_WAIT);
  DosSemSet(&Job.CompareIdle);
  if (Job.CompareEqual.load(kRelaxed) == 0) {
    NoteDifference(job);
    job.End(KIND_STRING, STR_DISKETTES_DIFFERENT);
    return false;
  }
  job.orderedSector =
      (ULONG{cylinder} * Job.TargetBpb.heads() + head) * job.bytesPerTrack / kSectorBytes;
  Job.CompareOrder.image.store(ImageAt(job.imagePosition), kRelaxed);
  Job.CompareOrder.slot.store(Slot(job, job.slot), kRelaxed);
  job.slot = 1 - job.slot;
  DosSemClear(&Job.CompareRequest);
  return true;
}

// Every later cylinder: the next track is read while the compare thread looks at the last.
void CompareCylinders(CompareJob& job) {
  Job.CompareEqual.store(1, kRelaxed);
  if (const USHORT rc = StartSecondThread(CompareThread, &Job.CompareIdle); rc != NO_ERROR) {
    job.End(KIND_SYSTEM, rc);
    return;
  }
  const USHORT cylinders = Job.CylinderCount.load(kRelaxed);
  const USHORT heads = Job.TargetBpb.heads();
  for (USHORT cylinder = 1; cylinder < cylinders; ++cylinder) {
    Job.CurrentCylinder.store(cylinder, kRelaxed);
    if (Job.StopRequested.load(kRelaxed) == 1) {
      DosSemWait(&Job.CompareIdle, SEM_INDEFINITE_WAIT);
      job.End(KIND_STRING, 0);
      return;
    }
    PostCylinderProgress();
    for (USHORT head = 0; head < heads; ++head) {
      if (!CompareTrack(job, cylinder, head)) return;
      job.imagePosition += job.bytesPerTrack;
    }
  }
  Job.CurrentCylinder.store(cylinders, kRelaxed);
  DosSemWait(&Job.CompareIdle, SEM_INDEFINITE_WAIT);
  if (Job.CompareEqual.load(kRelaxed) == 0) {
    NoteDifference(job);
    job.End(KIND_STRING, STR_DISKETTES_DIFFERENT);
  }
}

void CleanUp() {
  PostFinalProgress();
  Job.CompareOrder.image.store(nullptr, kRelaxed);
  EndSecondThread(&Job.CompareRequest);
  ReleaseDrive(kReleaseByJob);
}

void End(const CompareJob& job) {
  EndJob(NO_ERROR, job.kind, job.code);
}

// Bytes of the image from p to its end.
ULONG BytesLeftInImage(const BYTE* p) {
  const BYTE* end = Job.Image.begin() + Job.Image.ImageEnd;
  return p < end ? static_cast<ULONG>(end - p) : 0;
}

}  // namespace

void CompareThread() {
  Job.CompareEqual.store(1, kRelaxed);
  for (;;) {
    DosSemSet(&Job.CompareRequest);
    DosSemClear(&Job.CompareIdle);
    DosSemWait(&Job.CompareRequest, SEM_INDEFINITE_WAIT);
    const BYTE* image = Job.CompareOrder.image.load(kRelaxed);
    if (image == nullptr) break;
    const BYTE* slot = Job.CompareOrder.slot.load(kRelaxed);
    // A diskette larger than the image compares as many bytes as the image holds, then none.
    const ULONG length =
        std::min<ULONG>(Job.CompareOrder.length.load(kRelaxed), BytesLeftInImage(image));
    if (std::memcmp(slot, image, length) != 0) {
      const auto differs = std::mismatch(slot, slot + length, image);
      Job.CompareMismatch.store(static_cast<ULONG>(differs.first - slot), kRelaxed);
      Job.CompareEqual.store(0, kRelaxed);
      break;
    }
  }
  DosSemClear(&Job.CompareIdle);
}

void CompareDisketteJob() {
  CompareJob job;
  Job.BuffersHeld = 0;
  if (!Job.Image.ImageBuffer) {
    PostEndReport(KIND_SYSTEM, ERROR_INVALID_DATA);  // nothing to compare with
    return;
  }
  if (Job.Settings.ExactMode.load(kRelaxed) == 1) {
    FillUnusedClusters(ImageSpan(), Job.Image.SourceBpb, Job.Image.FastReadImage);
  }
  const USHORT drive = static_cast<USHORT>((Job.Settings.DriveName.load(kRelaxed)[0] & ~0x20) - 64);
  if (DosQFSInfo(drive, FSIL_VOLSER, Job.VolumeInfo, sizeof Job.VolumeInfo) != NO_ERROR) {
    // Told as the read tells it: a diskette without a readable boot sector is 27.
    PostEndReport(KIND_SYSTEM, NoFileSystemOnDrive(drive));
    return;
  }
  StoreImageSerial(le::Get32(Job.VolumeInfo));

  if (const USHORT rc = AcquireDrive(kOpenDriveRead); rc != NO_ERROR) {
    job.End(KIND_SYSTEM, rc);
    if (Job.DriveState.load(kRelaxed) == 0) {
      End(job);
      return;
    }
  } else if (SetUp(job) && CompareCylinder0(job)) {
    CompareCylinders(job);
  }
  CleanUp();
  End(job);
}
