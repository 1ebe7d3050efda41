/*
 * Holds the shared job record and the calls through which a job thread and the main thread talk.
 * The main thread calls PrepareJobStart before a job; the job then posts progress, asks through
 * AskUser, notes sectors and finishes with PostEndReport, after which TakeEndProblems fetches the
 * problem texts. Window messages carry small values or pointers, while notes and texts wait in
 * shared storage until taken. Notes pass without a lock by way of a published count, texts under a
 * mutex.
 */
#include "engine/jobrecord.h"

#include <algorithm>
#include <mutex>

#include "disk/deviceproblems.h"
#include "engine/tickerlock.h"

JobRecord Job;

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// What the disk layer kept of the job's device problems, handed over with its end report.
struct EndProblems {
  std::mutex mutex;
  std::vector<std::string> texts;
};
EndProblems& JobEndProblems() {
  static EndProblems problems;
  return problems;
}

void SetEndProblems(std::vector<std::string> texts) {
  EndProblems& problems = JobEndProblems();
  std::lock_guard lock(problems.mutex);
  problems.texts = std::move(texts);
}

void ResetSemaphore(RamSemaphore& sem) {
  sem.cell.store(0);
}

void ResetEngineState() {
  Job.LastAction.store(ACTION_NONE, kRelaxed);
  Job.CylinderCount.store(0, kRelaxed);
  Job.CurrentCylinder.store(0, kRelaxed);
  Job.SectorIndex = 0;
  Job.CurrentBpb = nullptr;
  Job.TargetBpb = BIOSPARAMETERBLOCK{};
  Job.DriveHandle = 0;
  Job.TrackMode = 0;
  Job.WriteVerify = 0;
  Job.FatModified.store(0, kRelaxed);
  Job.ImageFatInPlace.store(0, kRelaxed);
  Job.BuffersHeld = 0;
  DosFreeBlock(&Job.TrackBuffer);
  DosFreeBlock(&Job.SystemAreaBuffer);
  Job.CopyOrder.source.store(nullptr);
  Job.CopyOrder.destination.store(nullptr);
  Job.CopyOrder.length.store(0);
  Job.CompareOrder.image.store(nullptr);
  Job.CompareOrder.slot.store(nullptr);
  Job.CompareOrder.length.store(0);
  // Equal until a compare finds otherwise: the compare job reads 0 here as a difference found.
  Job.CompareEqual.store(1);
  Job.FirstDifference.store(kNoDifferenceKnown);
  // TickerSemaphore is not in this list, so a reset leaves it as it stands.
  for (RamSemaphore* sem : {&Job.CopyRequest, &Job.CopyIdle, &Job.CompareRequest, &Job.CompareIdle,
                            &Job.ReplySemaphore, &Job.DriveSemaphore}) {
    ResetSemaphore(*sem);
  }
  std::fill(std::begin(Job.VolumeInfo), std::end(Job.VolumeInfo), BYTE{0});
  Job.TrackLayoutPacket = TRACKLAYOUT{};
  Job.TrackFormatPacket = TRACKFORMAT{};
}

void ResetImage() {
  DosFreeBlock(&Job.Image.ImageBuffer);
  Job.Image.ImageSize = 0;
  Job.Image.ImageEnd = 0;
  Job.Image.SourceBpb = BIOSPARAMETERBLOCK{};
  Job.Image.FastReadImage.store(0, kRelaxed);
}

void ResetSettings() {
  auto& s = Job.Settings;
  // Only the pointer is kept, so a name stored here must outlive its use; a literal does.
  s.DriveName.store("A:", kRelaxed);
  s.ImageFileName[0] = '\0';
  s.VerifyMode.store(0, kRelaxed);
  s.ExactMode.store(1, kRelaxed);
  s.ImageMode.store(0, kRelaxed);
  s.TickerEnabled.store(1, kRelaxed);
}

// No job may be running.
void ResetSectorNotes() {
  // Both counts go back together: with written at 0 and taken still at 5, TakeSectorNotes would
  // build a range that ends before it starts.
  Job.SectorNotes.written.store(0);
  Job.SectorNotes.taken = 0;
}

HWND Main() {
  return Job.MainWindow.load(kRelaxed);
}

}  // namespace

void ResetJobRecord() {
  ResetSettings();
  Job.MainWindow.store(NULLHANDLE, kRelaxed);
  Job.JobThreadId.store(0, kRelaxed);
  Job.StopRequested.store(0, kRelaxed);
  Job.DriveState.store(0, kRelaxed);
  Job.ReplySlot.store(0, kRelaxed);
  Job.EndReportsPosted.store(0);
  ResetSectorNotes();
  ResetEngineState();
  ResetImage();
  KeepDeviceProblems(false);
  SetEndProblems({});
}

USHORT AskUser(USHORT code, MPARAM mp2) {
  // Set before posting: an answer could otherwise arrive first, and the later set would undo its
  // release and leave the job waiting.
  DosSemSet(&Job.ReplySemaphore);
  if (!WinPostMsg(Main(), UM_STATUS, MPFROMSHORT(code), mp2)) {
    // Nobody can answer: never wait forever. Decline, so that the job ends without writing.
    DosSemClear(&Job.ReplySemaphore);
    // The code is tested first because STATUS_OVERWRITE carries a pointer in mp2; for a question
    // the low half is the kind, so 2 gives No and 1 gives Abort.
    const bool yesNo = code == STATUS_OVERWRITE || SHORT1FROMMP(mp2) == KIND_YESNO;
    return yesNo ? MBID_NO : MBID_ABORT;
  }
  DosSemWait(&Job.ReplySemaphore, SEM_INDEFINITE_WAIT);
  return Job.ReplySlot.load(kRelaxed);
}

void AnswerQuestion(USHORT answer) {
  Job.ReplySlot.store(answer, kRelaxed);
  DosSemClear(&Job.ReplySemaphore);
}

void PostEndReport(USHORT kind, USHORT code) {
  // fetch_add returns the old count, so the first caller sees 0 and goes on, while a later one
  // leaves before it can replace the stored texts.
  if (Job.EndReportsPosted.fetch_add(1) != 0) return;
  // Before the report, so that the front end finds them when it comes; what the release of the
  // drive meets afterwards goes to standard error.
  SetEndProblems(TakeDeviceProblems());
  KeepDeviceProblems(false);
  WinPostMsg(Main(), UM_STATUS, MPFROMSHORT(STATUS_END), MessageRef(kind, code));
}

void PrepareJobStart() {
  Job.StopRequested.store(0, kRelaxed);
  Job.FirstDifference.store(kNoDifferenceKnown, kRelaxed);
  Job.EndReportsPosted.store(0);
  // Notes of the previous job that were not taken by now are lost.
  ResetSectorNotes();
  SetEndProblems({});
  KeepDeviceProblems(true);
}

std::vector<std::string> TakeEndProblems() {
  EndProblems& problems = JobEndProblems();
  std::lock_guard lock(problems.mutex);
  std::vector<std::string> taken;
  // The swap leaves the shared list empty, so a second call returns nothing.
  taken.swap(problems.texts);
  return taken;
}

void NoteSector(SectorNoteKind kind) {
  SectorNoteLog& log = Job.SectorNotes;
  // Relaxed is enough here, since the job thread is the count's only writer during a job.
  const USHORT at = log.written.load(kRelaxed);
  if (at >= kMaxSectorNotes) return;
  log.notes[at] = {Job.CurrentCylinder.load(kRelaxed), Job.SectorIndex, kind,
                   Job.CurrentBpb != &Job.Image.SourceBpb};
  // Release pairs with the acquire in TakeSectorNotes: a reader that sees the new count also sees
  // the note filled in above.
  log.written.store(static_cast<USHORT>(at + 1), std::memory_order_release);
}

std::vector<SectorNote> TakeSectorNotes() {
  SectorNoteLog& log = Job.SectorNotes;
  const USHORT upTo = log.written.load(std::memory_order_acquire);
  // With taken at 3 and written at 5 this copies notes 3 and 4; one added meanwhile waits for the
  // next take.
  std::vector<SectorNote> notes(log.notes + log.taken, log.notes + upTo);
  log.taken = upTo;
  return notes;
}

void PostCylinderProgress() {
  if (Job.Settings.TickerEnabled.load(kRelaxed)) {
    DosSemClear(&Job.TickerSemaphore);
  } else {
    WinPostMsg(Main(), UM_PROGRESS, MPFROMSHORT(Job.CurrentCylinder.load(kRelaxed)),
               MPFROMSHORT(Job.CylinderCount.load(kRelaxed)));
  }
}

std::mutex& TickerPostLock() {
  static std::mutex lock;
  return lock;
}

void PostFinalProgress() {
  {
    // The count changes under the lock, so it cannot drop to 0 while another thread holds it; the
    // guard ends before the wake and the post.
    std::lock_guard guard(TickerPostLock());
    Job.CylinderCount.store(0, kRelaxed);
  }
  if (Job.Settings.TickerEnabled.load(kRelaxed)) DosSemClear(&Job.TickerSemaphore);
  WinPostMsg(Main(), UM_PROGRESS, MPFROMSHORT(Job.CurrentCylinder.load(kRelaxed)), 0);
}

void PostGeometry(USHORT cylinders, USHORT sectorsPerTrack, ULONG sizeKb) {
  WinPostMsg(Main(), UM_GEOMETRY, MPFROM2SHORT(cylinders, sectorsPerTrack), MPFROMLONG(sizeKb));
}
