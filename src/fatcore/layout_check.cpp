#include "fatcore/layout_check.h"

#include <array>

#include "fatcore/entry.h"
#include "fatcore/geometry.h"
#include "fatcore/media.h"

namespace {

// The geometries formatters lay on the supported media: those of the media table, and the
// older forms of the 5.25-inch double-density diskette, single-sided or of 8 sectors. The
// single-sided 80-cylinder form is left out: its root directory runs into cylinder 1.
struct Geometry {
  USHORT cylinders;
  USHORT heads;
  USHORT sectorsPerTrack;
};
constexpr std::array<Geometry, 3> kOlderGeometries{{
    {40, 1, 8},  // 160 KB
    {40, 1, 9},  // 180 KB
    {40, 2, 8},  // 320 KB
}};

bool HasGeometry(const BIOSPARAMETERBLOCK& layout, const Geometry& g) {
  return layout.heads() == g.heads && layout.sectorsPerTrack() == g.sectorsPerTrack &&
         layout.totalSectors() == ULONG{g.cylinders} * g.heads * g.sectorsPerTrack;
}

bool IsDisketteGeometry(const BIOSPARAMETERBLOCK& layout) {
  for (const MediumSpec& m : kMedia) {
    if (HasGeometry(layout, {m.cylinders, m.heads, m.sectorsPerTrack})) return true;
  }
  for (const Geometry& g : kOlderGeometries) {
    if (HasGeometry(layout, g)) return true;
  }
  return false;
}

bool IsMediaByte(BYTE media) {
  return media == 0xF0 || media >= 0xF8;
}

}  // namespace

bool IsSupportedLayout(const BIOSPARAMETERBLOCK& layout) {
  const BYTE perCluster = layout.sectorsPerCluster();
  if (layout.bytesPerSector() != 512 || !IsDisketteGeometry(layout)) return false;
  if (perCluster != 1 && perCluster != 2 && perCluster != 4) return false;
  if (layout.reservedSectors() < 1 || layout.fats() < 1 || layout.fats() > 2) return false;
  if (layout.rootEntries() == 0 || layout.rootEntries() % 16 != 0) return false;
  if (!IsMediaByte(layout.mediaDescriptor()) || layout.sectorsPerFat() == 0) return false;

  // Wide sums: a record is refused for what it says, not for what 16 bits make of it.
  const ULONG systemArea = Fat12AreasOf(layout).dataSector;
  const ULONG firstCylinder = ULONG{layout.heads()} * layout.sectorsPerTrack();
  if (systemArea > firstCylinder || systemArea >= layout.totalSectors()) return false;

  const ULONG clusters = (layout.totalSectors() - systemArea) / perCluster;
  if (clusters == 0 || clusters > kFat12MostClusters) return false;
  // Sectors after the last whole cluster still map to a cluster number, whose entry the jobs
  // look up when such a sector fails; it must lie in the FAT too.
  const ULONG lastMapped = (layout.totalSectors() - 1 - systemArea) / perCluster + 2;
  const ULONG entryBytes = ((lastMapped + 1) * 3 + 1) / 2;
  return entryBytes <= ULONG{layout.sectorsPerFat()} * layout.bytesPerSector();
}
