// Where the areas of a FAT12 volume lie, from the figures of its boot sector: the one place
// that adds up reserved sectors, FAT copies and root directory.
#pragma once

#include <span>

#include "fatcore/bpb.h"

struct Fat12Areas {
  ULONG fatSector = 0;    // first sector of FAT copy 0
  ULONG rootSector = 0;   // first sector of the root directory
  ULONG rootSectors = 0;  // whole sectors, the last one perhaps part filled
  ULONG dataSector = 0;   // first sector of cluster 2
};

// Wide sums, so a record is judged by what it says; 0 root sectors for 0 bytes per sector.
Fat12Areas Fat12AreasOf(ULONG bytesPerSector, ULONG reservedSectors, ULONG fats,
                        ULONG sectorsPerFat, ULONG rootEntries);
Fat12Areas Fat12AreasOf(const BIOSPARAMETERBLOCK& layout);

// Whole clusters between dataSector and totalSectors; 0 when there is no data area or no
// cluster size.
ULONG Fat12DataClusters(ULONG totalSectors, ULONG dataSector, ULONG sectorsPerCluster);

// The medium part of a boot sector (its offsets 11 to 41) as a record; the drive part stays 0.
// The sector must hold at least 42 bytes.
BIOSPARAMETERBLOCK BootSectorLayout(std::span<const BYTE> boot);
// The BPB alone (offsets 11 to 35), the six reserved bytes and the drive part 0: what a drive
// reports of the medium in it. The sector must hold at least 36 bytes.
BIOSPARAMETERBLOCK BootSectorBpb(std::span<const BYTE> boot);

// The one FAT-size rule: a FAT copy of fatBytes holds the whole twelve bits of every entry from
// 0 to lastCluster.
constexpr bool Fat12FatHolds(ULONG lastCluster, ULONG fatBytes) {
  return ((lastCluster + 1) * 3 + 1) / 2 <= fatBytes;
}

// A FAT12 volume as its boot sector describes it.
struct Fat12Geometry {
  ULONG bytesPerSector = 0;
  ULONG sectorsPerCluster = 0;
  ULONG reservedSectors = 0;
  ULONG fats = 0;
  ULONG rootEntries = 0;
  ULONG totalSectors = 0;  // the 16-bit count, or the 32-bit one where that is 0
  ULONG sectorsPerFat = 0;
  ULONG sectorsPerTrack = 0;
  ULONG heads = 0;
  BYTE mediaDescriptor = 0;
  Fat12Areas areas;
  ULONG clusters = 0;  // whole clusters of the data area, numbered from 2
};

// The one boot-sector reader: nullptr when the medium part of record describes a FAT12 volume
// (512-byte sectors, a power of two sectors per cluster, at least one reserved sector, FAT,
// FAT sector and root entry, 1 to 63 sectors a track on 1 or 2 heads, a data area of 1 to 4084
// whole clusters, each FAT holding every cluster's entry), else why not. *geometry is filled
// either way, as far as the reading got.
const char* ReadFat12Geometry(const BIOSPARAMETERBLOCK& record, Fat12Geometry* geometry);
