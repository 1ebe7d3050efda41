// Puts the drives of a drive map behind DosOpen("A:"/"B:"), DosQFSInfo and DosDevConfig.
#pragma once

#include "disk/drivemap.h"

void InstallDrives(const DriveMap& map);
// The map in force (empty before InstallDrives).
DriveMap InstalledDrives();
