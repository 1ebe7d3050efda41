// The FAT12 cluster map: reading and changing a FAT that lies in a flat buffer (the image, a
// track buffer, the system-area buffer), and the decisions the jobs take with it.
//
// Every routine takes the buffer that holds the FAT and the layout that locates it; nothing is
// kept between calls. FAT copy i starts at reserved sectors x bytes per sector + i x sectors per
// FAT x bytes per sector of that layout. Offsets are computed wide and checked against the
// buffer: an entry whose two bytes do not lie inside both its FAT copy and the buffer is never
// read or written. Such an entry counts as "not a cluster" (CLUSTER_NONE), and a write to it is
// refused whole, in every copy.
#pragma once

#include <atomic>
#include <span>

#include "fatcore/bpb.h"
#include "fatcore/entry.h"

// States of a cluster as the jobs judge them.
enum : SHORT {
  CLUSTER_FREE = 0,
  CLUSTER_USED = 1,   // chain link, end of chain, reserved values
  CLUSTER_BAD = -1,   // entry 0xFF7
  CLUSTER_NONE = -2,  // cluster number below 2, or an entry outside the buffer
};

// Modes of SetFatEntry.
enum : SHORT { FAT_MAKE_FREE = 0, FAT_MAKE_BAD = -1 };

// Results of MergeTargetBadClusters: string numbers of the messages the write job shows.
enum : USHORT {
  MERGE_OK = 0,
  MERGE_DISK_NOT_USABLE = 23,
  MERGE_CLUSTER_NEEDED = 29,
};

inline constexpr USHORT kBadClusterEntry = kFat12BadEntry;
inline constexpr BYTE kFormatFiller = 0xF6;

// First data sector as the sector-to-cluster mapping counts it: the root directory at 16
// entries per sector.
USHORT FirstDataSectorOfMap(const BIOSPARAMETERBLOCK& layout);
// First data sector as the cluster ranges count it: root sectors = (entries x 32) / bytes per
// sector. Equal to the above for 512-byte sectors and root sizes that are multiples of 16.
USHORT FirstDataSector(const BIOSPARAMETERBLOCK& layout);
// One past the last data cluster: (total - first data sector) / sectors per cluster + 2. A
// layout with no data area (or no sectors per cluster) gives 2, an empty range; no range goes
// past 0x8000, since cluster numbers are signed 16-bit.
USHORT EndCluster(const BIOSPARAMETERBLOCK& layout);

// The cluster of the sector at sectorIndex (counted head by head from the start of cylinder;
// it may reach into the next cylinder) in layout, or -1 when the sector lies in the boot
// sector, FATs or root directory. A layout with 0 sectors per cluster gives -1 throughout.
SHORT ClusterOfSector(const BIOSPARAMETERBLOCK& layout, USHORT cylinder, USHORT sectorIndex);

// CLUSTER_FREE, CLUSTER_USED or CLUSTER_BAD from the first FAT copy; CLUSTER_NONE for a
// cluster below 2 or an entry that is not inside the buffer.
SHORT GetClusterState(std::span<const BYTE> fatBuffer, const BIOSPARAMETERBLOCK& layout,
                      SHORT cluster);

// What a routine that may change a FAT did: its result, and whether the FAT now counts as
// modified, which the caller keeps as the job's FatModified (set, never cleared, by it).
struct FatEntryChange {
  SHORT result;
  bool fatModified;
};
struct BadClusterMerge {
  USHORT result;
  bool fatModified;
};

// Writes 0x000 (FAT_MAKE_FREE) or 0xFF7 (FAT_MAKE_BAD) into the entry of cluster in every FAT
// copy, keeping the neighbour's four bits. The result is 0 when done; -2 for a cluster below 2
// or an entry that lies outside the buffer in any copy (nothing is written); -1 for any other
// mode. The FAT counts as modified for every cluster of 2 or more that lies inside the buffer,
// also when the mode is refused.
FatEntryChange SetFatEntry(std::span<BYTE> fatBuffer, const BIOSPARAMETERBLOCK& layout,
                           SHORT cluster, SHORT mode);

// 1 when a cluster from target's end cluster up to source's is in use in the image's FAT
// (located by source, the image's own layout), else 0.
USHORT ImageExceedsTarget(std::span<const BYTE> image, const BIOSPARAMETERBLOCK& source,
                          const BIOSPARAMETERBLOCK& target);

// Frees every cluster the image's FAT marks bad, in every copy (source locates the FAT and
// bounds the range). True when the FAT counts as modified, as SetFatEntry judges it.
bool ClearBadClusters(std::span<BYTE> image, const BIOSPARAMETERBLOCK& source);

// Carries the bad clusters of the target's FAT (targetFat: the target's first cylinder as
// read) into the FAT that will be written (newFat: the first cylinder laid out for the
// target); both are located by target. The range is the target's data area in clusters of
// source's size. A cluster bad on the target and free or bad in newFat becomes bad in every
// copy of newFat; one in use in newFat is left alone and the result is MERGE_CLUSTER_NEEDED
// after the whole range was scanned; MERGE_DISK_NOT_USABLE when a mark cannot be set. The FAT
// counts as modified once a mark was set.
BadClusterMerge MergeTargetBadClusters(std::span<const BYTE> targetFat, std::span<BYTE> newFat,
                                       const BIOSPARAMETERBLOCK& source,
                                       const BIOSPARAMETERBLOCK& target);

// After a Fast read (fastReadImage is 1): fills every free cluster of the image with 0xF6 and
// clears fastReadImage, so it works once per read. source is the image's layout; clusters
// reaching past the end of the image are filled as far as the image goes.
void FillUnusedClusters(std::span<BYTE> image, const BIOSPARAMETERBLOCK& source,
                        std::atomic<USHORT>& fastReadImage);
