// Running the engine's jobs from the command line: one job at a time through the console
// window, the outcome of each, and the exit status it gives.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/options.h"
#include "engine/jobrecord.h"

enum ExitStatus : int {
  kExitDone = 0,
  kExitDiffer = 1,
  kExitUsage = 2,
  kExitFailed = 3,
  kExitStopped = 4,
  kExitIncomplete = 5  // a rescue that could not read everything that matters
};

// The diskette jobs; null where this build has none.
struct DisketteJobs {
  PFNTHREAD read = nullptr;
  PFNTHREAD write = nullptr;
  PFNTHREAD compare = nullptr;
  PFNTHREAD rescue = nullptr;
};
DisketteJobs LinkedDisketteJobs();

// Ctrl-C: how many interrupts arrived since start-up.
extern std::atomic<int> Interrupts;
// Installed at start-up: the first Ctrl-C asks the running job to stop, the second ends the
// process (the exit list releases the drive).
void InstallInterruptHandler();
// From then on SIGTERM and SIGHUP stop a running job as a first Ctrl-C does, so that the command
// can save what it holds, instead of ending the process at once.
void StopJobsOnEndingSignals();
// The SIGTERM or SIGHUP that stopped a job; 0 when none did.
int EndingSignal();
// After the clean-up of a Ctrl-C the process ends by SIGINT itself, so that the shell stops a
// loop over diskettes as it would for any program it interrupted; otherwise returns status.
int EndOfProgram(int status);

struct JobOutcome {
  USHORT kind = 0, code = 0;
  bool stoppedByUser = false;  // Ctrl-C, or a question answered No
  bool aborted = false;        // a sector question answered Abort
  std::string declinedWhy;
  std::vector<SectorQuestion> questions;
  std::string file;     // the image file of an image job, as messages name it; "" for a drive
  std::string failure;  // the command line's own reason the job could not run
  bool ok() const { return kind == 0 && code == 0 && !stoppedByUser && failure.empty(); }
};

// One line of the report of sectors that were not transferred as they should have been.
struct ReportedSector {
  USHORT cylinder = 0, head = 0, sector = 0;
  std::string owner;   // "boot sector", "FAT", "/DIR/FILE.TXT", "free", ...
  std::string action;  // what was done with it
  USHORT stringId = 0;
};

class Session {
 public:
  Session(const Options& options, Console& console) : options_(options), console_(console) {}

  // The read, write and compare of a diskette in drive ("A:"/"B:").
  JobOutcome ReadDiskette(const std::string& drive);
  JobOutcome WriteDiskette(const std::string& drive);
  JobOutcome CompareDiskette(const std::string& drive);
  // The rescue job on drive, with the settings of the rescue record.
  JobOutcome RescueDiskette(const std::string& drive);
  // The image file jobs; a path of "-" is standard input or standard output.
  JobOutcome ReadImageFile(const std::string& path);
  JobOutcome WriteImageFile(const std::string& path);
  JobOutcome CompareImageFile(const std::string& path);
  // Reads SOURCE (a drive or a file) into the image.
  JobOutcome Load(const std::string& source);

  // Exit status of an outcome; writes its message (and the sector report) when there is one.
  int Finish(const JobOutcome& outcome, const char* what);
  // The sectors that were ignored, filled or marked bad in the jobs so far.
  const std::vector<ReportedSector>& notes() const { return notes_; }
  Console& console() { return console_; }
  // Tells the user why the command ends with status, and keeps the text for --json.
  int Report(const std::string& message, int status);
  // The message of the last outcome that had one.
  const std::string& message() const { return message_; }
  // The device problems the command's jobs met.
  const std::vector<std::string>& problems() { return console_.state().problems; }
  const Options& options() const { return options_; }

 private:
  JobOutcome Run(PFNTHREAD routine);
  // path, or the file that holds standard input; "" with *refusal set when there is none.
  std::string FileToRead(const std::string& path, JobOutcome* refusal);
  JobOutcome SaveToStandardOutput();
  // The sectors of the job just ended: those the user answered Ignore or Abort for, and those
  // the sector routines dealt with themselves (engineNotes). Their owners are named from the
  // first sectorsRead sectors of the image only.
  void NoteSectors(const JobOutcome& outcome, const std::vector<SectorNote>& engineNotes,
                   ULONG sectorsRead);

  const Options& options_;
  Console& console_;
  std::vector<ReportedSector> notes_;
  std::string message_;
};
