/*
 * Derives the FAT, root and data areas of a diskette from its layout, and extracts that layout
 * from a boot sector. The data sector found here is what Fat12DataClusters expects as its start.
 */
#include "fatcore/geometry.h"

#include <algorithm>

Fat12Areas Fat12AreasOf(ULONG bytesPerSector, ULONG reservedSectors, ULONG fats,
                        ULONG sectorsPerFat, ULONG rootEntries) {
  Fat12Areas areas;
  areas.fatSector = reservedSectors;
  areas.rootSector = reservedSectors + fats * sectorsPerFat;
  // Rounds up, so a partly filled root sector counts whole: 20 entries at 512 bytes give 1151 /
  // 512 = 2.
  areas.rootSectors = bytesPerSector ? (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector : 0;
  areas.dataSector = areas.rootSector + areas.rootSectors;
  return areas;
}

Fat12Areas Fat12AreasOf(const BIOSPARAMETERBLOCK& layout) {
  return Fat12AreasOf(layout.bytesPerSector(), layout.reservedSectors(), layout.fats(),
                      layout.sectorsPerFat(), layout.rootEntries());
}

ULONG Fat12DataClusters(ULONG totalSectors, ULONG dataSector, ULONG sectorsPerCluster) {
  if (sectorsPerCluster == 0 || totalSectors <= dataSector) return 0;
  return (totalSectors - dataSector) / sectorsPerCluster;
}

BIOSPARAMETERBLOCK BootSectorLayout(std::span<const BYTE> boot) {
  BIOSPARAMETERBLOCK layout;
  // The caller must supply at least 42 bytes, as no size is checked. The five drive bytes stay
  // zero.
  std::copy_n(boot.begin() + 11, BIOSPARAMETERBLOCK::kMediumBytes, layout.raw.begin());
  return layout;
}
