/*
 * Reads and edits FAT12 entries in flat buffers and builds the jobs' cluster decisions on them.
 * Each access finds a FAT copy from the layout, clips it to the buffer and hands that span to the
 * entry codec, so a short buffer yields CLUSTER_NONE instead of a stray access. States are read
 * from the first copy while changes go to all copies, which therefore have to stay identical. The
 * scans share one numbering, from cluster 2 up to an exclusive end derived from the layout.
 */
#include "fat/fat12.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "fatcore/entry.h"

namespace {

// Cluster numbers are signed 16-bit: none lies at 0x8000 or beyond.
constexpr ULONG kClusterLimit = 0x8000;

// FAT copy `copy` as far as the buffer holds it: empty when there is no such copy or it starts
// past the end. An entry is used only when both its bytes lie inside this span.
template <typename Byte>
std::span<Byte> FatCopy(std::span<Byte> buffer, const BIOSPARAMETERBLOCK& layout, unsigned copy) {
  // With 512-byte sectors, 1 reserved sector and 9 sectors per FAT, copy 1 starts at 512 + 4608 =
  // 5120. A buffer of 9216 bytes then yields a span of 4096 bytes, not the full 4608.
  if (copy >= layout.fats()) return {};
  const std::size_t fatBytes = std::size_t{layout.sectorsPerFat()} * layout.bytesPerSector();
  const std::size_t start =
      std::size_t{layout.reservedSectors()} * layout.bytesPerSector() + copy * fatBytes;
  if (start >= buffer.size()) return {};
  return buffer.subspan(start, std::min(fatBytes, buffer.size() - start));
}

std::optional<USHORT> EntryOf(std::span<const BYTE> buffer, const BIOSPARAMETERBLOCK& layout,
                              unsigned copy, SHORT cluster) {
  // This test comes before the cast: a negative cluster would turn into a huge unsigned number,
  // and its entry offset could wrap round.
  if (cluster < 2) return std::nullopt;
  return GetFat12Entry(FatCopy(buffer, layout, copy), static_cast<ULONG>(cluster));
}

// The result is exclusive. 2880 sectors with data from sector 33 and 1 sector per cluster give
// 2847 + 2 = 2849, so the last cluster is 2848. A remainder too small for a whole cluster is
// dropped.
USHORT ClusterRangeEnd(USHORT totalSectors, USHORT firstDataSector, BYTE sectorsPerCluster) {
  if (sectorsPerCluster == 0 || totalSectors <= firstDataSector) return 2;
  const ULONG end = ULONG(totalSectors - firstDataSector) / sectorsPerCluster + 2;
  return static_cast<USHORT>(std::min(end, kClusterLimit));
}

SHORT AsCluster(ULONG n) {
  return static_cast<SHORT>(n);
}

}  // namespace

// Root sectors are rounded up here, while FirstDataSector rounds down: 20 root entries count as 2
// sectors here and as 1 there with 512-byte sectors. Swapping the two functions would shift
// results for such layouts.
USHORT FirstDataSectorOfMap(const BIOSPARAMETERBLOCK& layout) {
  return static_cast<USHORT>(layout.fats() * layout.sectorsPerFat() +
                             (layout.rootEntries() + 15) / 16 + layout.reservedSectors());
}

USHORT FirstDataSector(const BIOSPARAMETERBLOCK& layout) {
  const USHORT rootBytes = static_cast<USHORT>(layout.rootEntries() * 32);
  const auto rootSectors =
      static_cast<USHORT>(layout.bytesPerSector() ? rootBytes / layout.bytesPerSector() : 0);
  return static_cast<USHORT>(layout.reservedSectors() + layout.fats() * layout.sectorsPerFat() +
                             rootSectors);
}

USHORT EndCluster(const BIOSPARAMETERBLOCK& layout) {
  return ClusterRangeEnd(layout.totalSectors(), FirstDataSector(layout),
                         layout.sectorsPerCluster());
}

SHORT ClusterOfSector(const BIOSPARAMETERBLOCK& layout, USHORT cylinder, USHORT sectorIndex) {
  // Sector numbers are 16-bit on every diskette; a sector before the data area wraps to a
  // large distance and so reads as system area.
  const auto sector = static_cast<USHORT>(
      ULONG{cylinder} * layout.heads() * layout.sectorsPerTrack() + sectorIndex);
  const auto distance = static_cast<USHORT>(sector - FirstDataSectorOfMap(layout));
  // With data starting at sector 33, sector 5 gives 5 - 33 = 65508 after the wrap and is rejected,
  // while sector 35 at 1 sector per cluster gives 2 + 2 = 4. The zero test also keeps the division
  // below from failing.
  if (distance > 0x8000 || layout.sectorsPerCluster() == 0) return -1;
  return static_cast<SHORT>(static_cast<USHORT>(distance / layout.sectorsPerCluster() + 2));
}

SHORT GetClusterState(std::span<const BYTE> fatBuffer, const BIOSPARAMETERBLOCK& layout,
                      SHORT cluster) {
  // Only copy 0 is consulted, so a difference in a later copy goes unnoticed.
  const auto entry = EntryOf(fatBuffer, layout, 0, cluster);
  if (!entry) return CLUSTER_NONE;
  if (*entry == 0) return CLUSTER_FREE;
  if (*entry == kBadClusterEntry) return CLUSTER_BAD;
  return CLUSTER_USED;
}

FatEntryChange SetFatEntry(std::span<BYTE> fatBuffer, const BIOSPARAMETERBLOCK& layout,
                           SHORT cluster, SHORT mode) {
  constexpr FatEntryChange kNotACluster{-2, false};
  if (cluster < 2) return kNotACluster;
  // Every copy must hold the entry before any is touched: the copies never disagree.
  for (unsigned copy = 0; copy < layout.fats(); ++copy) {
    if (!EntryOf(fatBuffer, layout, copy, cluster)) return kNotACluster;
  }
  // With no FAT copies the loop above checks nothing and would let the call pass as done.
  if (layout.fats() == 0) return kNotACluster;
  USHORT value;
  if (mode == FAT_MAKE_BAD) {
    value = kBadClusterEntry;
  } else if (mode == FAT_MAKE_FREE) {
    value = 0;
  } else {
    return {-1, true};
  }
  // The results need no check, because the first pass found the entry readable in every copy and
  // writing has the same bounds.
  for (unsigned copy = 0; copy < layout.fats(); ++copy) {
    PutFat12Entry(FatCopy(fatBuffer, layout, copy), static_cast<ULONG>(cluster), value);
  }
  return {0, true};
}

USHORT ImageExceedsTarget(std::span<const BYTE> image, const BIOSPARAMETERBLOCK& source,
                          const BIOSPARAMETERBLOCK& target) {
  const ULONG sourceEnd = EndCluster(source);
  // Compares the range ends, not the sizes: for a target end of 356 and a source end of 715,
  // clusters 356 to 714 are tested. A target at least as large leaves the loop empty and gives 0.
  // Bad clusters and entries beyond the image do not count as in use.
  for (ULONG n = EndCluster(target); n < sourceEnd; ++n) {
    if (GetClusterState(image, source, AsCluster(n)) == CLUSTER_USED) return 1;
  }
  return 0;
}

bool ClearBadClusters(std::span<BYTE> image, const BIOSPARAMETERBLOCK& source) {
  bool modified = false;
  const ULONG end = EndCluster(source);
  for (ULONG n = 2; n < end; ++n) {
    if (GetClusterState(image, source, AsCluster(n)) == CLUSTER_BAD) {
      modified |= SetFatEntry(image, source, AsCluster(n), FAT_MAKE_FREE).fatModified;
    }
  }
  return modified;
}

BadClusterMerge MergeTargetBadClusters(std::span<const BYTE> targetFat, std::span<BYTE> newFat,
                                       const BIOSPARAMETERBLOCK& source,
                                       const BIOSPARAMETERBLOCK& target) {
  // The target's data area counted in the image's clusters; the paired media share the size.
  const ULONG end =
      ClusterRangeEnd(target.totalSectors(), FirstDataSector(target), source.sectorsPerCluster());
  BadClusterMerge merge{MERGE_OK, false};
  for (ULONG n = 2; n < end; ++n) {
    const SHORT cluster = AsCluster(n);
    // Entries missing from targetFat are skipped here as well, so a short read carries over only
    // the marks it contains.
    if (GetClusterState(targetFat, target, cluster) != CLUSTER_BAD) continue;
    if (GetClusterState(newFat, target, cluster) == CLUSTER_USED) {
      merge.result = MERGE_CLUSTER_NEEDED;
      // The scan goes on so that later bad clusters are still marked, even though the result
      // already reports a conflict.
      continue;
    }
    const FatEntryChange change = SetFatEntry(newFat, target, cluster, FAT_MAKE_BAD);
    merge.fatModified |= change.fatModified;
    // This ends the scan at once and replaces an earlier MERGE_CLUSTER_NEEDED. Marks already set
    // stay in newFat, which is why the modified flag is passed along.
    if (change.result != 0) return {MERGE_DISK_NOT_USABLE, merge.fatModified};
  }
  return merge;
}

void FillUnusedClusters(std::span<BYTE> image, const BIOSPARAMETERBLOCK& source,
                        std::atomic<USHORT>& fastReadImage) {
  if (fastReadImage.load(std::memory_order_relaxed) == 0) return;
  const std::size_t firstData = FirstDataSector(source);
  const std::size_t perCluster = source.sectorsPerCluster();
  const std::size_t clusterBytes = perCluster * source.bytesPerSector();
  const ULONG end = EndCluster(source);
  for (ULONG n = 2; n < end; ++n) {
    if (GetClusterState(image, source, AsCluster(n)) != CLUSTER_FREE) continue;
    // Cluster 2 is the first one in the data area, hence n - 2. With data from sector 33 and 1
    // sector per cluster, cluster 5 lies at sector 36, byte 18432.
    const std::size_t position = (firstData + (n - 2) * perCluster) * source.bytesPerSector();
    // Positions rise with n, so no later cluster can lie inside the image either.
    if (position >= image.size()) break;
    const std::size_t length = std::min(clusterBytes, image.size() - position);
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(position), length, kFormatFiller);
  }
  fastReadImage.store(0, std::memory_order_relaxed);
}
