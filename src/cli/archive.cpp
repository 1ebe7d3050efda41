// trelvan-cli archive DRIVE DIR: a box of diskettes imaged one after the other, each under a
// numbered name, with catalogs of the images and of every file on them (catalog.h).
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>

#include "cli/archive_describe.h"
#include "cli/catalog.h"
#include "cli/commands.h"
#include "cli/report.h"
#include "cli/savefile.h"
#include "cli/texts.h"
#include "disk/mediumwatch.h"
#include "disk/services.h"
#include "engine/jobrecord.h"
#include "engine/jobs/rescue.h"
#include "fatcore/media.h"
#include "image/wording.h"

namespace {

constexpr char kDefaultPattern[] = "disk-####.img";

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// "A: /dev/fd0": the letter and what stands behind it.
std::string DriveText(const std::string& drive) {
  const DriveMap map = InstalledDrives();
  const DriveDescription* d = map.Find(drive.empty() ? 'A' : drive[0]);
  return d ? drive + " " + d->path : drive;
}

enum class Start { kByDrive, kByKey, kStop };

// A line typed: Enter starts a reading, q (or the end of input) ends the box.
std::optional<Start> StartOfInput(Console::Input input, const std::string& line) {
  if (input == Console::Input::kNothing) return std::nullopt;
  if (input == Console::Input::kEnd || line == "q" || line == "Q") return Start::kStop;
  return Start::kByKey;
}

// Waits for the next diskette: the drive seeing a new one, or a key.
Start AwaitDiskette(Session& session, MediumWatch* watch, const std::string& what,
                    const std::string& drive) {
  Console& console = session.console();
  // One drive of two: the line goes through the other process, which shows whole lines only.
  static const bool part = std::getenv("TRELVAN_ARCHIVE_PART") != nullptr;
  console.Prompt("Insert " + what + " in " + drive +
                 (watch ? " (read as soon as the drive sees it; Enter reads at once, q stops): "
                        : " and press Enter (q to stop): ") +
                 (part ? "\n" : ""));
  for (;;) {
    std::string line;
    // A line typed ahead goes first: it is the user's word.
    if (const auto start = StartOfInput(console.WaitForLine(0, &line), line)) {
      if (*start == Start::kStop) console.Say("");
      return *start;
    }
    if (watch) {
      DriveLook seen = DriveLook::kEmpty;
      if (const USHORT rc = watch->Look(&seen)) {
        console.Say("");
        console.Say(drive + " cannot be watched (" + ReferenceText(MessageRef(KIND_SYSTEM, rc)) +
                    "); press Enter when the diskette is in.");
        watch = nullptr;
      } else if (seen == DriveLook::kNew) {
        console.Say("");
        return Start::kByDrive;
      }
    }
    if (const auto start =
            StartOfInput(console.WaitForLine(watch ? watch->LookIntervalMs() : -1, &line), line)) {
      if (*start == Start::kStop) console.Say("");
      return *start;
    }
  }
}

class Box {
 public:
  Box(Session& session, std::string dir) : session_(session), catalog_(std::move(dir)) {}

  bool Open(const std::string& drive, std::string* why) {
    const DriveMap map = InstalledDrives();
    if (const DriveDescription* d = map.Find(drive.empty() ? 'A' : drive[0]))
      WatchDrive(*d, &watch_);
    if (!catalog_.Open(why)) return false;
    *why = FolderProblem(catalog_.dir(), kLargestImageBytes);
    return why->empty();
  }
  // One diskette: kExitDone when saved (or when it could not be read and the user may try
  // again), kExitStopped when the box ends here.
  int Next(const std::string& drive) {
    const std::string what = "diskette " + std::to_string(catalog_.Peek(Pattern()));
    const Start start = AwaitDiskette(session_, watch_.get(), what, drive);
    if (start == Start::kStop) return kExitStopped;
    if (watch_) watch_->Taken();
    std::string why;
    ImageRecord e;
    if (!catalog_.Reserve(Pattern(), &e.number, &why)) return session_.Report(why, kExitFailed);
    const int status = Capture(drive, &e);
    if (status != kExitDone || e.image.empty()) catalog_.Release(e.number);
    if (status == kExitDone) TakeItOut(e);
    // An Enter typed while the drive's own reading ran was meant for that diskette.
    if (start == Start::kByDrive) session_.console().DropTypeAhead();
    return status;
  }
  bool anyIncomplete() const { return anyIncomplete_; }
  int saved() const { return saved_; }

 private:
  std::string Pattern() const {
    return session_.options().name.empty() ? kDefaultPattern : session_.options().name;
  }

  int Capture(const std::string& drive, ImageRecord* e) {
    ResetRescue();
    const Options& o = session_.options();
    Rescue.passes = static_cast<USHORT>(o.passes.value_or(o.rescue ? 3 : 0));
    Rescue.freeToo = o.freeToo;
    e->captured = UtcNow();
    e->drive = DriveText(drive);
    const auto start = std::chrono::steady_clock::now();
    const JobOutcome outcome = session_.RescueDiskette(drive);
    if (outcome.stoppedByUser) return kExitStopped;  // the image in progress is dropped
    if (!outcome.ok()) {
      session_.Finish(outcome, "read");
      session_.console().Say("Diskette " + std::to_string(e->number) + " not saved; try again.");
      return kExitDone;
    }
    std::vector<FileRecord> files;
    DescribeImage(e, &files);
    for (auto& f : files) f.number = e->number;
    const std::string name = NameFor(Pattern(), e->number);
    if (session_.Finish(session_.WriteImageFile(catalog_.Path(name)), "save") != kExitDone)
      return kExitFailed;
    e->seconds = static_cast<long long>(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() + 0.5);
    e->image = name;
    std::string why;
    if (!catalog_.Commit(e, files, &why)) return session_.Report(why, kExitFailed);
    anyIncomplete_ = anyIncomplete_ || !e->complete;
    ++saved_;
    Tell(*e);
    return kExitDone;
  }

  void TakeItOut(const ImageRecord& e) {
    if (session_.options().quiet) return;
    session_.console().SayWithBell("Diskette " + std::to_string(e.number) +
                                   (e.image.empty() ? " not read" : " done") + ": take it out.");
  }

  void Tell(const ImageRecord& e) {
    if (session_.options().quiet) return;
    std::string line = e.image + ": " + e.medium + ", label \"" + e.label + "\", " +
                       std::to_string(e.files) + " files, " + std::to_string(e.badSectors) +
                       " bad sectors";
    if (!e.damagedFiles.empty())
      line += ", " + std::to_string(e.damagedFiles.size()) + " files damaged";
    if (!e.duplicateOf.empty()) line += ", same as " + e.duplicateOf;
    session_.console().Say(line);
  }

  Session& session_;
  Catalog catalog_;
  std::unique_ptr<MediumWatch> watch_;
  int saved_ = 0;
  bool anyIncomplete_ = false;
};

}  // namespace

int RunArchive(Session& session) {
  const Options& o = session.options();
  if (o.operands.size() == 3) return RunArchivePair(session);
  // The catalog's digests are of the images as saved: raw sector images.
  Job.Settings.ImageMode.store(1, std::memory_order_relaxed);
  Box box(session, o.operands[1]);
  std::string why;
  if (!box.Open(DriveOf(o.operands[0]), &why))
    return Result(session, "archive", session.Report(why, kExitFailed));
  int status = kExitDone;
  while (status == kExitDone) status = box.Next(DriveOf(o.operands[0]));
  // q or the end of input ends the box as the user wants it; Ctrl-C is a stop.
  if (status == kExitStopped && Interrupts.load() == 0) status = kExitDone;
  if (status == kExitDone && box.anyIncomplete()) status = kExitIncomplete;
  SayEndOfBox(session, o.operands[1], box.saved(), status);
  return status;
}

void SayEndOfBox(Session& session, const std::string& dir, long long saved, int status) {
  const Options& o = session.options();
  if (!o.quiet)
    session.console().Say(Counted(static_cast<unsigned long>(saved), "diskette") + " saved in " +
                          dir + ".");
  if (!o.json) return;
  JsonWriter json;
  json.BeginObject()
      .Key("command")
      .String("archive")
      .Key("status")
      .Number(status)
      .Key("saved")
      .Number(saved);
  FailureToJson(json, session, status == kExitIncomplete ? kExitDone : status);
  json.EndObject();
  PrintJson(json);
}
