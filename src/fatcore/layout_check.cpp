#include "fatcore/layout_check.h"

#include "fatcore/geometry.h"
#include "fatcore/media.h"

namespace {

struct Geometry {
  USHORT cylinders;
  USHORT heads;
  USHORT sectorsPerTrack;
};

bool HasGeometry(const BIOSPARAMETERBLOCK& layout, const Geometry& g) {
  return layout.heads() == g.heads && layout.sectorsPerTrack() == g.sectorsPerTrack &&
         layout.totalSectors() == ULONG{g.cylinders} * g.heads * g.sectorsPerTrack;
}

bool IsDisketteGeometry(const BIOSPARAMETERBLOCK& layout) {
  for (const MediumSpec& m : kMedia) {
    if (HasGeometry(layout, {m.cylinders, m.heads, m.sectorsPerTrack})) return true;
  }
  for (const OlderForm& f : kOlderForms) {
    if (HasGeometry(layout, {f.cylinders, f.heads, f.sectorsPerTrack})) return true;
  }
  return false;
}

bool IsMediaByte(BYTE media) {
  return media == 0xF0 || media >= 0xF8;
}

}  // namespace

bool IsSupportedLayout(const BIOSPARAMETERBLOCK& layout) {
  Fat12Geometry volume;
  if (ReadFat12Geometry(layout, &volume) != nullptr || !IsDisketteGeometry(layout)) return false;
  const ULONG perCluster = volume.sectorsPerCluster;
  if (perCluster > 4 || volume.fats > 2 || volume.rootEntries % 16 != 0) return false;
  if (!IsMediaByte(volume.mediaDescriptor)) return false;

  const ULONG systemArea = volume.areas.dataSector;
  const ULONG firstCylinder = volume.heads * volume.sectorsPerTrack;
  if (systemArea > firstCylinder) return false;
  // Sectors after the last whole cluster still map to a cluster number, whose entry the jobs
  // look up when such a sector fails; it must lie in the FAT too.
  const ULONG lastMapped = (volume.totalSectors - 1 - systemArea) / perCluster + 2;
  return Fat12FatHolds(lastMapped, volume.sectorsPerFat * volume.bytesPerSector);
}
