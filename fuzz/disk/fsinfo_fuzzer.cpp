// Any bytes as the system area of a diskette: the boot sector is judged, the label and the free
// clusters are found, nothing is read outside the bytes given.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "disk/fsinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const BYTE> bytes(data, size);
  Fat12Geometry geometry;
  (void)BootSerial(bytes);
  (void)BootLabel(bytes);
  if (!ParseFatBootSector(bytes, &geometry)) return 0;
  const std::size_t fatStart = std::size_t{geometry.areas.fatSector} * 512;
  if (fatStart < size) (void)CountFreeClusters(bytes.subspan(fatStart), geometry.clusters);
  const std::size_t rootStart = std::size_t{geometry.areas.rootSector} * 512;
  std::string label;
  if (rootStart < size) (void)RootLabel(bytes.subspan(rootStart), &label);
  return 0;
}
