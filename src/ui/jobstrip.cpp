// The label of the diskette beside the menu button (the window manager shortens the title bar),
// and the line above the tracks: in words how far the job is, how long it has run and how long
// it will still take; after the job, how it ended.
#include <chrono>
#include <cstdio>
#include <string>

#include "engine/jobs/jobs.h"
#include "ui/ui.h"

namespace {

using Clock = std::chrono::steady_clock;

// Turns a job's start, progress and end into the text of one line. NoteJobStart stamps the clock
// and clears the line and the old results, NoteJobProgress rewrites the line from the tracks done,
// and NoteJobEnd puts JobOutcomeLine's sentence in its place. They share Strip, so the start must
// be noted first: the elapsed time and the track at which a job stopped are read from it.
// ShowLabelLine is independent of all this and sets the frame note.
struct StripState {
  Clock::time_point start{};
  USHORT done = 0, total = 0;
};
StripState Strip;

std::string Duration(Clock::duration span) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  char text[48];
  // Minutes are not carried into hours: 3725 seconds give "62:05".
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

void SetLine(HWND window, USHORT id, const std::string& text) {
  WinSetWindowText(WinWindowFromID(window, id), text.c_str());
}

}  // namespace

std::string SectorPlace(ULONG sector, const BIOSPARAMETERBLOCK& layout) {
  const ULONG perTrack = layout.sectorsPerTrack(), heads = layout.heads();
  // A layout without sectors or heads would divide by zero below, so the bare number has to do.
  if (perTrack == 0 || heads == 0) return "sector " + std::to_string(sector);
  // Sectors of a track count from 1, hence the + 1. With 18 sectors and 2 heads, sector 40 is
  // cylinder 1 (40 / 36), head 0 (40 / 18 = 2, even), sector 5.
  return "cylinder " + std::to_string(sector / (perTrack * heads)) + ", head " +
         std::to_string(sector / perTrack % heads) + ", sector " +
         std::to_string(sector % perTrack + 1) + " (logical sector " + std::to_string(sector) + ")";
}

std::string DifferencePlace() {
  const ULONG sector = Job.FirstDifference.load(std::memory_order_relaxed);
  if (sector == kNoDifferenceKnown) return "";
  const bool file = MainState.SelectedTarget == 3;
  return SectorPlace(sector, file ? Job.Image.SourceBpb : Job.TargetBpb);
}

void NoteJobStart(HWND window) {
  Strip = StripState{Clock::now(), 0, 0};
  ResetResults();
  SetLine(window, ID_JOB_LINE, "");
}

void NoteJobProgress(HWND window, USHORT cylinder, USHORT total) {
  if (!MainState.JobRunning || total == 0) return;
  // The cap keeps the percentage at 100 or less and the tracks left from going below zero.
  Strip.done = std::min(cylinder, total);
  Strip.total = total;
  const auto gone = Clock::now() - Strip.start;
  std::string text = std::to_string(Strip.done * 100 / total) + " %   " + Duration(gone) + " gone";
  // Assumes the rest goes at the pace so far: 20 of 80 tracks in 30 seconds leave 30 * 60 / 20 =
  // 90, shown as "1:30". With no track done there is no pace, and the division would be by zero.
  if (Strip.done > 0) text += "   " + Duration(gone * (total - Strip.done) / Strip.done) + " left";
  SetLine(window, ID_JOB_LINE, text);
}

// NoteResultsAtEnd uses this sentence too, so Strip must still hold the ended job's figures. A
// reference of 0 is success; otherwise its low half gives the kind and its high half the code.
std::string JobOutcomeLine(MPARAM reference) {
  const std::string took = Duration(Clock::now() - Strip.start);
  const USHORT kind = SHORT1FROMMP(reference), code = SHORT2FROMMP(reference);
  if (reference == 0) {
    if (Job.LastAction.load(std::memory_order_relaxed) == ACTION_COMPARE) {
      return "Compared in " + took + ": equal.";
    }
    return "Done in " + took + ".";
  }
  if (kind == KIND_STRING && code == 0) {
    return "Stopped after " + took + " at track " + std::to_string(Strip.done) + " of " +
           std::to_string(Strip.total) + ".";
  }
  if (kind == KIND_STRING && code == STR_DISKETTES_DIFFERENT) {
    const std::string place = DifferencePlace();
    return place.empty() ? "Different: the sizes or layouts differ."
                         : "Different: first at " + place + ".";
  }
  return "Ended with an error after " + took + ".";
}

void NoteJobEnd(HWND window, MPARAM reference) {
  SetLine(window, ID_JOB_LINE, JobOutcomeLine(reference));
}

void ShowLabelLine(HWND window, const std::string& label) {
  const std::string note = label.empty() ? "Diskette: no label" : "Diskette: " + label;
  WinSetFrameNote(window, note.c_str());
}
