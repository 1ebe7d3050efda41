// Diskette contents for the job tests, built byte by byte: a freshly formatted FAT12 medium, files
// in chosen clusters, bad marks, and the reading of what a job left on a diskette.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disk/media.h"
#include "fatcore/bpb.h"

using Bytes = std::vector<std::uint8_t>;

struct FatLayout {
  Medium medium;
  BIOSPARAMETERBLOCK bpb;  // the medium's record (offsets 0 to 30)
  ULONG fatOffset(int copy) const;
  ULONG rootOffset() const;
  ULONG dataSector() const;
  ULONG clusterOffset(int cluster) const;
  ULONG clusterBytes() const;
  ULONG bytesPerTrack() const;
  int endCluster() const;
  // The track (cylinder * heads + head) that holds the cluster's first sector.
  int trackOfCluster(int cluster) const;
  int tracks() const;
};
FatLayout LayoutOf(Medium medium);

// A formatted, empty diskette as a formatter leaves it: boot sector with the extended boot
// record (serial, label "NO NAME"), FATs holding the media byte, empty root, data 0xF6.
Bytes BlankDiskette(Medium medium, ULONG serial = 0x1234ABCD);
// A medium that was never formatted (every byte 0xF6 is not it: its tracks are unformatted in
// the fault plan; the bytes are zero).
Bytes UnformattedDiskette(Medium medium);

// A file of count clusters from first on, chained, with a directory entry NAME####.BIN and
// contents from seed; returns the bytes it holds.
Bytes AddFile(Bytes& disk, Medium medium, int first, int count, int seed);
void SetVolumeLabel(Bytes& disk, Medium medium, const char* label11);
void SetFatEntry12(Bytes& disk, Medium medium, int cluster, USHORT value);
USHORT FatEntry12(const Bytes& disk, Medium medium, int copy, int cluster);
ULONG BootSerial(const Bytes& disk);
// Bytes of the image from offset, count long.
Bytes Slice(const Bytes& disk, size_t offset, size_t count);
