// Any bytes as a diskette image: the walk must end, stay inside the image and never crash.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fat/fatwalk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const BYTE> image(data, size);
  const fatwalk::Walk walk = fatwalk::WalkImage(image);
  if (!walk.valid) return 0;
  (void)fatwalk::FastTracks(walk, image);
  (void)fatwalk::BadClusters(walk, image);
  for (ULONG s = 0; s < walk.layout.totalSectors; s += 7)
    (void)fatwalk::DescribeOwner(walk, fatwalk::OwnerOfSector(walk, image, s));
  return 0;
}
