// The 1.68M DMF diskette on virtual drives: 21 sectors a track and 4 sectors a cluster, so a
// failed sector is judged by a cluster that may lie past the 18th sector of its track, and a
// high-density diskette without a format takes the DMF layout of the image.
#include "engine/jobs/harness.h"

namespace {

constexpr Medium kDmf = Medium::k1680K;

// Logical sector of a place on a DMF diskette (sector from 1).
ULONG DmfSector(ULONG cylinder, ULONG head, ULONG sector) {
  return (cylinder * 2 + head) * 21 + sector - 1;
}

using DmfTest = JobTest;

TEST_F(DmfTest, AFailedReadIsJudgedByItsFourSectorCluster) {
  // The data area begins at sector 12 (boot sector, two FATs of 5, a root of one sector), so
  // cluster n holds sectors 12 + 4 (n - 2) to 15 + 4 (n - 2); all but the root's sector lie past
  // the 18th sector of their track.
  const FatLayout layout = LayoutOf(kDmf);
  ASSERT_EQ(layout.dataSector(), 12u);
  struct Case {
    const char* what;
    ULONG sector;
    std::vector<USHORT> answers, questions;
    int kind, code;
    bool filled;  // the sector reads as the format filler afterwards (a file's is not looked at)
  };
  const Case cases[] = {
      {"root directory", DmfSector(0, 0, 12), {}, {}, KIND_STRING, STR_DISK_NOT_USABLE, false},
      {"file cluster 9", DmfSector(0, 1, 20), {MBID_IGNORE}, {26}, KIND_SYSTEM, 0, false},
      {"free cluster 14", DmfSector(1, 0, 21), {MBID_IGNORE}, {25}, KIND_SYSTEM, 0, true},
      {"bad cluster 30", DmfSector(2, 1, 20), {}, {}, KIND_SYSTEM, 0, true},
      {"file cluster 9, given up", DmfSector(0, 1, 20), {MBID_ABORT}, {26}, KIND_STRING, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", sector " + std::to_string(c.sector));
    Bytes disk = BlankDiskette(kDmf);
    AddFile(disk, kDmf, 2, 10, 7);
    SetFatEntry12(disk, kDmf, 30, 0xFF7);
    std::fill_n(disk.begin() + c.sector * 512, 512, 0x5A);
    Insert('A', disk, "read-error " + std::to_string(c.sector) + "\n");
    ASSERT_TRUE(Run(ReadDisketteJob, 'A', c.answers));
    ExpectEnd(c.kind, c.code);
    EXPECT_EQ(Questions(STATUS_QUESTION), c.questions);
    if (c.kind != KIND_SYSTEM) continue;
    const Bytes image = ImageBytes();
    if (c.filled) {
      EXPECT_EQ(Slice(image, c.sector * 512, 512), Bytes(512, 0xF6));
    }
    // The image's FAT is the DMF one: five sectors a copy, the bad mark of the source gone.
    EXPECT_EQ(FatEntry12(image, kDmf, 0, 30), 0);
    EXPECT_EQ(FatEntry12(image, kDmf, 1, 30), 0);
    EXPECT_EQ(FatEntry12(image, kDmf, 1, 11), 0xFFF);
    (void)TakeSectorNotes();
  }
}

// DMF's boot sector, FATs and root end on the first track, so the second one is the first that
// Fast mode judges by the FAT, which must be in the image by then.
TEST_F(DmfTest, AFastReadTakesTheSecondTrackWhenItHoldsAFile) {
  Job.Settings.ExactMode.store(0);
  Bytes disk = BlankDiskette(kDmf);
  const Bytes file = AddFile(disk, kDmf, 4, 3, 5);  // clusters 4 to 6: sectors 20 to 31
  const auto d = Insert('A', disk);
  ASSERT_TRUE(Run(ReadDisketteJob, 'A'));
  ExpectEnd(KIND_SYSTEM, 0);
  EXPECT_EQ(TracksTransferred(d.operations(), "read", 21 * 512), (std::vector<int>{0, 1}));
  const FatLayout layout = LayoutOf(kDmf);
  EXPECT_EQ(Slice(ImageBytes(), layout.clusterOffset(4), file.size()), file);
}

TEST_F(DmfTest, IgnoreOnAWriteErrorPastSector18MarksItsClusterBadInBothFats) {
  Bytes disk = BlankDiskette(kDmf);
  AddFile(disk, kDmf, 2, 40, 3);
  LoadImage(disk, kDmf);
  const ULONG sector = DmfSector(3, 1, 19);  // 165: cluster (165 - 12) / 4 + 2 = 40, a file's
  const auto target =
      Insert('B', BlankDiskette(kDmf, 0x77), "write-error " + std::to_string(sector) + "\n");
  ASSERT_TRUE(Run(WriteDisketteJob, 'B', {MBID_IGNORE}));
  ExpectEnd(KIND_SYSTEM, 0);
  EXPECT_EQ(Questions(STATUS_QUESTION), std::vector<USHORT>{28});
  const Bytes written = target.bytes();
  EXPECT_EQ(FatEntry12(written, kDmf, 0, 40), 0xFF7);
  EXPECT_EQ(FatEntry12(written, kDmf, 1, 40), 0xFF7);
  EXPECT_EQ(FatEntry12(written, kDmf, 0, 39), 40) << "the chain into it is the image's";
  const auto ops = target.operations();
  // The track failed whole, then went sector by sector: the 19th failed, the two after it
  // were written.
  EXPECT_TRUE(HasOp(ops, "writetrack 3/1/0/21 -> 29"));
  EXPECT_TRUE(HasOp(ops, "writetrack 3/1/18/1 -> 29"));
  EXPECT_TRUE(HasOp(ops, "writetrack 3/1/20/1"));
  EXPECT_EQ(CountOps(ops, "write 0/21504"), 1) << "cylinder 0 written again with the mark";
}

// A high-density diskette that was never formatted can hold either layout; a DMF image gets
// its own, every track formatted with 21 sectors.
TEST_F(DmfTest, AnUnformattedHighDensityDisketteIsFormattedAsDmf) {
  Bytes disk = BlankDiskette(kDmf, 0x0D0F);
  AddFile(disk, kDmf, 2, 800, 9);
  LoadImage(disk, kDmf);
  const auto target = Insert('B', UnformattedDiskette(Medium::k1440K), "unformatted all\n");
  ASSERT_TRUE(Run(WriteDisketteJob, 'B'));
  ExpectEnd(KIND_SYSTEM, 0);
  const Bytes written = target.bytes();
  ASSERT_EQ(written.size(), SpecOf(kDmf).bytes());
  EXPECT_EQ(Slice(written, 11, 25), Slice(disk, 11, 25));
  EXPECT_EQ(Slice(written, 512, written.size() - 512), Slice(disk, 512, disk.size() - 512));
  const auto ops = target.operations();
  EXPECT_EQ(CountOps(ops, "format "), 160);
  for (const char* track : {"0/0", "40/1", "79/1"}) {
    EXPECT_TRUE(HasOp(ops, "writetrack " + std::string(track) + "/0/21")) << track;
  }
  ASSERT_TRUE(Run(CompareDisketteJob, 'B'));
  ExpectEnd(KIND_SYSTEM, 0);
}

}  // namespace
