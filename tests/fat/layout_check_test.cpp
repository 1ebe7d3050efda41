/*
 * Checks which diskette layouts IsSupportedLayout takes and which it turns down. The first three
 * tests build records in memory, the later two of them by altering a copy of the 1.44 MB layout,
 * so what a case does not set keeps a valid value. The last test reads records out of image files
 * and uses them to walk the FAT, which ties the accepted layout to the cluster counts that follow
 * from it.
 */
#include "fatcore/layout_check.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "engine/media.h"
#include "fat/fat12.h"

namespace {

const BIOSPARAMETERBLOCK k1440 = MediumLayout(Medium::k1440K);

TEST(LayoutCheck, AcceptsTheDefaultMedia) {
  for (int i = 0; i < kMediaCount; ++i) {
    EXPECT_TRUE(IsSupportedLayout(MediumLayout(static_cast<Medium>(i)))) << i;
  }
}

// Layouts formatters give these media besides the defaults. The record's drive part does not
// matter.
TEST(LayoutCheck, AcceptsOtherFormattersLayouts) {
  // The FAT may be larger than its clusters need: 1.44 MB with 2 sectors a cluster has 1423
  // clusters, whose entries fill 5 sectors, yet 9 are given and must be accepted.
  struct Case {
    const char* what;
    USHORT sectors, perTrack, heads, root, perFat;
    BYTE perCluster, media;
  };
  const std::array<Case, 5> cases{{
      {"160 KB", 320, 8, 1, 64, 1, 1, 0xFE},
      {"180 KB", 360, 9, 1, 64, 2, 1, 0xFC},
      {"320 KB", 640, 8, 2, 112, 1, 2, 0xFF},
      {"1.2 MB with 2 sectors a cluster", 2400, 15, 2, 224, 7, 2, 0xF9},
      {"1.44 MB with 2 sectors a cluster", 2880, 18, 2, 224, 9, 2, 0xF0},
  }};
  for (const Case& c : cases) {
    BIOSPARAMETERBLOCK layout = k1440;
    layout.setTotalSectors(c.sectors);
    layout.setSectorsPerTrack(c.perTrack);
    layout.setHeads(c.heads);
    layout.setRootEntries(c.root);
    layout.setSectorsPerFat(c.perFat);
    layout.setSectorsPerCluster(c.perCluster);
    layout.setMediaDescriptor(c.media);
    // Values that fit no drive of this medium, so a check that looked at the device type or the
    // cylinder count would fail here.
    layout.setDeviceType(0x55);
    layout.setCylinders(0);
    EXPECT_TRUE(IsSupportedLayout(layout)) << c.what;
  }
}

TEST(LayoutCheck, RefusesLayoutsNoSupportedMediumHas) {
  using Edit = std::function<void(BIOSPARAMETERBLOCK&)>;
  struct Case {
    const char* what;
    Edit edit;
  };
  // Companion fields are changed along with the one under test so that the refusal has the
  // intended cause: three heads come with 4320 sectors, which is still 80 whole cylinders. Some
  // bounds in numbers: 100 root entries of 32 bytes fill 6.25 sectors, and 512 entries fill 32,
  // more than a cylinder of 36 sectors has left after 19. In the last case two FATs of 32768
  // sectors make 65536, which is 0 in 16 bits and would look like a small system area.
  const std::vector<Case> cases{
      {"all zero", [](auto& b) { b = BIOSPARAMETERBLOCK{}; }},
      {"256-byte sectors", [](auto& b) { b.setBytesPerSector(256); }},
      {"1024-byte sectors", [](auto& b) { b.setBytesPerSector(1024); }},
      {"21 sectors a track", [](auto& b) { b.setSectorsPerTrack(21), b.setTotalSectors(3360); }},
      {"36 sectors a track", [](auto& b) { b.setSectorsPerTrack(36), b.setTotalSectors(5760); }},
      {"no heads", [](auto& b) { b.setHeads(0); }},
      {"three heads", [](auto& b) { b.setHeads(3), b.setTotalSectors(4320); }},
      {"one sector short", [](auto& b) { b.setTotalSectors(2879); }},
      {"sector count only in the 32-bit field",
       [](auto& b) { b.setTotalSectors(0), b.setLargeTotalSectors(2880); }},
      {"half the cylinders", [](auto& b) { b.setTotalSectors(1440); }},
      {"no sectors a cluster", [](auto& b) { b.setSectorsPerCluster(0); }},
      {"3 sectors a cluster", [](auto& b) { b.setSectorsPerCluster(3); }},
      {"8 sectors a cluster", [](auto& b) { b.setSectorsPerCluster(8); }},
      {"no boot sector", [](auto& b) { b.setReservedSectors(0); }},
      {"no FAT", [](auto& b) { b.setFats(0); }},
      {"three FATs", [](auto& b) { b.setFats(3); }},
      {"no root directory", [](auto& b) { b.setRootEntries(0); }},
      {"root of a part sector", [](auto& b) { b.setRootEntries(100); }},
      {"media byte 0", [](auto& b) { b.setMediaDescriptor(0); }},
      {"FAT too small", [](auto& b) { b.setSectorsPerFat(8); }},
      {"no FAT sectors", [](auto& b) { b.setSectorsPerFat(0); }},
      {"root beyond the first cylinder", [](auto& b) { b.setRootEntries(512); }},
      {"reserved beyond the first cylinder", [](auto& b) { b.setReservedSectors(40); }},
      {"80 cylinders single-sided: root in cylinder 1",
       [](auto& b) { b.setHeads(1), b.setTotalSectors(720), b.setSectorsPerTrack(9); }},
      {"16-bit wrap of the system area",
       [](auto& b) { b.setSectorsPerFat(32768), b.setReservedSectors(1); }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, or the edits would pile up and a later case could be refused for
    // an earlier one's change.
    BIOSPARAMETERBLOCK layout = k1440;
    c.edit(layout);
    EXPECT_FALSE(IsSupportedLayout(layout)) << c.what;
  }
}

// Real diskettes made by others. Their FAT must read as the manifests beside them count: the
// number of clusters not free.
TEST(LayoutCheck, CorpusImages) {
  const std::filesystem::path corpus = TRELVAN_SOURCE_DIR "/../shared/corpus";
  // The images are optional, so their absence skips the test and does not fail it.
  if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  struct Case {
    const char* file;
    unsigned used, clusters;
  };
  const std::array<Case, 6> cases{{
      {"freedos_bootdisk_360K.img", 117, 354},
      {"freedos_bootdisk_720K.img", 117, 713},
      {"freedos_bootdisk_1200K.img", 117, 1185},
      {"freedos_bootdisk_1.4MB.img", 117, 1423},
      {"mikeos.flp", 318, 2847},
      {"v86_kolibri.img", 2658, 2847},
  }};
  for (const Case& c : cases) {
    std::ifstream in(corpus / c.file, std::ios::binary);
    ASSERT_TRUE(in) << c.file;
    std::vector<BYTE> image((std::istreambuf_iterator<char>(in)), {});
    BIOSPARAMETERBLOCK layout;
    // The record follows the jump instruction and the OEM name, 3 + 8 bytes into the boot sector.
    std::copy_n(image.begin() + 11, BIOSPARAMETERBLOCK::kMediumBytes, layout.raw.begin());
    EXPECT_TRUE(IsSupportedLayout(layout)) << c.file;
    EXPECT_EQ(image.size(), layout.size()) << c.file;
    // Cluster numbers start at 2 and EndCluster is one past the last, so the difference is the
    // count. For mikeos.flp, 2880 sectors less 33 of system area give 2847.
    EXPECT_EQ(EndCluster(layout) - 2u, c.clusters) << c.file;
    unsigned used = 0;
    for (unsigned n = 2; n < EndCluster(layout); ++n) {
      used += GetClusterState(image, layout, static_cast<SHORT>(n)) != CLUSTER_FREE;
    }
    EXPECT_EQ(used, c.used) << c.file;
  }
}

}  // namespace
