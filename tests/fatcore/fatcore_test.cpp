/*
 * Checks the 12-bit FAT entry codec, the sector arithmetic for a volume's areas, and the table of
 * supported media with its lookups and boot-sector records. The early tests use hand-worked bytes
 * and figures, so a failure there points at one rule. The tests that loop over kMedia hold for
 * each medium in the table. The last one joins the parts: a medium's record gives the geometry,
 * the geometry gives the number of entries, and the codec's FAT is compared with one packed
 * independently by fat12oracle.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "fatcore/entry.h"
#include "fatcore/geometry.h"
#include "fatcore/media.h"
#include "support/fat12oracle.h"

namespace {

// Clusters 2 -> 3 -> 0xFFF packed as formatters pack them: 03 F0 FF after the media bytes.
TEST(Fat12Entry, ReadsEvenAndOddEntriesFromTheirOwnTwelveBits) {
  const std::array<BYTE, 6> fat{0xF9, 0xFF, 0xFF, 0x03, 0xF0, 0xFF};
  EXPECT_EQ(GetFat12Entry(fat, 0), 0xFF9);
  EXPECT_EQ(GetFat12Entry(fat, 1), 0xFFF);
  EXPECT_EQ(GetFat12Entry(fat, 2), 0x003);
  EXPECT_EQ(GetFat12Entry(fat, 3), 0xFFF);
}

TEST(Fat12Entry, WritingOneEntryKeepsBothNeighbours) {
  struct Case {
    ULONG cluster;
    USHORT value;
    std::array<BYTE, 3> after;  // bytes 3 to 5
  };
  // Clusters 2 and 3 share byte 4: its low half is the top of entry 2, its high half the bottom of
  // entry 3. Writing 0xFF7 to cluster 2 turns 12 54 34 into F7 5F 34, keeping the 5; writing it to
  // cluster 3 gives 12 74 FF, keeping the 4.
  const Case cases[] = {
      {2, 0xFF7, {0xF7, 0x5F, 0x34}}, {3, 0xFF7, {0x12, 0x74, 0xFF}},
      {2, 0x000, {0x00, 0x50, 0x34}}, {3, 0x000, {0x12, 0x04, 0x00}},
      {2, 0xABC, {0xBC, 0x5A, 0x34}},
  };
  for (const Case& c : cases) {
    std::array<BYTE, 6> fat{0xF0, 0xFF, 0xFF, 0x12, 0x54, 0x34};  // 2: 0x412, 3: 0x345
    ASSERT_TRUE(PutFat12Entry(fat, c.cluster, c.value)) << c.cluster;
    EXPECT_EQ((std::array<BYTE, 3>{fat[3], fat[4], fat[5]}), c.after) << c.cluster;
    EXPECT_EQ(GetFat12Entry(fat, c.cluster), c.value);
  }
}

TEST(Fat12Entry, ValueIsCutToTwelveBits) {
  std::array<BYTE, 6> fat{};
  // Uncut, the extra four bits would spill into the high half of byte 4 and cluster 3 would read
  // 0x00F.
  ASSERT_TRUE(PutFat12Entry(fat, 2, 0xFFFF));
  EXPECT_EQ(GetFat12Entry(fat, 3), 0);
  EXPECT_EQ(GetFat12Entry(fat, 2), 0xFFF);
}

TEST(Fat12Entry, AnEntryWhoseTwoBytesAreNotBothInsideIsNeitherReadNorWritten) {
  std::vector<BYTE> fat(5, 0xAA);  // cluster 2 (bytes 3, 4) fits, cluster 3 (4, 5) does not
  EXPECT_TRUE(GetFat12Entry(fat, 2).has_value());
  EXPECT_FALSE(GetFat12Entry(fat, 3).has_value());
  // Byte 4 is inside the buffer and only byte 5 is missing, so both must be checked before either
  // is stored; the comparison below shows that a refused write changes nothing.
  EXPECT_FALSE(PutFat12Entry(fat, 3, 0));
  EXPECT_EQ(fat, std::vector<BYTE>(5, 0xAA));
  EXPECT_FALSE(GetFat12Entry({}, 0).has_value());
}

TEST(Fat12Areas, EveryMediumHasItsSystemAreaWhereFormattersPutIt) {
  struct Case {
    Medium medium;
    ULONG rootSector, rootSectors, dataSector, clusters;
  };
  // For 360 KB, one reserved sector and 2 FATs of 2 sectors put the root at 5; 112 entries of 32
  // bytes fill 7 sectors, so data starts at 12, and (720 - 12) / 2 gives 354 clusters.
  const Case cases[] = {
      {Medium::k360K, 5, 7, 12, 354},   {Medium::k1200K, 15, 14, 29, 2371},
      {Medium::k720K, 7, 7, 14, 713},   {Medium::k1440K, 19, 14, 33, 2847},
      {Medium::k1680K, 11, 1, 12, 837},
  };
  for (const Case& c : cases) {
    const BIOSPARAMETERBLOCK record = MediumRecordOf(c.medium);
    const Fat12Areas areas = Fat12AreasOf(record);
    const char* name = SpecOf(c.medium).name;
    EXPECT_EQ(areas.fatSector, 1u) << name;
    EXPECT_EQ(areas.rootSector, c.rootSector) << name;
    EXPECT_EQ(areas.rootSectors, c.rootSectors) << name;
    EXPECT_EQ(areas.dataSector, c.dataSector) << name;
    EXPECT_EQ(
        Fat12DataClusters(record.totalSectors(), areas.dataSector, record.sectorsPerCluster()),
        c.clusters)
        << name;
  }
}

TEST(Fat12Areas, PartRootSectorCountsWholeAndNothingDividesByZero) {
  // 17 entries take 544 bytes, just over one sector, and so count as two.
  EXPECT_EQ(Fat12AreasOf(512, 1, 2, 9, 17).rootSectors, 2u);
  EXPECT_EQ(Fat12AreasOf(0, 1, 2, 9, 224).rootSectors, 0u);
  EXPECT_EQ(Fat12DataClusters(100, 100, 1), 0u);
  EXPECT_EQ(Fat12DataClusters(100, 10, 0), 0u);
}

TEST(MediumRecord, CarriesTheTableFiguresAndTheFixedOnes) {
  for (const MediumSpec& figures : kMedia) {
    const BIOSPARAMETERBLOCK r = MediumRecordOf(figures.medium);
    EXPECT_EQ(r.bytesPerSector(), 512) << figures.name;
    EXPECT_EQ(r.reservedSectors(), 1) << figures.name;
    EXPECT_EQ(r.fats(), 2) << figures.name;
    EXPECT_EQ(r.sectorsPerCluster(), figures.sectorsPerCluster) << figures.name;
    EXPECT_EQ(r.rootEntries(), figures.rootEntries) << figures.name;
    EXPECT_EQ(r.totalSectors(), figures.totalSectors()) << figures.name;
    EXPECT_EQ(r.mediaDescriptor(), figures.mediaByte) << figures.name;
    EXPECT_EQ(r.sectorsPerFat(), figures.sectorsPerFat) << figures.name;
    EXPECT_EQ(r.sectorsPerTrack(), figures.sectorsPerTrack) << figures.name;
    EXPECT_EQ(r.heads(), figures.heads) << figures.name;
    EXPECT_EQ(r.hiddenSectors(), 0u) << figures.name;
    EXPECT_EQ(r.largeTotalSectors(), 0u) << figures.name;
    // The table knows the cylinder count, but the record leaves this field zero.
    EXPECT_EQ(r.cylinders(), 0) << figures.name;
  }
}

TEST(BootSectorLayout, TakesTheMediumPartFromOffsetEleven) {
  // The sector carries no 55 AA signature, so the layout is copied out without asking for one.
  std::vector<BYTE> boot(512, 0);
  const MediumRecord bytes = MediumRecordBytes(SpecOf(Medium::k720K));
  std::copy(bytes.begin(), bytes.end(), boot.begin() + 11);
  boot[42] = 0x77;  // past the medium part: not taken
  EXPECT_EQ(BootSectorLayout(boot), MediumRecordOf(Medium::k720K));
}

// Every lookup answers from the table, and answers nothing for a size no medium has.
TEST(MediumLookups, AgreeWithTheTableAndKnowNothingElse) {
  for (const MediumSpec& m : kMedia) {
    EXPECT_EQ(MediumOfKilobytes(m.kilobytes), m.medium) << m.name;
    EXPECT_EQ(MediumOfBytes(m.bytes()), m.medium) << m.name;
    EXPECT_EQ(MediumOfGeometry(m.sectorsPerTrack, m.heads, m.cylinders), m.medium) << m.name;
    EXPECT_NE(*MediumNameOfKilobytes(m.kilobytes), '\0') << m.name;
  }
  EXPECT_EQ(MediumOfKilobytes(1000), std::nullopt);
  EXPECT_EQ(MediumOfKilobytes(160), std::nullopt) << "an older form is no medium a job makes";
  EXPECT_EQ(MediumOfBytes(1440 * 1024 + 512), std::nullopt);
  // This has as many sectors as a 360 KB diskette, 720, but the lookup goes by the geometry
  // itself, not by the capacity.
  EXPECT_EQ(MediumOfGeometry(9, 1, 80), std::nullopt);
  EXPECT_STREQ(MediumNameOfKilobytes(1440), "1.44M");
  EXPECT_STREQ(MediumNameOfKilobytes(1200), "1.2M");
  // A name can exist where MediumOfKilobytes finds no medium; an unknown size yields an empty
  // string, not a null pointer.
  EXPECT_STREQ(MediumNameOfKilobytes(160), "160K");
  EXPECT_STREQ(MediumNameOfKilobytes(1000), "");
}

// The codec and the boot-sector reader against the tests' own packer: a whole FAT of mixed
// values, written by each in an order of its own and read back by the other; and every
// medium's areas.
TEST(Fat12Oracle, TheCodecAndTheReaderAgreeWithIt) {
  for (const MediumSpec& m : kMedia) {
    SCOPED_TRACE(m.name);
    const BIOSPARAMETERBLOCK record = MediumRecordOf(m.medium);
    const fat12oracle::Plan plan = fat12oracle::PlanOfBpb(record.raw.data());
    Fat12Geometry geometry;
    ASSERT_EQ(ReadFat12Geometry(record, &geometry), nullptr);
    EXPECT_EQ(geometry.areas.dataSector, plan.dataSector());
    EXPECT_EQ(geometry.areas.rootSector * 512, plan.rootOffset());

    // Entries 0 and 1 are reserved and stand for no cluster, so the FAT holds two more entries
    // than there are clusters.
    const ULONG entries = geometry.clusters + 2;
    // Keeps the top 12 bits of the 32-bit product, so neighbours differ widely: entries 0, 1 and 2
    // get 0x000, 0x9E3 and 0x3C6.
    const auto valueOf = [](ULONG n) { return static_cast<USHORT>((n * 2654435761u) >> 20); };
    fat12oracle::Image byOracle(plan.fatOffset(plan.fats), 0);
    // Filled from the last entry down, while the codec goes up, so the byte two neighbours share
    // is completed from either side.
    for (ULONG n = entries; n-- > 0;) fat12oracle::PutEntry(byOracle, plan, n, valueOf(n));
    std::vector<BYTE> byCodec(byOracle.size(), 0);
    // The codec counts from the start of a FAT and the oracle from the start of the image, so the
    // span begins at the first FAT. Only that copy is filled here; copy 1 is read from the
    // oracle's image.
    const std::span<BYTE> firstFat(byCodec.data() + plan.fatOffset(0), plan.sectorsPerFat * 512);
    for (ULONG n = 0; n < entries; ++n) ASSERT_TRUE(PutFat12Entry(firstFat, n, valueOf(n)));
    for (ULONG n = 0; n < entries; ++n) {
      ASSERT_EQ(GetFat12Entry(firstFat, n), valueOf(n)) << n;
      ASSERT_EQ(fat12oracle::EntryAt(byCodec, plan, 0, n), valueOf(n)) << n;
      ASSERT_EQ(fat12oracle::EntryAt(byOracle, plan, 1, n), valueOf(n)) << n;
    }
  }
}

}  // namespace
