// The rescue offered after a diskette read that met sectors it could not read: the same
// diskette read once more by the rescue job, which never stops at a bad sector and goes back
// for the sectors that matter. Its outcome is told in a box; the image it leaves can be
// written and saved as any read's.
#include <string>

#include "engine/jobs/jobs.h"
#include "engine/jobs/rescue.h"
#include "ui/ui.h"

namespace {

constexpr int kTextSize = 1024;
bool readMetBadSectors = false;
bool rescueRunning = false;

std::string TextOf(USHORT id) {
  char text[kTextSize] = {};
  const LONG length = WinLoadString(Startup.Hab, 0, id, kTextSize, text);
  return std::string(text, static_cast<size_t>(length));
}

// The rescue's boxes are no error's: they bear its name.
USHORT RescueBox(HWND window, const char* text, ULONG style) {
  return WinMessageBox(HWND_DESKTOP, window, text, TextOf(STR_RESCUE_TITLE).c_str(), 0, style);
}

void TellRescueOutcome(HWND window) {
  const ULONG missing =
      MissingThatMatter(std::span<const BYTE>(Job.Image.begin(), Job.Image.ImageEnd),
                        Job.Image.SourceBpb, Rescue.states);
  if (missing == 0) {
    RescueBox(window, TextOf(STR_RESCUE_COMPLETE).c_str(), MB_OK | MB_ICONASTERISK);
    return;
  }
  const std::string pattern = TextOf(STR_RESCUE_INCOMPLETE);
  const std::string count = std::to_string(missing);
  const char* inserts[] = {count.c_str()};
  char text[kTextSize] = {};
  USHORT length = 0;
  DosInsMessage(inserts, 1, pattern.c_str(), static_cast<USHORT>(pattern.size()), text,
                kTextSize - 1, &length);
  text[std::min<USHORT>(length, kTextSize - 1)] = '\0';
  RescueBox(window, text, MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace

void NoteSectorAnswer(MPARAM reference, USHORT answer) {
  if (MainState.RunningJob != ReadDisketteJob || SHORT1FROMMP(reference) != KIND_STRING) return;
  if (answer == MBID_IGNORE || answer == MBID_ABORT) readMetBadSectors = true;
}

bool AfterDisketteJob(HWND window, MPARAM endReference) {
  if (rescueRunning) {
    rescueRunning = false;
    if (endReference == 0) TellRescueOutcome(window);
    return false;
  }
  const bool notUsable = SHORT1FROMMP(endReference) == KIND_STRING &&
                         SHORT2FROMMP(endReference) == kStringDiskNotUsable;
  const bool offer = MainState.RunningJob == ReadDisketteJob && (readMetBadSectors || notUsable);
  readMetBadSectors = false;
  if (!offer) return false;
  const USHORT answer =
      RescueBox(window, TextOf(STR_RESCUE_OFFER).c_str(), MB_YESNO | MB_ICONQUESTION);
  if (answer != MBID_YES) return false;
  rescueRunning = StartRescueJob(window);
  return rescueRunning;
}
