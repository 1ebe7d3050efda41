/*
 * Reads a FAT12 image and works out what owns each sector. The boot sector gives a Layout;
 * WalkImage then runs a Walker from the root directory down through the subdirectories, and the
 * first entry to reach a cluster is recorded in Walk::owner. Cluster counts come last because they
 * are taken against that map. The later queries take the finished Walk together with the same
 * image, since they read the FAT again. Damage in a chain or directory is added to a list and the
 * walk carries on with the next entry.
 */
#include "fat/fatwalk.h"

#include <algorithm>
#include <cstring>

#include "fatcore/entry.h"
#include "fatcore/geometry.h"
#include "platform/codepage.h"

namespace fatwalk {
namespace {

constexpr USHORT kBadMark = kFat12BadEntry;
constexpr USHORT kEndMarkFirst = kFat12EndFirst;
constexpr BYTE kAttrVolume = 0x08;
constexpr BYTE kAttrDirectory = 0x10;
// Contains the volume bit 0x08, so WalkEntries has to test for a long-name part before it tests
// for a volume label.
constexpr BYTE kAttrLongName = 0x0F;
constexpr int kEntrySize = 32;
// Deeper trees than this do not fit on a diskette without a directory loop.
constexpr int kMaxDepth = 32;

std::string Trimmed(const char* text, size_t length) {
  std::string s(text, length);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// 8.3 name of a directory entry as DOS shows it: "NAME.EXT", blanks dropped.
std::string ShortName(const BYTE* entry) {
  char name[8];
  std::memcpy(name, entry, 8);
  // 0xE5 as a first byte marks a deleted entry, so a name that really begins with that character
  // is stored with 0x05 instead.
  if (static_cast<BYTE>(name[0]) == 0x05) name[0] = static_cast<char>(0xE5);
  std::string base = Trimmed(name, 8);
  std::string ext = Trimmed(reinterpret_cast<const char*>(entry + 8), 3);
  // Windows keeps all-lower-case 8.3 names without a long name: two flags in byte 12.
  auto lower = [](std::string& s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  };
  if (entry[12] & 0x08) lower(base);
  if (entry[12] & 0x10) lower(ext);
  // DOS wrote the name in its OEM code page; the reports speak UTF-8.
  return DosToUtf8(ext.empty() ? base : base + "." + ext);
}

// Rotates the 8-bit sum right by one and adds the next byte of the raw name. After "A" the sum is
// 0x41; a blank then gives 0x80 + 0x20 + 0x20 = 0xC0. It must run on the stored bytes, before
// ShortName changes any of them.
BYTE ShortNameChecksum(const BYTE* entry) {
  BYTE sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<BYTE>(((sum & 1) << 7) + (sum >> 1) + entry[i]);
  return sum;
}

// Writes one code point as one to four bytes: U+00E9 becomes C3 A9.
void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// A long name is UTF-16; a surrogate without its partner becomes U+FFFD.
std::string Utf8OfUtf16(const std::vector<USHORT>& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    const char32_t c = units[i];
    const bool high = c >= 0xD800 && c < 0xDC00;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      // Takes ten bits from each half and skips the second one: D83D DE00 gives 0x10000 + 0xF400 +
      // 0x200 = U+1F600.
      AppendUtf8(0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00u), &out);
    } else {
      AppendUtf8(c >= 0xD800 && c < 0xE000 ? 0xFFFD : c, &out);
    }
  }
  return out;
}

// Collects the parts of a long name that precede a short entry.
class LongName {
 public:
  // Parts lie on disk last one first. The first one met carries 0x40, and its number gives the
  // count: order bytes 0x43, 0x02, 0x01 set parts_ to 3 and fill seen_ to binary 111. All parts
  // must repeat the checksum of the first.
  void Add(const BYTE* entry) {
    const BYTE order = entry[0];
    const int index = (order & 0x1F) - 1;
    // Twenty parts of 13 units hold 260, enough for the longest long name, and the limit keeps the
    // shifts on seen_ within its 32 bits.
    if (index < 0 || index >= 20) return Reset();
    if (order & 0x40) {
      Reset();
      parts_ = index + 1;
      checksum_ = entry[13];
    } else if (parts_ == 0 || entry[13] != checksum_) {
      // A part without a beginning, or from another name, discards whatever was collected; the
      // file then goes by its short name.
      return Reset();
    }
    // The 13 characters lie in three groups, around the attribute, type and checksum bytes (11 to
    // 13) and the cluster field (26 and 27).
    static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::vector<USHORT> piece;
    for (int off : kOffsets) {
      const USHORT c = le::Get16(entry + off);
      // A zero ends the name and 0xFFFF pads the rest of the part.
      if (c == 0 || c == 0xFFFF) break;
      piece.push_back(c);
    }
    if (static_cast<size_t>(index) >= pieces_.size())
      pieces_.resize(static_cast<size_t>(index) + 1);
    pieces_[static_cast<size_t>(index)] = piece;
    // An index at or above parts_ sets an extra bit, and Take then refuses the name because its
    // mask no longer matches.
    seen_ |= 1u << index;
  }
  // The long name for this short entry, or empty when the parts do not belong to it.
  std::string Take(const BYTE* shortEntry) {
    std::vector<USHORT> units;
    // Three parts need the mask (1 << 3) - 1 = 7. The checksum ties the name to this short entry,
    // so parts left behind by a program that rewrote only the short entry are ignored.
    if (parts_ > 0 && seen_ == (1u << parts_) - 1 && ShortNameChecksum(shortEntry) == checksum_)
      for (const auto& p : pieces_) units.insert(units.end(), p.begin(), p.end());
    // Clears the state on a mismatch too, so no part carries over to a later entry.
    Reset();
    return Utf8OfUtf16(units);
  }
  void Reset() {
    parts_ = 0;
    seen_ = 0;
    pieces_.clear();
  }

 private:
  int parts_ = 0;
  unsigned seen_ = 0;
  BYTE checksum_ = 0;
  std::vector<std::vector<USHORT>> pieces_;
};

// Keeps a view of the image and a reference to the caller's Walk, so both must outlive it. The
// counts add up from their present values, so Run is meant for a fresh Walk.
class Walker {
 public:
  Walker(std::span<const BYTE> image, ULONG sectorsRead, Walk* walk)
      : image_(image), sectorsRead_(sectorsRead), walk_(*walk) {}

  void Run() {
    const Layout& l = walk_.layout;
    // FollowChain indexes this map by cluster number, so it has to have its full size before any
    // entry is read.
    walk_.owner.assign(l.endCluster, -1);
    // Comes before the root directory so that a volume entry there replaces the boot sector's
    // label.
    ReadVolumeIdentity();
    WalkRootDirectory();
    CountClusters();
  }

 private:
  const Layout& L() const { return walk_.layout; }

  void ReadVolumeIdentity() {
    const BYTE* boot = image_.data();
    // 0x28 announces a serial number alone, 0x29 a label as well. LayoutFromBootSector has already
    // required 512 bytes.
    if (boot[38] == 0x29 || boot[38] == 0x28) {
      walk_.hasSerial = true;
      walk_.serial = le::Get32(boot + 39);
    }
    if (boot[38] == 0x29)
      walk_.label = DosToUtf8(Trimmed(reinterpret_cast<const char*>(boot + 43), 11));
    // BuildFatImage writes this text when there is no label, so it counts as none.
    if (walk_.label == "NO NAME") walk_.label.clear();
  }

  void WalkRootDirectory() {
    const ULONG begin = L().firstRootSector * L().bytesPerSector;
    const ULONG length = ULONG{L().rootEntries} * kEntrySize;
    if (begin + length > image_.size()) {
      walk_.damage.push_back({"/", "root directory lies beyond the end of the image"});
      return;
    }
    WalkEntries(image_.subspan(begin, length), "", 0, true);
  }

  // Returns false when the end-of-directory mark was met.
  bool WalkEntries(std::span<const BYTE> entries, const std::string& parent, int depth, bool root) {
    LongName longName;
    for (size_t off = 0; off + kEntrySize <= entries.size(); off += kEntrySize) {
      const BYTE* e = entries.data() + off;
      // Nothing after this mark is in use, and false tells WalkSubdirectory to leave the
      // directory's remaining clusters alone.
      if (e[0] == 0x00) return false;
      if (e[0] == 0xE5) {
        longName.Reset();
        continue;
      }
      const BYTE attr = e[11];
      if ((attr & 0x3F) == kAttrLongName) {
        longName.Add(e);
        continue;
      }
      // Called ahead of the volume test so that pending parts are dropped for a volume entry as
      // well.
      std::string name = longName.Take(e);
      if (attr & kAttrVolume) {
        if (root) walk_.label = DosToUtf8(Trimmed(reinterpret_cast<const char*>(e), 11));
        continue;
      }
      const std::string shortName = ShortName(e);
      // These point at the directory itself and its parent; following them would report every
      // subdirectory as cross-linked.
      if (shortName == "." || shortName == "..") continue;
      if (name.empty()) name = shortName;
      AddEntry(e, parent + "/" + name, depth);
    }
    return true;
  }

  void AddEntry(const BYTE* e, const std::string& path, int depth) {
    Entry entry;
    entry.path = path;
    entry.directory = (e[11] & kAttrDirectory) != 0;
    entry.size = entry.directory ? 0 : le::Get32(e + 28);
    entry.firstCluster = le::Get16(e + 26);
    entry.attributes = e[11];
    entry.time = le::Get16(e + 22);
    entry.date = le::Get16(e + 24);
    // An index rather than a reference, because walking a subdirectory grows the vector and may
    // move its elements.
    const int index = static_cast<int>(walk_.entries.size());
    walk_.entries.push_back(entry);
    // Must come before WalkSubdirectory, which reads the directory through the clusters collected
    // here.
    FollowChain(index);
    Entry& added = walk_.entries[static_cast<size_t>(index)];
    if (!added.directory) {
      CheckFileLength(added);
    } else if (depth + 1 >= kMaxDepth) {
      walk_.damage.push_back({path, "directory tree too deep; not followed"});
    } else {
      WalkSubdirectory(index, depth + 1);
    }
  }

  // Claims clusters for one entry until the end mark or the first damage. A cluster that already
  // has an owner keeps it, so for cross-linked files the one met first holds the shared part, and
  // the later one lists just the clusters before it.
  void FollowChain(int index) {
    Entry& entry = walk_.entries[static_cast<size_t>(index)];
    USHORT cluster = entry.firstCluster;
    if (cluster == 0) {
      if (entry.directory || entry.size != 0) Note(entry, "has no clusters although it holds data");
      return;
    }
    std::vector<bool> inChain(L().endCluster, false);
    // A chain can never hold more clusters than the disk; the bound makes that plain.
    for (ULONG steps = 0; steps < L().endCluster; ++steps) {
      // Has to precede the lookups below, as inChain and owner both hold endCluster elements.
      if (cluster < 2 || cluster >= L().endCluster) {
        Note(entry, "chain leaves the disk at cluster " + std::to_string(cluster));
        return;
      }
      // Tested before the owner, since a loop would otherwise be reported as the entry being
      // cross-linked with itself.
      if (inChain[cluster]) {
        Note(entry, "chain loops back to cluster " + std::to_string(cluster));
        return;
      }
      const int other = walk_.owner[cluster];
      if (other >= 0) {
        Note(entry, "cross-linked with " + walk_.entries[static_cast<size_t>(other)].path +
                        " at cluster " + std::to_string(cluster));
        return;
      }
      inChain[cluster] = true;
      walk_.owner[cluster] = index;
      entry.clusters.push_back(cluster);
      const USHORT next = FatEntry(image_, L(), cluster);
      // FatEntry gives 0xFFFF for an entry outside the image, which ends the chain here without a
      // note.
      if (next >= kEndMarkFirst) return;
      // The mark is the current cluster's own FAT entry, so that cluster has already been claimed.
      // BadClusters relies on this to name the file it belongs to.
      if (next == kBadMark) {
        Note(entry, "chain runs into bad cluster " + std::to_string(cluster));
        return;
      }
      if (next == 0) {
        Note(entry, "chain runs into free cluster " + std::to_string(cluster));
        return;
      }
      cluster = next;
    }
    Note(entry, "chain longer than the disk");
  }

  // The clusters of a chain as the FAT links them, also those it shares with another file
  // (a cross-linked file has its chain, it is only not its own), up to an end or the damage.
  ULONG ChainLength(USHORT cluster) const {
    std::vector<bool> seen(L().endCluster, false);
    ULONG length = 0;
    // The seen test counts a looping chain's clusters once each and ends the loop.
    while (cluster >= 2 && cluster < L().endCluster && !seen[cluster]) {
      seen[cluster] = true;
      ++length;
      const USHORT next = FatEntry(image_, L(), cluster);
      if (next >= kEndMarkFirst || next == kBadMark || next == 0) break;
      cluster = next;
    }
    return length;
  }

  void CheckFileLength(const Entry& entry) {
    // In 64 bits: a size near 4 GB must not wrap to a small count.
    const std::uint64_t clusterBytes = std::uint64_t{L().sectorsPerCluster} * L().bytesPerSector;
    const std::uint64_t needed = (std::uint64_t{entry.size} + clusterBytes - 1) / clusterBytes;
    // Uses the linked length, not entry.clusters, so a cross-linked file is not also reported as
    // too short. An empty file with a chain needs 0 clusters and is noted as having too many.
    const std::uint64_t have = ChainLength(entry.firstCluster);
    if (have < needed)
      Note(entry, "size " + std::to_string(entry.size) + " needs " + std::to_string(needed) +
                      " clusters, chain has " + std::to_string(have));
    else if (have > needed && entry.firstCluster != 0)
      Note(entry,
           "chain has " + std::to_string(have) + " clusters, size needs " + std::to_string(needed));
  }

  // Recursion ends even when a directory contains itself: its clusters already have an owner, so
  // the inner entry collects none and there is nothing to walk.
  void WalkSubdirectory(int index, int depth) {
    // Copies: walking adds entries and moves the vector.
    const std::vector<USHORT> clusters = walk_.entries[static_cast<size_t>(index)].clusters;
    const std::string path = walk_.entries[static_cast<size_t>(index)].path;
    const ULONG clusterBytes = ULONG{L().sectorsPerCluster} * L().bytesPerSector;
    for (USHORT c : clusters) {
      // Data clusters count from 2: with the data area at sector 33 and one sector per cluster,
      // cluster 5 is sector 36.
      const ULONG sector = L().firstDataSector + ULONG{c - 2u} * L().sectorsPerCluster;
      if (sector + L().sectorsPerCluster > sectorsRead_) {
        walk_.complete = false;  // the rest of this directory is not read yet
        return;
      }
      const ULONG begin = sector * L().bytesPerSector;
      if (begin + clusterBytes > image_.size()) {
        walk_.damage.push_back({path, "directory cluster beyond the end of the image"});
        return;
      }
      if (!WalkEntries(image_.subspan(begin, clusterBytes), path, depth, false)) return;
    }
  }

  // Needs the finished owner map. Reserved values, end marks and entries outside the image count
  // as used, and a lost cluster is counted as used too.
  void CountClusters() {
    for (USHORT n = 2; n < L().endCluster; ++n) {
      const USHORT v = FatEntry(image_, L(), n);
      if (v == 0) {
        ++walk_.freeClusters;
      } else if (v == kBadMark) {
        ++walk_.badClusters;
      } else {
        ++walk_.usedClusters;
        if (walk_.owner[n] < 0) ++walk_.lostClusters;
      }
    }
  }

  void Note(const Entry& entry, std::string what) {
    walk_.damage.push_back({entry.path, std::move(what)});
  }

  std::span<const BYTE> image_;
  ULONG sectorsRead_;
  Walk& walk_;
};

}  // namespace

const char* AreaName(Area area) {
  switch (area) {
    case Area::Boot:
      return "boot sector";
    case Area::Fat:
      return "FAT";
    case Area::RootDirectory:
      return "root directory";
    case Area::Free:
      return "free";
    case Area::Bad:
      return "bad";
    case Area::File:
      return "file";
    case Area::Directory:
      return "directory";
    case Area::Lost:
      return "lost cluster";
    case Area::NotKnownYet:
      return "in use, owner not known yet (its directory was not read)";
    case Area::Reserved:
      return "reserved sector";
    case Area::Beyond:
      return "beyond the file system";
  }
  return "?";
}

// Fills *layout only on success; on a refusal it stays as it was and *why holds the reason.
bool LayoutFromParameters(std::span<const BYTE> parameters, Layout* layout, std::string* why) {
  if (parameters.size() < BIOSPARAMETERBLOCK::kMediumBytes) {
    *why = "parameter record too short";
    return false;
  }
  BIOSPARAMETERBLOCK record;
  std::copy_n(parameters.begin(), BIOSPARAMETERBLOCK::kMediumBytes, record.raw.begin());
  Fat12Geometry g;
  if (const char* refused = ReadFat12Geometry(record, &g)) {
    *why = refused;
    return false;
  }
  Layout l;
  l.bytesPerSector = static_cast<USHORT>(g.bytesPerSector);
  l.sectorsPerCluster = static_cast<USHORT>(g.sectorsPerCluster);
  l.reservedSectors = static_cast<USHORT>(g.reservedSectors);
  l.fats = static_cast<USHORT>(g.fats);
  l.rootEntries = static_cast<USHORT>(g.rootEntries);
  l.totalSectors = g.totalSectors;
  l.mediaDescriptor = g.mediaDescriptor;
  l.sectorsPerFat = static_cast<USHORT>(g.sectorsPerFat);
  l.sectorsPerTrack = static_cast<USHORT>(g.sectorsPerTrack);
  l.heads = static_cast<USHORT>(g.heads);
  l.firstFatSector = g.areas.fatSector;
  l.firstRootSector = g.areas.rootSector;
  l.rootSectors = g.areas.rootSectors;
  l.firstDataSector = g.areas.dataSector;
  // Numbering starts at 2, so 2847 data clusters give 2849 and the last valid cluster is 2848.
  l.endCluster = static_cast<USHORT>(g.clusters + 2);
  *layout = l;
  return true;
}

bool LayoutFromBootSector(std::span<const BYTE> image, Layout* layout, std::string* why) {
  if (image.size() < 512) {
    *why = "image shorter than one sector";
    return false;
  }
  Layout l;
  if (!LayoutFromParameters(image.subspan(11, 31), &l, why)) return false;
  // Requires the boot sector, the FATs and the root directory to lie inside the image; file data
  // may be cut off.
  if (ULONG{l.firstDataSector} * l.bytesPerSector > image.size()) {
    *why = "image ends inside the system area";
    return false;
  }
  *layout = l;
  return true;
}

USHORT FatEntry(std::span<const BYTE> image, const Layout& layout, USHORT cluster) {
  const ULONG fatStart = layout.firstFatSector * layout.bytesPerSector;
  if (fatStart >= image.size()) return 0xFFFF;
  // 0xFFFF cannot be mistaken for a stored value, because FAT12 entries reach only 0xFFF. Callers
  // that compare with kEndMarkFirst see it as an end mark.
  return GetFat12Entry(image.subspan(fatStart), cluster).value_or(0xFFFF);
}

Walk WalkImage(std::span<const BYTE> image, ULONG sectorsRead) {
  Walk walk;
  if (!LayoutFromBootSector(image, &walk.layout, &walk.why)) {
    // An unusable boot sector in a partial read leaves the walk incomplete; in a whole image there
    // is nothing more to wait for.
    walk.complete = sectorsRead == kWholeImage;
    return walk;
  }
  // The layout is already filled in at this point although valid stays false, so system-area
  // sectors can still be named.
  if (walk.layout.firstDataSector > sectorsRead) {
    walk.why = "the FAT and the root directory are not read yet";
    walk.complete = false;
    return walk;
  }
  walk.valid = true;
  Walker(image, sectorsRead, &walk).Run();
  return walk;
}

// With 18 sectors per track and 2 heads, sector 37 is on track 2: cylinder 1, head 0, sector 2.
// Without a geometry the result keeps sector 0, which no real place has.
Place PlaceOfSector(const Layout& layout, ULONG sector) {
  Place p;
  if (layout.sectorsPerTrack == 0 || layout.heads == 0) return p;
  const ULONG track = sector / layout.sectorsPerTrack;
  p.sector = static_cast<USHORT>(sector % layout.sectorsPerTrack + 1);
  p.head = static_cast<USHORT>(track % layout.heads);
  p.cylinder = static_cast<USHORT>(track / layout.heads);
  return p;
}

SectorOwner OwnerOfSector(const Walk& walk, std::span<const BYTE> image, ULONG sector) {
  return OwnerOfSectorOn(walk, image, walk.layout, sector);
}

// Tests the areas in ascending order, so each comparison needs just an upper bound. The boundaries
// come from l, but owner and the FAT are read with the walk's own layout, because they describe
// the image.
SectorOwner OwnerOfSectorOn(const Walk& walk, std::span<const BYTE> image, const Layout& l,
                            ULONG sector) {
  SectorOwner o;
  if (sector == 0) {
    o.area = Area::Boot;
  } else if (sector < l.firstFatSector) {
    o.area = Area::Reserved;
  } else if (sector < l.firstRootSector) {
    o.area = Area::Fat;
  } else if (sector < l.firstDataSector) {
    o.area = Area::RootDirectory;
  } else if (sector < l.totalSectors) {
    if (!walk.valid) return o;
    const ULONG cluster = (sector - l.firstDataSector) / l.sectorsPerCluster + 2;
    // Sectors after the last whole cluster belong to no cluster and stay Beyond.
    if (cluster >= l.endCluster) return o;
    o.cluster = static_cast<USHORT>(cluster);
    if (cluster >= walk.layout.endCluster) {
      o.area = Area::Free;  // beyond the image's own clusters: the FAT gives them free
      return o;
    }
    const int entry = walk.owner[cluster];
    const USHORT value = FatEntry(image, walk.layout, o.cluster);
    // The owner goes first, so a bad cluster inside a file's chain is reported as the file;
    // BadClusters lists it separately.
    if (entry >= 0) {
      o.entry = entry;
      o.area = walk.entries[static_cast<size_t>(entry)].directory ? Area::Directory : Area::File;
    } else if (value == 0) {
      o.area = Area::Free;
    } else if (value == kBadMark) {
      o.area = Area::Bad;
    } else {
      o.area = walk.complete ? Area::Lost : Area::NotKnownYet;
    }
  }
  return o;
}

std::string DescribeOwner(const Walk& walk, const SectorOwner& owner) {
  switch (owner.area) {
    case Area::File:
    case Area::Directory:
      return walk.entries[static_cast<size_t>(owner.entry)].path;
    case Area::Fat:
      return "FAT";
    default:
      return AreaName(owner.area);
  }
}

// Returns the tracks in ascending order. It decides by the FAT and not by owner, so lost clusters
// are included.
std::vector<ULONG> FastTracks(const Walk& walk, std::span<const BYTE> image) {
  std::vector<ULONG> tracks;
  if (!walk.valid) return tracks;
  const Layout& l = walk.layout;
  const ULONG trackCount = l.totalSectors / l.sectorsPerTrack;
  for (ULONG t = 0; t < trackCount; ++t) {
    const ULONG first = t * l.sectorsPerTrack;
    bool needed = t < l.heads;  // cylinder 0 moves whole in every job
    for (ULONG s = first; s < first + l.sectorsPerTrack && !needed; ++s) {
      // A track holding any sector of the system area is needed whatever the FAT says.
      if (s < l.firstDataSector) {
        needed = true;
        break;
      }
      const ULONG cluster = (s - l.firstDataSector) / l.sectorsPerCluster + 2;
      if (cluster >= l.endCluster) break;
      const USHORT v = FatEntry(image, l, static_cast<USHORT>(cluster));
      // An entry outside the image reads as 0xFFFF and so makes its track needed.
      needed = v != 0 && v != kBadMark;
    }
    if (needed) tracks.push_back(t);
  }
  return tracks;
}

std::vector<BadCluster> BadClusters(const Walk& walk, std::span<const BYTE> image) {
  std::vector<BadCluster> bad;
  if (!walk.valid) return bad;
  for (USHORT n = 2; n < walk.layout.endCluster; ++n) {
    if (FatEntry(image, walk.layout, n) != kBadMark) continue;
    BadCluster b;
    b.cluster = n;
    // The owner map holds one entry per cluster, so at most one is listed; a bad cluster outside
    // all chains gets an empty list.
    if (walk.owner[n] >= 0) b.entries.push_back(walk.owner[n]);
    bad.push_back(b);
  }
  return bad;
}

}  // namespace fatwalk
