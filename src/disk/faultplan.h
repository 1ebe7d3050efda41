// The fault plan of a virtual diskette: a small text file beside the image (IMAGE.faults) that
// says what is wrong with the diskette and its drive. One statement a line, '#' starts a
// comment:
//   no-diskette                    the drive is empty
//   write-protected                the diskette's write-protect tab is open
//   no-raw-commands                with timing floppy-driver: the driver takes no raw controller
//                                  commands, so a format lays the driver's own sector order
//   flush-error                    the close of an open that wrote fails with 29, as a drive
//                                  whose last flush fails
//   drive-type 0|1|2|7             the drive the diskette sits in
//   unformatted all|TRACKS         TRACKS: C (both heads), C:H, C1-C2, separated by spaces
//   read-error SECTORS [times N] [error E]     SECTORS: L or L1-L2 (logical, from 0, by the
//   write-error SECTORS [times N] [error E]    medium's own layout) or C/H/S (S from 1)
//   verify-error SECTORS [times N] [error E]
//   change after N transfers [to FILE]   the diskette is changed (to a copy of FILE, a path
//                                  beside the image or absolute) before transfer N + 1
//   change after N seconds [to FILE]     the next diskette (a copy of FILE with FILE's own plan,
//                                  or the same one again) is put in N seconds after this
//                                  plan was; seen by a watch on the drive between jobs
//   gone after N transfers         the drive disappears before transfer N + 1
//   speed F                        sleep F times the drive's time (0: none)
//   timing in-order|any-order|floppy-driver    how the drive takes a run of sectors (below)
//   log                            record the operations in IMAGE.log too
// A fault without "times" fails every time; with it, N times and then never again (counted per
// statement and sector, per process); a later statement on the same sector takes over then.
// Default errors: read 23, write 29, verify 23. Timing: in-order (the default) starts a run at
// its first sector, as a PC controller does; any-order takes the run's sectors as they come under
// the head, as a drive that caches whole tracks does; floppy-driver is the Linux floppy driver
// over a PC controller (sectororder.h, docs/virtual-drives.md).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os2types.h"

enum class FaultKind { kRead, kWrite, kVerify };

enum class DriveTiming { kInOrder, kAnyOrder, kFloppyDriver };

struct SectorFault {
  FaultKind kind = FaultKind::kRead;
  // Either logical sectors [first, last] or one C/H/S address.
  bool chs = false;
  ULONG first = 0, last = 0;
  USHORT cylinder = 0, head = 0, sector = 0;
  int times = -1;  // -1: always
  USHORT error = 0;
};

// Something that happens to the drive once in a process, counted in transfers (reads, writes,
// track reads, writes and verifies) of all its opens.
struct DriveEvent {
  enum class Kind { kChange, kGone } kind = Kind::kChange;
  ULONG after = 0;
  std::string file;  // change: the diskette put in; empty: the same one again
};

inline constexpr int kPlanTracks = 80 * 2;  // track index: cylinder * 2 + head

struct FaultPlan {
  bool noDiskette = false;
  bool writeProtected = false;
  bool flushError = false;
  bool noRawCommands = false;
  int driveType = -1;  // -1: the default for the medium
  bool unformatted[kPlanTracks] = {};
  std::vector<SectorFault> faults;
  std::vector<DriveEvent> events;
  struct TimedChange {
    ULONG seconds = 0;
    std::string file;
  };
  std::optional<TimedChange> timedChange;
  double speed = -1;  // -1: not given
  DriveTiming timing = DriveTiming::kInOrder;
  bool log = false;
  // The lines that are not "unformatted" statements, kept as they were when the plan is
  // written back.
  std::vector<std::string> otherLines;

  // Over the tracks of a medium of that many cylinders.
  bool AnyUnformatted(int cylinders) const;
};

// false with "line N: ..." in *error when a line is not understood; the plan is then unusable.
bool ParseFaultPlan(std::string_view text, FaultPlan* plan, std::string* error);
// One statement, as the vdisk command takes it.
bool ParseFaultLine(std::string_view line, FaultPlan* plan, std::string* error);
// The plan as text: the kept lines, then one "unformatted" statement for the tracks that are.
std::string FormatFaultPlan(const FaultPlan& plan, int cylinders);
std::string FormatUnformatted(const FaultPlan& plan, int cylinders);
USHORT DefaultFaultError(FaultKind kind);

// The plan's file beside the image (faultplan_file.cpp).
std::string FaultPlanPath(const std::string& image);
// Reads IMAGE.faults; a missing file is an empty plan. false with "PATH: line N: ..." in
// *error when it is not understood.
bool LoadFaultPlan(const std::string& image, FaultPlan* plan, std::string* error);
// Writes IMAGE.faults whole (temporary file and rename); an empty plan removes the file.
bool SaveFaultPlan(const std::string& image, const FaultPlan& plan, int cylinders,
                   std::string* error);
