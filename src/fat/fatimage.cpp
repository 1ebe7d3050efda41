/*
 * Builds a raw FAT12 image in memory. BuildFatImage fills the whole image, clears the system area,
 * writes the boot sector, then lays the files one after another from cluster 2 upwards. File data
 * and root entries go straight into the image, while the cluster chains collect in a separate FAT
 * buffer that is copied to both FAT positions last. A failure while placing files leaves *image
 * partly built, so callers must look at the result before using it.
 */
#include "fat/fatimage.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "fatcore/entry.h"
#include "fatcore/geometry.h"

namespace {

// 18 December 2026, 12:00, in the directory's packed form.
constexpr USHORT kDate = ((2026 - 1980) << 9) | (12 << 5) | 18;
constexpr USHORT kTime = 12 << 11;

// Splits at the first dot and pads both parts with blanks: "readme.txt" becomes "README  TXT". A
// second dot lands in the extension and is refused, and so is an empty base. On false, out may be
// partly filled.
bool ShortName(std::string_view name, BYTE (&out)[11]) {
  std::memset(out, ' ', 11);
  const size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3 ||
      extension.find('.') != std::string_view::npos) {
    return false;
  }
  const auto valid = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'()-@^_`{}~", c);
  };
  for (size_t i = 0; i < base.size(); ++i) {
    if (!valid(base[i])) return false;
    out[i] = static_cast<BYTE>(std::toupper(static_cast<unsigned char>(base[i])));
  }
  // The bound is checked above; saying it again here lets the optimiser see it.
  for (size_t i = 0; i < extension.size() && i < 3; ++i) {
    if (!valid(extension[i])) return false;
    out[8 + i] = static_cast<BYTE>(std::toupper(static_cast<unsigned char>(extension[i])));
  }
  return true;
}

void WriteBootSector(const MediumSpec& figures, std::string_view label, ULONG serial, BYTE* boot) {
  // The short jump lands at 2 + 0x3C = 62, where the halt code is stored below.
  const BYTE jump[] = {0xEB, 0x3C, 0x90};
  std::memcpy(boot, jump, 3);
  std::memcpy(boot + 3, "TRELVAN ", 8);
  const MediumRecord record = MediumRecordBytes(figures);
  std::copy(record.begin(), record.end(), boot + 11);
  boot[36] = 0x00;  // drive number
  // This signature announces the serial number, label and type fields that follow;
  // ReadVolumeIdentity in fatwalk.cpp reads the label only when it finds 0x29.
  boot[38] = 0x29;
  le::Put32(boot + 39, serial);
  std::memset(boot + 43, ' ', 11);
  const std::string_view shown = label.empty() ? std::string_view("NO NAME") : label;
  for (size_t i = 0; i < shown.size(); ++i) {
    boot[43 + i] = static_cast<BYTE>(std::toupper(static_cast<unsigned char>(shown[i])));
  }
  std::memcpy(boot + 54, "FAT12   ", 8);
  // Not a system disk: the boot code only halts.
  const BYTE halt[] = {0xFA, 0xF4, 0xEB, 0xFD};
  // The final jump goes back 3 bytes from offset 66 to the halt at 63, so an interrupt that wakes
  // the processor just halts it again.
  std::memcpy(boot + 62, halt, sizeof halt);
  boot[510] = 0x55;
  boot[511] = 0xAA;
}

// Bytes 12 to 21 are not written, so the slot must already be zero; BuildFatImage clears the root
// directory first.
void DirectoryEntry(BYTE* entry, const BYTE name[11], BYTE attribute, USHORT cluster, ULONG size) {
  std::memcpy(entry, name, 11);
  entry[11] = attribute;
  le::Put16(entry + 22, kTime);
  le::Put16(entry + 24, kDate);
  le::Put16(entry + 26, cluster);
  le::Put32(entry + 28, size);
}

}  // namespace

bool BuildFatImage(Medium medium, std::string_view label, ULONG serial,
                   std::span<const FatFileEntry> files, std::vector<BYTE>* image,
                   std::string* error) {
  const MediumSpec& figures = SpecOf(medium);
  if (label.size() > 11) {
    *error = "a label has at most 11 characters";
    return false;
  }
  const BIOSPARAMETERBLOCK layout = MediumRecordOf(medium);
  const Fat12Areas areas = Fat12AreasOf(layout);
  const ULONG fatStart = areas.fatSector;
  const ULONG rootStart = areas.rootSector;
  const ULONG dataStart = areas.dataSector;
  const ULONG clusterBytes = ULONG{figures.sectorsPerCluster} * 512;
  const ULONG clusters =
      Fat12DataClusters(figures.totalSectors(), dataStart, figures.sectorsPerCluster);
  // The label takes a root entry of its own, which leaves one fewer for files.
  if (files.size() + (label.empty() ? 0 : 1) > figures.rootEntries) {
    *error = "too many files for the root directory";
    return false;
  }

  image->assign(figures.bytes(), 0xF6);
  BYTE* disk = image->data();
  // Zeros in the root directory also serve as its end mark, since an entry starting with 0x00 ends
  // the listing.
  std::fill(disk, disk + dataStart * 512, BYTE{0});
  WriteBootSector(figures, label, serial, disk);
  std::vector<BYTE> fat(ULONG{figures.sectorsPerFat} * 512, 0);
  // Entries 0 and 1 belong to no cluster: these three bytes pack 0xF00 plus the media byte, and
  // 0xFFF.
  fat[0] = figures.mediaByte;
  fat[1] = 0xFF;
  fat[2] = 0xFF;
  BYTE* root = disk + rootStart * 512;
  size_t entry = 0;
  if (!label.empty()) {
    BYTE name[11];
    std::memset(name, ' ', 11);
    for (size_t i = 0; i < label.size(); ++i) {
      name[i] = static_cast<BYTE>(std::toupper(static_cast<unsigned char>(label[i])));
    }
    DirectoryEntry(root + 32 * entry++, name, 0x08, 0, 0);
  }
  ULONG next = 2;
  for (const FatFileEntry& file : files) {
    BYTE name[11];
    if (!ShortName(file.name, name)) {
      *error = '"';
      *error += file.name;
      *error += "\" is not an 8.3 name";
      return false;
    }
    const auto size = static_cast<ULONG>(file.data.size());
    // Rounds up: with 1024-byte clusters, 1025 bytes need 2 clusters and an empty file needs none.
    const ULONG needed = (size + clusterBytes - 1) / clusterBytes;
    // Valid clusters run from 2 to clusters + 1, so next may reach clusters + 2 once the disk is
    // exactly full.
    if (next + needed > clusters + 2) {
      *error = "the files do not fit on the diskette";
      return false;
    }
    // An empty file has no chain and stores cluster 0, which FollowChain in fatwalk.cpp accepts
    // for size 0.
    const USHORT first = needed == 0 ? 0 : static_cast<USHORT>(next);
    for (ULONG i = 0; i < needed; ++i) {
      // Each cluster links to the one after it and the last gets the end mark. Files are therefore
      // contiguous, and one copy below places all the data.
      PutFat12Entry(fat, next + i, i + 1 == needed ? 0xFFF : static_cast<USHORT>(next + i + 1));
    }
    std::copy(file.data.begin(), file.data.end(),
              disk + (dataStart + (next - 2) * figures.sectorsPerCluster) * 512);
    // The tail of the last cluster is zeros, as DOS leaves a file's slack.
    if (needed > 0) {
      BYTE* tail = disk + (dataStart + (next - 2) * figures.sectorsPerCluster) * 512 + size;
      std::fill(tail, tail + (needed * clusterBytes - size), BYTE{0});
    }
    DirectoryEntry(root + 32 * entry++, name, 0x20, first, size);
    next += needed;
  }
  for (int copy = 0; copy < 2; ++copy) {
    std::copy(fat.begin(), fat.end(), disk + (fatStart + copy * figures.sectorsPerFat) * 512);
  }
  return true;
}

std::vector<FatFileEntry> DemoFiles() {
  const auto text = [](std::string_view s) { return std::vector<BYTE>(s.begin(), s.end()); };
  std::vector<FatFileEntry> files;
  files.push_back(
      {"README.TXT", text("This is a demo diskette for Trelvan.\r\n"
                          "Read it into memory with READ, then write it to drive B: with WRITE.\r\n"
                          "B: holds a blank, unformatted diskette: Trelvan formats it as it "
                          "writes.\r\n")});
  files.push_back({"HELLO.TXT", text("Hello from drive A:.\r\n")});
  std::string letter;
  for (int i = 1; i <= 120; ++i) {
    letter += "Line " + std::to_string(i) + " of a letter that spans a few sectors.\r\n";
  }
  files.push_back({"LETTER.TXT", text(letter)});
  std::vector<BYTE> data(40000);
  // 512 * 7 is a multiple of 256, so the first term repeats in each sector; adding i / 512 makes
  // the sectors differ, sector 0 starting with 0 and sector 1 with 1.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>((i * 7 + i / 512) & 0xFF);
  files.push_back({"DATA.BIN", data});
  return files;
}
