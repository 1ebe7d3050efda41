// The rescue offered after a diskette read that met sectors it could not read: the same
// diskette read once more by the rescue job, which never stops at a bad sector and goes back
// for the sectors that matter. Its outcome is told in a box; the image it leaves can be
// written and saved as any read's.
#include <cstring>
#include <string>
#include <vector>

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
  std::string told = text;
  const std::vector<std::string> damaged = RescueDamage();
  for (size_t i = 0; i < damaged.size(); ++i) {
    told += (i == 0 ? "\n\nDamaged: " : ", ") + damaged[i];
  }
  if (!damaged.empty()) told += ". Results... in the menu tells where.";
  RescueBox(window, told.c_str(), MB_OK | MB_ICONEXCLAMATION);
}

// The image the read finished, kept while the rescue runs: a rescue that is stopped or fails
// must not leave the user with less than the read gave.
struct KeptRead {
  std::vector<BYTE> image;
  BIOSPARAMETERBLOCK layout{};
  USHORT fastRead = 0;
  bool finished = false;
};
KeptRead keptRead;

void KeepTheRead() {
  keptRead.finished =
      Job.LastAction.load(std::memory_order_relaxed) == ACTION_READ && Job.Image.ImageEnd != 0;
  keptRead.image.assign(Job.Image.begin(), Job.Image.begin() + Job.Image.ImageEnd);
  keptRead.layout = Job.Image.SourceBpb;
  keptRead.fastRead = Job.Image.FastReadImage.load(std::memory_order_relaxed);
}

// What the rescue read goes over the read's image; the rest is the read's.
void KeepTheBestImage() {
  if (!keptRead.finished) return;
  const ULONG size = static_cast<ULONG>(keptRead.image.size());
  const bool merge =
      Rescue.imageReady && Job.Image.ImageEnd == size && Rescue.states.size() * 512 == size;
  if (merge) {
    for (ULONG s = 0; s < Rescue.states.size(); ++s) {
      if (Rescue.states[s] != RescueState::Read) {
        std::memcpy(Job.Image.begin() + s * 512, keptRead.image.data() + s * 512, 512);
      }
    }
  } else {
    DosFreeBlock(&Job.Image.ImageBuffer);
    Job.Image.ImageSize = Job.Image.ImageEnd = 0;
    if (DosAllocBlock(size, &Job.Image.ImageBuffer) != NO_ERROR) return;
    std::memcpy(Job.Image.begin(), keptRead.image.data(), size);
    Job.Image.ImageSize = Job.Image.ImageEnd = size;
  }
  Job.Image.SourceBpb = keptRead.layout;
  Job.Image.FastReadImage.store(keptRead.fastRead, std::memory_order_relaxed);
  Job.LastAction.store(ACTION_READ, std::memory_order_relaxed);
}

}  // namespace

void NoteSectorAnswer(MPARAM reference, USHORT answer) {
  if (MainState.RunningJob != ReadDisketteJob || SHORT1FROMMP(reference) != KIND_STRING) return;
  if (answer == MBID_IGNORE || answer == MBID_ABORT) readMetBadSectors = true;
}

bool AfterDisketteJob(HWND window, MPARAM endReference) {
  if (rescueRunning) {
    rescueRunning = false;
    if (endReference == 0) {
      TellRescueOutcome(window);
    } else {
      KeepTheBestImage();
    }
    keptRead = KeptRead{};
    return false;
  }
  const bool notUsable = SHORT1FROMMP(endReference) == KIND_STRING &&
                         SHORT2FROMMP(endReference) == STR_DISK_NOT_USABLE;
  const bool offer = MainState.RunningJob == ReadDisketteJob && (readMetBadSectors || notUsable);
  readMetBadSectors = false;
  if (!offer) return false;
  const USHORT answer =
      RescueBox(window, TextOf(STR_RESCUE_OFFER).c_str(), MB_YESNO | MB_ICONQUESTION);
  if (answer != MBID_YES) return false;
  KeepTheRead();
  rescueRunning = StartRescueJob(window);
  return rescueRunning;
}
