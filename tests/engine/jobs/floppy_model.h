// The Linux floppy driver as the floppy backend meets it through its system calls
// (floppy_calls.h): a drive of a CMOS type, the diskette in it with its own geometry, the
// driver's autodetection among the media of the drive, its user geometry, the change flag that
// fails every transfer until an ordinary open takes note of the change, the write-protect tab,
// its format ioctl (its own sector order), raw commands (refused, as by Debian's kernels, or
// taken with their id table) and a flush that can fail. No floppy drive exists here, so this
// stand-in of the backend's own seam is what the conformance table runs on.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "disk/drivecaps.h"
#include "engine/jobs/diskettes.h"

struct FloppyModel {
  int cmos = 4;                       // 1 360K, 2 1.2M, 3 720K, 4 1.44M
  TrackGeometry geometry{80, 2, 18};  // of the diskette in the drive
  Bytes disk;                         // its sectors, in logical order
  bool present = true;
  bool writeProtected = false;
  bool rawCommands = false;
  bool flushFails = false;
  // After this many transfers: the diskette becomes `changeTo` (with the same geometry), or it
  // is taken out. -1: never.
  long changeAfter = -1;
  Bytes changeTo;
  long goneAfter = -1;

  // What happened.
  long transfers = 0;
  bool changed = false;  // the driver's change flag
  bool userGeometry = false;
  TrackGeometry set{};           // the geometry of FDSETPRM
  std::vector<std::string> log;  // "fmttrk C/H", "rawformat C/H: R R R ..."

  // Opens of /dev/fd0 go to this drive until the returned guard is dropped.
  std::shared_ptr<void> Install(std::shared_ptr<FloppyModel> self);
};
