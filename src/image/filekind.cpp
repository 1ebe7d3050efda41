#include "image/filekind.h"

#include <array>
#include <cstring>
#include <mutex>

#include "fatcore/bpb.h"
#include "fatcore/entry.h"
#include "fatcore/geometry.h"
#include "fatcore/layout_check.h"
#include "image/formattable.h"
#include "image/imageformat.h"

namespace {

// Diskette layouts a file may hold, by size. Whether one is usable is not said here: the
// engine's own layout check decides, so a layout that becomes supported is simply no longer
// called unusable.
struct KnownLayout {
  std::uint64_t bytes;
  const char* name;
};
constexpr std::array<KnownLayout, 11> kKnownLayouts{{
    {163840, "a 160K diskette image"},
    {184320, "a 180K diskette image"},
    {327680, "a 320K diskette image"},
    {368640, "a 360K diskette image"},
    {737280, "a 720K diskette image"},
    {819200, "an 800K diskette image"},
    {1228800, "a 1.2M diskette image"},
    {1474560, "a 1.44M diskette image"},
    {1720320, "a 1.68M DMF diskette"},
    {1763328, "a 1.72M diskette image (82 cylinders of 21 sectors)"},
    {2949120, "a 2.88M image"},
}};

constexpr std::uint64_t kKilo = 1024;
constexpr ULONG kBootSector = 512;
constexpr ULONG kExtSuperblock = 1024;
constexpr USHORT kExtMagic = 0xEF53;
// Feature bits of the ext superblock that tell ext3 and ext4 from ext2.
constexpr ULONG kExtHasJournal = 0x4;
constexpr ULONG kExtExtents = 0x40;
constexpr ULONG kFat16MostClusters = 65524;

bool Has(std::span<const BYTE> start, ULONG offset, const char* bytes, ULONG length) {
  return start.size() >= offset + length && std::memcmp(start.data() + offset, bytes, length) == 0;
}

bool HasBootSignature(std::span<const BYTE> start) {
  return start.size() >= kBootSector && start[510] == 0x55 && start[511] == 0xAA;
}

std::string ExtKind(std::span<const BYTE> start) {
  const BYTE* super = start.data() + kExtSuperblock;
  const ULONG compat = le::Get32(super + 92), incompat = le::Get32(super + 96);
  if (incompat & kExtExtents) return "an ext4 image";
  if (compat & kExtHasJournal) return "an ext3 image";
  return "an ext2 image";
}

// A FAT boot sector of a file system larger than a diskette: named by what its cluster count
// makes it.
std::string FatKind(const BIOSPARAMETERBLOCK& bpb, std::span<const BYTE> start) {
  if (Has(start, 82, "FAT32   ", 8)) return "a FAT32 file system";
  const ULONG perCluster = bpb.sectorsPerCluster();
  if (bpb.bytesPerSector() == 0 || perCluster == 0) return "";
  const ULONG total = bpb.totalSectors() != 0 ? bpb.totalSectors() : bpb.largeTotalSectors();
  const ULONG system = Fat12AreasOf(bpb).dataSector;
  if (total <= system) return "";
  const ULONG clusters = Fat12DataClusters(total, system, perCluster);
  if (clusters > kFat16MostClusters) return "a FAT32 file system";
  if (clusters > kFat12MostClusters) return "a FAT16 file system";
  return "";
}

std::string SizeText(std::uint64_t bytes) {
  if (bytes % kKilo == 0) return std::to_string(bytes / kKilo) + " KB";
  return std::to_string(bytes) + " bytes";
}

// The name of a diskette layout by the file's size; a layout the engine refuses says so.
std::string LayoutKind(std::span<const BYTE> start, std::uint64_t fileSize) {
  for (const KnownLayout& known : kKnownLayouts) {
    if (known.bytes != fileSize) continue;
    std::string text = known.name;
    if (!HasBootSignature(start)) return text + " without a DOS boot sector";
    const BIOSPARAMETERBLOCK bpb = BootSectorLayout(start);
    if (IsSupportedLayout(bpb)) return text;
    // A boot sector that describes the file is a layout of its own; one that does not is
    // damaged or belongs to another medium.
    if (std::uint64_t{bpb.totalSectors()} * bpb.bytesPerSector() == fileSize)
      return text + " (not supported by this medium)";
    return text + " whose boot sector describes no supported layout";
  }
  return "";
}

std::mutex verdictLock;
std::string verdictText;

}  // namespace

std::string DescribeUnusableFile(std::span<const BYTE> start, std::uint64_t fileSize) {
  if (fileSize == 0) return "an empty file";
  if (const FileSignature* s = FileSignatureOf(start); s != nullptr && s->unusable != nullptr)
    return s->unusable;
  if (start.size() >= kExtSuperblock + 100 &&
      le::Get16(start.data() + kExtSuperblock + 56) == kExtMagic)
    return ExtKind(start);
  if (HasBootSignature(start)) {
    if (std::string fat = FatKind(BootSectorLayout(start), start); !fat.empty()) return fat;
  }
  if (std::string layout = LayoutKind(start, fileSize); !layout.empty()) return layout;
  // A VMDISK header before the sectors: the layout is that of the sectors after it.
  if (start.size() >= sizeof(VMDISKHEADER) + kBootSector &&
      VmdiskGeometry(start.first<sizeof(VMDISKHEADER)>())) {
    const std::string layout =
        LayoutKind(start.subspan(sizeof(VMDISKHEADER)), fileSize - sizeof(VMDISKHEADER));
    if (!layout.empty()) return "a VMDISK file of " + layout;
  }
  if (HasBootSignature(start) && start.size() >= kBootSector && le::Get16(start.data() + 11) != 512)
    return "a boot sector without diskette parameters (a hard disk's partition table?), " +
           SizeText(fileSize);
  return "a file of " + SizeText(fileSize) + " that holds no diskette layout";
}

void SetImageVerdict(const std::string& text) {
  std::lock_guard guard(verdictLock);
  verdictText = text;
}

std::string TakeImageVerdict() {
  std::lock_guard guard(verdictLock);
  std::string text;
  text.swap(verdictText);
  return text;
}
