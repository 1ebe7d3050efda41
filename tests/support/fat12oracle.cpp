/*
 * Computes where the areas of a FAT12 image lie and packs or reads its 12-bit entries in place.
 * The offsets all come from a Plan; the writers change each FAT copy alike, while EntryAt reads
 * one chosen copy. The image must already be large enough for the plan, since nothing here resizes
 * it.
 */
#include "support/fat12oracle.h"

namespace fat12oracle {
namespace {

unsigned Word(const std::uint8_t* p) {
  return p[0] | (p[1] << 8);
}

// Entry n holds 12 bits from bit 12 * n of the FAT on: the low nibble of its second byte
// belongs to the entry when n is even, the high one when it is odd.
std::size_t BitOffset(unsigned cluster) {
  return std::size_t{cluster} * 12;
}

}  // namespace

std::size_t Plan::fatOffset(unsigned copy) const {
  return std::size_t{bytesPerSector} * (reservedSectors + copy * sectorsPerFat);
}

std::size_t Plan::rootOffset() const {
  return fatOffset(fats);
}

unsigned Plan::dataSector() const {
  // The root directory is rounded up to whole sectors: 112 entries take 3584 bytes, 7 sectors of
  // 512, so 1 reserved sector and 2 FATs of 3 put the data at sector 14.
  const unsigned rootBytes = rootEntries * 32;
  return reservedSectors + fats * sectorsPerFat + (rootBytes + bytesPerSector - 1) / bytesPerSector;
}

std::size_t Plan::clusterOffset(unsigned cluster) const {
  // The first data cluster is number 2; a smaller number would wrap the unsigned subtraction.
  return std::size_t{bytesPerSector} * (dataSector() + (cluster - 2) * sectorsPerCluster);
}

Plan PlanOfBpb(const std::uint8_t* bpb) {
  Plan p;
  p.bytesPerSector = Word(bpb);
  p.sectorsPerCluster = bpb[2];
  p.reservedSectors = Word(bpb + 3);
  p.fats = bpb[5];
  p.rootEntries = Word(bpb + 6);
  p.totalSectors = Word(bpb + 8);
  p.media = bpb[10];
  p.sectorsPerFat = Word(bpb + 11);
  return p;
}

void StartFats(Image& image, const Plan& plan) {
  for (unsigned copy = 0; copy < plan.fats; ++copy) {
    const std::size_t at = plan.fatOffset(copy);
    image[at] = plan.media;
    image[at + 1] = 0xFF;
    image[at + 2] = 0xFF;
  }
}

void PutEntry(Image& image, const Plan& plan, unsigned cluster, std::uint16_t value) {
  const std::size_t bit = BitOffset(cluster);
  for (unsigned copy = 0; copy < plan.fats; ++copy) {
    std::uint8_t* p = &image[plan.fatOffset(copy) + bit / 8];
    if (bit % 8 == 0) {
      p[0] = static_cast<std::uint8_t>(value);
      p[1] = static_cast<std::uint8_t>((p[1] & 0xF0) | ((value >> 8) & 0x0F));
    } else {
      // Cluster 3 starts at bit 36, inside byte 4: 0xABC puts C in that byte's high nibble and
      // 0xAB in the next, keeping cluster 2's nibble.
      p[0] = static_cast<std::uint8_t>((p[0] & 0x0F) | ((value << 4) & 0xF0));
      p[1] = static_cast<std::uint8_t>(value >> 4);
    }
  }
}

std::uint16_t EntryAt(const Image& image, const Plan& plan, unsigned copy, unsigned cluster) {
  const std::size_t bit = BitOffset(cluster);
  const std::uint8_t* p = &image[plan.fatOffset(copy) + bit / 8];
  const unsigned value = bit % 8 == 0 ? p[0] | ((p[1] & 0x0F) << 8) : (p[0] >> 4) | (p[1] << 4);
  return static_cast<std::uint16_t>(value);
}

void PutChain(Image& image, const Plan& plan, unsigned first, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    const unsigned cluster = first + i;
    PutEntry(image, plan, cluster,
             i + 1 == count ? 0xFFF : static_cast<std::uint16_t>(cluster + 1));
  }
}

}  // namespace fat12oracle
