// What the real drives' answers mean to the program: errno and SCSI sense codes turned into the
// error numbers the engine expects, the floppy driver's drive types and geometries, and the
// capacities a USB floppy drive reports. Pure tables, no device calls, so every mapping can be
// checked without a drive.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "disk/drivecaps.h"
#include "disk/media.h"
#include "fatcore/bpb.h"

// What was being done when the error came, since the same errno means different things.
enum class IoPass { kOpen, kRead, kWrite, kVerify, kFormat, kControl };

// errno of an open, a transfer or an ioctl; 0 maps to 0.
USHORT ErrorOfErrno(int error, IoPass pass);

struct SenseCode {
  BYTE key = 0;
  BYTE asc = 0;
  BYTE ascq = 0;
  bool operator==(const SenseCode&) const = default;
};
// Fixed (0x70, 0x71) and descriptor (0x72, 0x73) sense data; nullopt when it is neither or too
// short to hold the key.
std::optional<SenseCode> ParseSense(std::span<const BYTE> sense);
// 0 for no sense and recovered errors.
USHORT ErrorOfSense(const SenseCode& sense, IoPass pass);
// A unit attention that only says something happened to the drive (medium changed, reset):
// worth one more try of the same command.
bool IsUnitAttention(const SenseCode& sense);

// The floppy driver's CMOS drive type (FDGETDRVPRM's cmos: 1 360K, 2 1.2M, 3 720K, 4 1.44M,
// 5 and 6 2.88M) as the device type of the parameter record; nullopt for none or unknown.
std::optional<BYTE> DeviceTypeOfCmos(int cmos);

// The floppy driver's geometry record (struct floppy_struct) for one medium in one drive, in
// plain fields so that it can be tabled and tested here.
struct FloppyGeometry {
  unsigned size;  // sectors of the medium
  unsigned sect;  // sectors per track
  unsigned head;
  unsigned track;    // cylinders of the medium
  unsigned stretch;  // 1: a 40-track medium in an 80-track drive (double steps)
  BYTE gap, rate, spec1, fmtGap;
};
FloppyGeometry FloppyGeometryOf(Medium medium, BYTE deviceType);
// The same for any layout a drive takes: the five media by their table, the single-sided and
// eight-sector five-inch ones (160K, 180K, 320K) by the 360K figures.
FloppyGeometry FloppyGeometryFor(const TrackGeometry& layout, BYTE deviceType);
// The controller's FORMAT TRACK command (MFM) for one track, as the floppy driver's raw-command
// interface takes it: the command bytes, the data rate, the physical track to seek to, and the
// id table (cylinder, head, sector, size code of each sector, in their order round the track),
// which is the command's data. With it the sector order of the table reaches the diskette.
struct RawFormatCommand {
  std::array<BYTE, 6> command{};
  BYTE rate = 0;
  unsigned track = 0;
  std::array<BYTE, 4 * kMaxSectorsPerTrack> ids{};
  size_t idBytes = 0;
};
RawFormatCommand RawFormatOf(const TRACKFORMAT& packet, const FloppyGeometry& geometry,
                             unsigned drive);
// What the controller's result bytes (ST0, ST1) of a format say: 0, 19 the diskette is not
// writable, 29 the format failed.
USHORT ErrorOfFormatResult(BYTE st0, BYTE st1);

// The medium of a USB floppy drive's capacity (blocks and block length of READ FORMAT
// CAPACITIES or READ CAPACITY). Such drives take 1.44M, 720K and on some models 1.2M; 360K and
// the 1.25M of 1024-byte sectors are not among the program's media.
std::optional<Medium> MediumOfCapacity(ULONG blocks, ULONG blockLength);
