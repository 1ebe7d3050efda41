// Which device stands behind A: and B:. Chosen, in this order, by the command line
// (--drive A=VALUE or --drive=A=VALUE), the environment (TRELVAN_DRIVE_A, TRELVAN_DRIVE_B) and
// the user's file $XDG_CONFIG_HOME/trelvan/drives.conf (lines "A=VALUE", '#' comments). A
// VALUE is "vdisk:PATH" or a plain path (a virtual diskette), "dev:PATH" or a path under /dev/
// (a real drive), or "none" (no drive, whatever a later source says). A drive no source names
// is taken from the real drives found on the machine (drivedetect.h).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk/device.h"
#include "disk/drivedetect.h"

struct DriveMap {
  std::array<std::optional<DriveDescription>, 2> drives;  // A:, B:
  // The letters no source named: they take the drives found on the machine, also later.
  std::array<bool, 2> detectable{};

  const DriveDescription* Find(char letter) const;
  USHORT Count() const;
};

// What the command line chose; nullopt: not given there.
struct DriveChoices {
  std::array<std::optional<std::string>, 2> values;
};

// One --drive value, "A=VALUE" or "B=VALUE" (the letter in either case, spaces around the parts
// ignored), into choices; false when it is none. Both programs' command lines come here.
bool TakeDriveAssignment(std::string_view assignment, DriveChoices* choices);

// Looks at argv[index]: 0 when it is no drive option, else the number of arguments it took (1
// or 2), or -1 with *error when it is malformed.
int TakeDriveOption(int argc, char* const* argv, int index, DriveChoices* choices,
                    std::string* error);

// A value as the sources give it. *drive stays empty for "none".
bool ParseDriveValue(char letter, std::string_view value, const std::string& origin,
                     const std::string& baseDirectory, std::optional<DriveDescription>* drive,
                     std::string* error);

std::string DriveConfigPath();

// Problems (a bad line of the file, a bad variable) are told in *problems and that source is
// passed over for the drive concerned.
DriveMap BuildDriveMap(const DriveChoices& choices, std::vector<std::string>* problems);
// The same, detecting drives under other roots.
DriveMap BuildDriveMap(const DriveChoices& choices, std::vector<std::string>* problems,
                       const DetectionRoots& roots);

// Drives plugged in since: the drives found now go to the detectable letters without a drive,
// A: before B:, each drive once. True when a letter got one.
bool AddDetectedDrives(DriveMap* map, const DetectionRoots& roots);
// Drives pulled out since: a detectable letter whose drive is no longer found is emptied. True
// when one was.
bool DropVanishedDrives(DriveMap* map, const DetectionRoots& roots);

// What stands behind a letter, for the CLI's info and the About box: "A: /dev/fd0 (floppy
// driver, detected)", "B: /home/u/x.img (virtual diskette, --drive)".
std::string DescribeDrive(const DriveDescription& drive);
// One line per drive of the map, or "no diskette drives".
std::string DescribeDrives(const DriveMap& map);
