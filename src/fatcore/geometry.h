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
