/*
 * Decides from a file's first bytes whether it is a VMDISK or a raw image, and moves exact byte
 * counts to and from open files. Recognition tries the 8-byte header first, then rewinds and reads
 * the boot sector; both yield a FileGeometry, which loading tests for plausibility and comparing
 * matches against the image in memory. After loading has read the first data, FillSourceBpb builds
 * the layout record, and the two layout checks hold it against that geometry. The functions share
 * no state but the file position, which successful recognition leaves at the first data byte.
 */
#include "image/imageformat.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "fatcore/geometry.h"
#include "fatcore/layout_check.h"
#include "platform/dos.h"

namespace {

constexpr BYTE kSignature0 = 0x55;
constexpr BYTE kSignature1 = 0xAA;
// Boot sector offsets of the fields a raw image is recognised by.
constexpr int kBootBytesPerSector = 11;
constexpr int kBootTotalSectors = 19;
constexpr int kBootSectorsPerTrack = 24;
constexpr int kBootHeads = 26;
// What one DosRead or DosWrite can move.
constexpr ULONG kLargestTransfer = 0xFFFF;

// Zero heads, cylinders or bytes per sector pass here, and sectors per track are not looked at;
// PlausibleGeometry refuses the zeros. Sector sizes must be multiples of 128.
bool FormatTestsPass(const FileGeometry& g) {
  return g.heads <= 2 && g.cylinders % 40 == 0 && (g.bytesPerSector & 0x7F) == 0;
}

USHORT Rewind(HFILE file) {
  ULONG position = 0;
  return DosChgFilePtr(file, 0, FILE_BEGIN, &position);
}

}  // namespace

FileGeometry GeometryOfLayout(const BIOSPARAMETERBLOCK& layout) {
  return {static_cast<BYTE>(layout.heads()), layout.mediumCylinders(), layout.sectorsPerTrack(),
          layout.bytesPerSector()};
}

VMDISKHEADER VmdiskHeaderOf(const BIOSPARAMETERBLOCK& layout) {
  const FileGeometry g = GeometryOfLayout(layout);
  return {0, g.heads, g.cylinders, g.sectorsPerTrack, g.bytesPerSector};
}

std::optional<FileGeometry> VmdiskGeometry(std::span<const BYTE, sizeof(VMDISKHEADER)> header) {
  // The fields are read byte by byte as little-endian values. A header for 1.44M is 00 02 50 00 12
  // 00 00 02: 2 heads, 80 cylinders, 18 sectors of 512 bytes.
  if (header[0] != 0) return std::nullopt;
  const FileGeometry g{header[1], le::Get16(&header[2]), le::Get16(&header[4]),
                       le::Get16(&header[6])};
  if (!FormatTestsPass(g)) return std::nullopt;
  return g;
}

std::optional<FileGeometry> BootSectorGeometry(std::span<const BYTE, kBootSectorSize> sector) {
  if (sector[510] != kSignature0 || sector[511] != kSignature1) return std::nullopt;
  FileGeometry g;
  g.bytesPerSector = le::Get16(&sector[kBootBytesPerSector]);
  g.sectorsPerTrack = le::Get16(&sector[kBootSectorsPerTrack]);
  g.heads = sector[kBootHeads];
  // The product is a 16-bit value, as the format has always computed it.
  const auto perCylinder = static_cast<USHORT>(g.heads * g.sectorsPerTrack);
  // Guards the division; a zero product leaves cylinders at 0, which PlausibleGeometry refuses.
  // For 1.44M, 2880 / (2 * 18) gives 80. A remainder is dropped here, but LoadedLayoutUsable later
  // compares the full sizes.
  if (perCylinder != 0) {
    g.cylinders = static_cast<USHORT>(le::Get16(&sector[kBootTotalSectors]) / perCylinder);
  }
  return g;
}

bool PlausibleGeometry(const FileGeometry& g) {
  if (g.heads == 0 || g.cylinders == 0 || g.sectorsPerTrack == 0 || g.bytesPerSector == 0)
    return false;
  const std::uint64_t bytes = g.imageBytes();
  return bytes >= kBlockSize && bytes <= kLargestImage;
}

void FillSourceBpb(std::span<const BYTE> image, const FileGeometry& geometry,
                   BIOSPARAMETERBLOCK* layout) {
  BIOSPARAMETERBLOCK filled = BootSectorLayout(image);
  filled.setCylinders(80);
  // 720 KB, 1.44 MB and the 21 sectors of DMF are 3.5-inch media.
  const bool threeAndAHalfInch = geometry.cylinders == 80 && (geometry.sectorsPerTrack % 9 == 0 ||
                                                              geometry.sectorsPerTrack == 21);
  filled.setDeviceType(threeAndAHalfInch ? DEVTYPE_35_144 : DEVTYPE_96TPI);
  filled.setDeviceAttributes(0);
  *layout = filled;
}

// This matters most for a VMDISK file, whose header and boot sector are separate statements.
// Cylinders are not compared here; the size test in LoadedLayoutUsable covers them. Heads are
// narrowed to a byte as in GeometryOfLayout.
bool LayoutAgreesWithGeometry(const BIOSPARAMETERBLOCK& layout, const FileGeometry& geometry) {
  return static_cast<BYTE>(layout.heads()) == geometry.heads &&
         layout.sectorsPerTrack() == geometry.sectorsPerTrack &&
         layout.bytesPerSector() == geometry.bytesPerSector;
}

bool LoadedLayoutUsable(const BIOSPARAMETERBLOCK& layout, const FileGeometry& geometry) {
  // The other jobs take the image's size from its layout, so the file's image must be exactly
  // that many bytes: no job may reach past the buffer nor leave a part of it unwritten.
  return IsSupportedLayout(layout) && layout.size() == geometry.imageBytes();
}

// A file that ends early still returns NO_ERROR, so callers must test *shortRead as well.
USHORT ReadExactly(HFILE file, BYTE* buffer, ULONG length, bool* shortRead) {
  *shortRead = false;
  ULONG done = 0;
  while (done < length) {
    // The count is 16 bits wide: an uncapped 65536 would become 0. Such a length takes at least
    // two calls, 65535 bytes and then 1.
    const auto chunk = static_cast<USHORT>(std::min<ULONG>(length - done, kLargestTransfer));
    USHORT got = 0;
    if (const USHORT rc = DosRead(file, buffer + done, chunk, &got); rc != NO_ERROR) return rc;
    if (got == 0) {
      *shortRead = true;
      return NO_ERROR;
    }
    done += got;
  }
  return NO_ERROR;
}

USHORT WriteExactly(HFILE file, const BYTE* buffer, ULONG length) {
  ULONG done = 0;
  while (done < length) {
    const auto chunk = static_cast<USHORT>(std::min<ULONG>(length - done, kLargestTransfer));
    USHORT put = 0;
    if (const USHORT rc = DosWrite(file, buffer + done, chunk, &put); rc != NO_ERROR) return rc;
    // A store that takes nothing more is full; the rest of the image would be lost.
    if (put == 0) return ERROR_HANDLE_DISK_FULL;
    done += put;
  }
  return NO_ERROR;
}

JobEnd WriteImageHeader(HFILE file, const BIOSPARAMETERBLOCK& layout, USHORT imageMode) {
  if (imageMode != IMAGE_MODE_VMDISK) return {};
  const VMDISKHEADER header = VmdiskHeaderOf(layout);
  // The packed struct goes out as it lies in memory, so its field order and 8-byte size are the
  // file format.
  return SystemError(WriteExactly(file, reinterpret_cast<const BYTE*>(&header), sizeof header));
}

namespace {

// Reads the first bytes of the file; a file shorter than asked is no image.
JobEnd ReadStart(HFILE file, std::span<BYTE> into) {
  bool shortRead = false;
  if (const USHORT rc = ReadExactly(file, into.data(), static_cast<ULONG>(into.size()), &shortRead);
      rc != NO_ERROR)
    return SystemError(rc);
  return shortRead ? kNotAnImage : JobEnd{};
}

JobEnd ReadBootSector(HFILE file, std::array<BYTE, kBootSectorSize>* sector) {
  // The header test has already consumed 8 bytes, and a raw image's boot sector starts at byte 0.
  if (const USHORT rc = Rewind(file); rc != NO_ERROR) return SystemError(rc);
  return ReadStart(file, *sector);
}

}  // namespace

// *geometry is written only on success. A VMDISK header leaves the position at byte 8, a raw image
// is rewound to 0.
JobEnd RecogniseForLoading(HFILE file, FileGeometry* geometry) {
  std::array<BYTE, sizeof(VMDISKHEADER)> header{};
  if (const JobEnd end = ReadStart(file, header); end.failed()) return end;
  if (const auto g = VmdiskGeometry(header)) {
    // A header that passes the format's tests but states an impossible size ends the search; the
    // file is not tried as a raw image.
    if (!PlausibleGeometry(*g)) return kNotAnImage;
    *geometry = *g;
    return {};
  }
  std::array<BYTE, kBootSectorSize> sector{};
  if (const JobEnd end = ReadBootSector(file, &sector); end.failed()) return end;
  const auto g = BootSectorGeometry(sector);
  if (!g || !FormatTestsPass(*g) || !PlausibleGeometry(*g)) return kNotAnImage;
  if (const USHORT rc = Rewind(file); rc != NO_ERROR) return SystemError(rc);
  *geometry = *g;
  return {};
}

// The caller's image is already known to be usable, so equality with its geometry replaces the
// plausibility tests.
JobEnd RecogniseForComparing(HFILE file, const BIOSPARAMETERBLOCK& image) {
  const FileGeometry expected = GeometryOfLayout(image);
  std::array<BYTE, sizeof(VMDISKHEADER)> header{};
  if (const JobEnd end = ReadStart(file, header); end.failed()) return end;
  const FileGeometry stated{header[1], le::Get16(&header[2]), le::Get16(&header[4]),
                            le::Get16(&header[6])};
  // A header that differs is not yet a refusal, since the bytes may be the start of a raw image.
  // Only the boot sector decides between no image (no signature) and another layout.
  if (header[0] == 0 && stated == expected) return {};
  std::array<BYTE, kBootSectorSize> sector{};
  if (const JobEnd end = ReadBootSector(file, &sector); end.failed()) return end;
  const auto g = BootSectorGeometry(sector);
  if (!g) return kNotAnImage;
  if (*g != expected) return kIncompatibleImage;
  if (const USHORT rc = Rewind(file); rc != NO_ERROR) return SystemError(rc);
  return {};
}
