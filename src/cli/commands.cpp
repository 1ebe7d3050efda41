/*
 * Carries out the read, write, copy and compare commands on a Session. Each step's outcome goes
 * through Finish to become an exit status, and a failed step keeps the later ones from running.
 * The data passes through one shared job image: a source is loaded into it and then written or
 * compared from there. Loading anything else replaces it, which is why the compare copies the
 * source's bytes before it explains differences.
 */
#include "cli/commands.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "cli/json.h"
#include "cli/report.h"
#include "cli/standardimage.h"
#include "cli/terminal.h"
#include "cli/texts.h"
#include "engine/jobrecord.h"
#include "fat/fatwalk.h"
#include "image/imageformat.h"
#include "platform/dos.h"

namespace {
// Enough for reading a single setting that no other memory access is ordered by.
constexpr auto kRelaxed = std::memory_order_relaxed;
}  // namespace

int RunRead(Session& session) {
  const auto& ops = session.options().operands;
  int status = session.Finish(session.ReadDiskette(DriveOf(ops[0])), "read");
  // The image file is written only after a successful read, and only when a second operand names
  // it.
  if (status == kExitDone && ops.size() == 2)
    status = session.Finish(session.WriteImageFile(ops[1]), "save");
  return Result(session, "read", status);
}

int RunWrite(Session& session) {
  const Options& o = session.options();
  const std::string source = o.operands[0], target = DriveOf(o.operands[1]);
  const char* command = o.command == Command::Copy ? "copy" : "write";
  // The source is loaded once and every copy is written from that image, so it need not be put in
  // again.
  int status = session.Finish(session.Load(source), "read");
  if (status != kExitDone) return Result(session, command, status);
  // With one drive for both, the source diskette is still in it when the first copy is due.
  const bool sameDrive = IsDriveName(source) && DriveOf(source) == target;
  for (int copy = 1; copy <= o.copies && status == kExitDone; ++copy) {
    std::string what = "the target diskette";
    if (o.copies > 1)
      what = "target diskette " + std::to_string(copy) + " of " + std::to_string(o.copies);
    // From another drive or a file, the first copy starts without a question: with three copies
    // the user is asked before the second and third, and on a shared drive before all three.
    if ((copy > 1 || sameDrive) && !AskForDiskette(session, what, target)) {
      status = session.Report("stopped before " + what, kExitStopped);
      break;
    }
    // A failed write ends the loop through its condition, so no further diskette is asked for.
    status = session.Finish(session.WriteDiskette(target), "write");
    if (status == kExitDone && o.copies > 1 && !o.quiet)
      session.console().Say("Copy " + std::to_string(copy) + " of " + std::to_string(o.copies) +
                            " done.");
  }
  return Result(session, command, status);
}

namespace {

// Sectors whose bytes differ between two images of the same layout, with what they belong to.
// Boot sector bytes 0 to 42 never count, as in the compare jobs; in Fast mode neither do free
// and bad clusters of the source, which the compare did not look at.
std::vector<ReportedSector> ExplainDifferences(std::span<const BYTE> source,
                                               std::span<const BYTE> target, bool exact) {
  std::vector<ReportedSector> notes;
  const fatwalk::Walk walk = fatwalk::WalkImage(source);
  // Without a file system that can be walked no sector has an owner to name, so the list stays
  // empty.
  if (!walk.valid) return notes;
  // Limited to whole sectors present in both images, which keeps the memcmp inside the shorter
  // one.
  const ULONG sectors = static_cast<ULONG>(std::min(source.size(), target.size()) / 512);
  for (ULONG s = 0; s < sectors; ++s) {
    const ULONG from = s == 0 ? 43 : 0;
    if (std::memcmp(source.data() + s * 512 + from, target.data() + s * 512 + from, 512 - from) ==
        0)
      continue;
    // Ownership comes from the source's file system alone; what the target keeps in that sector is
    // not consulted.
    const auto owner = fatwalk::OwnerOfSector(walk, source, s);
    if (!exact && (owner.area == fatwalk::Area::Free || owner.area == fatwalk::Area::Bad)) continue;
    const auto place = fatwalk::PlaceOfSector(walk.layout, s);
    notes.push_back({place.cylinder, place.head, place.sector, fatwalk::DescribeOwner(walk, owner),
                     "differs", 0});
  }
  return notes;
}

// The literal 43 in ExplainDifferences and the last bound in kBootFields repeat this value; change
// them together.
constexpr size_t kUncomparedBootBytes = 43;  // jump, OEM name, BPB, drive, serial: 0 to 42
using BootStart = std::array<BYTE, kUncomparedBootBytes>;

// The first bytes of the target's boot sector, read as the compare read them: a diskette
// through its drive, a file by the source's layout (past a VMDISK header).
std::optional<BootStart> TargetBootStart(const std::string& target) {
  HFILE file = 0;
  USHORT action = 0;
  const bool drive = IsDriveName(target);
  const std::string name = drive ? DriveOf(target) : target;
  // A drive is opened as a whole with OPEN_FLAGS_DASD, so that sectors are read instead of files.
  // Both modes deny writing to others while the handle is open.
  const USHORT mode =
      drive ? OPEN_FLAGS_DASD | OPEN_SHARE_DENYWRITE : OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE;
  if (DosOpen(name.c_str(), &file, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, mode, 0) != NO_ERROR)
    return std::nullopt;
  std::array<BYTE, 512> sector{};
  bool shortRead = false;
  // Only a file has to be recognised against the source's BPB. When that fails, the read below is
  // skipped.
  const bool ready = drive || !RecogniseForComparing(file, Job.Image.SourceBpb).failed();
  // A short read counts as a failure, since the zeros left in the buffer would otherwise show up
  // as differences.
  const bool read =
      ready && ReadExactly(file, sector.data(), 512, &shortRead) == NO_ERROR && !shortRead;
  // Closed before the outcome is looked at, so a failed read does not leave the handle open.
  DosClose(file);
  if (!read) return std::nullopt;
  BootStart start{};
  std::copy_n(sector.begin(), start.size(), start.begin());
  return start;
}

// Said with --explain: the compare passes over the boot sector's parameters (a written copy
// carries the target's own), so an equal result can hide a target whose parameters are gone.
std::string BootParameterNote(std::span<const BYTE> source, const std::string& target) {
  // Keeps the comparisons below from running past the end of the source. An empty result therefore
  // means no difference found, or no two boot sectors to compare.
  if (source.size() < kUncomparedBootBytes) return "";
  const std::optional<BootStart> start = TargetBootStart(target);
  if (!start) return "";
  // The bound to is exclusive: 11 and 36 cover bytes 11 to 35. The three ranges join without a gap
  // and cover all 43 bytes.
  struct BootField {
    size_t from, to;
    const char* name;
  };
  static constexpr BootField kBootFields[] = {
      {0, 11, "jump and OEM name (bytes 0 to 10)"},
      {11, 36, "BPB (bytes 11 to 35)"},
      {36, 43, "drive number and serial number (bytes 36 to 42)"}};
  std::string differing;
  for (const BootField& field : kBootFields) {
    if (std::equal(start->begin() + field.from, start->begin() + field.to,
                   source.begin() + field.from))
      continue;
    differing += (differing.empty() ? "" : ", ") + std::string(field.name);
  }
  if (differing.empty()) return "";
  return "the boot-sector parameters differ, and are not compared: " + differing;
}

}  // namespace

// Compares first and explains afterwards. The status of the compare itself is what is returned,
// whatever happens while the explanation is gathered.
int RunCompare(Session& session) {
  const Options& o = session.options();
  const std::string source = o.operands[0], target = o.operands[1];
  int status = session.Finish(session.Load(source), "read");
  if (status != kExitDone) return Result(session, "compare", status);
  const std::vector<BYTE> sourceBytes(ImageBytes().begin(), ImageBytes().end());
  // Both operands name the same drive, so the diskettes must be changed; a refusal ends the
  // command as stopped.
  if (IsDriveName(source) && IsDriveName(target) && DriveOf(source) == DriveOf(target) &&
      !AskForDiskette(session, "the second diskette", DriveOf(target)))
    return Result(session, "compare", kExitStopped);
  status = session.Finish(IsDriveName(target) ? session.CompareDiskette(DriveOf(target))
                                              : session.CompareImageFile(target),
                          "compare");
  std::vector<ReportedSector> differences;
  std::string explainNote;
  // Any other status means the compare did not finish, and then there is nothing to explain.
  const bool compared = status == kExitDone || status == kExitDiffer;
  // Must be done before the target is loaded below, because TargetBootStart uses the source's BPB
  // in Job.Image.
  const std::string bootNote =
      o.explain && compared ? BootParameterNote(sourceBytes, FileToOpen(target)) : "";
  if (status == kExitDiffer && o.explain) {
    // Reading the target once more replaces the image; the source's bytes are kept above.
    const int again = session.Finish(session.Load(target), "read");
    // Only the explanation is lost here: status stays kExitDiffer, as the compare had already
    // found a difference.
    if (again != kExitDone) {
      // With unequal lengths the same sector number need not mean the same place, so no list is
      // made.
      explainNote = "the target could not be read again";
    } else if (Job.Image.ImageEnd != sourceBytes.size()) {
      explainNote = "the two are different media; no sector list";
    } else {
      // ExactMode decides whether differences in free and bad clusters are listed, in line with
      // what the compare looked at.
      differences =
          ExplainDifferences(sourceBytes, ImageBytes(), Job.Settings.ExactMode.load(kRelaxed) != 0);
    }
  }
  // The JSON form replaces the text form completely and returns before any of the plain output
  // below.
  if (o.json) {
    JsonWriter json;
    json.BeginObject()
        .Key("command")
        .String("compare")
        .Key("status")
        .Number(status)
        .Key("equal")
        .Bool(status == kExitDone);
    FailureToJson(json, session, status);
    // Written as false too, so that a reader of the JSON can tell a check without findings from
    // one not asked for.
    if (o.explain && compared) json.Key("boot_parameters_differ").Bool(!bootNote.empty());
    if (!bootNote.empty()) json.Key("boot_parameters").String(bootNote);
    // The array is written even when it is empty; the note then gives the reason if the list could
    // not be made.
    if (o.explain && status == kExitDiffer) {
      json.Key("differences").BeginArray();
      for (const auto& d : differences)
        json.BeginObject()
            .Key("cylinder")
            .Number(d.cylinder)
            .Key("head")
            .Number(d.head)
            .Key("sector")
            .Number(d.sector)
            .Key("belongs_to")
            .String(d.owner)
            .EndObject();
      json.EndArray();
      if (!explainNote.empty()) json.Key("note").String(explainNote);
    }
    NotesToJson(json, session.notes());
    json.EndObject();
    PrintJson(json);
    return status;
  }
  // Quiet mode drops only the word "equal"; a difference is still printed.
  if (status == kExitDone && !o.quiet) std::printf("equal\n");
  // An equal result still carries the boot note, since the compare passes over those bytes.
  if (status == kExitDone && !bootNote.empty()) std::printf("  (%s)\n", bootNote.c_str());
  if (status == kExitDiffer) {
    std::printf("different\n");
    if (!explainNote.empty()) std::printf("  (%s)\n", explainNote.c_str());
    if (!bootNote.empty()) std::printf("  (%s)\n", bootNote.c_str());
    for (const auto& d : differences)
      std::printf("  cylinder %u, head %u, sector %u: %s\n", d.cylinder, d.head, d.sector,
                  TerminalText(d.owner).c_str());
  }
  PrintNotes(session);
  return status;
}
