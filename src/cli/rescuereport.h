// What a rescue got off the diskette, file by file: intact or damaged, with the sectors and
// bytes lost; and the picture of the disk coloured by sector state.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "cli/json.h"
#include "engine/jobs/rescue.h"
#include "fat/fatwalk.h"

struct LostSector {
  ULONG logical = 0;
  fatwalk::Place place;
  std::string owner;  // "FAT 1", "root directory", "/DIR/FILE.TXT", "free", ...
};

struct FileDamage {
  std::string path;
  ULONG size = 0;
  bool directory = false;
  std::vector<LostSector> lost;  // tried and failed
  ULONG bytesLost = 0;
  ULONG untried = 0;  // sectors not tried yet (a stopped rescue)
  bool intact() const { return lost.empty() && untried == 0; }
};

struct RescueSummary {
  ULONG total = 0, read = 0, rescued = 0, missing = 0, untried = 0;
  ULONG missingThatMatter = 0;
  USHORT passes = 0;
  bool walked = false;                 // the file system could be walked
  std::string why;                     // when not
  std::vector<LostSector> systemArea;  // missing sectors of the boot sector, FATs, root
  std::vector<FileDamage> files;       // every file and directory
  std::vector<LostSector> elsewhere;   // missing sectors of free, bad or lost clusters
  bool complete() const { return missingThatMatter == 0; }
};

// From the image and the states the rescue record holds. The files are found through a FAT
// patched from its other copy where the first one is missing.
RescueSummary SummariseRescue(std::span<const BYTE> image, const BIOSPARAMETERBLOCK& layout,
                              const RescueRecord& rescue);
// The walk of the patched image (label, serial and counts for a catalog).
fatwalk::Walk WalkRescued(std::span<const BYTE> image, const BIOSPARAMETERBLOCK& layout,
                          const RescueRecord& rescue);

std::vector<std::string> RescueReportLines(const RescueSummary& summary);
void RescueSummaryToJson(JsonWriter& json, const RescueSummary& summary);

// An SVG picture: one panel a head, cylinders across, sectors down.
std::string RescuePicture(std::span<const BYTE> image, const BIOSPARAMETERBLOCK& layout,
                          const RescueRecord& rescue);
