/*
 * Turns the figures of a boot sector into sector positions and a cluster count, and refuses
 * figures that cannot describe a FAT12 diskette. ReadFat12Geometry copies the record into wide
 * fields, checks them, then places the areas and counts the clusters with the same helpers that
 * callers may use directly. No state is kept between calls.
 */
#include "fatcore/geometry.h"

#include <algorithm>

#include "fatcore/entry.h"

Fat12Areas Fat12AreasOf(ULONG bytesPerSector, ULONG reservedSectors, ULONG fats,
                        ULONG sectorsPerFat, ULONG rootEntries) {
  Fat12Areas areas;
  areas.fatSector = reservedSectors;
  areas.rootSector = reservedSectors + fats * sectorsPerFat;
  // Rounds up, so a part-filled last sector counts: 224 entries are 7168 bytes, 14 sectors. With 1
  // reserved sector and 2 FATs of 9, the root starts at 19 and the data at 33.
  areas.rootSectors = bytesPerSector ? (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector : 0;
  areas.dataSector = areas.rootSector + areas.rootSectors;
  return areas;
}

Fat12Areas Fat12AreasOf(const BIOSPARAMETERBLOCK& layout) {
  return Fat12AreasOf(layout.bytesPerSector(), layout.reservedSectors(), layout.fats(),
                      layout.sectorsPerFat(), layout.rootEntries());
}

ULONG Fat12DataClusters(ULONG totalSectors, ULONG dataSector, ULONG sectorsPerCluster) {
  // Without the second test the unsigned subtraction would wrap to a huge count.
  if (sectorsPerCluster == 0 || totalSectors <= dataSector) return 0;
  return (totalSectors - dataSector) / sectorsPerCluster;
}

BIOSPARAMETERBLOCK BootSectorLayout(std::span<const BYTE> boot) {
  BIOSPARAMETERBLOCK layout;
  std::copy_n(boot.begin() + 11, BIOSPARAMETERBLOCK::kMediumBytes, layout.raw.begin());
  return layout;
}

BIOSPARAMETERBLOCK BootSectorBpb(std::span<const BYTE> boot) {
  constexpr int kBpbBytes = 25;
  BIOSPARAMETERBLOCK layout;
  std::copy_n(boot.begin() + 11, kBpbBytes, layout.raw.begin());
  return layout;
}

namespace {

bool PowerOfTwo(ULONG v) {
  return v != 0 && (v & (v - 1)) == 0;
}

Fat12Geometry FiguresOf(const BIOSPARAMETERBLOCK& r) {
  Fat12Geometry g;
  g.bytesPerSector = r.bytesPerSector();
  g.sectorsPerCluster = r.sectorsPerCluster();
  g.reservedSectors = r.reservedSectors();
  g.fats = r.fats();
  g.rootEntries = r.rootEntries();
  g.totalSectors = r.totalSectors() != 0 ? r.totalSectors() : r.largeTotalSectors();
  g.sectorsPerFat = r.sectorsPerFat();
  g.sectorsPerTrack = r.sectorsPerTrack();
  g.heads = r.heads();
  g.mediaDescriptor = r.mediaDescriptor();
  return g;
}

}  // namespace

const char* ReadFat12Geometry(const BIOSPARAMETERBLOCK& record, Fat12Geometry* geometry) {
  Fat12Geometry& g = *geometry;
  // Copied before the first check, so a refused record still leaves its figures with the caller;
  // areas and clusters stay 0 until reached.
  g = FiguresOf(record);
  if (g.bytesPerSector != 512) return "sectors are not 512 bytes";
  if (!PowerOfTwo(g.sectorsPerCluster)) return "sectors per cluster not a power of two";
  if (g.reservedSectors == 0 || g.fats == 0 || g.sectorsPerFat == 0 || g.rootEntries == 0)
    return "no FAT file system";
  if (g.sectorsPerTrack == 0 || g.sectorsPerTrack > 63 || g.heads == 0 || g.heads > 2)
    return "impossible geometry";
  g.areas =
      Fat12AreasOf(g.bytesPerSector, g.reservedSectors, g.fats, g.sectorsPerFat, g.rootEntries);
  if (g.totalSectors <= g.areas.dataSector) return "no data area";
  g.clusters = Fat12DataClusters(g.totalSectors, g.areas.dataSector, g.sectorsPerCluster);
  // Fewer sectors left than one cluster needs, such as 3 at 4 per cluster.
  if (g.clusters == 0) return "no data area";
  if (g.clusters > kFat12MostClusters) return "too many clusters for FAT12";
  // Clusters are numbered from 2, so the last is clusters + 1: 2847 clusters end at 2848, whose
  // entries need 4274 bytes of FAT.
  if (!Fat12FatHolds(g.clusters + 1, g.sectorsPerFat * g.bytesPerSector))
    return "FAT too small for the disk";
  return nullptr;
}
