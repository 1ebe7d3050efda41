// Small in-memory diskettes for the cluster-map and re-layout tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "engine/media.h"
#include "fat/fat12.h"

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
  for (unsigned copy = 0; copy < layout.fats(); ++copy) {
    const std::size_t at = FatStart(layout, copy);
    image[at] = layout.mediaDescriptor();
    image[at + 1] = 0xFF;
    image[at + 2] = 0xFF;
  }
  return image;
}

// Writes a raw 12-bit entry into every FAT copy, the way a file system would.
inline void PutEntry(std::vector<BYTE>& image, const BIOSPARAMETERBLOCK& layout, unsigned cluster,
                     USHORT value) {
  for (unsigned copy = 0; copy < layout.fats(); ++copy) {
    BYTE* p = &image[FatStart(layout, copy) + cluster * 3 / 2];
    USHORT w = le::Get16(p);
    w = (cluster & 1) ? static_cast<USHORT>((w & 0x000F) | (value << 4))
                      : static_cast<USHORT>((w & 0xF000) | value);
    le::Put16(p, w);
  }
}

inline SHORT Cluster(unsigned n) {
  return static_cast<SHORT>(n);
}

}  // namespace fattest
