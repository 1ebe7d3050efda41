/*
 * Answers questions about drives and media by searching the drive table and each drive's media
 * list, with a few figures picked by medium and drive type. No state is kept.
 */
#include "disk/media.h"

const DriveSpec* DriveOfType(BYTE deviceType) {
  for (const DriveSpec& drive : kDrives) {
    if (drive.deviceType == deviceType) return &drive;
  }
  return nullptr;
}

bool DriveTakes(const DriveSpec& drive, Medium medium) {
  for (const auto& m : drive.media) {
    if (m == medium) return true;
  }
  return false;
}

std::optional<Medium> MediumFormattedWith(const DriveSpec& drive, USHORT sectorsPerTrack) {
  for (const auto& m : drive.media) {
    // Unused slots are empty and must be skipped before the dereference.
    if (m && SpecOf(*m).sectorsPerTrack == sectorsPerTrack) return m;
  }
  return std::nullopt;
}

BYTE DefaultDriveTypeFor(Medium medium) {
  return (medium == Medium::k360K || medium == Medium::k1200K) ? DEVTYPE_96TPI : DEVTYPE_35_144;
}

double BitsPerSecond(const DriveSpec& drive, Medium medium) {
  if (medium == Medium::k1200K || medium == Medium::k1440K || medium == Medium::k1680K)
    return 500000;
  // A 360K diskette turns at 360 rpm here, not 300, so its rate rises to 250000 * 360 / 300 =
  // 300000.
  if (drive.deviceType == DEVTYPE_96TPI) return 300000;
  return 250000;
}

int StepFactor(const DriveSpec& drive, Medium medium) {
  return (drive.cylinders == 80 && SpecOf(medium).cylinders == 40) ? 2 : 1;
}
