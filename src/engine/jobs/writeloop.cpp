// Writing a diskette, second half: cylinder by cylinder, cylinder 0 from the system-area buffer
// and every later track from the image, which the copy thread fetches one track ahead.
#include <cstring>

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
  // Head 0 of this cylinder waits in slot 0 to go to the drive with head 1 (WholeCylinder).
  bool head0Deferred = false;
  // The tracks of this cylinder written by track whose read-back waits for the other head
  // (DeferTrackReadBacks): head 0's bytes are kept here, since its slot takes the next track
  // while head 1 is written; head 1's stay in their slot until the next cylinder.
  const BYTE* toReadBack[2] = {};
  BYTE head0Bytes[kMaxSectorsPerTrack * 512] = {};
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

// The mode may change during the job. Exact writes every byte, so an image read in Fast mode
// first gets what its unread clusters hold on a formatted diskette, as at the start of an Exact
// write. The copy thread reads the image: the fill waits for its order, and that order, copied
// from the image before the fill, is carried out again.
void FillUnreadClustersForExact() {
  if (Job.Image.FastReadImage.load(kRelaxed) == 0) return;
  const bool ordered = Job.CopyOrder.destination.load(kRelaxed) != nullptr;
  if (ordered) DosSemWait(&Job.CopyIdle, SEM_INDEFINITE_WAIT);
  FillUnusedClusters(ImageSpan(), Job.Image.SourceBpb, Job.Image.FastReadImage);
  if (ordered) {
    DosSemSet(&Job.CopyIdle);
    DosSemClear(&Job.CopyRequest);
  }
}

bool TrackNeeded(USHORT cylinder, USHORT firstIndex) {
  if (Job.Settings.ExactMode.load(kRelaxed) == 1) {
    FillUnreadClustersForExact();
    return true;
  }
  return TrackHoldsData(SystemAreaSpan(), Job.TargetBpb, cylinder, firstIndex);
}

// The written data is read back anyway with the verify switch on, or by the compare that follows
// an Extended write: a separate read-back of the fresh format would only cost a revolution.
bool FormatNeedsReadBack() {
  return Job.WriteVerify != 1 && Job.Settings.VerifyMode.load(kRelaxed) != 2;
}

// 0, or the failure that ends the job.
USHORT FormatCylinder(USHORT cylinder) {
  Job.LastAction.store(ACTION_NONE, kRelaxed);  // the Tracks pane shows "Formatting"
  PostCylinderProgress();
  ForgetFormatReadBacks();
  const bool readBack = FormatNeedsReadBack();
  // Both heads, whatever the target's number of heads; the read-backs after both formats, since
  // a format begins at the index and a read-back between them would cost a revolution.
  for (USHORT head = 0; head < 2; ++head) {
    const USHORT rc = FormatTrack(cylinder, head);
    Job.LastAction.store(ACTION_WRITE, kRelaxed);
    if (rc != NO_ERROR) return rc;
  }
  for (USHORT head = 0; readBack && head < Job.TargetBpb.heads() && head < 2; ++head) {
    ReadBackFormattedTrack(cylinder, head);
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
      loop.job.End(KIND_STRING, STR_DISK_NOT_USABLE);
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

// DosWrite failed: the cylinder is formatted and written by track from its head 0 again.
Step RestartByTrack(Loop& loop) {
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
  loop.head0Deferred = false;
  return Step::kRestart;
}

void NoteFetched(Loop& loop, bool nextFetched) {
  if (BYTE* fetched = Job.CopyOrder.destination.load(kRelaxed); fetched != nullptr) {
    loop.currentSlot = static_cast<int>((fetched - Slot(loop, 0)) / loop.job.bytesPerTrack);
  }
  loop.currentFetched = nextFetched;
}

// With the verify switch on, a cylinder whose two tracks both go to the drive is written by one
// DosWrite and so read back once, both heads after both are written: a drive that reads whole
// cylinders (the Linux floppy driver reads on to the end of the cylinder) then reads each
// cylinder once instead of reading head 1 before it is written and again after. Elsewhere it
// costs nothing: the read-back of head 0 follows head 1's last sector as it followed its own.
bool WholeCylinder(const Loop& loop, USHORT cylinder) {
  const USHORT perTrack = Job.TargetBpb.sectorsPerTrack();
  return Job.TrackMode == 0 && Job.WriteVerify == 1 && Job.TargetBpb.heads() == 2 &&
         loop.job.slotCount == 2 && loop.currentFetched && loop.currentSlot == 0 &&
         TrackNeeded(cylinder, 0) && TrackNeeded(cylinder, perTrack);
}

// Head 0 stays in slot 0 while head 1 is fetched into slot 1, right after it.
Step DeferHead0(Loop& loop) {
  loop.imagePosition += loop.job.bytesPerTrack;
  HandOver(loop.imagePosition, Slot(loop, 1));
  loop.head0Deferred = true;
  NoteFetched(loop, true);
  return Step::kNext;
}

Step WriteWholeCylinder(Loop& loop, USHORT cylinder, bool last) {
  loop.head0Deferred = false;
  loop.imagePosition += loop.job.bytesPerTrack;
  DosSemWait(&Job.CopyIdle, SEM_INDEFINITE_WAIT);  // head 1 is in its slot
  Job.SectorIndex = 0;
  const USHORT sectors =
      WriteSectors(Job.DriveHandle, Slot(loop, 0), static_cast<USHORT>(loop.job.bytesPerCylinder));
  if (sectors == SECTORS_WRITE_FAILED) return RestartByTrack(loop);
  if (sectors != SECTORS_DONE) return EndOnSectors(loop, sectors);
  bool nextFetched = false;
  if (last) {
    EndOrder();
  } else if (TrackNeeded(cylinder, static_cast<USHORT>(2 * Job.TargetBpb.sectorsPerTrack()))) {
    HandOver(loop.imagePosition, Slot(loop, 0));
    nextFetched = true;
  }
  NoteFetched(loop, nextFetched);
  return Step::kNext;
}

void KeepForReadBack(Loop& loop, USHORT head, const BYTE* slot) {
  if (head > 1 || loop.job.bytesPerTrack > sizeof loop.head0Bytes) return;
  if (head == 0) {
    std::memcpy(loop.head0Bytes, slot, loop.job.bytesPerTrack);
    slot = loop.head0Bytes;
  }
  loop.toReadBack[head] = slot;
}

// Formatting and writing by track with the verify switch on: both heads of a cylinder past 0
// are written before either is read back, so that a device that reads whole cylinders (the
// Linux floppy driver reads on to the end of the cylinder) reads head 1 after it is written.
bool ReadBackByCylinder(USHORT cylinder) {
  return Job.TrackMode == 1 && Job.WriteVerify == 1 && cylinder > 0 && Job.TargetBpb.heads() == 2;
}

// The read-backs of the cylinder's tracks; a track that fails is written again with its
// read-back at once, so that its bad sectors go through the recovery of WriteSectors.
Step ReadBackCylinder(Loop& loop, USHORT cylinder) {
  DeferTrackReadBacks(false);
  for (USHORT head = 0; head < 2; ++head) {
    const BYTE* bytes = loop.toReadBack[head];
    loop.toReadBack[head] = nullptr;
    if (bytes == nullptr || ReadBackTrack(cylinder, head, bytes) == NO_ERROR) continue;
    Job.SectorIndex = static_cast<USHORT>(head * Job.TargetBpb.sectorsPerTrack());
    const USHORT sectors =
        WriteSectors(Job.DriveHandle, bytes, static_cast<USHORT>(loop.job.bytesPerTrack));
    if (sectors != SECTORS_DONE) return EndOnSectors(loop, sectors);
  }
  return Step::kNext;
}

Step WriteImageTrack(Loop& loop, USHORT cylinder, USHORT head, bool last) {
  if (head == 0 && WholeCylinder(loop, cylinder)) return DeferHead0(loop);
  if (head == 1 && loop.head0Deferred) return WriteWholeCylinder(loop, cylinder, last);
  const BIOSPARAMETERBLOCK& target = Job.TargetBpb;
  const USHORT perTrack = target.sectorsPerTrack();
  // Decided first: a fill for Exact mode then also renews the slot's bytes before they go out.
  const bool currentNeeded =
      loop.currentFetched && TrackNeeded(cylinder, static_cast<USHORT>(head * perTrack));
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

  if (currentNeeded) {
    // The order that filled the current slot must be done; a hand-over above waited for it.
    if (!waited) DosSemWait(&Job.CopyIdle, SEM_INDEFINITE_WAIT);
    Job.SectorIndex = static_cast<USHORT>(head * perTrack);
    const USHORT sectors = WriteSectors(Job.DriveHandle, Slot(loop, loop.currentSlot),
                                        static_cast<USHORT>(loop.job.bytesPerTrack));
    if (sectors == SECTORS_WRITE_FAILED) return RestartByTrack(loop);
    if (sectors != SECTORS_DONE) return EndOnSectors(loop, sectors);
    if (TrackReadBacksDeferred()) KeepForReadBack(loop, head, Slot(loop, loop.currentSlot));
  } else {
    ULONG position = 0;
    DosChgFilePtr(Job.DriveHandle, static_cast<LONG>(loop.job.bytesPerTrack), FILE_CURRENT,
                  &position);
  }
  NoteFetched(loop, nextFetched);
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
    const bool byCylinder = ReadBackByCylinder(cylinder);
    DeferTrackReadBacks(byCylinder);
    for (USHORT head = 0; head < heads && step == Step::kNext; ++head) {
      const bool last = cylinder + 1 == cylinders && head + 1 == heads;
      step = cylinder == 0 ? WriteCylinder0Track(loop, head)
                           : WriteImageTrack(loop, cylinder, head, last);
    }
    if (byCylinder && step == Step::kNext) step = ReadBackCylinder(loop, cylinder);
    DeferTrackReadBacks(false);
    loop.toReadBack[0] = loop.toReadBack[1] = nullptr;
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
    job.End(KIND_STRING, STR_DISK_NOT_USABLE);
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
  EndOrder();               // a diskette of one cylinder never reaches a last track of the image
  ForgetFormatReadBacks();  // they were the last cylinder's
  RewriteCylinder0(job);
}

void CleanUpWrite(WriteJob& job) {
  Job.CopyOrder.destination.store(nullptr, kRelaxed);
  EndSecondThread(&Job.CopyRequest);
  PostFinalProgress();
  ReleaseDrive(kReleaseByJob);
  // A write whose last flush failed is not a written diskette.
  if (job.endKind == KIND_SYSTEM && job.endCode == NO_ERROR && CloseError() != NO_ERROR) {
    job.End(KIND_SYSTEM, CloseError());
  }
}

void EndWrite(const WriteJob& job) {
  EndJob(NO_ERROR, job.endKind, job.endCode);
}

}  // namespace jobs

void WriteDisketteJob() {
  jobs::WriteJob job;
  const jobs::Prepared prepared = jobs::PrepareTarget(job);
  if (prepared == jobs::Prepared::kReady) jobs::WriteCylinders(job);
  if (prepared != jobs::Prepared::kEndNow) jobs::CleanUpWrite(job);
  jobs::EndWrite(job);
}
