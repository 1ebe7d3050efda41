// What DosQFSInfo tells of a diskette, computed from its boot sector, first FAT and root
// directory as a FAT file system sees them.
#pragma once

#include <span>
#include <string>

#include "disk/device.h"
#include "fatcore/geometry.h"
#include "platform/os2types.h"

struct FatVolume {
  Fat12Geometry geometry;
  ULONG serial = 0;
  std::string label;  // without trailing blanks; empty when the volume has none
  ULONG freeClusters = 0;
};

// false when the sector holds no FAT12 file system: no 0x55AA, or a BPB the FAT12 core's reader
// refuses.
bool ParseFatBootSector(std::span<const BYTE> boot, Fat12Geometry* geometry);
// The serial number (boot sector offset 39, when the extended signature 0x28 or 0x29 is at 38)
// and the boot sector's label (offset 43, with 0x29 only; "NO NAME" counts as none).
ULONG BootSerial(std::span<const BYTE> boot);
std::string BootLabel(std::span<const BYTE> boot);
// The label of the root directory's volume entry: attribute 0x08, not a long-name entry,
// deleted entries skipped, the scan ends at the first never-used entry. false when none.
bool RootLabel(std::span<const BYTE> root, std::string* label);
ULONG CountFreeClusters(std::span<const BYTE> fat, ULONG clusters);

// Reads what the levels need: 0, 21 no diskette, 26 no FAT file system on the medium.
USHORT QueryFatVolume(DiskDevice& device, bool wantFree, bool wantLabel, FatVolume* volume);
// Lays down level 1 (FSALLOCATE) or 2 (serial, label length, label) into buffer.
USHORT FillFsInfo(USHORT level, const FatVolume& volume, void* buffer, USHORT size);
// Both together, on a drive as described: opens it for a query only.
USHORT QueryDriveFsInfo(const DriveDescription& drive, USHORT level, void* buffer, USHORT size);
// Why a drive's file-system query failed, as a job tells it: 27 when no boot sector can be read
// (unformatted, or unreadable there, as every drive says), else 26.
USHORT NoFileSystemReason(const DriveDescription& drive);
