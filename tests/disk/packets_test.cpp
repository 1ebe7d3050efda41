// The packets of the diskette I/O control functions, byte for byte, as a caller lays them down.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "disk/media.h"
#include "diskette.h"
#include "engine/media.h"

// The odd offsets hold only if the structures are packed: a one-byte command is followed directly
// by the head's word at 1, and padding would move every later field. The reserved word at 5 in
// TRACKFORMAT lies where TRACKLAYOUT has firstSector, so both tables start at 9.
TEST(Packets, TrackLayoutAndTrackFormatOffsets) {
  EXPECT_EQ(offsetof(TRACKLAYOUT, command), 0u);
  EXPECT_EQ(offsetof(TRACKLAYOUT, head), 1u);
  EXPECT_EQ(offsetof(TRACKLAYOUT, cylinder), 3u);
  EXPECT_EQ(offsetof(TRACKLAYOUT, firstSector), 5u);
  EXPECT_EQ(offsetof(TRACKLAYOUT, sectors), 7u);
  EXPECT_EQ(offsetof(TRACKLAYOUT, table), 9u);
  EXPECT_EQ(offsetof(TRACKFORMAT, reserved), 5u);
  EXPECT_EQ(offsetof(TRACKFORMAT, sectors), 7u);
  EXPECT_EQ(offsetof(TRACKFORMAT, table), 9u);

  // Cylinder 0x0102 has two different bytes, so the expected 0x02, 0x01 proves low byte first.
  const TRACKLAYOUT layout = Layout(0x0102, 1, 3, 4, 18);
  BYTE raw[sizeof layout];
  std::memcpy(raw, &layout, sizeof raw);
  const BYTE header[] = {0, 1, 0, 0x02, 0x01, 3, 0, 4, 0, /*entry 0*/ 1, 0, 0x00, 0x02};
  EXPECT_EQ(0, std::memcmp(raw, header, sizeof header));
  // An entry is two words, sector number and size, so entry 17 starts at 9 + 68 = 77.
  EXPECT_EQ(raw[9 + 4 * 17], 18);  // the last entry's sector number

  // A format entry is four single bytes: cylinder, head, sector number and size code, where 2
  // means 512 bytes. The copy takes sizeof raw bytes, so TRACKFORMAT must be no smaller than
  // TRACKLAYOUT.
  const TRACKFORMAT format = FormatPacket(0x4F, 1, 18);
  std::memcpy(raw, &format, sizeof raw);
  const BYTE formatHeader[] = {1, 1, 0, 0x4F, 0, 0, 0, 18, 0, 0x4F, 1, 1, 2, 0x4F, 1, 2, 2};
  EXPECT_EQ(0, std::memcmp(raw, formatHeader, sizeof formatHeader));
}

TEST(Packets, FsAllocateOffsets) {
  EXPECT_EQ(offsetof(FSALLOCATE, fileSystemId), 0u);
  EXPECT_EQ(offsetof(FSALLOCATE, sectorsPerUnit), 4u);
  EXPECT_EQ(offsetof(FSALLOCATE, units), 8u);
  EXPECT_EQ(offsetof(FSALLOCATE, freeUnits), 12u);
  EXPECT_EQ(offsetof(FSALLOCATE, bytesPerSector), 16u);
}

// The drive's record through the ioctl, read as raw bytes at the documented offsets.
TEST(Packets, DeviceParameterRecordBytes) {
  Diskette disk(Medium::k720K);
  auto file = disk.Open(DeviceAccess::kRead);
  ASSERT_TRUE(file);
  BYTE command = GET_BPB_FROM_MEDIUM;
  BYTE record[36];
  // The fill makes a byte that the call leaves unwritten show up, notably in the range expected to
  // be zero.
  std::memset(record, 0xAA, sizeof record);
  ASSERT_EQ(Ioctl(*file, DSK_GETDEVICEPARAMS, &command, record), NO_ERROR);
  const BYTE medium[] = {0x00, 0x02, 2, 1, 0, 2, 112, 0, 0xA0, 0x05, 0xF9, 3, 0, 9, 0, 2, 0};
  EXPECT_EQ(0, std::memcmp(record, medium, sizeof medium));
  for (int i = 17; i < 31; ++i) EXPECT_EQ(record[i], 0) << "offset " << i;
  EXPECT_EQ(record[31], 80);  // cylinders
  EXPECT_EQ(record[32], 0);
  EXPECT_EQ(record[33], DEVTYPE_35_144);

  // With the same 720K diskette inserted, this command answers with the 1.44M figures, not the
  // diskette's own.
  command = BUILD_BPB_FROM_MEDIUM;
  ASSERT_EQ(Ioctl(*file, DSK_GETDEVICEPARAMS, &command, record), NO_ERROR);
  EXPECT_EQ(le::Get16(record + 8), 2880);
  EXPECT_EQ(record[13], 18);
}

// One table of media: the drives' table agrees with the engine's default layouts.
TEST(Packets, MediaTableAgreesWithTheDefaultLayouts) {
  static_assert(kMedia.size() == kMediaCount);
  for (int i = 0; i < kMediaCount; ++i) {
    const BIOSPARAMETERBLOCK ours = MediumRecordOf(kMedia[i].medium);
    EXPECT_TRUE(
        std::equal(DefaultMediaTable[i].begin(), DefaultMediaTable[i].end(), ours.raw.begin()))
        << kMedia[i].name;
    // The index is used as the enum value here, so kMedia must keep the order of Medium.
    const BIOSPARAMETERBLOCK engine = MediumLayout(static_cast<Medium>(i));
    EXPECT_EQ(engine.cylinders(), kMedia[i].cylinders);
  }
}
