// Small in-memory diskettes for the cluster-map and re-layout tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "engine/media.h"
#include "fat/fat12.h"
#include "support/fat12oracle.h"

namespace fattest {

inline std::size_t FatStart(const BIOSPARAMETERBLOCK& layout, unsigned copy) {
  return std::size_t{layout.bytesPerSector()} *
         (layout.reservedSectors() + copy * std::size_t{layout.sectorsPerFat()});
}

// A freshly formatted diskette of layout: boot sector with the record, empty FATs that start
// with the media byte, empty root, data sectors of 0xF6.
inline std::vector<BYTE> FormattedImage(const BIOSPARAMETERBLOCK& layout) {
  std::vector<BYTE> image(layout.size(), kFormatFiller);
  const std::size_t dataStart = std::size_t{FirstDataSector(layout)} * layout.bytesPerSector();
  std::fill_n(image.begin(), dataStart, BYTE{0});
  std::copy_n(layout.raw.begin(), BIOSPARAMETERBLOCK::kMediumBytes, image.begin() + 11);
  image[510] = 0x55;
  image[511] = 0xAA;
  fat12oracle::StartFats(image, fat12oracle::PlanOf(image));
  return image;
}

// Writes a raw 12-bit entry into every FAT copy, the way a file system would.
inline void PutEntry(std::vector<BYTE>& image, const BIOSPARAMETERBLOCK& layout, unsigned cluster,
                     USHORT value) {
  fat12oracle::PutEntry(image, fat12oracle::PlanOfBpb(layout.raw.data()), cluster, value);
}

inline SHORT Cluster(unsigned n) {
  return static_cast<SHORT>(n);
}

}  // namespace fattest
