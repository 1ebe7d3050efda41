// The diskette media and the four drive types the drives know, with the physical figures the
// timing model of the virtual drive is built from. One table drives the virtual drive, the FAT
// writer and their tests.
#pragma once

#include <array>
#include <optional>

#include "platform/disk/bpb.h"

enum class DiskMedium : int { k360K = 0, k1200K = 1, k720K = 2, k1440K = 3, k1680K = 4 };

struct MediumSpec {
  DiskMedium medium;
  const char* name;  // "360K" ...
  USHORT kilobytes;
  USHORT cylinders;
  USHORT heads;
  USHORT sectorsPerTrack;
  BYTE sectorsPerCluster;
  USHORT rootEntries;
  BYTE mediaByte;
  USHORT sectorsPerFat;

  constexpr ULONG totalSectors() const { return ULONG{cylinders} * heads * sectorsPerTrack; }
  constexpr ULONG bytes() const { return totalSectors() * 512; }
};

// In the order of the default layout table: 360K, 1.2M, 720K, 1.44M, then the 1.68M DMF
// diskette (21 sectors on a high-density 3.5-inch diskette, 4 sectors a cluster, a root of one
// sector), which shares its cluster size and root with no other medium and so pairs with none.
inline constexpr std::array<MediumSpec, 5> kMedia = {{
    {DiskMedium::k360K, "360K", 360, 40, 2, 9, 2, 112, 0xFD, 2},
    {DiskMedium::k1200K, "1200K", 1200, 80, 2, 15, 1, 224, 0xF9, 7},
    {DiskMedium::k720K, "720K", 720, 80, 2, 9, 2, 112, 0xF9, 3},
    {DiskMedium::k1440K, "1440K", 1440, 80, 2, 18, 1, 224, 0xF0, 9},
    {DiskMedium::k1680K, "1680K", 1680, 80, 2, 21, 4, 16, 0xF0, 5},
}};

constexpr const MediumSpec& SpecOf(DiskMedium medium) {
  return kMedia[static_cast<int>(medium)];
}

struct DriveSpec {
  BYTE deviceType;  // DEVTYPE_...
  const char* name;
  USHORT cylinders;                                // of the mechanism
  double revolutionMicros;                         // 300 rpm: 200 ms, 360 rpm: 166.7 ms
  double stepMicros;                               // per cylinder
  DiskMedium biggestMedium;                        // what the drive recommends
  std::array<std::optional<DiskMedium>, 3> media;  // what it reads, writes and formats
};

inline constexpr double kHeadSettleMicros = 15000;
inline constexpr double kMotorStartMicros = 400000;
inline constexpr double kMotorIdleOffMicros = 3000000;
// Bytes from the index hole to the first sector's ID.
inline constexpr double kFirstSectorBytes = 146;

inline constexpr std::array<DriveSpec, 4> kDrives = {{
    {DEVTYPE_48TPI,
     "5.25-inch 360K",
     40,
     200000,
     6000,
     DiskMedium::k360K,
     {DiskMedium::k360K, std::nullopt, std::nullopt}},
    {DEVTYPE_96TPI,
     "5.25-inch 1.2M",
     80,
     1e6 / 6,
     6000,
     DiskMedium::k1200K,
     {DiskMedium::k360K, DiskMedium::k1200K, std::nullopt}},
    {DEVTYPE_35,
     "3.5-inch 720K",
     80,
     200000,
     3000,
     DiskMedium::k720K,
     {DiskMedium::k720K, std::nullopt, std::nullopt}},
    {DEVTYPE_35_144,
     "3.5-inch 1.44M",
     80,
     200000,
     3000,
     DiskMedium::k1440K,
     {DiskMedium::k720K, DiskMedium::k1440K, DiskMedium::k1680K}},
}};

// nullptr for a device type outside the four.
const DriveSpec* DriveOfType(BYTE deviceType);
bool DriveTakes(const DriveSpec& drive, DiskMedium medium);
// The medium a drive formats with that many sectors per track, if it can.
std::optional<DiskMedium> MediumFormattedWith(const DriveSpec& drive, USHORT sectorsPerTrack);
// The medium an image file of that many bytes holds, if any.
std::optional<DiskMedium> MediumOfSize(ULONG bytes);
// The drive a virtual diskette of that medium sits in when its plan names none.
BYTE DefaultDriveTypeFor(DiskMedium medium);

// The medium part (offsets 0 to 30) of the record for a medium, hidden and large counts 0.
BIOSPARAMETERBLOCK MediumRecordOf(DiskMedium medium);

// Data rate of a medium in a drive: 500 kbit/s for 1.2M, 1.44M and 1.68M, 250 kbit/s for 360K
// and 720K, 300 kbit/s for 360K in a 1.2M drive.
double BitsPerSecond(const DriveSpec& drive, DiskMedium medium);
// A 40-cylinder medium in an 80-cylinder drive steps two cylinders per track.
int StepFactor(const DriveSpec& drive, DiskMedium medium);
