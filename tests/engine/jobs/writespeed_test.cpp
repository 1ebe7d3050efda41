// What the write job does so that a drive loses no revolution it need not: the skew of its
// formats, the read-back of a fresh format only where nothing else reads the track back, and a
// failed read-back handled like a failed write; with the verify switch on, whole cylinders
// written and read back by one DosWrite.
#include <algorithm>

#include "disk/sectororder.h"
#include "engine/jobs/harness.h"

namespace {

class WriteSpeedTest : public JobTest {
 protected:
  Bytes LoadSource(Medium medium) {
    Bytes disk = BlankDiskette(medium, 0x0BADF00D);
    AddFile(disk, medium, 2, 10, 1);
    AddFile(disk, medium, 40, 21, 2);
    LoadImage(disk, medium);
    return disk;
  }
  bool RunWithVerify(char letter, USHORT verify, std::vector<USHORT> answers = {}) {
    DosSetVerify(verify);
    const bool ran = Run(WriteDisketteJob, letter, std::move(answers));
    DosSetVerify(0);
    return ran;
  }
};

// Sector 1 of cylinder c sits c x skew places after the index (2 on 1.44M, 1 on 720K, where a
// step and settle let that many sectors pass), the same on both heads.
TEST_F(WriteSpeedTest, FormatsAreSkewedByTheSectorsAStepLetsPass) {
  struct Case {
    Medium medium;
    int skew;
  };
  for (const Case c : {Case{Medium::k1440K, 2}, Case{Medium::k720K, 1}}) {
    SCOPED_TRACE(SpecOf(c.medium).name);
    LoadSource(c.medium);
    const auto target = Insert('B', UnformattedDiskette(c.medium), "unformatted all\n");
    ASSERT_TRUE(Run(WriteDisketteJob, 'B'));
    ExpectEnd(KIND_SYSTEM, 0);
    const int sectors = SpecOf(c.medium).sectorsPerTrack;
    SectorOrder order;
    std::string error;
    ASSERT_TRUE(LoadSectorOrder(target.path, sectors, &order, &error)) << error;
    for (int cylinder : {0, 1, 5, 79}) {
      for (int head = 0; head < 2; ++head) {
        const int track = cylinder * 2 + head;
        EXPECT_EQ(order.PlaceOf(track, 1), cylinder * c.skew % sectors) << track;
        EXPECT_EQ(order.PlaceOf(track, sectors), (cylinder * c.skew + sectors - 1) % sectors);
      }
    }
  }
}

// Verify None: both heads are formatted, then read back; with the switch on the written data is
// read back instead, and no fresh format is.
TEST_F(WriteSpeedTest, AFreshFormatIsReadBackOnlyWhenNothingElseReadsTheTrack) {
  for (USHORT verify : {USHORT{0}, USHORT{1}}) {
    SCOPED_TRACE(verify);
    LoadSource(Medium::k720K);
    const auto target = Insert('B', UnformattedDiskette(Medium::k720K), "unformatted all\n");
    ASSERT_TRUE(RunWithVerify('B', verify));
    ExpectEnd(KIND_SYSTEM, 0);
    const auto ops = target.operations();
    const auto at = std::find(ops.begin(), ops.end(), "format 7/0") - ops.begin();
    ASSERT_LT(size_t(at + 6), ops.size());
    const std::vector<std::string> cylinder(ops.begin() + at, ops.begin() + at + 6);
    const std::vector<std::string> none = {"format 7/0",          "format 7/1",
                                           "verifytrack 7/0/0/9", "verifytrack 7/1/0/9",
                                           "writetrack 7/0/0/9",  "writetrack 7/1/0/9"};
    // With the switch on both heads are written, then both read back.
    const std::vector<std::string> standard = {"format 7/0",          "format 7/1",
                                               "writetrack 7/0/0/9",  "writetrack 7/1/0/9",
                                               "verifytrack 7/0/0/9", "verifytrack 7/1/0/9"};
    EXPECT_EQ(cylinder, verify == 0 ? none : standard);
    EXPECT_EQ(CountOps(ops, "verifytrack"), 160);
  }
}

// A fresh track that does not read back: its writes are read back, and a sector that still fails
// is put to the user like any failed write (Ignore marks its cluster bad).
TEST_F(WriteSpeedTest, AFailedFormatReadBackIsHandledLikeAFailedWrite) {
  const Medium medium = Medium::k720K;
  LoadSource(medium);
  const ULONG sector = LayoutOf(medium).clusterOffset(45) / 512;
  const int track = int(sector / 9);
  const auto target = Insert('B', UnformattedDiskette(medium),
                             "unformatted all\nverify-error " + std::to_string(sector) + "\n");
  ASSERT_TRUE(RunWithVerify('B', 0, {MBID_IGNORE}));
  ExpectEnd(KIND_SYSTEM, 0);
  EXPECT_EQ(Questions(STATUS_QUESTION), std::vector<USHORT>{28});
  const auto ops = target.operations();
  const std::string name = std::to_string(track / 2) + "/" + std::to_string(track % 2);
  const auto write = std::find(ops.begin(), ops.end(), "writetrack " + name + "/0/9");
  ASSERT_NE(write, ops.end());
  ASSERT_NE(write + 1, ops.end());
  EXPECT_EQ(*(write + 1), "verifytrack " + name + "/0/9 -> 23");
  // The other head of that cylinder read back well: its write is not read back again.
  const std::string other = std::to_string(track / 2) + "/" + std::to_string(1 - track % 2);
  const auto otherWrite = std::find(ops.begin(), ops.end(), "writetrack " + other + "/0/9");
  ASSERT_NE(otherWrite, ops.end());
  ASSERT_NE(otherWrite + 1, ops.end());
  EXPECT_NE(*(otherWrite + 1), "verifytrack " + other + "/0/9");
  EXPECT_EQ(FatEntry12(target.bytes(), medium, 0, 45), 0xFF7);
}

// A formatted target with the verify switch on: cylinder 0 by track as before, then each later
// cylinder by one DosWrite of both heads, which the drive reads back once.
TEST_F(WriteSpeedTest, WithTheVerifySwitchWholeCylindersAreWrittenAndReadBack) {
  const Bytes source = LoadSource(Medium::k1440K);
  const auto target = Insert('B', BlankDiskette(Medium::k1440K, 0xCAFEBABE));
  ASSERT_TRUE(RunWithVerify('B', 1));
  ExpectEnd(KIND_SYSTEM, 0);
  Bytes expected = source;
  le::Put32(&expected[39], 0xCAFEBABE);
  EXPECT_EQ(target.bytes(), expected);
  const auto ops = target.operations();
  const ULONG cylinderBytes = 2 * 18 * 512;
  EXPECT_EQ(CountOps(ops, "write "), 2 + 79);
  for (ULONG c = 1; c < 80; ++c) {
    EXPECT_TRUE(HasOp(
        ops, "write " + std::to_string(c * cylinderBytes) + "/" + std::to_string(cylinderBytes)))
        << c;
  }
}

// A cylinder write that fails goes on by track from that cylinder's head 0, as a track write did.
TEST_F(WriteSpeedTest, AFailedCylinderWriteFormatsAndWritesThatCylinderByTrack) {
  const Bytes source = LoadSource(Medium::k1440K);
  const auto target =
      Insert('B', BlankDiskette(Medium::k1440K, 0xCAFEBABE), "write-error 5/1/3 times 1\n");
  ASSERT_TRUE(RunWithVerify('B', 1));
  ExpectEnd(KIND_SYSTEM, 0);
  Bytes expected = source;
  le::Put32(&expected[39], 0xCAFEBABE);
  EXPECT_EQ(target.bytes(), expected);
  const auto ops = target.operations();
  EXPECT_TRUE(HasOp(ops, "write 92160/18432 -> 29"));
  EXPECT_TRUE(HasOp(ops, "format 5/0"));
  EXPECT_TRUE(HasOp(ops, "writetrack 5/0/0/18"));
  EXPECT_TRUE(HasOp(ops, "writetrack 5/1/0/18"));
}

}  // namespace

// Through the floppy driver, which reads on to the end of the cylinder, each cylinder past 0 is
// read back by one pass: head 1 is no longer read before it is written.
TEST_F(WriteSpeedTest, ThroughTheFloppyDriverEachCylinderIsReadBackOnce) {
  for (const bool formatted : {true, false}) {
    SCOPED_TRACE(formatted);
    LoadSource(Medium::k720K);
    const auto target =
        formatted ? Insert('B', BlankDiskette(Medium::k720K, 0xCAFEBABE), "timing floppy-driver\n")
                  : Insert('B', UnformattedDiskette(Medium::k720K),
                           "timing floppy-driver\nunformatted all\n");
    ASSERT_TRUE(RunWithVerify('B', 1));
    ExpectEnd(KIND_SYSTEM, 0);
    const auto ops = target.operations();
    for (int c = 1; c < 80; ++c) {
      EXPECT_EQ(CountOps(ops, "fdc read " + std::to_string(c) + "/"), 1) << c;
    }
  }
}

// Extended verify: the compare that follows the write reads every track, so neither the fresh
// formats nor the writes are read back by the write itself.
TEST_F(WriteSpeedTest, WithExtendedVerifyTheCompareIsTheReadBack) {
  LoadSource(Medium::k720K);
  const auto target = Insert('B', UnformattedDiskette(Medium::k720K), "unformatted all\n");
  Job.Settings.VerifyMode.store(2);
  const bool ran = RunWithVerify('B', 0);
  Job.Settings.VerifyMode.store(0);
  ASSERT_TRUE(ran);
  ExpectEnd(KIND_SYSTEM, 0);
  const auto ops = target.operations();
  EXPECT_EQ(CountOps(ops, "format "), 160);
  EXPECT_EQ(CountOps(ops, "writetrack "), 160);
  EXPECT_EQ(CountOps(ops, "verifytrack"), 0);
}
