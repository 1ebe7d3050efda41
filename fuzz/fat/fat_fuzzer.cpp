// Arbitrary boot sectors and FATs through the layout check and the cluster-map routines.
// Input: a 36-byte target record, then the image from its boot sector on (its record at 11).
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fat/fat12.h"
#include "fat/relayout.h"
#include "fatcore/layout_check.h"

namespace {

constexpr std::size_t kMaxCylinderBytes = 1 << 18;

BIOSPARAMETERBLOCK RecordAt(const std::vector<BYTE>& bytes, std::size_t at, std::size_t count) {
  BIOSPARAMETERBLOCK record;
  if (bytes.size() > at) {
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), std::min(count, bytes.size() - at),
                record.raw.begin());
  }
  return record;
}

void Require(bool holds) {
  if (!holds) __builtin_trap();
}

// Whatever the records say, the routines stay inside their buffers (asan watches).
void RunUnchecked(std::vector<BYTE>& image, std::span<const BYTE> targetDisk,
                  const BIOSPARAMETERBLOCK& source, const BIOSPARAMETERBLOCK& target) {
  for (USHORT i = 0; i < 64; ++i) {
    const SHORT cluster =
        ClusterOfSector(source, static_cast<USHORT>(i >> 3), static_cast<USHORT>(i * 37));
    const SHORT state = GetClusterState(image, source, cluster);
    Require(state >= CLUSTER_NONE && state <= CLUSTER_USED);
    const FatEntryChange change =
        SetFatEntry(image, source, cluster, static_cast<SHORT>(i % 3 - 1));
    Require(change.result == 0 || change.result == -1 || change.result == -2);
  }
  ImageExceedsTarget(image, source, target);
  std::vector<BYTE> cylinder(std::min<std::size_t>(target.bytesPerCylinder(), kMaxCylinderBytes));
  const ULONG resume = RelayFirstCylinder(image, source, target, cylinder);
  Require(resume == 0 || resume <= image.size());
  MergeTargetBadClusters(targetDisk, cylinder, source, target);
  ClearBadClusters(image, source);
  std::atomic<USHORT> fastRead{1};
  FillUnusedClusters(image, source, fastRead);
  Require(fastRead.load() == 0);
  StoreVolumeSerial(
      image, VolumeSerialChecksum(std::span(image).first(std::min<std::size_t>(image.size(), 11))));
}

// A layout the check accepts must hold together: both counts of the data area agree, the
// whole system area lies in cylinder 0, and every cluster, also a last part one, has its entry
// there.
void CheckAccepted(const std::vector<BYTE>& bytes, const BIOSPARAMETERBLOCK& layout) {
  Require(FirstDataSectorOfMap(layout) == FirstDataSector(layout));
  const USHORT cylinder = static_cast<USHORT>(layout.heads() * layout.sectorsPerTrack());
  Require(FirstDataSector(layout) <= cylinder);
  for (USHORT s = 0; s < FirstDataSector(layout); ++s) Require(ClusterOfSector(layout, 0, s) == -1);
  // Boot sector, FATs and root all lie in cylinder 0; that is all the checks below read.
  std::vector<BYTE> image(layout.bytesPerCylinder(), 0);
  std::copy_n(bytes.begin(), std::min(bytes.size(), image.size()), image.begin());
  const USHORT end = EndCluster(layout);
  Require(end > 2);
  // The last sector may lie in a part cluster past the end; it still has an entry.
  const SHORT last = ClusterOfSector(layout, static_cast<USHORT>(layout.mediumCylinders() - 1),
                                     static_cast<USHORT>(cylinder - 1));
  Require(last >= static_cast<SHORT>(end - 1) && last <= static_cast<SHORT>(end));
  Require(GetClusterState(image, layout, last) != CLUSTER_NONE);
  for (USHORT n = 2; n < end; ++n) {
    Require(GetClusterState(image, layout, static_cast<SHORT>(n)) != CLUSTER_NONE);
  }
  std::vector<BYTE> first(layout.bytesPerCylinder());
  Require(RelayFirstCylinder(image, layout, layout, first) == first.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<BYTE> input(data, data + size);
  const BIOSPARAMETERBLOCK target = RecordAt(input, 0, 36);
  std::vector<BYTE> image(
      input.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(36, size)), input.end());
  const BIOSPARAMETERBLOCK source = RecordAt(image, 11, BIOSPARAMETERBLOCK::kMediumBytes);
  if (IsSupportedLayout(source)) CheckAccepted(image, source);
  if (IsSupportedLayout(target)) CheckAccepted(image, target);
  RunUnchecked(image, input, source, target);
  return 0;
}
