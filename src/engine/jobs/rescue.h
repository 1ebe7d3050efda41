// Rescuing a failing diskette: a first pass that reads every track as the read job does but
// never stops at a sector that fails, then passes that go back for the sectors still missing
// that matter (the system area and clusters in use; free ones only when asked), with the head
// moved away and back between passes, the direction alternating and each sector read on its
// own. Every sector that reads once goes into the image and is never read again.
//
// The record below is the job's input and output. A rescue can be continued, from a map saved
// earlier or on another drive holding the same diskette (or another copy of it): the image and
// the sector states are then already in place and only what is missing is read.
#pragma once

#include <span>
#include <vector>

#include "engine/jobrecord.h"

enum class RescueState : BYTE {
  Untried = 0,  // never tried (free sectors left out, a Fast pass, a map's '?')
  Read = 1,     // in the image
  Missing = 2,  // tried and failed every time
};

struct RescueRecord {
  // Settings.
  USHORT passes = 3;       // further passes after the first
  bool freeToo = false;    // also go back for sectors of free and bad clusters
  bool keepImage = false;  // continue: Job.Image, states and passesRun hold an earlier rescue

  // Per sector of the medium, in logical order.
  std::vector<RescueState> states;
  std::vector<USHORT> readOnPass;  // pass that read it; 0 for a sector read before this record
  USHORT passesRun = 0;            // passes so far, over every run that filled this record
  bool mediumDiffers = false;      // a continuation found another medium in the drive
  bool imageReady = false;         // the image and states are set up (also after a stop)
  bool stopped = false;            // ended by StopRequested
  ULONG retriesMade = 0;           // single-sector reads of further passes
};

extern RescueRecord Rescue;

// Puts the record to its start values with the settings kept.
void ResetRescue();

// The job: reads the diskette in DriveName into the image as described above and ends with
// an end report of 0 when it ran through (whatever is still missing), (1, 0) when stopped,
// (1, 22) for a layout the engine cannot use or a continuation on another medium, or the
// error of the drive.
void RescueDisketteJob();

// Whether a sector must be rescued: it lies in the system area or in a cluster in use, judged
// by a FAT whose sectors missing from the first copy are taken from another copy that was read.
// fatView is what RescueFatView returned.
bool SectorMatters(std::span<const BYTE> fatView, const BIOSPARAMETERBLOCK& layout, ULONG sector);
// The system area of image with every sector of the first FAT that is not Read replaced by
// the same sector of a later copy that is.
std::vector<BYTE> RescueFatView(std::span<const BYTE> image, const BIOSPARAMETERBLOCK& layout,
                                std::span<const RescueState> states);
// Sectors that matter and are not Read: the rescue is incomplete while there are any.
ULONG MissingThatMatter(std::span<const BYTE> image, const BIOSPARAMETERBLOCK& layout,
                        std::span<const RescueState> states);
// The colour of every sector in the picture of the rescue (diskpicture.h): read on the first
// pass or in the system area, rescued on a later pass, missing, untried.
std::vector<const char*> RescueFills(std::span<const BYTE> image, const BIOSPARAMETERBLOCK& layout,
                                     const RescueRecord& rescue);
