// What the real drives' answers become: errno and sense codes, drive types, geometries and
// capacities, and the UFI command blocks, byte for byte.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "disk/realdrive_codes.h"
#include "disk/ufi_commands.h"

namespace {

struct ErrnoCase {
  int error;
  IoPass pass;
  USHORT expected;
};

TEST(RealDriveCodes, ErrnoByPass) {
  const ErrnoCase cases[] = {
      {0, IoPass::kRead, NO_ERROR},
      {EROFS, IoPass::kOpen, ERROR_WRITE_PROTECT},
      {EROFS, IoPass::kFormat, ERROR_WRITE_PROTECT},
      {EPERM, IoPass::kWrite, ERROR_WRITE_PROTECT},
      {EPERM, IoPass::kOpen, ERROR_ACCESS_DENIED},
      {EACCES, IoPass::kOpen, ERROR_ACCESS_DENIED},
      {ENOMEDIUM, IoPass::kOpen, ERROR_NOT_READY},
      {ENOMEDIUM, IoPass::kRead, ERROR_NOT_READY},
      {ENXIO, IoPass::kOpen, ERROR_NOT_READY},
      {ENODEV, IoPass::kFormat, ERROR_NOT_READY},
      {ENOENT, IoPass::kOpen, ERROR_INVALID_DRIVE},
      {EBUSY, IoPass::kOpen, ERROR_SHARING_VIOLATION},
      {EBUSY, IoPass::kFormat, ERROR_SHARING_VIOLATION},
      {EIO, IoPass::kRead, ERROR_CRC},
      {EIO, IoPass::kVerify, ERROR_CRC},
      {EIO, IoPass::kWrite, ERROR_WRITE_FAULT},
      {EIO, IoPass::kFormat, ERROR_WRITE_FAULT},
      {EIO, IoPass::kOpen, ERROR_NOT_READY},
      {EIO, IoPass::kControl, ERROR_GEN_FAILURE},
      {ENODATA, IoPass::kRead, ERROR_CRC},
      {ENODATA, IoPass::kWrite, ERROR_WRITE_FAULT},
      {ETIMEDOUT, IoPass::kRead, ERROR_READ_FAULT},
      {ETIMEDOUT, IoPass::kWrite, ERROR_WRITE_FAULT},
      {ETIMEDOUT, IoPass::kControl, ERROR_NOT_READY},
      {ENOSPC, IoPass::kRead, ERROR_SECTOR_NOT_FOUND},
      {EINVAL, IoPass::kRead, ERROR_INVALID_PARAMETER},
      {ENOMEM, IoPass::kRead, ERROR_NOT_ENOUGH_MEMORY},
      {EOVERFLOW, IoPass::kRead, ERROR_GEN_FAILURE},
  };
  for (const ErrnoCase& c : cases) {
    EXPECT_EQ(ErrorOfErrno(c.error, c.pass), c.expected)
        << "errno " << c.error << " pass " << static_cast<int>(c.pass);
  }
}

struct SenseCase {
  SenseCode sense;
  IoPass pass;
  USHORT expected;
};

TEST(RealDriveCodes, SenseByPass) {
  const SenseCase cases[] = {
      {{0x0, 0x00, 0x00}, IoPass::kRead, NO_ERROR},
      {{0x1, 0x17, 0x01}, IoPass::kRead, NO_ERROR},                // recovered with retries
      {{0x2, 0x3A, 0x00}, IoPass::kControl, ERROR_NOT_READY},      // no medium
      {{0x2, 0x04, 0x01}, IoPass::kRead, ERROR_NOT_READY},         // becoming ready
      {{0x3, 0x30, 0x01}, IoPass::kRead, ERROR_SECTOR_NOT_FOUND},  // unformatted
      {{0x3, 0x30, 0x01}, IoPass::kWrite, ERROR_SECTOR_NOT_FOUND},
      {{0x3, 0x10, 0x00}, IoPass::kRead, ERROR_CRC},  // ID CRC
      {{0x3, 0x11, 0x00}, IoPass::kRead, ERROR_CRC},  // unrecovered read error
      {{0x3, 0x11, 0x00}, IoPass::kVerify, ERROR_CRC},
      {{0x3, 0x12, 0x00}, IoPass::kRead, ERROR_SECTOR_NOT_FOUND},  // no ID address mark
      {{0x3, 0x14, 0x00}, IoPass::kRead, ERROR_SECTOR_NOT_FOUND},  // record not found
      {{0x3, 0x0C, 0x00}, IoPass::kWrite, ERROR_WRITE_FAULT},
      {{0x3, 0x31, 0x01}, IoPass::kFormat, ERROR_WRITE_FAULT},  // format failed
      {{0x3, 0x31, 0x00}, IoPass::kRead, ERROR_SECTOR_NOT_FOUND},
      {{0x3, 0x44, 0x00}, IoPass::kRead, ERROR_CRC},
      {{0x3, 0x44, 0x00}, IoPass::kWrite, ERROR_WRITE_FAULT},
      {{0x4, 0x40, 0x80}, IoPass::kRead, ERROR_READ_FAULT},
      {{0x4, 0x40, 0x80}, IoPass::kWrite, ERROR_WRITE_FAULT},
      {{0x4, 0x40, 0x80}, IoPass::kControl, ERROR_GEN_FAILURE},
      {{0x5, 0x21, 0x00}, IoPass::kRead, ERROR_SECTOR_NOT_FOUND},  // block out of range
      {{0x5, 0x24, 0x00}, IoPass::kFormat, ERROR_INVALID_PARAMETER},
      {{0x6, 0x28, 0x00}, IoPass::kRead, ERROR_NOT_READY},  // medium changed
      {{0x7, 0x27, 0x00}, IoPass::kWrite, ERROR_WRITE_PROTECT},
      {{0x7, 0x27, 0x00}, IoPass::kFormat, ERROR_WRITE_PROTECT},
      {{0xB, 0x00, 0x00}, IoPass::kRead, ERROR_READ_FAULT},
      {{0xB, 0x00, 0x00}, IoPass::kWrite, ERROR_WRITE_FAULT},
      {{0x9, 0x00, 0x00}, IoPass::kRead, ERROR_GEN_FAILURE},
  };
  for (const SenseCase& c : cases) {
    EXPECT_EQ(ErrorOfSense(c.sense, c.pass), c.expected)
        << std::hex << "sense " << int{c.sense.key} << "/" << int{c.sense.asc} << "/"
        << int{c.sense.ascq} << " pass " << static_cast<int>(c.pass);
  }
  EXPECT_TRUE(IsUnitAttention({0x6, 0x28, 0x00}));
  EXPECT_FALSE(IsUnitAttention({0x2, 0x3A, 0x00}));
}

TEST(RealDriveCodes, SenseFormats) {
  // Fixed format, current error, valid bit set: key in byte 2, ASC and ASCQ in 12 and 13.
  const std::vector<BYTE> fixed = {0xF0, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x30, 0x01};
  EXPECT_EQ(ParseSense(fixed), (SenseCode{0x03, 0x30, 0x01}));
  // Deferred fixed format with only the key.
  EXPECT_EQ(ParseSense(std::vector<BYTE>{0x71, 0, 0x07}), (SenseCode{0x07, 0, 0}));
  // Descriptor format: key, ASC and ASCQ in bytes 1 to 3.
  EXPECT_EQ(ParseSense(std::vector<BYTE>{0x72, 0x02, 0x3A, 0x00, 0, 0, 0, 0}),
            (SenseCode{0x02, 0x3A, 0x00}));
  EXPECT_FALSE(ParseSense(std::vector<BYTE>{}));
  EXPECT_FALSE(ParseSense(std::vector<BYTE>{0x70, 0}));
  EXPECT_FALSE(ParseSense(std::vector<BYTE>{0x7F, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(RealDriveCodes, DriveTypesOfCmos) {
  EXPECT_EQ(DeviceTypeOfCmos(1), DEVTYPE_48TPI);
  EXPECT_EQ(DeviceTypeOfCmos(2), DEVTYPE_96TPI);
  EXPECT_EQ(DeviceTypeOfCmos(3), DEVTYPE_35);
  EXPECT_EQ(DeviceTypeOfCmos(4), DEVTYPE_35_144);
  EXPECT_EQ(DeviceTypeOfCmos(5), DEVTYPE_35_144);
  EXPECT_EQ(DeviceTypeOfCmos(6), DEVTYPE_35_144);
  EXPECT_FALSE(DeviceTypeOfCmos(0));
  EXPECT_FALSE(DeviceTypeOfCmos(7));
  EXPECT_FALSE(DeviceTypeOfCmos(-1));
}

TEST(RealDriveCodes, GeometriesAgreeWithTheMediaTable) {
  for (const MediumSpec& figures : kMedia) {
    for (const DriveSpec& drive : kDrives) {
      if (!DriveTakes(drive, figures.medium)) continue;
      const FloppyGeometry g = FloppyGeometryOf(figures.medium, drive.deviceType);
      SCOPED_TRACE(std::string(figures.name) + " in " + drive.name);
      EXPECT_EQ(g.size, figures.totalSectors());
      EXPECT_EQ(g.sect, figures.sectorsPerTrack);
      EXPECT_EQ(g.head, figures.heads);
      EXPECT_EQ(g.track, figures.cylinders);
      // Double steps exactly where a 40-track medium sits in an 80-track drive.
      EXPECT_EQ(g.stretch, StepFactor(drive, figures.medium) == 2 ? 1U : 0U);
      EXPECT_EQ(g.rate & 0x38, 0) << "size code other than 512 bytes";
      EXPECT_NE(g.fmtGap, 0);
      EXPECT_EQ(MediumOfGeometry(g.sect, g.head, g.track), figures.medium);
    }
  }
  // Data rates: 500 kbit/s (0) for the high-density media, 250 (2) for 720K and 360K in its own
  // drive, 300 (1) for 360K in a 1.2M drive.
  EXPECT_EQ(FloppyGeometryOf(Medium::k1440K, DEVTYPE_35_144).rate, 0x00);
  EXPECT_EQ(FloppyGeometryOf(Medium::k720K, DEVTYPE_35_144).rate, 0x02);
  EXPECT_EQ(FloppyGeometryOf(Medium::k360K, DEVTYPE_48TPI).rate, 0x02);
  EXPECT_EQ(FloppyGeometryOf(Medium::k360K, DEVTYPE_96TPI).rate, 0x01);
  // DMF is the driver's H1680: 500 kbit/s with the narrow format gap that makes the driver
  // interleave its sectors.
  const FloppyGeometry dmf = FloppyGeometryOf(Medium::k1680K, DEVTYPE_35_144);
  EXPECT_EQ(dmf.rate, 0x00);
  EXPECT_EQ(dmf.gap, 0x1C);
  EXPECT_EQ(dmf.fmtGap, 0x0C);
  EXPECT_FALSE(DriveTakes(*DriveOfType(DEVTYPE_35), Medium::k1680K));
  EXPECT_FALSE(DriveTakes(*DriveOfType(DEVTYPE_96TPI), Medium::k1680K));
  EXPECT_FALSE(MediumOfCapacity(3360, 512)) << "USB floppy drives do not format DMF";
  EXPECT_FALSE(MediumOfGeometry(9, 1, 80));
  EXPECT_FALSE(MediumOfGeometry(36, 2, 80));
}

TEST(RealDriveCodes, CapacityToMedium) {
  struct Case {
    ULONG blocks, length;
    std::optional<Medium> medium;
  };
  const Case cases[] = {
      {2880, 512, Medium::k1440K}, {1440, 512, Medium::k720K}, {2400, 512, Medium::k1200K},
      {720, 512, std::nullopt},    // no 360K in such drives
      {1232, 1024, std::nullopt},  // the 1.25M format
      {2880, 1024, std::nullopt},  {0, 512, std::nullopt},     {2881, 512, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MediumOfCapacity(c.blocks, c.length), c.medium) << c.blocks << "x" << c.length;
  }
}

TEST(UfiCommands, CommandBlocks) {
  EXPECT_EQ(UfiTestUnitReady(), (UfiCommand{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(UfiReadFormatCapacities(252), (UfiCommand{0x23, 0, 0, 0, 0, 0, 0, 0, 252, 0, 0, 0}));
  EXPECT_EQ(UfiModeSense10(0x3F, 0x0140),
            (UfiCommand{0x5A, 0, 0x3F, 0, 0, 0, 0, 0x01, 0x40, 0, 0, 0}));
  // The page-control bits are not ours to set.
  EXPECT_EQ(UfiModeSense10(0xC5, 8)[2], 0x05);
  EXPECT_EQ(UfiRead10(0x01020304, 18),
            (UfiCommand{0x28, 0, 0x01, 0x02, 0x03, 0x04, 0, 0, 18, 0, 0, 0}));
  EXPECT_EQ(UfiWrite10(2862, 0x0102),
            (UfiCommand{0x2A, 0, 0, 0, 0x0B, 0x2E, 0, 0x01, 0x02, 0, 0, 0}));
  EXPECT_EQ(UfiFormatTrack(79), (UfiCommand{0x04, 0x17, 79, 0, 0, 0, 0, 0, 12, 0, 0, 0}));
}

TEST(UfiCommands, FormatParameterList) {
  using List = std::array<BYTE, kUfiFormatParameterBytes>;
  EXPECT_EQ(UfiFormatParameters(0, 2880, 512),
            (List{0, 0xB0, 0, 8, 0, 0, 0x0B, 0x40, 0, 0, 0x02, 0x00}));
  EXPECT_EQ(UfiFormatParameters(1, 1440, 512),
            (List{0, 0xB1, 0, 8, 0, 0, 0x05, 0xA0, 0, 0, 0x02, 0x00}));
  // Only bit 0 carries the side.
  EXPECT_EQ(UfiFormatParameters(3, 1440, 512)[1], 0xB1);
}

TEST(UfiCommands, FormatCapacitiesAnswer) {
  // A 1.44M diskette in a drive that formats 1.44M, 720K and 1.2M.
  const std::vector<BYTE> answer = {
      0, 0, 0,    32,                      // header: four descriptors
      0, 0, 0x0B, 0x40, 0x02, 0, 0x02, 0,  // current: 2880 x 512, formatted
      0, 0, 0x0B, 0x40, 0x00, 0, 0x02, 0,  // formattable: 2880
      0, 0, 0x05, 0xA0, 0x00, 0, 0x02, 0,  // 1440
      0, 0, 0x09, 0x60, 0x00, 0, 0x02, 0,  // 2400
  };
  const auto parsed = ParseFormatCapacities(answer);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->current.blocks, 2880U);
  EXPECT_EQ(parsed->current.blockLength, 512U);
  EXPECT_EQ(parsed->current.kind, UfiCapacityKind::kFormatted);
  ASSERT_EQ(parsed->formattable.size(), 3U);
  EXPECT_EQ(parsed->formattable[1].blocks, 1440U);
  EXPECT_EQ(parsed->formattable[2].blocks, 2400U);

  // No diskette: one descriptor of the drive's maximum, kind 3.
  const std::vector<BYTE> empty = {0, 0, 0, 8, 0, 0, 0x0B, 0x40, 0x03, 0, 0x02, 0};
  ASSERT_TRUE(ParseFormatCapacities(empty));
  EXPECT_EQ(ParseFormatCapacities(empty)->current.kind, UfiCapacityKind::kNoMedium);
  EXPECT_TRUE(ParseFormatCapacities(empty)->formattable.empty());

  // An answer cut short of its list (the drive gave fewer bytes than asked) holds the
  // descriptors that came whole; a partial one is not used.
  std::vector<BYTE> cut = answer;
  cut.resize(31);
  const auto shortened = ParseFormatCapacities(cut);
  ASSERT_TRUE(shortened);
  EXPECT_EQ(shortened->current.blocks, 2880U);
  ASSERT_EQ(shortened->formattable.size(), 2U);
  EXPECT_EQ(shortened->formattable[1].blocks, 1440U);
  // A list of no descriptor, of a length no descriptor has, or an answer without one whole.
  EXPECT_FALSE(ParseFormatCapacities(std::vector<BYTE>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(ParseFormatCapacities(std::vector<BYTE>{0, 0, 0, 12, 0, 0, 0x0B, 0x40, 2, 0, 2, 0}));
  EXPECT_FALSE(ParseFormatCapacities(std::vector<BYTE>(answer.begin(), answer.begin() + 11)));
}

TEST(UfiCommands, ReadCapacityAnswer) {
  EXPECT_EQ(UfiReadCapacity(), (UfiCommand{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  const auto capacity = ParseReadCapacity(std::vector<BYTE>{0, 0, 0x05, 0x9F, 0, 0, 0x02, 0});
  ASSERT_TRUE(capacity);
  EXPECT_EQ(capacity->blocks, 1440U);  // the last block is 1439
  EXPECT_EQ(capacity->blockLength, 512U);
  EXPECT_EQ(MediumOfCapacity(capacity->blocks, capacity->blockLength), Medium::k720K);
  EXPECT_FALSE(ParseReadCapacity(std::vector<BYTE>{0, 0, 0x05, 0x9F, 0, 0, 0x02}));
}

TEST(UfiCommands, ModeSenseWriteProtect) {
  EXPECT_EQ(ModeSenseWriteProtected(std::vector<BYTE>{0, 6, 0x94, 0x80, 0, 0, 0, 0}), true);
  EXPECT_EQ(ModeSenseWriteProtected(std::vector<BYTE>{0, 6, 0x94, 0x00, 0, 0, 0, 0}), false);
  // The header only, or less, as usb-storage cuts it: the bit is there when the answer and its
  // own length reach it.
  EXPECT_EQ(ModeSenseWriteProtected(std::vector<BYTE>{0, 6, 0x94, 0x80}), true);
  EXPECT_FALSE(ModeSenseWriteProtected(std::vector<BYTE>{0, 1, 0x94, 0x80}));
  EXPECT_FALSE(ModeSenseWriteProtected(std::vector<BYTE>{0, 6, 0x94}));
}

}  // namespace

// The controller's FORMAT command carries the table in its own order, for the drive and head, at
// the medium's data rate and format gap; a 40-track medium in an 80-track drive seeks twice as far.
TEST(RealDriveCodes, RawFormatCarriesTheTableAsGiven) {
  TRACKFORMAT packet{};
  packet.cylinder = 5;
  packet.head = 1;
  packet.sectors = 9;
  for (USHORT i = 0; i < 9; ++i) packet.table[i] = {5, 1, static_cast<BYTE>((i + 4) % 9 + 1), 2};
  struct Case {
    BYTE deviceType;
    unsigned track;
    BYTE rate, gap;
  };
  for (const Case& c : {Case{DEVTYPE_48TPI, 5, 0x02, 0x50}, Case{DEVTYPE_96TPI, 10, 0x01, 0x50}}) {
    const RawFormatCommand raw =
        RawFormatOf(packet, FloppyGeometryOf(Medium::k360K, c.deviceType), 1);
    EXPECT_EQ(raw.command[0], 0x4D);
    EXPECT_EQ(raw.command[1], 0x05);  // head 1, drive 1
    EXPECT_EQ(raw.command[2], 2);
    EXPECT_EQ(raw.command[3], 9);
    EXPECT_EQ(raw.command[4], c.gap);
    EXPECT_EQ(raw.command[5], 0xF6);
    EXPECT_EQ(raw.rate, c.rate);
    EXPECT_EQ(raw.track, c.track);
    ASSERT_EQ(raw.idBytes, 36u);
    for (USHORT i = 0; i < 9; ++i) {
      EXPECT_EQ(raw.ids[i * 4U], 5);
      EXPECT_EQ(raw.ids[i * 4U + 1], 1);
      EXPECT_EQ(raw.ids[i * 4U + 2], (i + 4) % 9 + 1);
      EXPECT_EQ(raw.ids[i * 4U + 3], 2);
    }
  }
  EXPECT_EQ(ErrorOfFormatResult(0x01, 0x00), NO_ERROR);
  EXPECT_EQ(ErrorOfFormatResult(0x41, 0x02), ERROR_WRITE_PROTECT);
  EXPECT_EQ(ErrorOfFormatResult(0x41, 0x10), ERROR_WRITE_FAULT);
}
