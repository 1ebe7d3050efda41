/*
 * Rebuilds an image's first cylinder for a medium whose FATs differ in size, and handles the
 * volume serial number. The layout check comes first, then the same pass runs twice, once to test
 * all bounds and once to write, so a refusal leaves the destination untouched. Because the FATs
 * change size, the read and write positions drift apart, and the returned offset tells the caller
 * where to continue in the image.
 */
#include "fat/relayout.h"

#include <algorithm>
#include <cstddef>

namespace {

// One pass over the steps of the re-layout. With write false it only checks that every copy
// stays inside image and destination; the caller runs it so before writing anything.
bool RunRelayout(std::span<const BYTE> image, const BIOSPARAMETERBLOCK& source,
                 const BIOSPARAMETERBLOCK& target, std::span<BYTE> destination, bool write,
                 std::size_t* resumeAt) {
  // The target's sector size also measures the source, which holds only because
  // CanRelayFirstCylinder requires 512 bytes on both.
  const std::size_t sectorBytes = target.bytesPerSector();
  const std::size_t length = destination.size();
  auto copy = [&](std::size_t from, std::size_t to, std::size_t count) {
    if (from + count > image.size() || to + count > length) return false;
    if (write)
      std::copy_n(image.begin() + std::ptrdiff_t(from), count,
                  destination.begin() + std::ptrdiff_t(to));
    return true;
  };
  auto zero = [&](std::size_t to, std::size_t count) {
    if (to + count > length) return false;
    if (write) std::fill_n(destination.begin() + std::ptrdiff_t(to), count, BYTE{0});
    return true;
  };

  const std::size_t reserved = sectorBytes * target.reservedSectors();
  if (!copy(0, 0, reserved)) return false;
  if (write) {
    // This must follow the copy of the reserved sectors, which would otherwise put the image's own
    // values back. At least one reserved sector has been checked against the destination, so these
    // bytes fit.
    std::copy_n(target.raw.begin(), kBootBpbBytes, destination.begin() + kBootBpbOffset);
  }
  std::size_t p = reserved;
  std::size_t q = reserved;
  const std::size_t sourceFat = sectorBytes * source.sectorsPerFat();
  const std::size_t targetFat = sectorBytes * target.sectorsPerFat();
  // With 1 reserved sector, two FATs and 9 sectors per FAT in the source against 7 in the target,
  // p ends at 9728 and q at 7680. A destination of 15360 bytes then takes 7680 more, and resumeAt
  // becomes 17408.
  for (unsigned i = 0; i < source.fats(); ++i) {
    const std::size_t kept = std::min(sourceFat, targetFat);
    if (!copy(p, q, kept)) return false;
    if (write) destination[q] = target.mediaDescriptor();
    if (!zero(q + kept, targetFat - kept)) return false;
    p += sourceFat;
    q += targetFat;
  }
  if (q > length) return false;
  const std::size_t rest = length - q;
  if (!copy(p, q, rest)) return false;
  *resumeAt = p + rest;
  return true;
}

}  // namespace

bool CanRelayFirstCylinder(const BIOSPARAMETERBLOCK& source, const BIOSPARAMETERBLOCK& target) {
  return source.bytesPerSector() == 512 && target.bytesPerSector() == 512 &&
         source.sectorsPerCluster() == target.sectorsPerCluster() &&
         source.reservedSectors() == target.reservedSectors() && source.reservedSectors() >= 1 &&
         source.fats() == target.fats() && source.rootEntries() == target.rootEntries() &&
         source.sectorsPerFat() >= 1 && target.sectorsPerFat() >= 1;
}

ULONG RelayFirstCylinder(std::span<const BYTE> image, const BIOSPARAMETERBLOCK& source,
                         const BIOSPARAMETERBLOCK& target, std::span<BYTE> destination) {
  if (!CanRelayFirstCylinder(source, target)) return 0;
  std::size_t resumeAt = 0;
  if (!RunRelayout(image, source, target, destination, false, &resumeAt)) return 0;
  RunRelayout(image, source, target, destination, true, &resumeAt);
  return static_cast<ULONG>(resumeAt);
}

bool StoreVolumeSerial(std::span<BYTE> bootSector, ULONG serial) {
  // Requires 43 bytes, which covers the signature at 38 as well as the four serial bytes at 39 to
  // 42.
  if (bootSector.size() < kVolumeSerialOffset + 4) return false;
  const BYTE signature = bootSector[kBootSignatureOffset];
  if (signature != 0x28 && signature != 0x29) return false;
  le::Put32(&bootSector[kVolumeSerialOffset], serial);
  return true;
}

ULONG VolumeSerialChecksum(std::span<const BYTE> bytes) {
  ULONG v = 0;
  for (BYTE b : bytes) {
    v += b;
    // The two low bits return at the top, so byte order matters: bytes 1 and 2 give 0x40000000,
    // then 0x90000000. Empty input gives 0.
    v = (v >> 2) | (v << 30);
  }
  return v;
}
