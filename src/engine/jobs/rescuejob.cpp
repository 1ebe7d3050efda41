// The rescue job: the first pass over every track, then the passes back for what is missing.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "engine/jobs/drive.h"
#include "engine/jobs/jobs.h"
#include "engine/jobs/jobsupport.h"
#include "engine/jobs/rescue.h"
#include "fat/fat12.h"

using namespace jobs;

RescueRecord Rescue;

void ResetRescue() {
  const USHORT passes = Rescue.passes;
  const bool freeToo = Rescue.freeToo;
  const ULONG saveSeconds = Rescue.saveSeconds;
  Rescue = RescueRecord{};
  Rescue.passes = passes;
  Rescue.freeToo = freeToo;
  Rescue.saveSeconds = saveSeconds;
}

namespace {

constexpr ULONG kSectorBytes = 512;

struct RescueJob {
  USHORT result = NO_ERROR;  // OS/2 error that ends the job
  USHORT endKind = KIND_SYSTEM;
  USHORT endCode = 0;
  bool ranThrough = false;
  USHORT perTrack = 0;
  USHORT heads = 0;
  USHORT cylinders = 0;
  std::chrono::steady_clock::time_point lastSave;
};

// A changed or vanished diskette is no bad sector: going on would mix two diskettes.
bool DriveGone(USHORT rc) {
  return rc == ERROR_NOT_READY || rc == ERROR_WRONG_DISK;
}

// Reads into the start of TrackBuffer, which holds one track, so count must not exceed perTrack.
// The byte length must also fit a USHORT: 127 sectors give 65024, while 128 would wrap to 0.
USHORT ReadAt(ULONG sector, ULONG count) {
  ULONG position = 0;
  USHORT rc = DosChgFilePtr(Job.DriveHandle, static_cast<LONG>(sector * kSectorBytes), FILE_BEGIN,
                            &position);
  if (rc != NO_ERROR) return rc;
  USHORT moved = 0;
  const auto length = static_cast<USHORT>(count * kSectorBytes);
  rc = DosRead(Job.DriveHandle, Job.TrackBuffer.data.get(), length, &moved);
  // A short transfer counts as a failed sector; otherwise bytes left in the buffer by an earlier
  // read would be merged as good data.
  if (rc == NO_ERROR && moved != length) return ERROR_SECTOR_NOT_FOUND;
  return rc;
}

// Image bytes, state and pass number change together, so a sector marked Read has its data in the
// image.
void Merge(ULONG sector, const BYTE* from, USHORT pass) {
  std::memcpy(ImageSpan().data() + sector * kSectorBytes, from, kSectorBytes);
  Rescue.states[sector] = RescueState::Read;
  Rescue.readOnPass[sector] = pass;
}

// The image keeps what it holds: a fresh one holds the filler there already, a continued one
// may hold what an earlier run read and a stale map did not record.
void MarkMissing(ULONG sector) {
  Rescue.states[sector] = RescueState::Missing;
}

// Ends the job as a stop does, with the hook's reason kept for the command.
bool Refused(RescueJob& job, std::string why) {
  Rescue.refusal = std::move(why);
  job.endKind = KIND_STRING;
  job.endCode = 0;
  return false;
}

bool SaveNow(RescueJob& job) {
  job.lastSave = std::chrono::steady_clock::now();
  if (!Rescue.save) return true;
  std::string why;
  if (Rescue.save(&why)) return true;
  Rescue.saveFailed = true;
  return Refused(job, why);
}

bool SaveIfDue(RescueJob& job) {
  const auto due = job.lastSave + std::chrono::seconds(Rescue.saveSeconds);
  return std::chrono::steady_clock::now() < due || SaveNow(job);
}

bool SetUp(RescueJob& job) {
  BIOSPARAMETERBLOCK medium;
  job.result = GetDeviceParams(GET_BPB_FROM_MEDIUM, &medium);
  if (job.result != NO_ERROR) return false;
  if (!LayoutSupported(medium)) {
    job.endKind = KIND_STRING;
    job.endCode = STR_INCOMPATIBLE_DRIVE;
    return false;
  }
  const ULONG sectors = medium.size() / kSectorBytes;
  if (Rescue.keepImage) {
    if (Job.Image.ImageEnd != medium.size() || Rescue.states.size() != sectors) {
      Rescue.mediumDiffers = true;
      job.endKind = KIND_STRING;
      job.endCode = STR_INCOMPATIBLE_DRIVE;
      return false;
    }
  } else {
    DosFreeBlock(&Job.Image.ImageBuffer);
    Job.Image.ImageSize = Job.Image.ImageEnd = 0;
    job.result = DosAllocBlock(medium.size(), &Job.Image.ImageBuffer);
    if (job.result != NO_ERROR) return false;
    Job.Image.ImageSize = Job.Image.ImageEnd = medium.size();
    // What is never read reads as a freshly formatted sector.
    std::memset(Job.Image.begin(), kFormatFiller, medium.size());
    Rescue.states.assign(sectors, RescueState::Untried);
    Rescue.readOnPass.assign(sectors, 0);
    Rescue.passesRun = 0;
  }
  Job.Image.SourceBpb = medium;
  Job.Image.FastReadImage.store(0, kRelaxed);
  Job.CurrentBpb = &Job.Image.SourceBpb;
  job.perTrack = medium.sectorsPerTrack();
  job.heads = medium.heads();
  job.cylinders = medium.mediumCylinders();
  Job.CylinderCount.store(job.cylinders, kRelaxed);
  PostGeometry(job.cylinders, job.perTrack, medium.sizeKb());

  job.result = DosAllocBlock(medium.bytesPerTrack(), &Job.TrackBuffer);
  if (job.result != NO_ERROR) return false;
  Job.BuffersHeld = 1;
  Rescue.imageReady = true;
  return true;
}

// Leaves result at NO_ERROR, so that EndJob posts the string report with code 0 instead of a
// system error.
bool Stopping(RescueJob& job) {
  if (Job.StopRequested.load(kRelaxed) != 1) return false;
  Rescue.stopped = true;
  job.endKind = KIND_STRING;
  job.endCode = 0;
  return true;
}

// The untried sectors of one track: one transfer for the run that holds them, and sector by
// sector when it fails, as the read job does. False when the diskette went away, a stop came
// or a save failed.
bool FirstPassTrack(RescueJob& job, USHORT cylinder, USHORT head, USHORT pass) {
  const ULONG first = (ULONG{cylinder} * job.heads + head) * job.perTrack;
  ULONG low = first + job.perTrack, high = first;
  for (ULONG s = first; s < first + job.perTrack; ++s) {
    if (Rescue.states[s] != RescueState::Untried) continue;
    low = std::min(low, s);
    high = s;
  }
  if (low > high) return true;
  if (!SaveIfDue(job)) return false;
  const bool wanted = Job.Settings.ExactMode.load(kRelaxed) == 1 || Rescue.freeToo ||
                      TrackHoldsData(ImageSpan(), Job.Image.SourceBpb, cylinder,
                                     static_cast<USHORT>(head * job.perTrack));
  if (!wanted) return true;
  USHORT rc = ReadAt(low, high - low + 1);
  if (rc == NO_ERROR) {
    for (ULONG s = low; s <= high; ++s)
      if (Rescue.states[s] != RescueState::Read)
        Merge(s, Job.TrackBuffer.data.get() + (s - low) * kSectorBytes, pass);
    return true;
  }
  if (DriveGone(rc)) return job.result = rc, false;
  for (ULONG s = low; s <= high; ++s) {
    if (Rescue.states[s] != RescueState::Untried) continue;
    // A failing track's sectors may take long one by one: saves and stops come between them.
    if (Stopping(job) || !SaveIfDue(job)) return false;
    rc = ReadAt(s, 1);
    if (DriveGone(rc)) return job.result = rc, false;
    if (rc == NO_ERROR) {
      Merge(s, Job.TrackBuffer.data.get(), pass);
    } else {
      MarkMissing(s);
    }
  }
  return true;
}

bool AnyUntried() {
  return std::find(Rescue.states.begin(), Rescue.states.end(), RescueState::Untried) !=
         Rescue.states.end();
}

bool FirstPass(RescueJob& job) {
  if (!AnyUntried()) return true;
  const auto pass = static_cast<USHORT>(Rescue.passesRun + 1);
  Rescue.passesRun = pass;
  for (USHORT cylinder = 0; cylinder < job.cylinders; ++cylinder) {
    Job.CurrentCylinder.store(cylinder, kRelaxed);
    if (Stopping(job)) return false;
    PostCylinderProgress();
    for (USHORT head = 0; head < job.heads; ++head)
      if (!FirstPassTrack(job, cylinder, head, pass)) return false;
  }
  return SaveNow(job);
}

// The sectors a further pass goes back for: the system area first, since its FAT decides what
// else matters, then the rest in the pass's direction.
std::vector<ULONG> PassTargets(bool systemArea, bool descending) {
  const BIOSPARAMETERBLOCK& layout = Job.Image.SourceBpb;
  const ULONG firstData = FirstDataSectorOfMap(layout);
  const std::vector<BYTE> view = RescueFatView(ImageSpan(), layout, Rescue.states);
  std::vector<ULONG> targets;
  const ULONG begin = systemArea ? 0 : firstData;
  const ULONG end = systemArea ? std::min<ULONG>(firstData, ULONG(Rescue.states.size()))
                               : ULONG(Rescue.states.size());
  for (ULONG s = begin; s < end; ++s) {
    if (Rescue.states[s] == RescueState::Read) continue;
    if (systemArea || Rescue.freeToo || SectorMatters(view, layout, s)) targets.push_back(s);
  }
  if (descending) std::reverse(targets.begin(), targets.end());
  return targets;
}

// Moves the head to the far end of the disk and lets the next read bring it back: a head that
// sat off the track's centre gets another approach. The read itself is not looked at.
bool MoveAway(RescueJob& job, ULONG towards) {
  const ULONG perCylinder = ULONG{job.heads} * job.perTrack;
  const ULONG cylinder = towards / perCylinder;
  // With 80 cylinders, a target on cylinder 10 sends the head to 79, and one on cylinder 40 sends
  // it to 0.
  const ULONG away = cylinder < job.cylinders / 2U ? job.cylinders - 1U : 0;
  const USHORT rc = ReadAt(away * perCylinder, 1);
  // A bad sector at the far end does not matter, but a lost diskette still ends the job.
  if (DriveGone(rc)) return job.result = rc, false;
  return true;
}

bool RetrySectors(RescueJob& job, const std::vector<ULONG>& targets, USHORT pass) {
  const ULONG perCylinder = ULONG{job.heads} * job.perTrack;
  for (ULONG s : targets) {
    if (Rescue.states[s] == RescueState::Read) continue;
    const auto cylinder = static_cast<USHORT>(s / perCylinder);
    if (cylinder != Job.CurrentCylinder.load(kRelaxed)) {
      Job.CurrentCylinder.store(cylinder, kRelaxed);
      PostCylinderProgress();
    }
    if (Stopping(job) || !SaveIfDue(job)) return false;
    const USHORT rc = ReadAt(s, 1);
    ++Rescue.retriesMade;
    if (DriveGone(rc)) return job.result = rc, false;
    if (rc == NO_ERROR) {
      Merge(s, Job.TrackBuffer.data.get(), pass);
    } else {
      Rescue.states[s] = RescueState::Missing;
    }
  }
  return true;
}

bool FurtherPasses(RescueJob& job) {
  for (USHORT n = 1; n <= Rescue.passes; ++n) {
    const bool descending = n % 2 == 1;
    std::vector<ULONG> system = PassTargets(true, descending);
    std::vector<ULONG> data = PassTargets(false, descending);
    if (system.empty() && data.empty()) return true;
    const auto pass = static_cast<USHORT>(Rescue.passesRun + 1);
    Rescue.passesRun = pass;
    if (!MoveAway(job, system.empty() ? data.front() : system.front())) return false;
    if (!RetrySectors(job, system, pass)) return false;
    // What the system area gave this pass may change what else matters.
    if (!system.empty()) data = PassTargets(false, descending);
    if (!RetrySectors(job, data, pass)) return false;
    if (!SaveNow(job)) return false;
  }
  return true;
}

// Sectors [first, end) into the sample, a track's run at a time and sector by sector where a
// run fails. False when the diskette went away.
bool ReadIntoSample(RescueJob& job, ULONG first, ULONG end, DisketteSample* sample) {
  while (first < end) {
    const ULONG count = std::min<ULONG>(job.perTrack - first % job.perTrack, end - first);
    USHORT rc = ReadAt(first, count);
    if (DriveGone(rc)) return job.result = rc, false;
    if (rc == NO_ERROR) {
      std::memcpy(sample->bytes.data() + first * kSectorBytes, Job.TrackBuffer.data.get(),
                  count * kSectorBytes);
      std::fill_n(sample->read.begin() + first, count, true);
      first += count;
      continue;
    }
    for (const ULONG last = first + count; first < last; ++first) {
      rc = ReadAt(first, 1);
      if (DriveGone(rc)) return job.result = rc, false;
      if (rc != NO_ERROR) continue;
      std::memcpy(sample->bytes.data() + first * kSectorBytes, Job.TrackBuffer.data.get(),
                  kSectorBytes);
      sample->read[first] = true;
    }
  }
  return true;
}

bool ReadSample(RescueJob& job, DisketteSample* sample) {
  const auto total = ULONG(Rescue.states.size());
  const ULONG systemEnd = std::min<ULONG>(FirstDataSectorOfMap(Job.Image.SourceBpb), total);
  ULONG held = systemEnd;
  while (held < total && Rescue.states[held] != RescueState::Read) ++held;
  const ULONG trackStart = std::max(systemEnd, held - held % job.perTrack);
  const ULONG end = held < total ? held - held % job.perTrack + job.perTrack : systemEnd;
  sample->bytes.assign(size_t{end} * kSectorBytes, 0);
  sample->read.assign(end, false);
  return ReadIntoSample(job, 0, systemEnd, sample) &&
         (held >= total || ReadIntoSample(job, trackStart, end, sample));
}

// The hooks' say before anything is read into the image.
bool MayRead(RescueJob& job) {
  if (Rescue.checkDestination)
    if (std::string why = Rescue.checkDestination(Job.Image.ImageEnd); !why.empty())
      return Refused(job, std::move(why));
  if (Rescue.keepImage && Rescue.checkDiskette) {
    DisketteSample sample;
    if (!ReadSample(job, &sample)) return false;
    if (std::string why = Rescue.checkDiskette(sample); !why.empty())
      return Refused(job, std::move(why));
  }
  job.lastSave = std::chrono::steady_clock::now();
  return true;
}

// The drive is released before EndJob, since the end report has to be the job's last step.
void End(RescueJob& job) {
  Job.LastAction.store(job.ranThrough ? ACTION_READ : ACTION_NONE, kRelaxed);
  PostFinalProgress();
  ReleaseDrive(kReleaseByJob);
  EndJob(job.result, job.endKind, job.endCode);
}

}  // namespace

void RescueDisketteJob() {
  RescueJob job;
  Job.BuffersHeld = 0;
  Rescue.stopped = false;
  Rescue.mediumDiffers = false;
  Rescue.refusal.clear();
  Rescue.saveFailed = false;

  const USHORT drive = static_cast<USHORT>((Job.Settings.DriveName.load(kRelaxed)[0] & ~0x20) - 64);
  if (DosQFSInfo(drive, FSIL_VOLSER, Job.VolumeInfo, sizeof Job.VolumeInfo) == NO_ERROR) {
    WinPostMsg(Job.MainWindow.load(kRelaxed), UM_STATUS, MPFROMSHORT(STATUS_LABEL),
               MPFROMP(Job.VolumeInfo + 5));
  }
  job.result = AcquireDrive(kOpenDriveRead);
  if (job.result != NO_ERROR && Job.DriveState.load(kRelaxed) == 0) {
    EndJob(job.result, 0, 0);
    return;
  }
  if (job.result == NO_ERROR && SetUp(job) && MayRead(job)) {
    Job.LastAction.store(ACTION_READ, kRelaxed);
    job.ranThrough = FirstPass(job) && FurtherPasses(job);
    if (job.ranThrough) Job.CurrentCylinder.store(job.cylinders, kRelaxed);
  }
  End(job);
}
