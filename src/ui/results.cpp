// The results of the last job, for the user to look at after it: how it ended, and every
// sector that failed or differed, with its place on the diskette and the file or area it
// belongs to (as the command-line program's report names them).
#include <algorithm>
#include <string>
#include <vector>

#include "engine/jobs/jobs.h"
#include "engine/jobs/rescue.h"
#include "fat/fatwalk.h"
#include "ui/ui.h"

namespace {

// Collects what a job leaves behind and words it for the results box. ResetResults empties Results
// before a job, NoteQuestionForResults adds an entry for an answered question, and
// NoteResultsAtEnd adds the outcome and the sector notes. Only cylinder and index are kept at that
// time; ResultsText has SectorLines work out places and owners when the box is opened, from the
// image and layouts that Job then holds. RescueDamage reads the rescue's sector states directly
// and gives names alone.
constexpr auto kRelaxed = std::memory_order_relaxed;

// The index counts from 0 through the whole cylinder, across its heads, as the sum in SectorLines
// shows. The medium must be noted with it, since source and target may have different layouts.
struct NotedSector {
  USHORT cylinder = 0, sectorIndex = 0;
  bool onTarget = false;
  std::string what;
};

// The flag any tells "no job yet" from a job without bad sectors. The rescue's lines are kept
// apart from the sectors because they are finished text, made at the first display.
struct ResultsState {
  std::string outcome;
  std::vector<NotedSector> sectors;
  std::vector<std::string> rescueLines;
  bool any = false;
};
ResultsState Results;

// Reads the layout out of the first 31 raw bytes of the parameter block. On false the medium must
// not be used; the reason is dropped, as callers only need to know that there is no layout.
bool MediumOf(bool onTarget, fatwalk::Layout* medium) {
  const BIOSPARAMETERBLOCK& bpb = onTarget ? Job.TargetBpb : Job.Image.SourceBpb;
  std::string why;
  return fatwalk::LayoutFromParameters(std::span<const BYTE>(bpb.raw.data(), 31), medium, &why);
}

std::span<const BYTE> ImageBytes() {
  return {Job.Image.begin(), Job.Image.ImageEnd};
}

std::string PlaceAndOwner(const fatwalk::Walk& walk, ULONG sector, const fatwalk::Layout& medium) {
  const auto place = fatwalk::PlaceOfSector(medium, sector);
  // This text stands when the walk places the sector beyond every area it knows.
  std::string owner = "unknown (no file system)";
  const auto found = fatwalk::OwnerOfSectorOn(walk, ImageBytes(), medium, sector);
  if (found.area != fatwalk::Area::Beyond) owner = fatwalk::DescribeOwner(walk, found);
  return "cylinder " + std::to_string(place.cylinder) + ", head " + std::to_string(place.head) +
         ", sector " + std::to_string(place.sector) + ": " + owner;
}

std::string NoteText(SectorNoteKind kind) {
  switch (kind) {
    case SectorNoteKind::BadClusterUnread:
      return "marked bad already, not read";
    case SectorNoteKind::BadClusterUnwritten:
      return "bad on the target, passed over";
    case SectorNoteKind::SystemAreaUnread:
      return "system area, could not be read";
    case SectorNoteKind::SystemAreaUnwritten:
      return "system area, could not be written";
  }
  return "";
}

// The sectors a rescue could not read that matter: the files they belong to are damaged.
void NoteRescueMissing(const fatwalk::Walk& walk, const fatwalk::Layout& medium) {
  // The states describe the present image only if the rescue was the last job and left an image;
  // after another job they would name the wrong sectors.
  if (MainState.RunningJob != RescueDisketteJob || !Rescue.imageReady) return;
  for (ULONG s = 0; s < Rescue.states.size(); ++s) {
    if (Rescue.states[s] == RescueState::Missing) {
      Results.rescueLines.push_back(PlaceAndOwner(walk, s, medium) + " (missing)");
    }
  }
}

std::vector<std::string> SectorLines() {
  std::vector<std::string> lines;
  fatwalk::Layout source, target;
  const bool haveSource = MediumOf(false, &source), haveTarget = MediumOf(true, &target);
  // One walk serves both media: a sector on the target is also named after the files in the image.
  const fatwalk::Walk walk = fatwalk::WalkImage(ImageBytes());
  for (const NotedSector& note : Results.sectors) {
    const bool have = note.onTarget ? haveTarget : haveSource;
    const fatwalk::Layout& medium = note.onTarget ? target : source;
    // Without a layout the index cannot be turned into head and sector, so only the cylinder is
    // told.
    if (!have) {
      lines.push_back("cylinder " + std::to_string(note.cylinder) + ": " + note.what);
      continue;
    }
    // With 2 heads and 9 sectors a track, cylinder 2 and index 4 give 2 * 2 * 9 + 4 = 40, which
    // PlaceAndOwner turns back into cylinder 2, head 0, sector 5.
    const ULONG sector =
        ULONG{note.cylinder} * medium.heads * medium.sectorsPerTrack + note.sectorIndex;
    lines.push_back(PlaceAndOwner(walk, sector, medium) + " (" + note.what + ")");
  }
  const ULONG differs = Job.FirstDifference.load(kRelaxed);
  if (differs != kNoDifferenceKnown) {
    // The same choice as in DifferencePlace: target 3 is measured by the image's layout, any other
    // by the target diskette's.
    const bool onTarget = MainState.SelectedTarget != 3;
    const fatwalk::Layout& medium = onTarget ? target : source;
    if (onTarget ? haveTarget : haveSource) {
      lines.push_back(PlaceAndOwner(walk, differs, medium) + " (first difference)");
    }
  }
  // Filled once and then reused: without the test for empty, opening the box again would add the
  // same lines a second time.
  if (haveSource && Results.rescueLines.empty()) NoteRescueMissing(walk, source);
  lines.insert(lines.end(), Results.rescueLines.begin(), Results.rescueLines.end());
  return lines;
}

}  // namespace

// Gives the damaged files and areas by name, each once, in the order of their first missing
// sector. The list is empty without a rescued image or a readable layout, and TellRescueOutcome
// then leaves out the damage.
std::vector<std::string> RescueDamage() {
  std::vector<std::string> owners;
  if (!Rescue.imageReady || Job.Image.ImageEnd == 0) return owners;
  fatwalk::Layout medium;
  if (!MediumOf(false, &medium)) return owners;
  const std::span<const BYTE> image = ImageBytes();
  const fatwalk::Walk walk = fatwalk::WalkImage(image);
  const std::vector<BYTE> view = RescueFatView(image, Job.Image.SourceBpb, Rescue.states);
  for (ULONG s = 0; s < Rescue.states.size(); ++s) {
    // Missing sectors that do not matter by the FAT view are passed over, so they damage nothing
    // in the list.
    if (Rescue.states[s] != RescueState::Missing || !SectorMatters(view, Job.Image.SourceBpb, s)) {
      continue;
    }
    const auto owner = fatwalk::OwnerOfSectorOn(walk, image, medium, s);
    if (owner.area == fatwalk::Area::Beyond) continue;
    const std::string name = fatwalk::DescribeOwner(walk, owner);
    // Three missing sectors in one file give one name; the search keeps the order, which a sorted
    // set would lose.
    if (std::find(owners.begin(), owners.end(), name) == owners.end()) owners.push_back(name);
  }
  return owners;
}

void ResetResults() {
  Results = ResultsState{};
}

void NoteQuestionForResults(MPARAM reference, USHORT answer) {
  const char* what = answer == MBID_IGNORE  ? "failed, ignored"
                     : answer == MBID_ABORT ? "failed, the job was given up"
                     : answer == MBID_RETRY ? "failed, tried again"
                                            : "failed";
  // The read and rescue jobs are the two whose questions concern the source; in every other job
  // the sector is counted as the target's.
  const bool onTarget =
      MainState.RunningJob != ReadDisketteJob && MainState.RunningJob != RescueDisketteJob;
  std::string text = MessageText(LONGFROMMP(reference));
  const USHORT cylinder = Job.CurrentCylinder.load(kRelaxed);
  // Each call adds an entry, so two retries and then an ignore leave three lines for the same
  // sector.
  Results.sectors.push_back(
      NotedSector{cylinder, Job.SectorIndex, onTarget, std::string(what) + ": " + text});
  MapSector(cylinder, Job.SectorIndex, answer == MBID_RETRY);
}

// Call it while Strip still holds the job's times, since the outcome is worded here and kept as
// text. The sector notes come after the answered questions, and SectorLines keeps that order.
void NoteResultsAtEnd(MPARAM endReference) {
  Results.any = true;
  Results.outcome = JobOutcomeLine(endReference);
  for (const SectorNote& note : TakeSectorNotes()) {
    Results.sectors.push_back(
        NotedSector{note.cylinder, note.sectorIndex, note.onTarget, NoteText(note.kind)});
    MapSector(note.cylinder, note.sectorIndex, false);
  }
  MapJobEnd(endReference);
  // The difference is a logical sector number, not a cylinder and index, so it goes to the map by
  // a call of its own.
  if (const ULONG differs = Job.FirstDifference.load(kRelaxed); differs != kNoDifferenceKnown)
    MapLogicalSector(differs);
}

std::string ResultsText() {
  if (!Results.any) return "No job has run yet.";
  std::string text = Results.outcome;
  const std::vector<std::string> lines = SectorLines();
  if (lines.empty()) {
    text += "\n\nNo sector failed or differed.";
  } else {
    text += "\n\nSectors that failed or differ:";
    // A box taller than the screen would hide its OK: the rest is counted, not listed.
    constexpr size_t kShown = 16;
    // With 20 lines the first 16 are listed and "... and 4 more" follows; with exactly 16 there is
    // no such line.
    for (size_t i = 0; i < lines.size() && i < kShown; ++i) text += "\n" + lines[i];
    if (lines.size() > kShown) {
      text += "\n... and " + std::to_string(lines.size() - kShown) +
              " more (the disk map shows "
              "them all)";
    }
  }
  return text;
}

void ShowResults(HWND window) {
  WinMessageBox(HWND_DESKTOP, window, ResultsText().c_str(), "Results", 0, MB_OK | MB_ICONASTERISK);
}
