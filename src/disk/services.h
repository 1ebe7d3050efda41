// Puts the drives of a drive map behind DosOpen("A:"/"B:"), DosQFSInfo and DosDevConfig.
#pragma once

#include "disk/drivemap.h"

void InstallDrives(const DriveMap& map);
// The map in force (empty before InstallDrives).
DriveMap InstalledDrives();
// Why DosQFSInfo found no file system on drive (A = 1): 27 when the diskette has no readable boot
// sector, else 26.
USHORT NoFileSystemOnDrive(USHORT drive);
