/*
 * Checks the FAT12 cluster functions on diskette images built in memory. Most tests plant raw
 * entries with PutEntry, run one function, and compare its result with a value worked out by hand,
 * or the image with a copy that was left alone or edited to match. Comparing whole images also
 * catches a stray write to a neighbouring entry, the other FAT copy or the data area. Each test
 * builds its own images; only the constant layouts are shared.
 */
#include "fat/fat12.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <vector>

#include "fat_fixture.h"

using namespace fattest;

namespace {

// These live for the whole run, so SectorCase can point at them. A test that needs an odd layout
// changes a copy.
const BIOSPARAMETERBLOCK k1440 = MediumLayout(Medium::k1440K);
const BIOSPARAMETERBLOCK k720 = MediumLayout(Medium::k720K);
const BIOSPARAMETERBLOCK k360 = MediumLayout(Medium::k360K);

// The start of a FAT whose clusters 2 and 3 form a chain 2 -> 3 -> 4.
std::vector<BYTE> PackedFat() {
  std::vector<BYTE> image = FormattedImage(k1440);
  // Bytes 3 and 4 form the word 0x4003, whose low 12 bits are cluster 2's 0x003. Bytes 4 and 5
  // form 0x0040, whose high 12 bits are cluster 3's 0x004. Both entries use byte 4, so a careless
  // write to one damages the other.
  const std::array<BYTE, 6> start{0xF9, 0xFF, 0xFF, 0x03, 0x40, 0x00};
  for (unsigned copy = 0; copy < 2; ++copy) {
    std::copy(start.begin(), start.end(), image.begin() + FatStart(k1440, copy));
  }
  return image;
}

TEST(ClusterMap, ReadsEvenAndOddEntriesFromTheirOwnTwelveBits) {
  const std::vector<BYTE> image = PackedFat();
  EXPECT_EQ(GetClusterState(image, k1440, 2), CLUSTER_USED);  // 0x003
  EXPECT_EQ(GetClusterState(image, k1440, 3), CLUSTER_USED);  // 0x004
  EXPECT_EQ(GetClusterState(image, k1440, 4), CLUSTER_FREE);
}

// One write to PackedFat and what it must leave behind. Both states are listed because the
// neighbour that was not addressed has to keep its own.
struct EntryWrite {
  SHORT cluster;
  SHORT mode;
  std::array<BYTE, 3> bytes3to5;  // FAT bytes 3..5 afterwards
  SHORT state2, state3;
};
// googletest finds this by argument-dependent lookup, so it has to stay in EntryWrite's namespace;
// without it a failing case is printed as raw bytes.
void PrintTo(const EntryWrite& c, std::ostream* os) {
  *os << "cluster" << c.cluster << (c.mode == FAT_MAKE_BAD ? "_bad" : "_free");
}

class EntryWrites : public ::testing::TestWithParam<EntryWrite> {};

TEST_P(EntryWrites, ChangeOnlyTheirOwnBitsInBothCopies) {
  const EntryWrite& c = GetParam();
  std::vector<BYTE> image = PackedFat();
  const FatEntryChange change = SetFatEntry(image, k1440, c.cluster, c.mode);
  ASSERT_EQ(change.result, 0);
  EXPECT_TRUE(change.fatModified);
  for (unsigned copy = 0; copy < 2; ++copy) {
    const std::size_t at = FatStart(k1440, copy);
    EXPECT_EQ(image[at + 3], c.bytes3to5[0]) << "copy " << copy;
    EXPECT_EQ(image[at + 4], c.bytes3to5[1]) << "copy " << copy;
    EXPECT_EQ(image[at + 5], c.bytes3to5[2]) << "copy " << copy;
    // The media byte lies ahead of the first cluster's entry and must survive each write.
    EXPECT_EQ(image[at], 0xF9);
  }
  EXPECT_EQ(GetClusterState(image, k1440, 2), c.state2);
  EXPECT_EQ(GetClusterState(image, k1440, 3), c.state3);
}

// For the even cluster 2 the word at 3 is 0x4003: its top four bits belong to cluster 3 and stay,
// so bad gives 0x4FF7, stored as F7 4F.
INSTANTIATE_TEST_SUITE_P(
    PackedFat, EntryWrites,
    ::testing::Values(
        // Cluster 3 bad: 0xFF7 in bits 4-15 of the word at 4, bits 0-3 (cluster 2's) kept.
        EntryWrite{3, FAT_MAKE_BAD, {0x03, 0x70, 0xFF}, CLUSTER_USED, CLUSTER_BAD},
        EntryWrite{3, FAT_MAKE_FREE, {0x03, 0x00, 0x00}, CLUSTER_USED, CLUSTER_FREE},
        EntryWrite{2, FAT_MAKE_BAD, {0xF7, 0x4F, 0x00}, CLUSTER_BAD, CLUSTER_USED},
        EntryWrite{2, FAT_MAKE_FREE, {0x00, 0x40, 0x00}, CLUSTER_FREE, CLUSTER_USED}));

TEST(ClusterMap, ClusterNumbersBelowTwoAreNotClustersAndChangeNothing) {
  std::vector<BYTE> image = PackedFat();
  const std::vector<BYTE> before = image;
  // A negative number would give an offset in front of the FAT: -1 x 3 / 2 is -1. It must be
  // refused before any byte is touched.
  for (SHORT n : {SHORT{1}, SHORT{0}, SHORT{-1}, SHORT{-32768}}) {
    EXPECT_EQ(GetClusterState(image, k1440, n), CLUSTER_NONE) << n;
    const FatEntryChange change = SetFatEntry(image, k1440, n, FAT_MAKE_BAD);
    EXPECT_EQ(change.result, -2) << n;
    EXPECT_FALSE(change.fatModified) << n;
  }
  EXPECT_EQ(image, before);
}

// fatModified can thus be true although no byte changed; only result tells a refused mode from a
// completed write.
TEST(ClusterMap, UnknownModeIsRefusedAfterMarkingTheFatModified) {
  std::vector<BYTE> image = PackedFat();
  const std::vector<BYTE> before = image;
  const FatEntryChange change = SetFatEntry(image, k1440, 3, 1);
  EXPECT_EQ(change.result, -1);
  EXPECT_TRUE(change.fatModified);
  EXPECT_EQ(image, before);
}

TEST(ClusterMap, EndOfChainAndReservedValuesCountAsInUse) {
  std::vector<BYTE> image = FormattedImage(k1440);
  // 0xFF6 and 0xFF8 are the direct neighbours of 0xFF7, the one value that counts as bad.
  const std::array<USHORT, 5> used{0xFFF, 0xFF8, 0xFF6, 0xFF0, 0x002};
  for (unsigned i = 0; i < used.size(); ++i) PutEntry(image, k1440, 10 + i, used[i]);
  PutEntry(image, k1440, 20, 0xFF7);
  for (unsigned i = 0; i < used.size(); ++i) {
    EXPECT_EQ(GetClusterState(image, k1440, Cluster(10 + i)), CLUSTER_USED) << used[i];
  }
  EXPECT_EQ(GetClusterState(image, k1440, 20), CLUSTER_BAD);
}

// A buffer that stops inside the second FAT copy, and a layout whose FAT copy is one sector:
// entries that do not lie whole inside both are not clusters, and no copy is half written.
TEST(ClusterMap, EntriesOutsideTheBufferOrTheirCopyAreNeverTouched) {
  std::vector<BYTE> image = FormattedImage(k1440);
  // Copy 1 starts at 10 x 512 = 5120. Cluster 199 uses its bytes 298 and 299, the last two kept
  // here, while cluster 200 would need 300 and 301.
  const std::size_t cut = FatStart(k1440, 1) + 300;  // copy 1 holds clusters up to 199 only
  std::vector<BYTE> part(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(cut));
  EXPECT_EQ(SetFatEntry(part, k1440, 199, FAT_MAKE_BAD).result, 0);
  const std::vector<BYTE> before = part;
  // Copy 0 has room for this entry, so the unchanged buffer shows that both copies are checked
  // before either is written.
  const FatEntryChange refused = SetFatEntry(part, k1440, 200, FAT_MAKE_BAD);
  EXPECT_EQ(refused.result, -2);
  EXPECT_FALSE(refused.fatModified);
  EXPECT_EQ(part, before);
  EXPECT_EQ(GetClusterState(part, k1440, 200), CLUSTER_FREE);  // copy 0 is whole
  // 3071 is well past the last cluster of the medium, 2848, yet still reads as free. The limit is
  // the FAT copy's 4608 bytes, of which it uses the last two, 4606 and 4607.
  EXPECT_EQ(GetClusterState(part, k1440, 3071), CLUSTER_FREE);
  EXPECT_EQ(GetClusterState(part, k1440, 3072), CLUSTER_NONE);  // past the 9-sector copy
  EXPECT_EQ(GetClusterState(part, k1440, 32767), CLUSTER_NONE);
  const std::vector<BYTE> tiny(600, 0xFF);
  EXPECT_EQ(GetClusterState(tiny, k1440, 57), CLUSTER_USED);  // bytes 597 and 598
  EXPECT_EQ(GetClusterState(tiny, k1440, 58), CLUSTER_NONE);  // 599 and 600

  BIOSPARAMETERBLOCK oneSector = k1440;
  // The buffer goes on past this FAT, so the copy's own 512 bytes are the limit. Entry 341 would
  // straddle the end and take its upper bits from the next copy.
  oneSector.setSectorsPerFat(1);
  EXPECT_EQ(GetClusterState(image, oneSector, 340), CLUSTER_FREE);  // bytes 510, 511
  EXPECT_EQ(GetClusterState(image, oneSector, 341), CLUSTER_NONE);  // 511 and 512
  BIOSPARAMETERBLOCK noFat = k1440;
  noFat.setFats(0);
  EXPECT_EQ(GetClusterState(image, noFat, 2), CLUSTER_NONE);
  EXPECT_EQ(SetFatEntry(image, noFat, 2, FAT_MAKE_BAD).result, -2);
}

// sectorIndex counts from the start of the cylinder across both heads and may run past its end:
// index 36 of cylinder 0 is the first sector of cylinder 1 on 1.44M.
struct SectorCase {
  const char* medium;
  const BIOSPARAMETERBLOCK* layout;
  USHORT cylinder, sectorIndex;
  SHORT cluster;
};

TEST(ClusterOfSector, MapsSectorsToClustersAndTheSystemAreaToMinusOne) {
  // Data starts at sector 1 + 2 x 9 + 14 = 33 on 1.44M and at 1 + 2 x 3 + 7 = 14 on 720K. Cylinder
  // 1, index 0 on 1.44M is sector 36, so its cluster is 36 - 33 + 2 = 5.
  const std::array<SectorCase, 9> cases{{
      {"1.44M boot", &k1440, 0, 0, -1},
      {"1.44M first root sector", &k1440, 0, 19, -1},
      {"1.44M last root sector", &k1440, 0, 32, -1},
      {"1.44M first data sector", &k1440, 0, 33, 2},
      {"1.44M", &k1440, 0, 34, 3},
      {"1.44M index into next cylinder", &k1440, 0, 36, 5},
      {"1.44M cylinder 1", &k1440, 1, 0, 5},
      {"720K two sectors a cluster", &k720, 0, 14, 2},
      {"720K", &k720, 0, 15, 2},
  }};
  for (const SectorCase& c : cases) {
    EXPECT_EQ(ClusterOfSector(*c.layout, c.cylinder, c.sectorIndex), c.cluster) << c.medium;
  }
  EXPECT_EQ(ClusterOfSector(k720, 0, 13), -1);
  EXPECT_EQ(ClusterOfSector(k720, 0, 16), 3);
  EXPECT_EQ(ClusterOfSector(k1440, 79, 35), 2848);  // last sector, last cluster
  // A cluster size of zero must give -1 and not a division by zero.
  BIOSPARAMETERBLOCK noCluster = k1440;
  noCluster.setSectorsPerCluster(0);
  EXPECT_EQ(ClusterOfSector(noCluster, 1, 0), -1);
}

// The end is one past the last cluster. For 720K, (1440 - 14) / 2 is 713 clusters, numbered 2 to
// 714, so the end is 715.
TEST(ClusterMap, EndClustersOfTheMedia) {
  EXPECT_EQ(EndCluster(k360), 356);
  EXPECT_EQ(EndCluster(k720), 715);
  EXPECT_EQ(EndCluster(MediumLayout(Medium::k1200K)), 2373);
  EXPECT_EQ(EndCluster(k1440), 2849);
  EXPECT_EQ(EndCluster(MediumLayout(Medium::k1680K)), 839);  // (3360 - 12) / 4 + 2
  BIOSPARAMETERBLOCK empty = k1440;
  // 20 sectors stop short of the data area at 33. The answer is then 2, meaning no clusters, and
  // the subtraction must not wrap.
  empty.setTotalSectors(20);
  EXPECT_EQ(EndCluster(empty), 2);
}

TEST(ImageExceedsTarget, LooksOnlyAtClustersBeyondTheTargetsEnd) {
  struct Case {
    unsigned usedCluster;
    USHORT expected;
  };
  // Only clusters 356 to 714 matter, from the target's end up to the image's. 355 still fits the
  // target, and 715 has a FAT entry but no data on a 720K image.
  for (const Case c : {Case{355, 0}, Case{356, 1}, Case{714, 1}, Case{715, 0}}) {
    std::vector<BYTE> image = FormattedImage(k720);
    PutEntry(image, k720, 2, 0xFFF);
    PutEntry(image, k720, c.usedCluster, 0xFFF);
    EXPECT_EQ(ImageExceedsTarget(image, k720, k360), c.expected) << c.usedCluster;
  }
  std::vector<BYTE> image = FormattedImage(k720);
  PutEntry(image, k720, 400, 0xFF7);  // bad is not in use
  EXPECT_EQ(ImageExceedsTarget(image, k720, k360), 0);
  PutEntry(image, k720, 400, 0x191);
  EXPECT_EQ(ImageExceedsTarget(image, k720, k720), 0);  // equal ends: nothing to look at
  EXPECT_EQ(ImageExceedsTarget(image, k360, k720), 0);
}

TEST(ClearBadClusters, FreesEveryBadMarkInEveryCopyAndNothingElse) {
  std::vector<BYTE> image = FormattedImage(k1440);
  PutEntry(image, k1440, 2, 0xFFF);
  PutEntry(image, k1440, 3, 0xFF7);
  PutEntry(image, k1440, 4, 0x005);
  PutEntry(image, k1440, 5, 0xFFF);
  // The last cluster of the medium, so a sweep that stops one early fails.
  PutEntry(image, k1440, 2848, 0xFF7);
  std::vector<BYTE> expected = image;
  PutEntry(expected, k1440, 3, 0);
  PutEntry(expected, k1440, 2848, 0);
  EXPECT_TRUE(ClearBadClusters(image, k1440));
  EXPECT_EQ(image, expected);
}

// target_ stands for the diskette being written to, with its bad marks, and laidOut_ for the image
// that receives them. Both are 1.44M, so a cluster has the same number on each.
class MergeTest : public ::testing::Test {
 protected:
  std::vector<BYTE> target_ = FormattedImage(k1440);
  std::vector<BYTE> laidOut_ = FormattedImage(k1440);
};

TEST_F(MergeTest, MarksFreeClustersBadInBothCopiesAndReportsOnesAFileNeeds) {
  PutEntry(target_, k1440, 10, 0xFF7);
  PutEntry(target_, k1440, 11, 0xFF7);
  PutEntry(target_, k1440, 2848, 0xFF7);
  // A file holds cluster 11, so its entry stays 0xFFF and the conflict is only reported. Cluster
  // 2848 comes after it and must still be marked, so the merge may not stop at the first conflict.
  PutEntry(laidOut_, k1440, 11, 0xFFF);
  std::vector<BYTE> expected = laidOut_;
  PutEntry(expected, k1440, 10, 0xFF7);
  PutEntry(expected, k1440, 2848, 0xFF7);
  const BadClusterMerge merge = MergeTargetBadClusters(target_, laidOut_, k1440, k1440);
  EXPECT_EQ(merge.result, MERGE_CLUSTER_NEEDED);
  EXPECT_EQ(laidOut_, expected);
  EXPECT_TRUE(merge.fatModified);
}

TEST_F(MergeTest, NoBadClustersOnTheTargetChangeNothing) {
  PutEntry(laidOut_, k1440, 12, 0xFF7);  // the image's own bad mark stays
  const std::vector<BYTE> before = laidOut_;
  const BadClusterMerge merge = MergeTargetBadClusters(target_, laidOut_, k1440, k1440);
  EXPECT_EQ(merge.result, MERGE_OK);
  EXPECT_EQ(laidOut_, before);
  EXPECT_FALSE(merge.fatModified);
}

TEST_F(MergeTest, AMarkThatCannotBeSetMakesTheDiskUnusable) {
  // Cluster 2000's entry is at offset 3000 of each copy. In copy 0 that is byte 3512, which is
  // present, so the cluster reads as free; in copy 1 it is 8120, past the 6000 bytes kept, so
  // marking it is refused.
  PutEntry(target_, k1440, 2000, 0xFF7);
  std::vector<BYTE> shortFat(laidOut_.begin(), laidOut_.begin() + 6000);  // copy 1 cut short
  EXPECT_EQ(MergeTargetBadClusters(target_, shortFat, k1440, k1440).result, MERGE_DISK_NOT_USABLE);
}

// Cluster 2 is in use, 4 is bad, and 3 and those from 5 up are free. The data starts as 0x11,
// unlike the filler, so each cluster shows whether it was filled.
class FillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = FormattedImage(k720);
    std::fill(image_.begin() + kDataStart, image_.end(), BYTE{0x11});
    PutEntry(image_, k720, 2, 0xFFF);
    PutEntry(image_, k720, 4, 0xFF7);
  }
  // Cluster n begins at kDataStart + (n - 2) x kCluster.
  static constexpr std::ptrdiff_t kDataStart = 14 * 512;
  static constexpr std::ptrdiff_t kCluster = 1024;
  std::vector<BYTE> image_;
};

TEST_F(FillTest, FillsFreeClustersOnceAfterAFastRead) {
  // Nonzero asks for the fill. The call sets it back to 0, which makes a second call do nothing.
  std::atomic<USHORT> fastRead{1};
  const std::vector<BYTE> before = image_;
  FillUnusedClusters(image_, k720, fastRead);
  EXPECT_EQ(fastRead.load(), 0);
  EXPECT_TRUE(std::equal(image_.begin(), image_.begin() + kDataStart + kCluster, before.begin()))
      << "system area and cluster 2 untouched";
  auto all = [&](std::ptrdiff_t from, std::ptrdiff_t to, BYTE v) {
    return std::all_of(image_.begin() + from, image_.begin() + to, [v](BYTE b) { return b == v; });
  };
  EXPECT_TRUE(all(kDataStart + kCluster, kDataStart + 2 * kCluster, kFormatFiller));  // 3 free
  EXPECT_TRUE(all(kDataStart + 2 * kCluster, kDataStart + 3 * kCluster, 0x11));       // 4 bad
  EXPECT_TRUE(
      all(kDataStart + 3 * kCluster, static_cast<std::ptrdiff_t>(image_.size()), kFormatFiller));

  // Fresh data in the free clusters would be overwritten if the second call ignored the cleared
  // flag.
  std::fill(image_.begin() + kDataStart, image_.end(), BYTE{0x22});
  const std::vector<BYTE> second = image_;
  FillUnusedClusters(image_, k720, fastRead);
  EXPECT_EQ(image_, second);
}

TEST_F(FillTest, AnExactReadIsLeftAlone) {
  std::atomic<USHORT> fastRead{0};
  const std::vector<BYTE> before = image_;
  FillUnusedClusters(image_, k720, fastRead);
  EXPECT_EQ(image_, before);
}

TEST_F(FillTest, AShortImageIsFilledOnlyAsFarAsItGoes) {
  // This leaves clusters 2 to 6 whole and 100 bytes of cluster 7. That piece is filled too, so the
  // length must be cut to what remains rather than the cluster skipped.
  image_.resize(static_cast<std::size_t>(kDataStart + 5 * kCluster + 100));
  std::atomic<USHORT> fastRead{1};
  FillUnusedClusters(image_, k720, fastRead);  // asan watches the end
  EXPECT_EQ(image_.back(), kFormatFiller);
  EXPECT_EQ(fastRead.load(), 0);
}

}  // namespace
