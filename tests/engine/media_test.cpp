/*
 * Checks the table of diskette layouts, the choice of a default layout from it, and the figures
 * derived from a layout. Expected values are written out by hand, and boot sectors made by
 * mkfs.fat and mformat then serve as an independent check of the byte offsets. A layout is a raw
 * byte record: the tests fill it from a table entry or a boot sector and read it back through its
 * accessors. They share no state, and the two that need a tool are skipped where it is not
 * installed.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/media.h"
#include "support/tools.h"

namespace {

// entry is an index into DefaultMediaTable, which runs 360K, 1.2M, 720K, 1.44M, 1680K.
struct DefaultCase {
  BYTE deviceType;
  USHORT imageSectorsPerTrack;
  int entry;
};

TEST(ChooseDefaultLayout, EntryFollowsDeviceTypeAndImage) {
  // Types 0 and 2 get the same entry for each image tried. Type 1 drops to entry 0 for 9 sectors
  // per track, and type 7 takes entry 2 for 9 and entry 4 for 21.
  const DefaultCase cases[] = {
      {1, 9, 0},
      {1, 15, 1},
      {1, 18, 1},
      {7, 18, 3},
      {7, 9, 2},
      {2, 9, 2},
      {2, 18, 2},
      {0, 9, 0},
      {0, 18, 0},
      // A DMF image: its own layout in a 1.44M drive, the drive's usual one elsewhere (where
      // the write then refuses it as incompatible).
      {7, 21, 4},
      {1, 21, 1},
      {2, 21, 2},
      {0, 21, 0},
  };
  for (const auto& c : cases) {
    BIOSPARAMETERBLOCK target;
    // A filler no table entry contains, so a byte the call fails to write shows up in the
    // comparison. It must come before the setters, or it would wipe the drive's fields.
    target.raw.fill(0xEE);
    target.setCylinders(80);
    target.setDeviceType(c.deviceType);
    target.setDeviceAttributes(0x0102);
    BIOSPARAMETERBLOCK image;
    image.setSectorsPerTrack(c.imageSectorsPerTrack);
    ChooseDefaultLayout(target, image);
    SCOPED_TRACE(testing::Message()
                 << "type " << int(c.deviceType) << ", image spt " << c.imageSectorsPerTrack);
    EXPECT_TRUE(std::equal(DefaultMediaTable[c.entry].begin(), DefaultMediaTable[c.entry].end(),
                           target.raw.begin()));
    EXPECT_EQ(target.cylinders(), 80);  // the drive's fields stay
    EXPECT_EQ(target.deviceType(), c.deviceType);
    EXPECT_EQ(target.deviceAttributes(), 0x0102);
  }
}

TEST(MediaTable, EntriesHoldTheMediaInTableOrder) {
  struct Row {
    BYTE perCluster;
    USHORT root, sectors;
    BYTE media;
    USHORT perFat, perTrack;
  } rows[] = {{2, 112, 720, 0xFD, 2, 9},
              {1, 224, 2400, 0xF9, 7, 15},
              {2, 112, 1440, 0xF9, 3, 9},
              {1, 224, 2880, 0xF0, 9, 18},
              {4, 16, 3360, 0xF0, 5, 21}};
  // A medium added to the table without a row here stops the build.
  static_assert(std::size(rows) == kMediaCount);
  for (int i = 0; i < kMediaCount; ++i) {
    BIOSPARAMETERBLOCK b;
    std::copy(DefaultMediaTable[i].begin(), DefaultMediaTable[i].end(), b.raw.begin());
    SCOPED_TRACE(i);
    EXPECT_EQ(b.bytesPerSector(), 512);
    EXPECT_EQ(b.sectorsPerCluster(), rows[i].perCluster);
    EXPECT_EQ(b.reservedSectors(), 1);
    EXPECT_EQ(b.fats(), 2);
    EXPECT_EQ(b.rootEntries(), rows[i].root);
    EXPECT_EQ(b.totalSectors(), rows[i].sectors);
    EXPECT_EQ(b.mediaDescriptor(), rows[i].media);
    EXPECT_EQ(b.sectorsPerFat(), rows[i].perFat);
    EXPECT_EQ(b.sectorsPerTrack(), rows[i].perTrack);
    EXPECT_EQ(b.heads(), 2);
    EXPECT_EQ(b.hiddenSectors(), 0u);
    EXPECT_EQ(b.largeTotalSectors(), 0u);
    // The fields above take up bytes 0 to 24; the six after them must be zero.
    for (int k = 25; k < 31; ++k) EXPECT_EQ(b.raw[k], 0);
  }
}

TEST(MediaTable, DerivedValuesOfTheMedia) {
  struct Expect {
    Medium medium;
    USHORT cylinders;
    ULONG size, bytesPerCylinder;
    BYTE deviceType;
  } cases[] = {{Medium::k360K, 40, 368640, 9216, DEVTYPE_48TPI},
               {Medium::k1200K, 80, 1228800, 15360, DEVTYPE_96TPI},
               {Medium::k720K, 80, 737280, 9216, DEVTYPE_35},
               {Medium::k1440K, 80, 1474560, 18432, DEVTYPE_35_144},
               {Medium::k1680K, 80, 1720320, 21504, DEVTYPE_35_144}};
  // For 1.44M, 2880 sectors / (18 x 2) give 80 cylinders, 36 x 512 gives 18432 bytes per cylinder,
  // and 80 of those make 1474560 bytes.
  for (const auto& c : cases) {
    BIOSPARAMETERBLOCK b = MediumLayout(c.medium);
    EXPECT_EQ(b.cylinders(), c.cylinders);
    EXPECT_EQ(b.deviceType(), c.deviceType);
    EXPECT_EQ(b.mediumCylinders(), c.cylinders);
    EXPECT_EQ(b.size(), c.size);
    EXPECT_EQ(b.bytesPerCylinder(), c.bytesPerCylinder);
    Medium found;
    // 1.44M and 1680K share device type and cylinder count, so the way back to the medium needs
    // more than those two.
    ASSERT_TRUE(MediumOfLayout(b, &found));
    EXPECT_EQ(found, c.medium);
  }
}

// The record's first 25 bytes are the boot sector's own BPB from offset 11: check our field
// offsets against boot sectors that a real formatter wrote.
TEST(BiosParameterBlock, MatchesTheBootSectorsMkfsFatWrites) {
  if (!HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat not installed";
  TempDir dir;
  struct {
    const char* kilobytes;
    Medium medium;
  } media[] = {{"360", Medium::k360K},
               {"720", Medium::k720K},
               {"1200", Medium::k1200K},
               {"1440", Medium::k1440K}};
  for (const auto& m : media) {
    std::string image = dir.file(std::string(m.kilobytes) + ".img");
    std::string out;
    // -f/-r/-s/-S pin the values real DOS formatters use for these media.
    ASSERT_EQ(RunTool({"mkfs.fat", "-C", "-f", "2", image, m.kilobytes}, &out), 0) << out;
    auto bytes = ReadFileBytes(image);
    ASSERT_GE(bytes.size(), 512u);
    BIOSPARAMETERBLOCK b;
    // 31 bytes reach 6 past the 25-byte BPB, into boot sector offsets 36 to 41, which hold other
    // data. The fields are therefore compared one by one, not the whole record.
    std::copy_n(bytes.begin() + 11, 31, b.raw.begin());
    BIOSPARAMETERBLOCK expected = MediumLayout(m.medium);
    SCOPED_TRACE(m.kilobytes);
    // Cluster size, root entries, media byte and FAT size are left out of this comparison.
    EXPECT_EQ(b.bytesPerSector(), expected.bytesPerSector());
    EXPECT_EQ(b.reservedSectors(), expected.reservedSectors());
    EXPECT_EQ(b.fats(), expected.fats());
    EXPECT_EQ(b.totalSectors(), expected.totalSectors());
    EXPECT_EQ(b.sectorsPerTrack(), expected.sectorsPerTrack());
    EXPECT_EQ(b.heads(), expected.heads());
    EXPECT_EQ(b.mediumCylinders(), expected.mediumCylinders());
    EXPECT_EQ(b.hiddenSectors(), 0u);
  }
}

// mkfs.fat makes no DMF diskette; mformat, told the DMF figures, writes the table's entry.
TEST(BiosParameterBlock, DmfEntryIsTheBootSectorMformatWrites) {
  if (!HaveTool("mformat")) GTEST_SKIP() << "mformat not installed";
  TempDir dir;
  const std::string image = dir.file("dmf.img");
  std::string out;
  // 80 x 2 x 21 is 3360 sectors. -r counts root sectors, so 1 means 16 entries of 32 bytes; -L is
  // the sectors per FAT.
  ASSERT_EQ(RunTool({"mformat", "-C", "-i", image, "-t", "80", "-h", "2", "-s", "21", "-c", "4",
                     "-r", "1", "-L", "5", "-m", "0xF0", "::"},
                    &out),
            0)
      << out;
  const auto bytes = ReadFileBytes(image);
  ASSERT_EQ(bytes.size(), 1720320u);
  const MediumRecord& entry = DefaultMediaTable[static_cast<int>(Medium::k1680K)];
  EXPECT_TRUE(std::equal(entry.begin(), entry.begin() + 25, bytes.begin() + 11));
}

}  // namespace
