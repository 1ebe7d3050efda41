/*
 * Tests the re-layout of a diskette's first cylinder for another medium, and the volume serial
 * number in the boot sector. The source image carries a position pattern, so comparing ranges of
 * the result with ranges of the image shows where each part came from. What the target must supply
 * itself is the layout record, the media byte at the start of each FAT and zeros where a FAT
 * grows. The returned offset, where the image continues after that cylinder, is checked along with
 * the bytes, and 0 stands for a refusal.
 */
#include "fat/relayout.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <string_view>
#include <vector>

#include "fat_fixture.h"

using namespace fattest;

namespace {

// An image whose every byte tells its position, with a real boot sector record, so that moved
// bytes can be traced.
std::vector<BYTE> TracedImage(const BIOSPARAMETERBLOCK& layout) {
  std::vector<BYTE> image(layout.size());
  // The quotient breaks the pattern's period of 256; without it each sector would look alike and a
  // shift by whole sectors would go unseen. As it is, byte 0 holds 0, byte 512 holds 2 and byte
  // 1024 holds 4.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<BYTE>(i * 7 + i / 251);
  std::copy_n(layout.raw.begin(), BIOSPARAMETERBLOCK::kMediumBytes, image.begin() + 11);
  return image;
}

// length is the size of the target's first cylinder and resumeAt the expected return value, both
// in bytes. From 360 KB to 720 KB the root moves from 2560 to 3584, so 9216 - 3584 = 5632 bytes of
// root and data fit, and the image continues at 2560 + 5632 = 8192.
struct Conversion {
  const char* name;
  Medium image, target;
  std::size_t length;
  ULONG resumeAt;
};
void PrintTo(const Conversion& c, std::ostream* os) {
  *os << c.name;
}

class Conversions : public ::testing::TestWithParam<Conversion> {};

TEST_P(Conversions, ReturnWhereTheTargetsSecondCylinderBegins) {
  const Conversion& c = GetParam();
  const BIOSPARAMETERBLOCK source = MediumLayout(c.image);
  const BIOSPARAMETERBLOCK target = MediumLayout(c.target);
  // Ties the literal in the table to the media layouts, so a wrong entry is reported here and not
  // as a failed conversion.
  ASSERT_EQ(c.length, target.bytesPerCylinder());
  const std::vector<BYTE> image = TracedImage(source);
  // Filled with a marker so that bytes left unwritten do not pass for zeros.
  std::vector<BYTE> cylinder(c.length, 0xEE);
  ASSERT_EQ(RelayFirstCylinder(image, source, target, cylinder), c.resumeAt);

  // Past the FATs, the root and the data are the image's, shifted by the change in FAT size.
  const std::size_t rootAt = FatStart(target, target.fats());
  const std::size_t imageRootAt = FatStart(source, source.fats());
  EXPECT_TRUE(std::equal(cylinder.begin() + static_cast<std::ptrdiff_t>(rootAt), cylinder.end(),
                         image.begin() + static_cast<std::ptrdiff_t>(imageRootAt)));
  EXPECT_EQ(c.resumeAt, imageRootAt + (c.length - rootAt));
  for (unsigned copy = 0; copy < target.fats(); ++copy) {
    EXPECT_EQ(cylinder[FatStart(target, copy)], target.mediaDescriptor()) << copy;
  }
  // 25 bytes of the record, 11 to 35 of the boot sector, come from the target.
  EXPECT_TRUE(std::equal(cylinder.begin() + 11, cylinder.begin() + 36, target.raw.begin()));
}

INSTANTIATE_TEST_SUITE_P(
    PairedMedia, Conversions,
    ::testing::Values(Conversion{"same360", Medium::k360K, Medium::k360K, 9216, 9216},
                      Conversion{"same720", Medium::k720K, Medium::k720K, 9216, 9216},
                      Conversion{"same1200", Medium::k1200K, Medium::k1200K, 15360, 15360},
                      Conversion{"same1440", Medium::k1440K, Medium::k1440K, 18432, 18432},
                      Conversion{"same1680", Medium::k1680K, Medium::k1680K, 21504, 21504},
                      Conversion{"from360to720", Medium::k360K, Medium::k720K, 9216, 8192},
                      Conversion{"from720to360", Medium::k720K, Medium::k360K, 9216, 10240},
                      Conversion{"from1200to1440", Medium::k1200K, Medium::k1440K, 18432, 16384},
                      Conversion{"from1440to1200", Medium::k1440K, Medium::k1200K, 15360, 17408}),
    [](const ::testing::TestParamInfo<Conversion>& p) { return std::string(p.param.name); });

// Of the whole media table, only the pairs convert; DMF, with its own cluster size and root,
// converts to and from nothing but itself.
TEST(CanRelayFirstCylinder, OnlyThePairsAndEachMediumItself) {
  auto paired = [](Medium a, Medium b) {
    // Tries the pair both ways round, because a conversion has to work in either direction.
    const auto either = [&](Medium x, Medium y) {
      return (a == x && b == y) || (a == y && b == x);
    };
    return a == b || either(Medium::k360K, Medium::k720K) || either(Medium::k1200K, Medium::k1440K);
  };
  for (int i = 0; i < kMediaCount; ++i) {
    for (int j = 0; j < kMediaCount; ++j) {
      const auto a = static_cast<Medium>(i);
      const auto b = static_cast<Medium>(j);
      EXPECT_EQ(CanRelayFirstCylinder(MediumLayout(a), MediumLayout(b)), paired(a, b))
          << i << " to " << j;
    }
  }
}

TEST(RelayFirstCylinder, EqualLayoutsReproduceTheCylinderButTheRecordsBytes) {
  const BIOSPARAMETERBLOCK layout = MediumLayout(Medium::k1440K);
  BIOSPARAMETERBLOCK target = layout;
  // The hidden sectors are the one field in which the two records differ, so the expected cylinder
  // can tell the target's record from the image's.
  target.setHiddenSectors(0x04030201);  // shows where the record lands
  std::vector<BYTE> image = TracedImage(layout);
  std::vector<BYTE> cylinder(18432);
  ASSERT_EQ(RelayFirstCylinder(image, layout, target, cylinder), 18432u);
  std::vector<BYTE> expected(image.begin(), image.begin() + 18432);
  std::copy_n(target.raw.begin(), 25, expected.begin() + 11);
  // The first byte of each FAT, at 512 and, nine sectors on, at 5120. The traced image holds
  // pattern bytes there, which the media byte must replace.
  expected[512] = expected[512 + 9 * 512] = layout.mediaDescriptor();
  EXPECT_EQ(cylinder, expected);
}

TEST(RelayFirstCylinder, From360KTo720KGrowsEachFatByAZeroSector) {
  const BIOSPARAMETERBLOCK source = MediumLayout(Medium::k360K);
  const BIOSPARAMETERBLOCK target = MediumLayout(Medium::k720K);
  const std::vector<BYTE> image = TracedImage(source);
  std::vector<BYTE> cylinder(9216, 0xEE);
  ASSERT_EQ(RelayFirstCylinder(image, source, target, cylinder), 8192u);
  EXPECT_EQ(cylinder[512], 0xF9);
  EXPECT_EQ(cylinder[2048], 0xF9);
  // The source's FATs of two sectors start at 512 and 1536, the target's of three at 512 and 2048.
  // The second copy therefore moves by a sector, and the third sector of each has no source.
  // Comparison starts one byte in, past the media byte.
  EXPECT_TRUE(std::equal(cylinder.begin() + 513, cylinder.begin() + 1536, image.begin() + 513));
  EXPECT_TRUE(std::equal(cylinder.begin() + 2049, cylinder.begin() + 3072, image.begin() + 1537));
  // The edges of both added sectors are checked singly so that a failure names the byte; the
  // checks below cover what lies between.
  for (std::size_t i : {1536u, 2047u, 3072u, 3583u}) EXPECT_EQ(cylinder[i], 0) << i;
  EXPECT_TRUE(
      std::all_of(cylinder.begin() + 1536, cylinder.begin() + 2048, [](BYTE b) { return b == 0; }));
  EXPECT_TRUE(
      std::all_of(cylinder.begin() + 3072, cylinder.begin() + 3584, [](BYTE b) { return b == 0; }));
  // Two FATs, each a sector longer, push the root back by 1024 bytes, from 2560 to 3584.
  EXPECT_TRUE(std::equal(cylinder.begin() + 3584, cylinder.end(), image.begin() + 2560));
}

TEST(RelayFirstCylinder, From720KTo360KKeepsTheFirst1024BytesOfEachFat) {
  const BIOSPARAMETERBLOCK source = MediumLayout(Medium::k720K);
  const BIOSPARAMETERBLOCK target = MediumLayout(Medium::k360K);
  const std::vector<BYTE> image = TracedImage(source);
  std::vector<BYTE> cylinder(9216);
  ASSERT_EQ(RelayFirstCylinder(image, source, target, cylinder), 10240u);
  for (unsigned copy = 0; copy < 2; ++copy) {
    // The target's copies are 1024 bytes apart, the source's 1536. Dropping the last sector costs
    // nothing: 1024 bytes hold 682 entries of 12 bits, and the 360 KB medium needs 356.
    const auto at = cylinder.begin() + 512 + copy * 1024;
    EXPECT_EQ(at[0], 0xFD);
    EXPECT_TRUE(std::equal(at + 1, at + 1024, image.begin() + 512 + copy * 1536 + 1)) << copy;
  }
}

// The write job has put the target's serial number into the image; the target must get it.
TEST(RelayFirstCylinder, KeepsSignatureAndSerialNumberOfTheImage) {
  const BIOSPARAMETERBLOCK source = MediumLayout(Medium::k360K);
  BIOSPARAMETERBLOCK target = MediumLayout(Medium::k720K);
  // Byte 25 of the record would land on byte 36 of the boot sector, the first one that has to come
  // from the image.
  target.raw[25] = 0xAB;  // the record's reserved bytes must not reach the boot sector
  std::vector<BYTE> image = TracedImage(source);
  image[36] = 0x00;
  image[37] = 0x00;
  // StoreVolumeSerial writes only behind a signature of 0x28 or 0x29, and the traced image has a
  // pattern byte here.
  image[38] = 0x29;
  ASSERT_TRUE(StoreVolumeSerial(image, 0x1234ABCD));
  std::vector<BYTE> cylinder(9216);
  ASSERT_EQ(RelayFirstCylinder(image, source, target, cylinder), 8192u);
  EXPECT_TRUE(std::equal(cylinder.begin() + 11, cylinder.begin() + 36, target.raw.begin()));
  EXPECT_TRUE(std::equal(cylinder.begin() + 36, cylinder.begin() + 512, image.begin() + 36));
  // The serial number is little-endian in bytes 39 to 42.
  EXPECT_EQ(le::Get32(&cylinder[39]), 0x1234ABCDu);
}

TEST(RelayFirstCylinder, RefusesWhatWouldNotFitAndLeavesTheDestination) {
  const BIOSPARAMETERBLOCK k360 = MediumLayout(Medium::k360K);
  const BIOSPARAMETERBLOCK k1440 = MediumLayout(Medium::k1440K);
  const std::vector<BYTE> image = TracedImage(k360);
  BIOSPARAMETERBLOCK hugeFat = MediumLayout(Medium::k720K);
  // Two FATs of 40 sectors make 80, far more than the 18 sectors of the cylinder.
  hugeFat.setSectorsPerFat(40);
  BIOSPARAMETERBLOCK sector1024 = k360;
  sector1024.setBytesPerSector(1024);
  struct Case {
    const char* why;
    std::size_t imageBytes;
    // A reference, so the layouts declared above must outlive the table.
    const BIOSPARAMETERBLOCK& target;
    std::size_t length;
  };
  const std::array<Case, 5> cases{{
      {"other cluster size and root", image.size(), k1440, 18432},
      {"other sector size", image.size(), sector1024, 9216},
      {"FATs larger than the cylinder", image.size(), hugeFat, 9216},
      {"destination shorter than the boot sector", image.size(), k360, 100},
      {"image shorter than a cylinder", 4000, k360, 9216},
  }};
  for (const Case& c : cases) {
    std::vector<BYTE> cylinder(c.length, 0xEE);
    // Passes just the first imageBytes of the image, which is how the last case gets a source of
    // 4000 bytes.
    const std::span<const BYTE> part(image.data(), c.imageBytes);
    EXPECT_EQ(RelayFirstCylinder(part, k360, c.target, cylinder), 0u) << c.why;
    // The marker must survive whole: a refusal has to come before the first write, not halfway
    // through.
    EXPECT_TRUE(std::all_of(cylinder.begin(), cylinder.end(), [](BYTE b) { return b == 0xEE; }))
        << c.why;
  }
}

TEST(VolumeSerial, StoredOnlyWithTheExtendedBootSignature) {
  for (BYTE signature : {BYTE{0x28}, BYTE{0x29}, BYTE{0x00}, BYTE{0xEB}}) {
    std::array<BYTE, 512> boot{};
    boot.fill(0x90);
    boot[38] = signature;
    // Kept to show that a refused store leaves the sector as it was, not merely that it returns
    // false.
    const std::array<BYTE, 512> before = boot;
    const bool stored = StoreVolumeSerial(boot, 0xA830'12FC);
    EXPECT_EQ(stored, signature == 0x28 || signature == 0x29) << int(signature);
    if (stored) {
      EXPECT_EQ(le::Get32(&boot[39]), 0xA830'12FCu);
    } else {
      EXPECT_EQ(boot, before);
    }
  }
  // The signature is valid, but the serial number would need bytes 39 to 42 and the buffer ends at
  // 41, one byte short.
  std::array<BYTE, 42> cut{};
  cut[38] = 0x29;
  EXPECT_FALSE(StoreVolumeSerial(cut, 1));
}

TEST(VolumeSerial, Checksum) {
  constexpr std::string_view abc = "abc";
  const std::array<BYTE, 1> ff{0xFF};
  EXPECT_EQ(VolumeSerialChecksum({reinterpret_cast<const BYTE*>(abc.data()), abc.size()}),
            0x64000020u);
  // The expected values fit adding each byte and then rotating the 32-bit sum right by two bits:
  // 0xFF becomes 0x3F with its two low bits moved to the top, 0xC000003F.
  EXPECT_EQ(VolumeSerialChecksum(ff), 0xC000003Fu);
  // With no bytes the sum stays at its starting value of zero.
  EXPECT_EQ(VolumeSerialChecksum({}), 0u);
}

}  // namespace
