// The directory walker on hand-made damaged file systems and on images made by mkfs.fat/mcopy.
#include "fat/fatwalk.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/tools.h"

namespace {

using Bytes = std::vector<BYTE>;

// A blank 360 KB file system: 2 FATs of 2 sectors, 112 root entries, 2 sectors per cluster.
// Root at sector 5, data from sector 12; cluster n starts at sector 12 + 2 * (n - 2).
class Disk360 {
 public:
  Disk360() : bytes_(368640, 0xF6) {
    BYTE* b = bytes_.data();
    std::memset(b, 0, 512 * 12);
    b[0] = 0xEB;
    b[1] = 0x3C;
    b[2] = 0x90;
    Put16(11, 512);
    b[13] = 2;
    Put16(14, 1);
    b[16] = 2;
    Put16(17, 112);
    Put16(19, 720);
    b[21] = 0xFD;
    Put16(22, 2);
    Put16(24, 9);
    Put16(26, 2);
    b[38] = 0x29;
    b[39] = 0x78;
    b[40] = 0x56;
    b[41] = 0x34;
    b[42] = 0x12;
    std::memcpy(b + 43, "BOOTLABEL  ", 11);
    b[510] = 0x55;
    b[511] = 0xAA;
    SetFat(0, 0xFFD);
    SetFat(1, 0xFFF);
  }
  void SetFat(USHORT n, USHORT v) {
    for (int copy = 0; copy < 2; ++copy) {
      BYTE* p = bytes_.data() + 512 + copy * 1024 + n * 3 / 2;
      USHORT w = static_cast<USHORT>(p[0] | (p[1] << 8));
      w = (n & 1) ? static_cast<USHORT>((w & 0x000F) | (v << 4))
                  : static_cast<USHORT>((w & 0xF000) | v);
      p[0] = static_cast<BYTE>(w);
      p[1] = static_cast<BYTE>(w >> 8);
    }
  }
  void Chain(std::initializer_list<USHORT> clusters) {
    const USHORT* c = clusters.begin();
    for (size_t i = 0; i + 1 < clusters.size(); ++i) SetFat(c[i], c[i + 1]);
    SetFat(c[clusters.size() - 1], 0xFFF);
  }
  // Adds an entry to the root (cluster 0) or to the directory starting at dirCluster.
  void AddEntry(const char name11[12], BYTE attr, USHORT first, ULONG size, USHORT dirCluster = 0) {
    BYTE* dir = dirCluster == 0 ? bytes_.data() + 5 * 512 : ClusterData(dirCluster);
    if (dirCluster != 0 && used_[dirCluster] == 0) std::memset(dir, 0, 1024);
    BYTE* e = dir + 32 * used_[dirCluster]++;
    std::memcpy(e, name11, 11);
    e[11] = attr;
    e[26] = static_cast<BYTE>(first);
    e[27] = static_cast<BYTE>(first >> 8);
    for (int i = 0; i < 4; ++i) e[28 + i] = static_cast<BYTE>(size >> (8 * i));
  }
  BYTE* ClusterData(USHORT n) { return bytes_.data() + (12 + 2 * (n - 2)) * 512; }
  const Bytes& bytes() const { return bytes_; }

 private:
  void Put16(int off, USHORT v) {
    bytes_[static_cast<size_t>(off)] = static_cast<BYTE>(v);
    bytes_[static_cast<size_t>(off) + 1] = static_cast<BYTE>(v >> 8);
  }
  Bytes bytes_;
  std::array<int, 400> used_{};
};

const fatwalk::Entry* Find(const fatwalk::Walk& w, const std::string& path) {
  for (const auto& e : w.entries)
    if (e.path == path) return &e;
  return nullptr;
}

std::string AllDamage(const fatwalk::Walk& w) {
  std::string s;
  for (const auto& d : w.damage) s += d.path + ": " + d.what + "\n";
  return s;
}

TEST(FatWalk, SoundTreeGivesPathsOwnersAndCounts) {
  Disk360 d;
  d.AddEntry("MYDISK     ", 0x08, 0, 0);
  d.AddEntry("README  TXT", 0x20, 2, 1500);  // 2 clusters
  d.Chain({2, 3});
  d.AddEntry("SUB        ", 0x10, 4, 0);
  d.Chain({4});
  d.AddEntry(".          ", 0x10, 4, 0, 4);
  d.AddEntry("..         ", 0x10, 0, 0, 4);
  d.AddEntry("DATA    BIN", 0x20, 5, 10, 4);
  d.Chain({5});
  d.SetFat(100, 0xFF7);

  const auto w = fatwalk::WalkImage(d.bytes());
  ASSERT_TRUE(w.valid) << w.why;
  EXPECT_EQ(AllDamage(w), "");
  EXPECT_EQ(w.label, "MYDISK");  // the root's volume entry wins over the boot sector's
  EXPECT_TRUE(w.hasSerial);
  EXPECT_EQ(w.serial, 0x12345678u);
  ASSERT_NE(Find(w, "/SUB/DATA.BIN"), nullptr);
  EXPECT_EQ(Find(w, "/README.TXT")->size, 1500u);
  EXPECT_EQ(w.layout.endCluster, 356);
  EXPECT_EQ(w.usedClusters, 4u);
  EXPECT_EQ(w.badClusters, 1u);
  EXPECT_EQ(w.freeClusters, 354u - 5u);
  EXPECT_EQ(w.lostClusters, 0u);

  struct Case {
    ULONG sector;
    const char* owner;
  } cases[] = {
      {0, "boot sector"},     {1, "FAT"},          {4, "FAT"},           {5, "root directory"},
      {11, "root directory"}, {12, "/README.TXT"}, {15, "/README.TXT"},  {16, "/SUB"},
      {18, "/SUB/DATA.BIN"},  {20, "free"},        {12 + 2 * 98, "bad"}, {719, "free"}};
  for (const auto& c : cases)
    EXPECT_EQ(fatwalk::DescribeOwner(w, fatwalk::OwnerOfSector(w, d.bytes(), c.sector)), c.owner)
        << "sector " << c.sector;

  const auto p = fatwalk::PlaceOfSector(w.layout, 12);
  EXPECT_EQ(p.cylinder, 0);
  EXPECT_EQ(p.head, 1);
  EXPECT_EQ(p.sector, 4);

  // Cylinder 0 (tracks 0, 1) always; data up to sector 19 lies on track 2.
  EXPECT_EQ(fatwalk::FastTracks(w, d.bytes()), (std::vector<ULONG>{0, 1, 2}));
}

// An image that holds the diskette only up to a sector (a read that ended early): what lies
// beyond is never looked at, and a cluster in use that no directory read so far names is not
// called lost.
TEST(FatWalk, AnImageReadInPartNamesOnlyTheOwnersItHolds) {
  Disk360 d;
  d.AddEntry("ROOT    TXT", 0x20, 2, 100);
  d.Chain({2});
  d.AddEntry("D          ", 0x10, 300, 0);  // its directory at sector 12 + 2 * 298 = 608
  d.Chain({300});
  d.AddEntry("R       TXT", 0x20, 5, 100, 300);
  d.Chain({5});
  d.Chain({7});  // in use, named by nothing

  const auto owner = [&](const fatwalk::Walk& w, ULONG sector) {
    return fatwalk::DescribeOwner(w, fatwalk::OwnerOfSector(w, d.bytes(), sector));
  };
  const auto whole = fatwalk::WalkImage(d.bytes());
  EXPECT_TRUE(whole.complete);
  EXPECT_EQ(owner(whole, 18), "/D/R.TXT");
  EXPECT_EQ(owner(whole, 22), "lost cluster");

  const auto upToCylinder5 = fatwalk::WalkImage(d.bytes(), 5 * 18);
  ASSERT_TRUE(upToCylinder5.valid);
  EXPECT_FALSE(upToCylinder5.complete);
  EXPECT_EQ(owner(upToCylinder5, 12), "/ROOT.TXT");
  EXPECT_EQ(owner(upToCylinder5, 18), "in use, owner not known yet (its directory was not read)");
  EXPECT_EQ(owner(upToCylinder5, 22), "in use, owner not known yet (its directory was not read)");
  EXPECT_EQ(owner(upToCylinder5, 20), "free");

  // Every directory read: a cluster nobody names is lost, though the image is not complete.
  const auto pastTheDirectory = fatwalk::WalkImage(d.bytes(), 610);
  EXPECT_TRUE(pastTheDirectory.complete);
  EXPECT_EQ(owner(pastTheDirectory, 18), "/D/R.TXT");
  EXPECT_EQ(owner(pastTheDirectory, 22), "lost cluster");

  // Without its FAT and root directory the image says nothing about data sectors.
  const auto systemAreaUnread = fatwalk::WalkImage(d.bytes(), 6);
  EXPECT_FALSE(systemAreaUnread.valid);
  EXPECT_FALSE(systemAreaUnread.complete);
  EXPECT_EQ(fatwalk::OwnerOfSector(systemAreaUnread, d.bytes(), 12).area, fatwalk::Area::Beyond);
}

TEST(FatWalk, DamagedChainsAreNotedAndNeverFollowedForever) {
  struct Case {
    const char* name;
    void (*damage)(Disk360&);
    const char* expected;  // part of the damage note for /FILE.DAT
  } cases[] = {
      {"loop",
       [](Disk360& d) {
         d.SetFat(2, 3);
         d.SetFat(3, 4);
         d.SetFat(4, 2);
       },
       "chain loops back to cluster 2"},
      {"self loop", [](Disk360& d) { d.SetFat(2, 2); }, "chain loops back to cluster 2"},
      {"leaves the disk",
       [](Disk360& d) {
         d.SetFat(2, 3);
         d.SetFat(3, 999);
       },
       "chain leaves the disk at cluster 999"},
      {"first cluster out of range", [](Disk360& d) { d.AddEntry("X       DAT", 0x20, 4000, 1); },
       "/X.DAT"},
      {"runs into free", [](Disk360& d) { d.SetFat(2, 3); }, "chain runs into free cluster 3"},
      {"runs into bad",
       [](Disk360& d) {
         d.SetFat(2, 3);
         d.SetFat(3, 0xFF7);
       },
       "chain runs into bad cluster 3"},
      {"too short", [](Disk360& d) { d.Chain({2}); }, "needs 3 clusters, chain has 1"},
  };
  for (const auto& c : cases) {
    Disk360 d;
    d.AddEntry("FILE    DAT", 0x20, 2, 3000);
    c.damage(d);
    const auto w = fatwalk::WalkImage(d.bytes());
    ASSERT_TRUE(w.valid) << c.name;
    EXPECT_NE(AllDamage(w).find(c.expected), std::string::npos) << c.name << "\n" << AllDamage(w);
    EXPECT_LE(Find(w, "/FILE.DAT")->clusters.size(), 3u) << c.name;
  }
}

// The length note counts the chain as the FAT links it, shared clusters too, and a size near
// 4 GB does not wrap.
TEST(FatWalk, LengthNotesCountTheWholeChain) {
  struct Case {
    const char* name;
    ULONG sizeOfB;
    const char* expected;  // the length note of /B.DAT, "" for none
  } cases[] = {
      {"shares A's tail and fits it", 1024, ""},
      {"shares A's tail and is longer", 5000, "size 5000 needs 5 clusters, chain has 1"},
      {"a size of 0xFFFFFFFF", 0xFFFFFFFF, "size 4294967295 needs 4194304 clusters, chain has 1"},
  };
  for (const auto& c : cases) {
    Disk360 d;
    d.AddEntry("A       DAT", 0x20, 2, 2048);
    d.Chain({2, 3});
    d.AddEntry("B       DAT", 0x20, 3, c.sizeOfB);
    const auto w = fatwalk::WalkImage(d.bytes());
    std::string notes;
    for (const auto& damage : w.damage) {
      if (damage.path == "/B.DAT" && damage.what.find("cross-linked") == std::string::npos)
        notes += damage.what;
    }
    EXPECT_EQ(notes, c.expected) << c.name;
    EXPECT_NE(AllDamage(w).find("/B.DAT: cross-linked with /A.DAT at cluster 3"), std::string::npos)
        << c.name << "\n"
        << AllDamage(w);
  }
}

TEST(FatWalk, CrossLinksAndDirectoryLoopsAreDamage) {
  Disk360 d;
  d.AddEntry("A       DAT", 0x20, 2, 2048);
  d.Chain({2, 3});
  d.AddEntry("B       DAT", 0x20, 3, 1024);
  // A directory whose entry points back at itself, and one pointing at the root's parent.
  d.AddEntry("LOOP       ", 0x10, 10, 0);
  d.Chain({10});
  d.AddEntry("SELF       ", 0x10, 10, 0, 10);
  d.SetFat(50, 0xFF7);
  d.AddEntry("C       DAT", 0x20, 49, 2048);
  d.SetFat(49, 50);

  const auto w = fatwalk::WalkImage(d.bytes());
  ASSERT_TRUE(w.valid);
  const std::string damage = AllDamage(w);
  EXPECT_NE(damage.find("/B.DAT: cross-linked with /A.DAT at cluster 3"), std::string::npos)
      << damage;
  EXPECT_NE(damage.find("/LOOP/SELF: cross-linked with /LOOP at cluster 10"), std::string::npos)
      << damage;
  const auto bad = fatwalk::BadClusters(w, d.bytes());
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].cluster, 50);
  ASSERT_EQ(bad[0].entries.size(), 1u);
  EXPECT_EQ(w.entries[static_cast<size_t>(bad[0].entries[0])].path, "/C.DAT");
}

TEST(FatWalk, RefusesWhatIsNoFat12FileSystem) {
  struct Case {
    const char* name;
    size_t offset;
    BYTE value;
  } cases[] = {{"sector size", 12, 1},
               {"no FATs", 16, 0},
               {"zero heads", 26, 0},
               {"cluster size", 13, 3},
               {"tiny FAT", 22, 0}};
  for (const auto& c : cases) {
    Disk360 d;
    Bytes b = d.bytes();
    b[c.offset] = c.value;
    if (c.offset == 22) b[23] = 0;
    EXPECT_FALSE(fatwalk::WalkImage(b).valid) << c.name;
  }
  EXPECT_FALSE(fatwalk::WalkImage(Bytes(100, 0)).valid);
  // An image cut inside its root directory.
  Disk360 d;
  Bytes cut(d.bytes().begin(), d.bytes().begin() + 512 * 8);
  EXPECT_FALSE(fatwalk::WalkImage(cut).valid);
}

// What mkfs.fat and mcopy make, read back: every file found with its size, long names, the
// cluster counts fsck.fat agrees with.
TEST(FatWalk, AgreesWithMtoolsOnARealImage) {
  if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) GTEST_SKIP() << "dosfstools/mtools missing";
  TempDir dir;
  const std::string img = dir.file("disk.img");
  ASSERT_EQ(RunProgram({"mkfs.fat", "-C", "-n", "WORKDISK", "-i", "1a2b003c", img, "1440"}).status,
            0);
  Bytes big(70000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<BYTE>(i * 7);
  ASSERT_TRUE(WriteFileBytes(dir.file("big.bin"), big));
  ASSERT_TRUE(WriteFileBytes(dir.file("A Long File Name.txt"), Bytes(10, 'x')));
  // A long name outside ASCII comes back as the UTF-8 it was given in.
  const std::string wide = "Gr\u00fc\u00dfe \u65e5\u672c.txt";
  ASSERT_TRUE(WriteFileBytes(dir.file(wide), Bytes(3, 'y')));
  ASSERT_EQ(RunProgram({"mmd", "-i", img, "::/DOCS"}).status, 0);
  ASSERT_EQ(RunProgram({"mcopy", "-i", img, dir.file("big.bin"), "::/DOCS/BIG.BIN"}).status, 0);
  ASSERT_EQ(RunProgram({"mcopy", "-i", img, dir.file("A Long File Name.txt"), "::/"}).status, 0);
  ASSERT_EQ(RunProgram({"mcopy", "-i", img, dir.file(wide), "::/"}).status, 0);

  const Bytes image = ReadFileBytes(img);
  const auto w = fatwalk::WalkImage(image);
  ASSERT_TRUE(w.valid) << w.why;
  EXPECT_EQ(AllDamage(w), "");
  EXPECT_EQ(w.label, "WORKDISK");
  EXPECT_EQ(w.serial, 0x1a2b003cu);
  ASSERT_NE(Find(w, "/DOCS/BIG.BIN"), nullptr);
  EXPECT_EQ(Find(w, "/DOCS/BIG.BIN")->size, 70000u);
  EXPECT_EQ(Find(w, "/DOCS/BIG.BIN")->clusters.size(), 137u);  // 512-byte clusters
  EXPECT_NE(Find(w, "/A Long File Name.txt"), nullptr);
  EXPECT_NE(Find(w, "/" + wide), nullptr);
  EXPECT_EQ(w.usedClusters, 137u + 1u + 1u + 1u);
  EXPECT_EQ(w.freeClusters + w.usedClusters + w.badClusters, 2847u);
}

}  // namespace

namespace {
// Real diskettes from elsewhere: the walker finds every file and directory mtools lists, with
// the same names (long ones included), and reports no damage.
TEST(FatWalk, FindsWhatMtoolsListsOnTheCorpus) {
  const std::string corpus = TRELVAN_SOURCE_DIR "/../shared/corpus";
  if (RunProgram({"test", "-d", corpus}).status != 0) GTEST_SKIP() << "no corpus";
  if (!HaveTool("mdir")) GTEST_SKIP() << "mtools missing";
  for (const char* name :
       {"freedos_bootdisk_360K.img", "freedos_bootdisk_720K.img", "freedos_bootdisk_1200K.img",
        "freedos_bootdisk_1.4MB.img", "mikeos.flp", "v86_kolibri.img"}) {
    SCOPED_TRACE(name);
    const std::string path = corpus + "/" + name;
    const Bytes image = ReadFileBytes(path);
    if (image.empty()) continue;
    const auto w = fatwalk::WalkImage(image);
    ASSERT_TRUE(w.valid) << w.why;
    EXPECT_EQ(AllDamage(w), "");
    const RunResult listing = RunProgram({"mdir", "-/", "-b", "-a", "-i", path, "::"});
    ASSERT_EQ(listing.status, 0);
    std::set<std::string> listed, walked;
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("::", 0) != 0) continue;
      line = line.substr(2);
      if (line.size() > 1 && line.back() == '/') line.pop_back();
      listed.insert(line);
    }
    for (const auto& e : w.entries) walked.insert(e.path);
    std::string onlyWalked, onlyListed;
    for (const auto& p : walked)
      if (!listed.count(p)) onlyWalked += p + "\n";
    for (const auto& p : listed)
      if (!walked.count(p)) onlyListed += p + "\n";
    EXPECT_EQ(onlyWalked, "");
    EXPECT_EQ(onlyListed, "");
    EXPECT_EQ(w.lostClusters, 0u);
  }
}
}  // namespace
