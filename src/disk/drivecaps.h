// What a drive takes: the layouts it reads, writes and formats. One rule for the three backends
// (virtual drive, floppy driver, USB drives), so that a layout refused by a real drive is refused
// by the virtual one too, with the same answer.
#pragma once

#include <string>
#include <vector>

#include "fatcore/bpb.h"

// A diskette layout as the drive sees it.
struct TrackGeometry {
  USHORT cylinders = 0;
  USHORT heads = 0;
  USHORT sectorsPerTrack = 0;
  bool operator==(const TrackGeometry&) const = default;
};

// The geometry of a parameter record (its cylinders from its sector count).
TrackGeometry GeometryOf(const BIOSPARAMETERBLOCK& record);
// "160K (40 cylinders, 1 side, 8 sectors a track)".
std::string LayoutName(const TrackGeometry& geometry);

class DriveCaps {
 public:
  // A drive of the floppy controller by its device type (DEVTYPE_...): the five-inch drives
  // also take the single-sided and eight-sector diskettes (160K, 180K, 320K). Nothing for an
  // unknown type.
  static DriveCaps OfDriveType(BYTE deviceType);
  // A USB floppy drive formats only what its capacity list offers: 1.44M and 720K, 1.2M on
  // some.
  static DriveCaps OfUsbDrive(bool formats1200K);

  bool Takes(const TrackGeometry& geometry) const;
  // The answer to SETDEVICEPARAMS with USE_THIS_BPB: 0 when the record is a usable layout the
  // drive takes, else 87.
  USHORT AnswerToSetParams(const BIOSPARAMETERBLOCK& record) const;
  const std::vector<TrackGeometry>& layouts() const { return layouts_; }

 private:
  std::vector<TrackGeometry> layouts_;
};
