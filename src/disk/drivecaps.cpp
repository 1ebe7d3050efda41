/*
 * Builds the list of layouts a drive accepts, from the drive tables or from the fixed USB choices,
 * and answers parameter requests by looking for an exact match in it. A DriveCaps with an empty
 * list refuses every layout.
 */
#include "disk/drivecaps.h"

#include "disk/media.h"
#include "disk/virtualdrive.h"

namespace {

constexpr TrackGeometry kSingleSided8{40, 1, 8};  // 160K
constexpr TrackGeometry kSingleSided9{40, 1, 9};  // 180K
constexpr TrackGeometry kDoubleSided8{40, 2, 8};  // 320K

TrackGeometry GeometryOfMedium(Medium medium) {
  const MediumSpec& figures = SpecOf(medium);
  return {figures.cylinders, figures.heads, figures.sectorsPerTrack};
}

}  // namespace

TrackGeometry GeometryOf(const BIOSPARAMETERBLOCK& record) {
  return {record.mediumCylinders(), record.heads(), record.sectorsPerTrack()};
}

std::string LayoutName(const TrackGeometry& geometry) {
  // Two 512-byte sectors make a kilobyte: 80 cylinders, 2 sides and 18 sectors a track give 2880 /
  // 2 = 1440.
  const ULONG kilobytes = ULONG{geometry.cylinders} * geometry.heads * geometry.sectorsPerTrack / 2;
  return std::to_string(kilobytes) + "K (" + std::to_string(geometry.cylinders) + " cylinders, " +
         std::to_string(geometry.heads) + (geometry.heads == 1 ? " side, " : " sides, ") +
         std::to_string(geometry.sectorsPerTrack) + " sectors a track)";
}

DriveCaps DriveCaps::OfDriveType(BYTE deviceType) {
  DriveCaps caps;
  const DriveSpec* drive = DriveOfType(deviceType);
  if (drive == nullptr) return caps;
  for (const auto& medium : drive->media) {
    // A drive's table may have empty places, which add no layout.
    if (medium) caps.layouts_.push_back(GeometryOfMedium(*medium));
  }
  if (deviceType == DEVTYPE_48TPI || deviceType == DEVTYPE_96TPI) {
    caps.layouts_.insert(caps.layouts_.end(), {kSingleSided8, kSingleSided9, kDoubleSided8});
  }
  return caps;
}

DriveCaps DriveCaps::OfUsbDrive(bool formats1200K) {
  DriveCaps caps;
  caps.layouts_ = {GeometryOfMedium(Medium::k1440K), GeometryOfMedium(Medium::k720K)};
  if (formats1200K) caps.layouts_.push_back(GeometryOfMedium(Medium::k1200K));
  return caps;
}

bool DriveCaps::Takes(const TrackGeometry& geometry) const {
  for (const TrackGeometry& layout : layouts_) {
    // All three figures must be equal; a smaller layout is not taken just because it would fit.
    if (layout == geometry) return true;
  }
  return false;
}

USHORT DriveCaps::AnswerToSetParams(const BIOSPARAMETERBLOCK& record) const {
  // UsableLayout is asked first, so the geometry is worked out only from a record that passed it.
  if (!UsableLayout(record) || !Takes(GeometryOf(record))) return ERROR_INVALID_PARAMETER;
  return NO_ERROR;
}
