// Writing a diskette, second half: cylinder by cylinder, cylinder 0 from the system-area buffer
// and every later track from the image, which the copy thread fetches one track ahead.
#include "engine/jobs/drive.h"
#include "engine/jobs/jobs.h"
#include "engine/jobs/jobsupport.h"
#include "engine/jobs/writejob.h"
#include "fat/fat12.h"

namespace jobs {

namespace {

struct Loop {
  WriteJob& job;
  ULONG imagePosition = 0;  // the image bytes of the next track to fetch
  ULONG savedPosition = 0;  // imagePosition when the cylinder began
  int currentSlot = 0;      // the slot that holds the track about to be written
  // Whether the track about to be written was fetched. Its write is decided again, but never
  // made from a slot that was not filled for it (the mode may change between the two).
  bool currentFetched = false;
};

BYTE* Slot(const Loop& loop, int slot) {
  return Job.TrackBuffer.data.get() + slot * loop.job.bytesPerTrack;
}

void HandOver(ULONG imagePosition, BYTE* destination) {
  DosSemWait(&Job.CopyIdle, SEM_INDEFINITE_WAIT);
  DosSemSet(&Job.CopyIdle);
  Job.CopyOrder.source.store(ImageAt(imagePosition), kRelaxed);
  Job.CopyOrder.destination.store(destination, kRelaxed);
  DosSemClear(&Job.CopyRequest);
}

// Waits for an order that may still run and takes the copy thread's hand-over for the job, so
// that no order is in progress once the loop is left.
void EndOrder() {
  if (Job.CopyOrder.destination.load(kRelaxed) == nullptr) return;
  DosSemWait(&Job.CopyIdle, SEM_INDEFINITE_WAIT);
  DosSemSet(&Job.CopyIdle);
  Job.CopyOrder.destination.store(nullptr, kRelaxed);
}

bool TrackNeeded(USHORT cylinder, USHORT firstIndex) {
  return Job.Settings.ExactMode.load(kRelaxed) == 1 ||
         TrackHoldsData(SystemAreaSpan(), Job.TargetBpb, cylinder, firstIndex);
}

// 0, or the failure that ends the job.
USHORT FormatCylinder(USHORT cylinder) {
  Job.LastAction.store(ACTION_NONE, kRelaxed);  // the Tracks pane shows "Formatting"
  PostCylinderProgress();
  // Both heads, whatever the target's number of heads.
  for (USHORT head = 0; head < 2; ++head) {
    const USHORT rc = FormatTrack(cylinder, head);
    Job.LastAction.store(ACTION_WRITE, kRelaxed);
    if (rc != NO_ERROR) return rc;
  }
  return NO_ERROR;
}

enum class Step { kNext, kRestart, kEnd };

// The end of the job for a sector routine's result other than done or "format from now on".
Step EndOnSectors(Loop& loop, USHORT sectors) {
  EndOrder();
  switch (sectors) {
    case SECTORS_WRITE_PROTECTED:
      // Also in a later cylinder: a target left half written must say why, not end in silence.
      loop.job.End(KIND_SYSTEM, ERROR_WRITE_PROTECT);
      break;
    case SECTORS_NOT_USABLE:
      loop.job.End(KIND_STRING, kStringDiskNotUsable);
      break;
    case SECTORS_DRIVE_LOST:
      loop.job.End(KIND_SYSTEM, LostDriveError());
      break;
    default:
      loop.job.End(KIND_STRING, 0);
      break;
  }
  return Step::kEnd;
}

Step WriteCylinder0Track(Loop& loop, USHORT head) {
  const ULONG offset = head * loop.job.bytesPerTrack;
  Job.SectorIndex = static_cast<USHORT>(head * Job.TargetBpb.sectorsPerTrack());
  const USHORT sectors = WriteSectors(Job.DriveHandle, Job.SystemAreaBuffer.data.get() + offset,
                                      static_cast<USHORT>(loop.job.bytesPerTrack));
  if (sectors == SECTORS_DONE) return Step::kNext;
  if (sectors == SECTORS_WRITE_FAILED) {
    Job.TrackMode = 1;
    return Step::kRestart;
  }
  return EndOnSectors(loop, sectors);
}

Step WriteImageTrack(Loop& loop, USHORT cylinder, USHORT head, bool last) {
  const BIOSPARAMETERBLOCK& target = Job.TargetBpb;
  const USHORT perTrack = target.sectorsPerTrack();
  loop.imagePosition += loop.job.bytesPerTrack;  // now the next track: head + 1, or cylinder + 1

  // Fetch the next track while this one goes to the drive.
  bool waited = false;
  bool nextFetched = false;
  if (last) {
    EndOrder();
    waited = true;
  } else if (TrackNeeded(cylinder, static_cast<USHORT>((head + 1) * perTrack))) {
    HandOver(loop.imagePosition, Slot(loop, (loop.currentSlot + 1) % loop.job.slotCount));
    waited = true;
    nextFetched = true;
  }

  if (loop.currentFetched && TrackNeeded(cylinder, static_cast<USHORT>(head * perTrack))) {
    // The order that filled the current slot must be done; a hand-over above waited for it.
    if (!waited) DosSemWait(&Job.CopyIdle, SEM_INDEFINITE_WAIT);
    Job.SectorIndex = static_cast<USHORT>(head * perTrack);
    const USHORT sectors = WriteSectors(Job.DriveHandle, Slot(loop, loop.currentSlot),
                                        static_cast<USHORT>(loop.job.bytesPerTrack));
    if (sectors == SECTORS_WRITE_FAILED) {
      Job.TrackMode = 1;
      if (Job.CopyOrder.destination.load(kRelaxed) != nullptr) {
        DosSemWait(&Job.CopyIdle, SEM_INDEFINITE_WAIT);
        DosSemSet(&Job.CopyIdle);
      }
      loop.imagePosition = loop.savedPosition;
      Job.CopyOrder.source.store(ImageAt(loop.savedPosition), kRelaxed);
      Job.CopyOrder.destination.store(Slot(loop, 0), kRelaxed);
      DosSemClear(&Job.CopyRequest);
      loop.currentSlot = 0;
      loop.currentFetched = true;
      return Step::kRestart;
    }
    if (sectors != SECTORS_DONE) return EndOnSectors(loop, sectors);
  } else {
    ULONG position = 0;
    DosChgFilePtr(Job.DriveHandle, static_cast<LONG>(loop.job.bytesPerTrack), FILE_CURRENT,
                  &position);
  }
  if (BYTE* fetched = Job.CopyOrder.destination.load(kRelaxed); fetched != nullptr) {
    loop.currentSlot = static_cast<int>((fetched - Slot(loop, 0)) / loop.job.bytesPerTrack);
  }
  loop.currentFetched = nextFetched;
  return Step::kNext;
}

// One cylinder from its start, restarted from head 0 when writing by DosWrite failed.
Step WriteCylinder(Loop& loop, USHORT cylinder) {
  const USHORT cylinders = Job.CylinderCount.load(kRelaxed);
  const USHORT heads = Job.TargetBpb.heads();
  for (;;) {
    if (Job.StopRequested.load(kRelaxed) == 1) {
      EndOrder();
      loop.job.End(KIND_STRING, 0);
      return Step::kEnd;
    }
    if (Job.TrackMode == 1) {
      if (const USHORT rc = FormatCylinder(cylinder); rc != NO_ERROR) {
        EndOrder();
        loop.job.End(KIND_SYSTEM, rc);
        return Step::kEnd;
      }
    }
    PostCylinderProgress();
    Step step = Step::kNext;
    for (USHORT head = 0; head < heads && step == Step::kNext; ++head) {
      const bool last = cylinder + 1 == cylinders && head + 1 == heads;
      step = cylinder == 0 ? WriteCylinder0Track(loop, head)
                           : WriteImageTrack(loop, cylinder, head, last);
    }
    if (step != Step::kRestart) return step;
  }
}

// Bad marks set since cylinder 0 was written must reach the target's FATs.
void RewriteCylinder0(WriteJob& job) {
  if (Job.FatModified.load(kRelaxed) != 1) return;
  ULONG position = 0;
  DosChgFilePtr(Job.DriveHandle, 0, FILE_BEGIN, &position);
  Job.TrackMode = 0;
  USHORT sectors = WriteSectors(Job.DriveHandle, Job.SystemAreaBuffer.data.get(),
                                static_cast<USHORT>(job.bytesPerCylinder));
  if (sectors == SECTORS_WRITE_FAILED) {
    // A sector just marked bad in cylinder 0 fails DosWrite again: by track, the sectors of bad
    // clusters are passed over and only the system area has to take.
    Job.TrackMode = 1;
    const USHORT reached = Job.CurrentCylinder.load(kRelaxed);
    Job.CurrentCylinder.store(0, kRelaxed);
    const USHORT heads = Job.TargetBpb.heads();
    sectors = SECTORS_DONE;
    for (USHORT head = 0; head < heads && sectors == SECTORS_DONE; ++head) {
      Job.SectorIndex = static_cast<USHORT>(head * Job.TargetBpb.sectorsPerTrack());
      sectors =
          WriteSectors(Job.DriveHandle, Job.SystemAreaBuffer.data.get() + head * job.bytesPerTrack,
                       static_cast<USHORT>(job.bytesPerTrack));
    }
    Job.CurrentCylinder.store(reached, kRelaxed);
  }
  // Without its bad marks the diskette would give bad sectors to new files: it must not be used.
  if (sectors == SECTORS_WRITE_PROTECTED) {
    job.End(KIND_SYSTEM, ERROR_WRITE_PROTECT);
  } else if (sectors == SECTORS_DRIVE_LOST) {
    job.End(KIND_SYSTEM, LostDriveError());
  } else if (sectors != SECTORS_DONE) {
    job.End(KIND_STRING, kStringDiskNotUsable);
  }
}

}  // namespace

void WriteCylinders(WriteJob& job) {
  Job.CopyOrder.destination.store(nullptr, kRelaxed);
  if (const USHORT rc = StartSecondThread(CopyThread, &Job.CopyIdle); rc != NO_ERROR) {
    job.End(KIND_SYSTEM, rc);
    return;
  }
  Loop loop{job};
  loop.imagePosition = job.cylinder1Position;
  HandOver(loop.imagePosition, Slot(loop, 0));
  loop.currentSlot = 0;
  loop.currentFetched = true;
  Job.LastAction.store(ACTION_WRITE, kRelaxed);

  const USHORT cylinders = Job.CylinderCount.load(kRelaxed);
  for (USHORT cylinder = 0; cylinder < cylinders; ++cylinder) {
    Job.CurrentCylinder.store(cylinder, kRelaxed);
    loop.savedPosition = loop.imagePosition;
    if (WriteCylinder(loop, cylinder) == Step::kEnd) return;
  }
  Job.CurrentCylinder.store(cylinders, kRelaxed);
  EndOrder();  // a diskette of one cylinder never reaches a last track of the image
  RewriteCylinder0(job);
}

void CleanUpWrite(WriteJob&) {
  Job.CopyOrder.destination.store(nullptr, kRelaxed);
  EndSecondThread(&Job.CopyRequest);
  PostFinalProgress();
  ReleaseDrive(kReleaseByJob);
}

void EndWrite(const WriteJob& job) {
  DosSemClear(&Job.DriveSemaphore);
  PostEndReport(job.endKind, job.endCode);
}

}  // namespace jobs

void WriteDisketteJob() {
  jobs::WriteJob job;
  const jobs::Prepared prepared = jobs::PrepareTarget(job);
  if (prepared == jobs::Prepared::kReady) jobs::WriteCylinders(job);
  if (prepared != jobs::Prepared::kEndNow) jobs::CleanUpWrite(job);
  jobs::EndWrite(job);
}
