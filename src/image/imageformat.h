// The two image file layouts: "VMDISK" (an 8-byte geometry header, then every sector) and the
// raw sector image (every sector, beginning with the boot sector). A file is recognised by its
// content; the saved format is the user's choice.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "fatcore/bpb.h"
#include "platform/os2types.h"
#include "windowing/stringids.h"

// How a job ends: kind 0 with a system error number, kind 1 with a string id (code 0: no text).
struct JobEnd {
  USHORT kind = 0;
  USHORT code = 0;
  bool failed() const { return kind != 0 || code != 0; }
  bool operator==(const JobEnd&) const = default;
};
inline constexpr JobEnd SystemError(USHORT error) {
  return {0, error};
}

inline constexpr JobEnd kNotAnImage{1, STR_NOT_AN_IMAGE};
inline constexpr JobEnd kIncompatibleImage{1, STR_INCOMPATIBLE_DRIVE};
inline constexpr JobEnd kImageDifferent{1, STR_DISKETTES_DIFFERENT};
inline constexpr JobEnd kEndedWithoutMessage{1, 0};

// ImageDisk files are written by libdsk (image/archival.h).
enum : USHORT { IMAGE_MODE_VMDISK = 0, IMAGE_MODE_RAW = 1, IMAGE_MODE_IMAGEDISK = 2 };

#pragma pack(push, 1)
struct VMDISKHEADER {
  BYTE marker;  // always 0
  BYTE heads;
  USHORT cylinders;
  USHORT sectorsPerTrack;
  USHORT bytesPerSector;
};
#pragma pack(pop)
static_assert(sizeof(VMDISKHEADER) == 8);

inline constexpr ULONG kBootSectorSize = 512;
// Jobs move data in halves of 64 KB blocks; every image holds at least one whole block.
inline constexpr ULONG kTransferUnit = 32768;
inline constexpr ULONG kBlockSize = 2 * kTransferUnit;
// The largest medium the engine supports (1.68 MB DMF). A file that claims more is no image of
// ours, and refusing it early keeps a forged header from asking for gigabytes.
inline constexpr ULONG kLargestImage = 1720320;

// Geometry a file describes, from its header or its boot sector.
struct FileGeometry {
  BYTE heads = 0;
  USHORT cylinders = 0;
  USHORT sectorsPerTrack = 0;
  USHORT bytesPerSector = 0;

  // Wide, so that no header can make it wrap.
  std::uint64_t imageBytes() const {
    return std::uint64_t{heads} * sectorsPerTrack * bytesPerSector * cylinders;
  }
  bool operator==(const FileGeometry&) const = default;
};

// The geometry of an image in memory, as a file of it would state it.
FileGeometry GeometryOfLayout(const BIOSPARAMETERBLOCK& layout);
VMDISKHEADER VmdiskHeaderOf(const BIOSPARAMETERBLOCK& layout);

// The header test of loading: nullopt when the 8 bytes are no VMDISK header.
std::optional<FileGeometry> VmdiskGeometry(std::span<const BYTE, sizeof(VMDISKHEADER)> header);
// The geometry a boot sector states; nullopt without the 0x55 0xAA signature. Cylinders are
// 0 when heads or sectors per track are 0.
std::optional<FileGeometry> BootSectorGeometry(std::span<const BYTE, kBootSectorSize> sector);
// The tests a loadable geometry passes besides the format's own: no zero field, and an image
// of at least one whole block and at most the largest medium.
bool PlausibleGeometry(const FileGeometry& geometry);

// Fills the layout record of a loaded image from its boot sector (the first 31 bytes of the
// record from image offset 11), with cylinders 80, the device type from the geometry and no
// device attributes. image must hold at least the boot sector.
void FillSourceBpb(std::span<const BYTE> image, const FileGeometry& geometry,
                   BIOSPARAMETERBLOCK* layout);
// Whether a loaded image's boot sector agrees with the file's geometry (heads, sectors per
// track, bytes per sector).
bool LayoutAgreesWithGeometry(const BIOSPARAMETERBLOCK& layout, const FileGeometry& geometry);
// Whether the engine can work with a loaded layout: a supported medium whose sectors are
// exactly the file's image.
bool LoadedLayoutUsable(const BIOSPARAMETERBLOCK& layout, const FileGeometry& geometry);

// ---- Operations on an open file ------------------------------------------------------------
// Writes the VMDISK header for imageMode 0, nothing otherwise. A short write is a full disk.
JobEnd WriteImageHeader(HFILE file, const BIOSPARAMETERBLOCK& layout, USHORT imageMode);
// Decides format and geometry; on success the file position is at the first data byte.
JobEnd RecogniseForLoading(HFILE file, FileGeometry* geometry);
// Checks that the file holds an image of the given layout; on success the file position is at
// the first data byte. Fails with string 30 or 22.
JobEnd RecogniseForComparing(HFILE file, const BIOSPARAMETERBLOCK& image);

// Transfers of exactly length bytes, in one call where the file gives or takes them at once.
// A file that ends early is shortRead (the bytes that came are in the buffer); a store that
// takes no more bytes is a full disk (ERROR_HANDLE_DISK_FULL).
USHORT ReadExactly(HFILE file, BYTE* buffer, ULONG length, bool* shortRead);
USHORT WriteExactly(HFILE file, const BYTE* buffer, ULONG length);
