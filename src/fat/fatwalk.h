// A read-only walk over the FAT12 file system of a diskette image in memory: which file or
// area every sector belongs to, the cluster counts, the bad clusters and the files they touch.
// The engine never needs names; the reports of the command-line program do.
//
// The image may be damaged in any way: chains that loop, leave the disk, run into free or bad
// clusters or into another file, directories that contain themselves. Each is noted as damage
// and the walk goes on; no chain is followed for more steps than the disk has clusters.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/os2types.h"

namespace fatwalk {

// Where the parts of the file system lie, in sectors from the start of the image.
struct Layout {
  USHORT bytesPerSector = 0;
  USHORT sectorsPerCluster = 0;
  USHORT reservedSectors = 0;
  USHORT fats = 0;
  USHORT rootEntries = 0;
  ULONG totalSectors = 0;
  USHORT sectorsPerFat = 0;
  USHORT sectorsPerTrack = 0;
  USHORT heads = 0;
  BYTE mediaDescriptor = 0;
  ULONG firstFatSector = 0;
  ULONG firstRootSector = 0;
  ULONG rootSectors = 0;
  ULONG firstDataSector = 0;
  USHORT endCluster = 0;  // valid data clusters are 2 .. endCluster - 1
};

// False when the boot sector describes nothing we can walk (the reason in *why): the FAT12
// core's reader judges it, and the image must hold the system area.
bool LayoutFromBootSector(std::span<const BYTE> image, Layout* layout, std::string* why);
// The same from the 31 medium bytes of a device-parameter record (boot sector offsets 11 on),
// without looking at an image: the layout of a target diskette.
bool LayoutFromParameters(std::span<const BYTE> parameters, Layout* layout, std::string* why);

// NotKnownYet: a cluster in use that no directory read so far names (a read that ended early).
enum class Area {
  Boot,
  Fat,
  RootDirectory,
  Free,
  Bad,
  File,
  Directory,
  Lost,
  NotKnownYet,
  Reserved,
  Beyond
};
const char* AreaName(Area area);

struct Entry {
  std::string path;  // "/DIR/FILE.TXT"; long names where the directory holds valid ones
  ULONG size = 0;
  USHORT firstCluster = 0;
  bool directory = false;
  BYTE attributes = 0;
  USHORT date = 0, time = 0;     // the directory entry's, as DOS packs them
  std::vector<USHORT> clusters;  // as followed, damage excluded
};

struct Damage {
  std::string path;  // the file or directory whose chain or entry is damaged
  std::string what;
};

struct Walk {
  bool valid = false;
  std::string why;  // when not valid
  // False when the walk met a part of the file system that the image does not hold yet (a
  // directory, or the system area itself): a cluster in use that no entry names may then
  // belong to what was not read, and is not called lost.
  bool complete = true;
  Layout layout;
  std::string label;  // the root's volume entry, else the boot sector's; blanks trimmed
  bool hasSerial = false;
  ULONG serial = 0;
  std::vector<Entry> entries;
  std::vector<Damage> damage;
  // Per cluster number (size endCluster): index into entries, or -1.
  std::vector<int> owner;
  ULONG freeClusters = 0, usedClusters = 0, badClusters = 0, lostClusters = 0;
};

// sectorsRead: the image holds the diskette only in its first sectorsRead sectors (a read that
// ended early; the rest is not the diskette's). Nothing beyond them is looked at.
inline constexpr ULONG kWholeImage = 0xFFFFFFFF;
Walk WalkImage(std::span<const BYTE> image, ULONG sectorsRead = kWholeImage);

// The FAT entry of cluster n in the first FAT copy; 0xFFFF when it lies outside the image.
USHORT FatEntry(std::span<const BYTE> image, const Layout& layout, USHORT cluster);

struct Place {
  USHORT cylinder = 0, head = 0, sector = 0;  // sector counted from 1
};
Place PlaceOfSector(const Layout& layout, ULONG sector);

struct SectorOwner {
  Area area = Area::Beyond;
  USHORT cluster = 0;  // for data sectors
  int entry = -1;      // index into Walk::entries for File and Directory
};
SectorOwner OwnerOfSector(const Walk& walk, std::span<const BYTE> image, ULONG sector);
// A sector of another medium laid out from this image (a converted target): the areas by the
// medium's layout, the data clusters by the image's files, whose cluster numbers it keeps. The
// system area is named by the layout alone, also when the image has no file system to walk.
SectorOwner OwnerOfSectorOn(const Walk& walk, std::span<const BYTE> image, const Layout& medium,
                            ULONG sector);
// "boot sector", "FAT 2", "root directory", "free", "bad", "/A/B.TXT", "lost cluster", ...
std::string DescribeOwner(const Walk& walk, const SectorOwner& owner);

// Tracks (cylinder * heads + head) that a Fast transfer moves: cylinder 0 whole, and every
// track with a sector of a cluster in use (reserved and end marks count as in use, as the engine
// counts them).
std::vector<ULONG> FastTracks(const Walk& walk, std::span<const BYTE> image);

struct BadCluster {
  USHORT cluster = 0;
  std::vector<int> entries;  // files whose chains run through it
};
std::vector<BadCluster> BadClusters(const Walk& walk, std::span<const BYTE> image);

}  // namespace fatwalk
