// Reading a diskette into a new image, track by track. Cylinder 0 goes straight into the image
// on the job thread, system area first, so that its FAT is in place before anything looks at
// it; from cylinder 1 on the copy thread moves the track read before into the image.
#include "engine/jobs/drive.h"
#include "engine/jobs/jobs.h"
#include "engine/jobs/jobsupport.h"
#include "fat/fat12.h"

using namespace jobs;

namespace {

struct ReadJob {
  USHORT result = NO_ERROR;      // OS/2 error of the failed call
  USHORT endKind = KIND_SYSTEM;  // the end report, when not the error above
  USHORT endCode = 0;
  bool complete = false;  // every cylinder read
  ULONG bytesPerTrack = 0;
  ULONG imagePosition = 0;
  int slot = 0;  // the slot the next track is read into
};

BYTE* Slot(const ReadJob& job, int slot) {
  return Job.TrackBuffer.data.get() + slot * job.bytesPerTrack;
}

void SetEnd(ReadJob& job, USHORT kind, USHORT code) {
  job.endKind = kind;
  job.endCode = code;
}

// A sector routine that did not finish: the user gave up, the system area is unreadable, or
// the diskette was changed or is gone.
void SetEndOfSectors(ReadJob& job, USHORT sectors) {
  if (sectors == SECTORS_NOT_USABLE) {
    SetEnd(job, KIND_STRING, STR_DISK_NOT_USABLE);
  } else if (sectors == SECTORS_DRIVE_LOST) {
    SetEnd(job, KIND_SYSTEM, LostDriveError());
  } else {
    SetEnd(job, KIND_STRING, 0);
  }
}

// The layout, the image, the slots and the copy thread. False ends the job.
bool SetUp(ReadJob& job) {
  // The previous image keeps its own layout until it is given up.
  Job.ImageFatInPlace.store(0, kRelaxed);
  BIOSPARAMETERBLOCK medium;
  job.result = GetDeviceParams(GET_BPB_FROM_MEDIUM, &medium);
  if (job.result != NO_ERROR) return false;
  if (!LayoutSupported(medium)) {
    SetEnd(job, KIND_STRING, STR_INCOMPATIBLE_DRIVE);
    return false;
  }
  BIOSPARAMETERBLOCK& source = Job.Image.SourceBpb;
  source = medium;
  Job.CurrentBpb = &source;
  Job.CylinderCount.store(source.mediumCylinders(), kRelaxed);
  job.bytesPerTrack = source.bytesPerTrack();
  Job.CopyOrder.length.store(static_cast<USHORT>(job.bytesPerTrack), kRelaxed);
  PostGeometry(source.mediumCylinders(), source.sectorsPerTrack(), source.sizeKb());

  // From here on there is no image until the new one is complete.
  DosFreeBlock(&Job.Image.ImageBuffer);
  Job.Image.ImageSize = 0;
  Job.Image.ImageEnd = 0;
  job.result = DosAllocBlock(source.size(), &Job.Image.ImageBuffer);
  if (job.result != NO_ERROR) return false;
  Job.Image.ImageSize = source.size();
  Job.Image.ImageEnd = source.size();
  // The flag belongs to the new image; a read that fails earlier leaves the old one as it was.
  Job.Image.FastReadImage.store(Job.Settings.ExactMode.load(kRelaxed) == 0 ? 1 : 0, kRelaxed);

  job.result = DosAllocBlock(2 * job.bytesPerTrack, &Job.TrackBuffer);
  if (job.result != NO_ERROR) return false;
  Job.BuffersHeld = 1;

  JudgeFailedSectorsBy(JudgingFat::Image);
  job.result = StartSecondThread(CopyThread, &Job.CopyIdle);
  return job.result == NO_ERROR;
}

// One track at the drive's position: read into a slot and handed to the copy thread, or passed
// over. False when the read was given up.
bool ReadTrack(ReadJob& job, USHORT cylinder, USHORT head) {
  const BIOSPARAMETERBLOCK& source = Job.Image.SourceBpb;
  const USHORT first = static_cast<USHORT>(head * source.sectorsPerTrack());
  const bool needed = Job.Settings.ExactMode.load(kRelaxed) == 1 ||
                      Job.ImageFatInPlace.load(kRelaxed) == 0 ||
                      TrackHoldsData(ImageSpan(), source, cylinder, first);
  if (!needed) {
    // The bytes of this track stay unread in the image; an Exact write fills them later.
    Job.Image.FastReadImage.store(1, kRelaxed);
    ULONG position = 0;
    DosChgFilePtr(Job.DriveHandle, static_cast<LONG>(job.bytesPerTrack), FILE_CURRENT, &position);
    return true;
  }
  Job.SectorIndex = first;
  job.slot = 1 - job.slot;
  const USHORT sectors =
      ReadSectors(Job.DriveHandle, Slot(job, job.slot), static_cast<USHORT>(job.bytesPerTrack));
  if (sectors != SECTORS_DONE) {
    DosSemWait(&Job.CopyIdle, SEM_INDEFINITE_WAIT);
    SetEndOfSectors(job, sectors);
    return false;
  }
  DosSemWait(&Job.CopyIdle, SEM_INDEFINITE_WAIT);
  DosSemSet(&Job.CopyIdle);
  Job.CopyOrder.source.store(Slot(job, job.slot), kRelaxed);
  Job.CopyOrder.destination.store(ImageAt(job.imagePosition), kRelaxed);
  DosSemClear(&Job.CopyRequest);
  return true;
}

// Sectors first to end - 1 of cylinder 0 into their own place in the image.
USHORT ReadIntoImage(USHORT first, USHORT end) {
  const USHORT perSector = Job.Image.SourceBpb.bytesPerSector();
  Job.SectorIndex = first;
  return ReadSectors(Job.DriveHandle, ImageAt(ULONG{first} * perSector),
                     static_cast<USHORT>((end - first) * perSector));
}

void MarkImageFatInPlace() {
  Job.ImageFatInPlace.store(1, kRelaxed);
}

// The track on which the system area ends, when it also holds data: whole when it reads so,
// else its system area first, so that a data sector that fails is judged by the FAT just read.
USHORT ReadTrackWithEndOfSystemArea(USHORT first, USHORT dataStart, USHORT end) {
  const USHORT perSector = Job.Image.SourceBpb.bytesPerSector();
  USHORT moved = 0;
  if (DosRead(Job.DriveHandle, ImageAt(ULONG{first} * perSector),
              static_cast<USHORT>((end - first) * perSector), &moved) == NO_ERROR) {
    MarkImageFatInPlace();
    return SECTORS_DONE;
  }
  const USHORT sectors = ReadIntoImage(first, dataStart);
  if (sectors != SECTORS_DONE) return sectors;
  MarkImageFatInPlace();
  return ReadIntoImage(dataStart, end);
}

// Cylinder 0, whole in every mode: it goes to every target whole, and it holds the FAT that
// every later decision is taken by. No copy thread is involved, so nothing can look at the FAT
// before it is there, and nothing writes it while it is looked at.
bool ReadCylinder0(ReadJob& job) {
  const BIOSPARAMETERBLOCK& source = Job.Image.SourceBpb;
  const USHORT perTrack = source.sectorsPerTrack();
  const USHORT dataStart = FirstDataSectorOfMap(source);
  for (USHORT head = 0; head < source.heads(); ++head) {
    const auto first = static_cast<USHORT>(head * perTrack);
    const auto end = static_cast<USHORT>(first + perTrack);
    USHORT sectors = SECTORS_DONE;
    if (Job.ImageFatInPlace.load(kRelaxed) == 0 && first < dataStart && dataStart < end) {
      sectors = ReadTrackWithEndOfSystemArea(first, dataStart, end);
    } else {
      sectors = ReadIntoImage(first, end);
      if (sectors == SECTORS_DONE && end >= dataStart) MarkImageFatInPlace();
    }
    if (sectors != SECTORS_DONE) {
      SetEndOfSectors(job, sectors);
      return false;
    }
    job.imagePosition += job.bytesPerTrack;
  }
  return true;
}

// Every cylinder in turn; a complete image loses the source's bad marks.
void ReadCylinders(ReadJob& job) {
  const BIOSPARAMETERBLOCK& source = Job.Image.SourceBpb;
  Job.LastAction.store(ACTION_READ, kRelaxed);
  const USHORT cylinders = Job.CylinderCount.load(kRelaxed);
  for (USHORT cylinder = 0; cylinder < cylinders; ++cylinder) {
    Job.CurrentCylinder.store(cylinder, kRelaxed);
    if (Job.StopRequested.load(kRelaxed) == 1) {
      DosSemWait(&Job.CopyIdle, SEM_INDEFINITE_WAIT);
      SetEnd(job, KIND_STRING, 0);
      return;
    }
    PostCylinderProgress();
    if (cylinder == 0) {
      if (ReadCylinder0(job)) continue;
      // The copy thread has had no order yet; it must be waiting for one before the end order.
      DosSemWait(&Job.CopyIdle, SEM_INDEFINITE_WAIT);
      return;
    }
    for (USHORT head = 0; head < source.heads(); ++head) {
      if (!ReadTrack(job, cylinder, head)) return;
      job.imagePosition += job.bytesPerTrack;
    }
  }
  Job.CurrentCylinder.store(cylinders, kRelaxed);
  DosSemWait(&Job.CopyIdle, SEM_INDEFINITE_WAIT);
  if (ClearBadClusters(ImageSpan(), source)) Job.FatModified.store(1, kRelaxed);
  job.complete = true;
}

void CleanUp(ReadJob& job) {
  if (!job.complete) Job.LastAction.store(ACTION_NONE, kRelaxed);
  PostFinalProgress();
  Job.CopyOrder.source.store(nullptr, kRelaxed);
  EndSecondThread(&Job.CopyRequest);
  ReleaseDrive(kReleaseByJob);
}

void End(const ReadJob& job) {
  EndJob(job.result, job.endKind, job.endCode);
}

}  // namespace

void ReadDisketteJob() {
  ReadJob job;
  Job.BuffersHeld = 0;

  const USHORT drive = static_cast<USHORT>((Job.Settings.DriveName.load(kRelaxed)[0] & ~0x20) - 64);
  if (DosQFSInfo(drive, FSIL_VOLSER, Job.VolumeInfo, sizeof Job.VolumeInfo) == NO_ERROR) {
    WinPostMsg(Job.MainWindow.load(kRelaxed), UM_STATUS, MPFROMSHORT(STATUS_LABEL),
               MPFROMP(Job.VolumeInfo + 5));
  }

  job.result = AcquireDrive(kOpenDriveRead);
  if (job.result != NO_ERROR && Job.DriveState.load(kRelaxed) == 0) {
    End(job);  // nothing is held
    return;
  }
  if (job.result == NO_ERROR && SetUp(job)) ReadCylinders(job);
  CleanUp(job);
  End(job);
}
