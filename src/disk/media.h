// The four drive types the drives know, with the physical figures the timing model of the
// virtual drive is built from; the media themselves are the FAT12 core's table.
#pragma once

#include <array>
#include <optional>

#include "fatcore/bpb.h"
#include "fatcore/media.h"

struct DriveSpec {
  BYTE deviceType;  // DEVTYPE_...
  const char* name;
  USHORT cylinders;                            // of the mechanism
  double revolutionMicros;                     // 300 rpm: 200 ms, 360 rpm: 166.7 ms
  double stepMicros;                           // per cylinder
  Medium biggestMedium;                        // what the drive recommends
  std::array<std::optional<Medium>, 3> media;  // what it reads, writes and formats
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
     Medium::k360K,
     {Medium::k360K, std::nullopt, std::nullopt}},
    {DEVTYPE_96TPI,
     "5.25-inch 1.2M",
     80,
     1e6 / 6,
     6000,
     Medium::k1200K,
     {Medium::k360K, Medium::k1200K, std::nullopt}},
    {DEVTYPE_35,
     "3.5-inch 720K",
     80,
     200000,
     3000,
     Medium::k720K,
     {Medium::k720K, std::nullopt, std::nullopt}},
    {DEVTYPE_35_144,
     "3.5-inch 1.44M",
     80,
     200000,
     3000,
     Medium::k1440K,
     {Medium::k720K, Medium::k1440K, Medium::k1680K}},
}};

// nullptr for a device type outside the four.
const DriveSpec* DriveOfType(BYTE deviceType);
bool DriveTakes(const DriveSpec& drive, Medium medium);
// The medium a drive formats with that many sectors per track, if it can.
std::optional<Medium> MediumFormattedWith(const DriveSpec& drive, USHORT sectorsPerTrack);
// The drive a virtual diskette of that medium sits in when its plan names none.
BYTE DefaultDriveTypeFor(Medium medium);

// Data rate of a medium in a drive: 500 kbit/s for 1.2M, 1.44M and 1.68M, 250 kbit/s for 360K
// and 720K, 300 kbit/s for 360K in a 1.2M drive.
double BitsPerSecond(const DriveSpec& drive, Medium medium);
// A 40-cylinder medium in an 80-cylinder drive steps two cylinders per track.
int StepFactor(const DriveSpec& drive, Medium medium);
