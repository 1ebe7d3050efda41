// The tests' own FAT12 packer: an oracle written apart from the program's codec and boot-sector
// reader, from the format's description alone, so that a fault in those cannot hide in a
// fixture made by them. Every test that lays out a FAT12 image by hand goes through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fat12oracle {

using Image = std::vector<std::uint8_t>;

// The figures of a boot sector's BPB that say where the areas lie.
struct Plan {
  unsigned bytesPerSector = 512;
  unsigned sectorsPerCluster = 1;
  unsigned reservedSectors = 1;
  unsigned fats = 2;
  unsigned rootEntries = 0;
  unsigned totalSectors = 0;
  std::uint8_t media = 0;
  unsigned sectorsPerFat = 0;

  std::size_t fatOffset(unsigned copy) const;
  std::size_t rootOffset() const;
  unsigned dataSector() const;
  std::size_t clusterOffset(unsigned cluster) const;
};

// Read from the bytes of a boot sector (offsets 11 to 23); bpb points at offset 11.
Plan PlanOfBpb(const std::uint8_t* bpb);
inline Plan PlanOf(const Image& image) {
  return PlanOfBpb(image.data() + 11);
}

// Each FAT copy as a formatter starts it: the media byte, then 0xFF 0xFF; the rest untouched.
void StartFats(Image& image, const Plan& plan);
// Cluster's twelve bits in every FAT copy.
void PutEntry(Image& image, const Plan& plan, unsigned cluster, std::uint16_t value);
std::uint16_t EntryAt(const Image& image, const Plan& plan, unsigned copy, unsigned cluster);
// A chain over count clusters from first on, ended by 0xFFF.
void PutChain(Image& image, const Plan& plan, unsigned first, unsigned count);

}  // namespace fat12oracle
