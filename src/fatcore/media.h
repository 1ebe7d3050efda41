// The media the program knows, in one table: the FAT layout of each as formatters lay it down,
// and its physical figures. The engine's default layouts, the drives and the FAT writer are all
// made from it.
#pragma once

#include <array>
#include <optional>

#include "fatcore/bpb.h"

enum class Medium : int { k360K = 0, k1200K = 1, k720K = 2, k1440K = 3, k1680K = 4 };

struct MediumSpec {
  Medium medium;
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
inline constexpr int kMediaCount = 5;
inline constexpr std::array<MediumSpec, kMediaCount> kMedia = {{
    {Medium::k360K, "360K", 360, 40, 2, 9, 2, 112, 0xFD, 2},
    {Medium::k1200K, "1200K", 1200, 80, 2, 15, 1, 224, 0xF9, 7},
    {Medium::k720K, "720K", 720, 80, 2, 9, 2, 112, 0xF9, 3},
    {Medium::k1440K, "1440K", 1440, 80, 2, 18, 1, 224, 0xF0, 9},
    {Medium::k1680K, "1680K", 1680, 80, 2, 21, 4, 16, 0xF0, 5},
}};

constexpr const MediumSpec& SpecOf(Medium medium) {
  return kMedia[static_cast<int>(medium)];
}

// The medium part of a device-parameter record (offsets 0 to 30, a boot sector's 11 to 41):
// 512-byte sectors, one reserved sector, two FATs, hidden and large counts 0.
using MediumRecord = std::array<BYTE, BIOSPARAMETERBLOCK::kMediumBytes>;

constexpr MediumRecord MediumRecordBytes(const MediumSpec& figures) {
  MediumRecord r{};
  const auto put16 = [&r](int offset, ULONG v) {
    r[offset] = static_cast<BYTE>(v);
    r[offset + 1] = static_cast<BYTE>(v >> 8);
  };
  put16(0, 512);
  r[2] = figures.sectorsPerCluster;
  put16(3, 1);  // reserved sectors
  r[5] = 2;     // FATs
  put16(6, figures.rootEntries);
  put16(8, figures.totalSectors());
  r[10] = figures.mediaByte;
  put16(11, figures.sectorsPerFat);
  put16(13, figures.sectorsPerTrack);
  put16(15, figures.heads);
  return r;
}

// The same as a record whose drive part (cylinders, device type, attributes) is 0.
BIOSPARAMETERBLOCK MediumRecordOf(Medium medium);

// The older forms of the 5.25-inch double-density diskette, single-sided or of 8 sectors, that
// formatters laid down besides the table's; no job makes one. The single-sided 80-cylinder form
// is left out: its root directory runs into cylinder 1.
struct OlderForm {
  const char* name;
  USHORT kilobytes;
  USHORT cylinders;
  USHORT heads;
  USHORT sectorsPerTrack;
};
inline constexpr std::array<OlderForm, 3> kOlderForms{{
    {"160K", 160, 40, 1, 8},
    {"180K", 180, 40, 1, 9},
    {"320K", 320, 40, 2, 8},
}};

// Every lookup of a medium, each by the tables above; nothing for a figure no medium has.
std::optional<Medium> MediumOfBytes(ULONG bytes);  // an image file's size
std::optional<Medium> MediumOfKilobytes(ULONG kilobytes);
std::optional<Medium> MediumOfGeometry(unsigned sectorsPerTrack, unsigned heads,
                                       unsigned cylinders);
// The medium whose record (offsets 0 to 30) equals the layout's first 31 bytes, if any.
bool MediumOfLayout(const BIOSPARAMETERBLOCK& layout, Medium* medium);
// How the reports name a diskette of that size, the older forms too: "1.44M", "160K"; "" for
// any other size.
const char* MediumNameOfKilobytes(ULONG kilobytes);
