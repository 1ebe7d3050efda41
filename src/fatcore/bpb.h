// The device-parameter record of a diskette drive and the packets of the diskette I/O control
// functions (category 8), byte for byte. Little-endian on every host: multi-byte fields are
// stored as byte arrays and reached through accessors. Plain records with nothing below them:
// the FAT12 core reads the boot sector's geometry from them and the drives speak them, so they
// sit at the bottom, where both may use them.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/os2types.h"

namespace le {
inline USHORT Get16(const BYTE* p) {
  return static_cast<USHORT>(p[0] | (p[1] << 8));
}
inline ULONG Get32(const BYTE* p) {
  return static_cast<ULONG>(p[0]) | (static_cast<ULONG>(p[1]) << 8) |
         (static_cast<ULONG>(p[2]) << 16) | (static_cast<ULONG>(p[3]) << 24);
}
inline void Put16(BYTE* p, USHORT v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
inline void Put32(BYTE* p, ULONG v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
}  // namespace le

// 36 bytes. The first 31 describe the medium (a boot sector carries them from its offset 11);
// the last five describe the drive.
struct BIOSPARAMETERBLOCK {
  std::array<BYTE, 36> raw{};

  static constexpr int kMediumBytes = 31;

  USHORT bytesPerSector() const { return le::Get16(&raw[0]); }
  BYTE sectorsPerCluster() const { return raw[2]; }
  USHORT reservedSectors() const { return le::Get16(&raw[3]); }
  BYTE fats() const { return raw[5]; }
  USHORT rootEntries() const { return le::Get16(&raw[6]); }
  USHORT totalSectors() const { return le::Get16(&raw[8]); }
  BYTE mediaDescriptor() const { return raw[10]; }
  USHORT sectorsPerFat() const { return le::Get16(&raw[11]); }
  USHORT sectorsPerTrack() const { return le::Get16(&raw[13]); }
  USHORT heads() const { return le::Get16(&raw[15]); }
  ULONG hiddenSectors() const { return le::Get32(&raw[17]); }
  ULONG largeTotalSectors() const { return le::Get32(&raw[21]); }
  USHORT cylinders() const { return le::Get16(&raw[31]); }
  BYTE deviceType() const { return raw[33]; }
  USHORT deviceAttributes() const { return le::Get16(&raw[34]); }

  void setBytesPerSector(USHORT v) { le::Put16(&raw[0], v); }
  void setSectorsPerCluster(BYTE v) { raw[2] = v; }
  void setReservedSectors(USHORT v) { le::Put16(&raw[3], v); }
  void setFats(BYTE v) { raw[5] = v; }
  void setRootEntries(USHORT v) { le::Put16(&raw[6], v); }
  void setTotalSectors(USHORT v) { le::Put16(&raw[8], v); }
  void setMediaDescriptor(BYTE v) { raw[10] = v; }
  void setSectorsPerFat(USHORT v) { le::Put16(&raw[11], v); }
  void setSectorsPerTrack(USHORT v) { le::Put16(&raw[13], v); }
  void setHeads(USHORT v) { le::Put16(&raw[15], v); }
  void setHiddenSectors(ULONG v) { le::Put32(&raw[17], v); }
  void setLargeTotalSectors(ULONG v) { le::Put32(&raw[21], v); }
  void setCylinders(USHORT v) { le::Put16(&raw[31], v); }
  void setDeviceType(BYTE v) { raw[33] = v; }
  void setDeviceAttributes(USHORT v) { le::Put16(&raw[34], v); }

  // Derived values, integer divisions in this order; 0 where a divisor is 0.
  USHORT mediumCylinders() const {
    return static_cast<USHORT>((sectorsPerTrack() == 0 || heads() == 0)
                                   ? 0
                                   : totalSectors() / sectorsPerTrack() / heads());
  }
  ULONG bytesPerTrack() const { return ULONG{sectorsPerTrack()} * bytesPerSector(); }
  ULONG bytesPerCylinder() const { return bytesPerTrack() * heads(); }
  ULONG size() const { return ULONG{totalSectors()} * bytesPerSector(); }
  ULONG sizeKb() const { return size() >> 10; }

  bool operator==(const BIOSPARAMETERBLOCK&) const = default;
};
static_assert(sizeof(BIOSPARAMETERBLOCK) == 36);

// Device types as drives report them.
enum : BYTE {
  DEVTYPE_48TPI = 0,  // 360 KB 5.25-inch
  DEVTYPE_96TPI = 1,  // 1.2 MB 5.25-inch
  DEVTYPE_35 = 2,     // 720 KB 3.5-inch
  DEVTYPE_35_144 = 7  // 1.44 MB 3.5-inch
};

// Category 8 (IOCTL_DISK) and its functions.
enum : USHORT {
  IOCTL_DISK = 8,
  DSK_LOCKDRIVE = 0x00,
  DSK_UNLOCKDRIVE = 0x01,
  DSK_REDETERMINEMEDIA = 0x02,
  DSK_BEGINFORMAT = 0x04,
  DSK_SETDEVICEPARAMS = 0x43,
  DSK_WRITETRACK = 0x44,
  DSK_FORMATVERIFY = 0x45,
  DSK_GETDEVICEPARAMS = 0x63,
  DSK_READTRACK = 0x64,
  DSK_VERIFYTRACK = 0x65,
};
// Command byte of DSK_GETDEVICEPARAMS / DSK_SETDEVICEPARAMS.
enum : BYTE {
  BUILD_BPB_FROM_MEDIUM = 0,  // set: rebuild from the medium; get: recommended for the drive
  GET_BPB_FROM_MEDIUM = 1,    // get: the medium in the drive
  USE_THIS_BPB = 2,           // set: use the record given
};

// The most sectors a track of any supported medium holds (DMF's 21); the track packets hold
// that many entries.
inline constexpr int kMaxSectorsPerTrack = 21;

// TRACKLAYOUT: parameter packet of DSK_WRITETRACK, DSK_READTRACK and DSK_VERIFYTRACK.
#pragma pack(push, 1)
struct TRACKLAYOUT {
  BYTE command;
  USHORT head;
  USHORT cylinder;
  USHORT firstSector;  // place in the sector table, from 0
  USHORT sectors;      // number of sectors to transfer
  struct {
    USHORT number;
    USHORT size;
  } table[kMaxSectorsPerTrack];
};
// TRACKFORMAT: parameter packet of DSK_FORMATVERIFY. With kFormatOnly in the command the track
// is formatted and not read back: the caller reads it back itself, or writes it and reads that.
inline constexpr BYTE kFormatOnly = 0x80;
struct TRACKFORMAT {
  BYTE command;
  USHORT head;
  USHORT cylinder;
  USHORT reserved;
  USHORT sectors;
  struct {
    BYTE cylinder, head, sector, sizeCode;
  } table[kMaxSectorsPerTrack];
};
// FSALLOCATE: DosQFSInfo level 1.
struct FSALLOCATE {
  ULONG fileSystemId;
  ULONG sectorsPerUnit;
  ULONG units;
  ULONG freeUnits;
  USHORT bytesPerSector;
};
#pragma pack(pop)
static_assert(sizeof(TRACKLAYOUT) == 9 + 4 * kMaxSectorsPerTrack);
static_assert(sizeof(TRACKFORMAT) == 9 + 4 * kMaxSectorsPerTrack);
static_assert(sizeof(FSALLOCATE) == 18);
// The packed multi-byte members above are little-endian as laid down; the program runs on
// little-endian hosts only.
static_assert(std::endian::native == std::endian::little);

// DosQFSInfo level 2 (FSIL_VOLSER) record: serial (32, LE), label length, label (NUL-ended).
inline constexpr int kVolumeInfoSize = 512;
