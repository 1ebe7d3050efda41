/*
 * Builds diskette contents in memory for the job tests and reads back what a job left on them. The
 * layout arithmetic derives all positions from a medium's parameter record, and the builders place
 * boot sector, directory entries and file data with it. FAT entries go through the fat12oracle
 * helpers. A test starts with a blank diskette, since adding a file or label needs the empty root
 * directory prepared there.
 */
#include "engine/jobs/diskettes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "support/fat12oracle.h"

ULONG FatLayout::fatOffset(int copy) const {
  return (bpb.reservedSectors() + ULONG(copy) * bpb.sectorsPerFat()) * 512;
}
ULONG FatLayout::rootOffset() const {
  return fatOffset(bpb.fats());
}
// For 1.44M: 1 reserved sector, 2 FATs of 9 and 224 root entries in 14 sectors give sector 33.
ULONG FatLayout::dataSector() const {
  return bpb.reservedSectors() + ULONG{bpb.fats()} * bpb.sectorsPerFat() +
         bpb.rootEntries() * 32u / 512;
}
ULONG FatLayout::clusterBytes() const {
  return ULONG{bpb.sectorsPerCluster()} * 512;
}
// Data clusters are numbered from 2, so cluster 2 lies at the data area's first byte; a smaller
// number would wrap around in the unsigned arithmetic.
ULONG FatLayout::clusterOffset(int cluster) const {
  return (dataSector() + ULONG(cluster - 2) * bpb.sectorsPerCluster()) * 512;
}
ULONG FatLayout::bytesPerTrack() const {
  return ULONG{bpb.sectorsPerTrack()} * 512;
}
// One past the last cluster: (2880 - 33) / 1 + 2 = 2849 on 1.44M, so the highest valid one is
// 2848.
int FatLayout::endCluster() const {
  return int((bpb.totalSectors() - dataSector()) / bpb.sectorsPerCluster() + 2);
}
int FatLayout::trackOfCluster(int cluster) const {
  return int(clusterOffset(cluster) / bytesPerTrack());
}
int FatLayout::tracks() const {
  return bpb.totalSectors() / bpb.sectorsPerTrack();
}

FatLayout LayoutOf(Medium medium) {
  return {medium, MediumRecordOf(medium)};
}

Bytes BlankDiskette(Medium medium, ULONG serial) {
  const FatLayout layout = LayoutOf(medium);
  Bytes disk(SpecOf(medium).bytes(), 0xF6);
  std::fill(disk.begin(), disk.begin() + layout.dataSector() * 512, 0);
  const BYTE jump[] = {0xEB, 0x3C, 0x90};
  std::memcpy(&disk[0], jump, 3);
  std::memcpy(&disk[3], "MSDOS5.0", 8);
  std::memcpy(&disk[11], layout.bpb.raw.data(), 25);
  disk[38] = 0x29;
  le::Put32(&disk[39], serial);
  std::memcpy(&disk[43], "NO NAME    FAT12   ", 19);
  disk[510] = 0x55;
  disk[511] = 0xAA;
  // Must follow the copy of the parameter block, because the plan is taken from the disk's own
  // boot sector.
  fat12oracle::StartFats(disk, fat12oracle::PlanOf(disk));
  return disk;
}

Bytes UnformattedDiskette(Medium medium) {
  return Bytes(SpecOf(medium).bytes(), 0);
}

fat12oracle::Plan PlanOfMedium(Medium medium) {
  return fat12oracle::PlanOfBpb(LayoutOf(medium).bpb.raw.data());
}

void SetFatEntry12(Bytes& disk, Medium medium, int cluster, USHORT value) {
  fat12oracle::PutEntry(disk, PlanOfMedium(medium), unsigned(cluster), value);
}

USHORT FatEntry12(const Bytes& disk, Medium medium, int copy, int cluster) {
  return fat12oracle::EntryAt(disk, PlanOfMedium(medium), unsigned(copy), unsigned(cluster));
}

namespace {
// An entry is free when its first byte is 0 (never used) or 0xE5 (deleted). The pointer leads into
// the vector and lasts only until that is resized.
BYTE* FreeRootEntry(Bytes& disk, const FatLayout& layout) {
  for (int i = 0; i < layout.bpb.rootEntries(); ++i) {
    BYTE* entry = &disk[layout.rootOffset() + ULONG(i) * 32];
    if (entry[0] == 0 || entry[0] == 0xE5) return entry;
  }
  return nullptr;
}
}  // namespace

Bytes AddFile(Bytes& disk, Medium medium, int first, int count, int seed) {
  const FatLayout layout = LayoutOf(medium);
  Bytes contents;
  for (int i = 0; i < count; ++i) {
    const int cluster = first + i;
    // With first 4 and count 3 the chain is 4 to 5, 5 to 6, and 6 holds the end mark 0xFFF.
    SetFatEntry12(disk, medium, cluster, i + 1 == count ? 0xFFF : USHORT(cluster + 1));
    BYTE* data = &disk[layout.clusterOffset(cluster)];
    for (ULONG b = 0; b < layout.clusterBytes(); ++b) {
      // The pattern repeats every 251 bytes, not every 512, so neighbouring sectors of a cluster
      // differ too.
      data[b] = BYTE((b * 7 + ULONG(cluster) * 13 + ULONG(seed) * 31) % 251);
    }
    contents.insert(contents.end(), data, data + layout.clusterBytes());
  }
  BYTE* entry = FreeRootEntry(disk, layout);
  char name[16];
  // Exactly the 11 characters of a directory name; the first cluster in it keeps files of one
  // diskette apart.
  std::snprintf(name, sizeof name, "NAME%04dBIN", first % 10000);
  std::memcpy(entry, name, 11);
  entry[11] = 0x20;
  le::Put16(entry + 26, USHORT(first));
  le::Put32(entry + 28, ULONG(count) * layout.clusterBytes());
  return contents;
}

// Reads 11 bytes from the label, so shorter text must be padded with blanks.
void SetVolumeLabel(Bytes& disk, Medium medium, const char* label11) {
  const FatLayout layout = LayoutOf(medium);
  BYTE* entry = FreeRootEntry(disk, layout);
  std::memcpy(entry, label11, 11);
  entry[11] = 0x08;
  std::memcpy(&disk[43], label11, 11);
}

ULONG BootSerial(const Bytes& disk) {
  return le::Get32(&disk[39]);
}

Bytes Slice(const Bytes& disk, size_t offset, size_t count) {
  return Bytes(disk.begin() + offset, disk.begin() + offset + count);
}
