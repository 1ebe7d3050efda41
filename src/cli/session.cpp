#include "cli/session.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "cli/commands.h"
#include "cli/standardimage.h"
#include "cli/texts.h"
#include "engine/jobrecord.h"
#include "fat/fatwalk.h"
#include "fatcore/media.h"
#include "image/archival.h"
#include "image/filekind.h"
#include "image/imagejobs.h"

std::atomic<int> Interrupts{0};

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
std::atomic<bool> jobRunning{false};

std::atomic<bool> stopOnEndingSignals{false};
std::atomic<int> endingSignal{0};

bool OnInterrupt(int signalNumber) {
  // Otherwise SIGTERM and SIGHUP end the program as the platform ends it (128 + the signal).
  const bool stops = signalNumber == SIGINT || stopOnEndingSignals.load();
  if (!stops) return false;
  if (Interrupts.fetch_add(1) == 0 && jobRunning.load() && !ConsoleIsReading()) {
    if (signalNumber != SIGINT) endingSignal.store(signalNumber);
    Job.StopRequested.store(1, kRelaxed);
    return true;
  }
  if (signalNumber != SIGINT) return false;
  // A second Ctrl-C, or one at a prompt: end now, as a stop by the user. The exit list still
  // releases the drive.
  std::fputs("\ntrelvan-cli: stopped at once\n", stderr);
  PlatformEndBySignal(SIGINT);
}

}  // namespace

void InstallInterruptHandler() {
  PlatformSetInterruptHandler(OnInterrupt);
}

void StopJobsOnEndingSignals() {
  stopOnEndingSignals.store(true);
}

int EndingSignal() {
  return endingSignal.load();
}

int EndOfProgram(int status) {
  // A rescue stopped by SIGTERM or SIGHUP has its own status (128 + the signal).
  if (Interrupts.load() > 0 && EndingSignal() == 0) PlatformEndBySignal(SIGINT);
  return status;
}

namespace {

const char* ActionOf(const SectorQuestion& q) {
  if (q.answer == MBID_ABORT) return "job aborted here";
  switch (q.stringId) {
    case STR_READ_ERROR_UNUSED:
      return "unreadable; filled with 0xF6";
    case STR_READ_ERROR_IN_FILE:
      return "unreadable; skipped, left as the failed read gave it";
    case STR_WRITE_ERROR_UNUSED:
    case STR_WRITE_ERROR_IN_FILE:
      return "unwritable; cluster marked bad in the target's FAT";
  }
  return "ignored";
}

std::string ActionOf(SectorNoteKind kind) {
  switch (kind) {
    case SectorNoteKind::BadClusterUnread:
      return "unreadable, cluster marked bad; skipped, filled with 0xF6, cluster freed in the "
             "image's FAT";
    case SectorNoteKind::BadClusterUnwritten:
      return "unwritable, cluster marked bad on the target; passed over";
    case SectorNoteKind::SystemAreaUnread:
      return std::string("unreadable; job ended: ") + ProgramString(STR_DISK_NOT_USABLE);
    case SectorNoteKind::SystemAreaUnwritten:
      return std::string("unwritable; job ended: ") + ProgramString(STR_DISK_NOT_USABLE);
  }
  return "ignored";
}

// One sector to report, from a question or from the engine's notes.
struct SectorToReport {
  USHORT cylinder = 0, sectorIndex = 0;
  bool onTarget = false;
  bool alreadyBad = false;  // its cluster was marked bad before the job met it
  std::string action;
  USHORT stringId = 0;
};

std::vector<SectorToReport> SectorsToReport(const JobOutcome& outcome,
                                            const std::vector<SectorNote>& engineNotes) {
  std::vector<SectorToReport> all;
  for (const auto& q : outcome.questions)
    if (q.answer == MBID_IGNORE || q.answer == MBID_ABORT)
      all.push_back({q.cylinder, q.sectorIndex, q.onTarget, false, ActionOf(q), q.stringId});
  for (const auto& n : engineNotes) {
    const bool bad =
        n.kind == SectorNoteKind::BadClusterUnread || n.kind == SectorNoteKind::BadClusterUnwritten;
    all.push_back({n.cylinder, n.sectorIndex, n.onTarget, bad, ActionOf(n.kind), 0});
  }
  // In the order the job met them.
  std::stable_sort(all.begin(), all.end(), [](const SectorToReport& a, const SectorToReport& b) {
    return a.cylinder != b.cylinder ? a.cylinder < b.cylinder : a.sectorIndex < b.sectorIndex;
  });
  return all;
}

// The layout a sector was placed by: the source's device parameters for a read, the target's
// for a write or compare. Taken from the parameters, not the image, whose system area may be
// the very thing that could not be read.
bool MediumOf(bool onTarget, fatwalk::Layout* medium) {
  const BIOSPARAMETERBLOCK& bpb = onTarget ? Job.TargetBpb : Job.Image.SourceBpb;
  std::string why;
  return fatwalk::LayoutFromParameters(std::span<const BYTE>(bpb.raw.data(), 31), medium, &why);
}

std::string OwnerText(const fatwalk::Walk& walk, const fatwalk::SectorOwner& owner,
                      bool alreadyBad) {
  using fatwalk::Area;
  if (owner.area == Area::Beyond) {
    return walk.complete ? "unknown (no file system)" : "not known yet (the FAT was not read)";
  }
  // The read frees the marks it meets and the image loses the rest at its end: the walk shows
  // free what the diskette had bad.
  if (alreadyBad && (owner.area == Area::Free || owner.area == Area::Bad))
    return fatwalk::AreaName(Area::Bad);
  return fatwalk::DescribeOwner(walk, owner);
}

// How much of the image holds the diskette after a read that ended early: the cylinders before
// the one it ended in, and at least the system area once the read put the FAT in place. Tracks a
// Fast read passed over hold only free or bad clusters, which no directory needs.
ULONG SectorsReadSoFar() {
  if (Job.ImageFatInPlace.load(kRelaxed) == 0) return 0;
  fatwalk::Layout source;
  if (!MediumOf(false, &source)) return 0;
  const ULONG cylinders = Job.CurrentCylinder.load(kRelaxed);
  return std::max(cylinders * source.heads * source.sectorsPerTrack, source.firstDataSector);
}

}  // namespace

JobOutcome Session::Run(PFNTHREAD routine) {
  JobOutcome outcome;
  if (Interrupts.load() > 0) {
    outcome.kind = 1;
    outcome.stoppedByUser = true;
    return outcome;
  }
  if (routine == nullptr) {
    outcome.kind = 0;
    outcome.code = ERROR_NOT_SUPPORTED;
    return outcome;
  }
  ConsoleState& state = console_.state();
  state.questions.clear();
  state.declined = false;
  state.declinedWhy.clear();
  state.aborted = false;
  jobRunning.store(true);
  console_.RunJob(routine);
  jobRunning.store(false);
  outcome.kind = state.endKind;
  outcome.code = state.endCode;
  outcome.questions = state.questions;
  outcome.aborted = state.aborted;
  outcome.declinedWhy = state.declinedWhy;
  outcome.stoppedByUser = state.declined || Interrupts.load() > 0;
  // A job that ran to its end before the stop was seen has done its work.
  if (outcome.kind == 0 && outcome.code == 0 && !state.declined) outcome.stoppedByUser = false;
  // The owners of a read given up or stopped are named from what it had read, never from the
  // rest of the image.
  const bool readEndedEarly =
      routine == LinkedDisketteJobs().read && Job.LastAction.load(kRelaxed) != ACTION_READ;
  NoteSectors(outcome, TakeSectorNotes(),
              readEndedEarly ? SectorsReadSoFar() : fatwalk::kWholeImage);
  return outcome;
}

void Session::NoteSectors(const JobOutcome& outcome, const std::vector<SectorNote>& engineNotes,
                          ULONG sectorsRead) {
  const std::vector<SectorToReport> toReport = SectorsToReport(outcome, engineNotes);
  if (toReport.empty()) return;
  const std::span<const BYTE> image(Job.Image.begin(), Job.Image.ImageEnd);
  const fatwalk::Walk walk = fatwalk::WalkImage(image, sectorsRead);
  for (const auto& h : toReport) {
    ReportedSector note;
    note.stringId = h.stringId;
    note.action = h.action;
    fatwalk::Layout medium;
    if (!MediumOf(h.onTarget, &medium)) {
      note.cylinder = h.cylinder;
      note.owner = "unknown (no file system)";
      notes_.push_back(note);
      continue;
    }
    const ULONG sector = ULONG{h.cylinder} * medium.heads * medium.sectorsPerTrack + h.sectorIndex;
    const auto place = fatwalk::PlaceOfSector(medium, sector);
    note.cylinder = place.cylinder;
    note.head = place.head;
    note.sector = place.sector;
    note.owner =
        OwnerText(walk, fatwalk::OwnerOfSectorOn(walk, image, medium, sector), h.alreadyBad);
    notes_.push_back(note);
  }
}

JobOutcome Session::ReadDiskette(const std::string& drive) {
  Job.Settings.DriveName.store(drive == "B:" ? "B:" : "A:", kRelaxed);
  return Run(LinkedDisketteJobs().read);
}

namespace {

// A layout outside the four media of the pairs (DMF, and the 160K, 180K and 320K ones) goes only
// where the engine can lay it: when a diskette job refuses such an image, the message names what
// the image is and what the diskette is, so that the refusal does not read as if the layout were
// unsupported.
void NameAnImageOutsideTheMedia(const JobOutcome& outcome) {
  const ULONG kb = Job.Image.ImageEnd >> 10;
  const ULONG targetKb = Job.TargetBpb.sizeKb();
  const bool paired = kb == 360 || kb == 720 || kb == 1200 || kb == 1440;
  if (outcome.kind != 1 || outcome.code != STR_INCOMPATIBLE_DRIVE || (paired && targetKb != 1680))
    return;
  const auto name = [](ULONG size) {
    const std::string known = size == 1680 ? "1.68M DMF" : MediumNameOfKilobytes(size);
    return known.empty() ? std::to_string(size) + "K" : known;
  };
  std::string text = "The image is a " + name(kb) + " diskette, and ";
  if (targetKb == kb)
    text += "this drive cannot take its layout";
  else if (*MediumNameOfKilobytes(targetKb) != '\0')
    text += "this diskette is a " + name(targetKb) + " one, whose layout cannot take it";
  else
    text += "this diskette's layout cannot take it";
  SetImageVerdict(text);
}

}  // namespace

JobOutcome Session::WriteDiskette(const std::string& drive) {
  Job.Settings.DriveName.store(drive == "B:" ? "B:" : "A:", kRelaxed);
  TakeImageVerdict();
  JobOutcome outcome = Run(LinkedDisketteJobs().write);
  NameAnImageOutsideTheMedia(outcome);
  // Extended verify: the desktop compares after every successful write; so do we.
  if (outcome.ok() && Job.Settings.VerifyMode.load(kRelaxed) == 2)
    outcome = Run(LinkedDisketteJobs().compare);
  return outcome;
}

JobOutcome Session::RescueDiskette(const std::string& drive) {
  Job.Settings.DriveName.store(drive == "B:" ? "B:" : "A:", kRelaxed);
  return Run(LinkedDisketteJobs().rescue);
}

JobOutcome Session::CompareDiskette(const std::string& drive) {
  Job.Settings.DriveName.store(drive == "B:" ? "B:" : "A:", kRelaxed);
  TakeImageVerdict();
  JobOutcome outcome = Run(LinkedDisketteJobs().compare);
  NameAnImageOutsideTheMedia(outcome);
  return outcome;
}

namespace {
// False when the name does not fit: a name is refused, never cut.
bool SetImageFileName(const std::string& path) {
  if (path.size() + 1 > sizeof Job.Settings.ImageFileName) return false;
  std::memcpy(Job.Settings.ImageFileName, path.c_str(), path.size() + 1);
  return true;
}
JobOutcome NameTooLong() {
  JobOutcome outcome;
  outcome.code = ERROR_FILENAME_EXCED_RANGE;
  return outcome;
}
JobOutcome Named(JobOutcome outcome, const std::string& path, bool saved) {
  outcome.file = OperandName(path, saved);
  return outcome;
}
}  // namespace

std::string Session::FileToRead(const std::string& path, JobOutcome* refusal) {
  if (path != kStandardStream) return path;
  const std::string file = StandardInputImage(&refusal->failure);
  // The reason names standard input itself.
  if (file.empty()) refusal->file.clear();
  return file;
}

JobOutcome Session::ReadImageFile(const std::string& path) {
  JobOutcome refusal = Named({}, path, false);
  const std::string file = FileToRead(path, &refusal);
  if (file.empty()) return refusal;
  if (!SetImageFileName(file)) return Named(NameTooLong(), path, false);
  SetArchiveMember(options_.member);
  return Named(Run(ReadImageFileJob), path, false);
}

JobOutcome Session::WriteImageFile(const std::string& path) {
  if (path == kStandardStream) return SaveToStandardOutput();
  if (!SetImageFileName(path)) return Named(NameTooLong(), path, true);
  JobOutcome outcome = Run(WriteImageFileJob);
  if (outcome.ok() && Job.Settings.VerifyMode.load(kRelaxed) == 2)
    outcome = Run(CompareImageFileJob);
  return Named(outcome, path, true);
}

// Saved to a file of its own (the save job writes files whole, by name), then sent.
JobOutcome Session::SaveToStandardOutput() {
  JobOutcome outcome;
  StandardOutputImage image;
  if (!image.Create(&outcome.failure)) return outcome;
  outcome = WriteImageFile(image.path());
  if (outcome.ok()) image.Send(&outcome.failure);
  return Named(outcome, kStandardStream, true);
}

JobOutcome Session::CompareImageFile(const std::string& path) {
  JobOutcome refusal = Named({}, path, false);
  const std::string file = FileToRead(path, &refusal);
  if (file.empty()) return refusal;
  if (!SetImageFileName(file)) return Named(NameTooLong(), path, false);
  SetArchiveMember(options_.member);
  return Named(Run(CompareImageFileJob), path, false);
}

JobOutcome Session::Load(const std::string& source) {
  return IsDriveName(source) ? ReadDiskette(DriveOf(source)) : ReadImageFile(source);
}

int Session::Report(const std::string& message, int status) {
  console_.Say("trelvan-cli: " + message);
  message_ = message;
  return status;
}

int Session::Finish(const JobOutcome& outcome, const char* what) {
  if (outcome.ok()) return kExitDone;
  std::string message;
  int status = kExitFailed;
  // Said of the file, as other programs on files say it ("trelvan-cli: x.img: ..."); a
  // difference, a stop and a No are no faults of a file.
  bool ofTheFile = true;
  if (!outcome.failure.empty()) {
    message = outcome.failure;
  } else if (outcome.kind == 1 && outcome.code == STR_DISKETTES_DIFFERENT) {
    message = ProgramString(STR_DISKETTES_DIFFERENT);
    status = kExitDiffer;
    ofTheFile = false;
  } else if (outcome.code != 0) {
    message = ReferenceText(MessageRef(outcome.kind, outcome.code));
    if (outcome.kind == 0 && outcome.code == ERROR_NOT_SUPPORTED && what)
      message = std::string(what) + ": not available in this build";
    if (outcome.kind == 0 && outcome.code == ERROR_INVALID_FUNCTION && !outcome.file.empty())
      message = "not a regular file or a drive; an image is read only from one";
    // An image job that refused a file says what the file is.
    if (outcome.kind == 1 &&
        (outcome.code == STR_NOT_AN_IMAGE || outcome.code == STR_INCOMPATIBLE_DRIVE)) {
      // A verdict is a sentence of its own, or what the file is.
      const std::string fileIs = TakeImageVerdict();
      const bool closed = !message.empty() && std::strchr(".!?", message.back()) != nullptr;
      if (!fileIs.empty() && !closed) message += ".";
      if (!fileIs.empty() && std::isupper(static_cast<unsigned char>(fileIs[0])))
        message += " " + fileIs + ".";
      else if (!fileIs.empty())
        message += " This file is " + fileIs + ".";
      if (fileIs.find(" diskette images (") != std::string::npos)
        message += " Choose one with --member NAME.";
    }
  } else if (outcome.aborted) {
    message = std::string(what ? what : "job") + " given up at a sector that failed";
  } else {
    message = Interrupts.load() > 0         ? "stopped"
              : outcome.declinedWhy.empty() ? "declined"
                                            : "declined: " + outcome.declinedWhy;
    status = kExitStopped;
    ofTheFile = false;
  }
  if (ofTheFile && !outcome.file.empty() && !message.empty())
    message = outcome.file + ": " + message;
  if (!message.empty()) console_.Say("trelvan-cli: " + message);
  message_ = message;
  return status;
}
