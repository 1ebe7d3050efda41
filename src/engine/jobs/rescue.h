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

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/jobrecord.h"

enum class RescueState : BYTE {
  Untried = 0,  // never tried (free sectors left out, a Fast pass, a map's '?')
  Read = 1,     // in the image
  Missing = 2,  // tried and failed every time
};

// What a continuation reads of the diskette in the drive before it merges anything: the system
// area, and the first track after it that holds sectors the record has read (so that a diskette
// whose system area never read can still be told from another). The sectors from 0 up to the
// end of that track, and which of them read.
struct DisketteSample {
  std::vector<BYTE> bytes;
  std::vector<bool> read;
};

struct RescueRecord {
  // Settings.
  USHORT passes = 3;       // further passes after the first
  bool freeToo = false;    // also go back for sectors of free and bad clusters
  bool keepImage = false;  // continue: Job.Image, states and passesRun hold an earlier rescue
  ULONG saveSeconds = 30;  // most seconds of reading between two calls of save

  // The command's part, called on the job's thread; each may be left empty. A non-empty answer
  // of the first two ends the job before the first sector is read, with it in refusal.
  // checkDestination: with the medium's size, whether the results can be saved at all.
  std::function<std::string(ULONG mediumBytes)> checkDestination;
  // checkDiskette (continuations only): whether the diskette is the one the record holds.
  std::function<std::string(const DisketteSample&)> checkDiskette;
  // Saves what the record holds: at least every saveSeconds of reading and at the end of every
  // pass. False ends the job, the reason in refusal and saveFailed set.
  std::function<bool(std::string* why)> save;

  // Per sector of the medium, in logical order.
  std::vector<RescueState> states;
  std::vector<USHORT> readOnPass;  // pass that read it; 0 for a sector read before this record
  USHORT passesRun = 0;            // passes so far, over every run that filled this record
  bool mediumDiffers = false;      // a continuation found another medium in the drive
  bool imageReady = false;         // the image and states are set up (also after a stop)
  bool stopped = false;            // ended by StopRequested
  std::string refusal;             // why a hook above ended the job
  bool saveFailed = false;
  ULONG retriesMade = 0;  // single-sector reads of further passes
};

extern RescueRecord Rescue;

// Puts the record to its start values with the settings kept (the hooks are cleared).
void ResetRescue();

// The job: reads the diskette in DriveName into the image as described above and ends with
// an end report of 0 when it ran through (whatever is still missing), (1, 0) when stopped or
// refused by a hook, (1, 22) for a layout the engine cannot use or a continuation on another
// medium, or the error of the drive. A sector is written into the image only by a read of it
// that succeeded.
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
