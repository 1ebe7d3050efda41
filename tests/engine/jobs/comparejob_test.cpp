// The compare job on virtual drives: a diskette just written compares equal, also on the other
// medium of its pair; differences are found where the mode looks; the refusals come before any
// sector is read.
#include "engine/jobs/harness.h"

namespace {

class CompareJobTest : public JobTest {
 protected:
  // Writes an image of `from` with files up to lastCluster to a blank diskette of `to` in B:.
  VirtualDiskette WriteCopy(Medium from, Medium to, int lastCluster = 80) {
    Bytes disk = BlankDiskette(from, 0x5EED);
    AddFile(disk, from, 2, 30, 1);
    AddFile(disk, from, 60, lastCluster - 59, 2);
    LoadImage(disk, from);
    const auto target = Insert('B', BlankDiskette(to, 0xD15C));
    EXPECT_TRUE(Run(WriteDisketteJob, 'B'));
    ExpectEnd(KIND_SYSTEM, 0);
    target.clearOperations();
    return target;
  }
};

TEST_F(CompareJobTest, AWrittenDisketteComparesEqualAlsoOnThePairedMedium) {
  const std::pair<Medium, Medium> pairs[] = {
      {Medium::k1440K, Medium::k1440K}, {Medium::k360K, Medium::k720K},
      {Medium::k720K, Medium::k360K},   {Medium::k1200K, Medium::k1440K},
      {Medium::k1440K, Medium::k1200K}, {Medium::k1680K, Medium::k1680K},
  };
  for (const auto& [from, to] : pairs) {
    for (USHORT exact : {USHORT{1}, USHORT{0}}) {
      SCOPED_TRACE(std::string(SpecOf(from).name) + " to " + SpecOf(to).name +
                   (exact ? " exact" : " fast"));
      ResetJobRecord();
      Job.Settings.TickerEnabled.store(0);
      Job.Settings.ExactMode.store(exact);
      const auto target = WriteCopy(from, to);
      ASSERT_TRUE(Run(CompareDisketteJob, 'B'));
      ExpectEnd(KIND_SYSTEM, 0);
      EXPECT_EQ(Job.LastAction.load(), ACTION_COMPARE);
      EXPECT_EQ(CountOps(target.operations(), "write"), 0) << "nothing is written";
    }
  }
}

TEST_F(CompareJobTest, BootSectorBytesUpToTheSerialNeverCount) {
  const auto target = WriteCopy(Medium::k1440K, Medium::k1440K);
  Bytes bytes = target.bytes();
  std::fill(bytes.begin(), bytes.begin() + 11, 0x99);  // jump and OEM name
  bytes[36] = 0x80;                                    // drive number
  le::Put32(&bytes[39], 0xABCDEF01);
  target.setBytes(bytes);
  ASSERT_TRUE(Run(CompareDisketteJob, 'B'));
  ExpectEnd(KIND_SYSTEM, 0);
  EXPECT_EQ(BootSerial(ImageBytes()), 0xABCDEF01u) << "the image takes the diskette's serial";
}

TEST_F(CompareJobTest, AByteChangedInAFreeClusterIsFoundOnlyInExactMode) {
  const Medium medium = Medium::k720K;
  const FatLayout layout = LayoutOf(medium);
  const auto target = WriteCopy(medium, medium);
  Bytes bytes = target.bytes();
  bytes[layout.clusterOffset(500) + 100] ^= 0xFF;  // cylinder 50, no file near
  target.setBytes(bytes);
  for (USHORT exact : {USHORT{0}, USHORT{1}}) {
    SCOPED_TRACE(exact);
    Job.Settings.ExactMode.store(exact);
    ASSERT_TRUE(Run(CompareDisketteJob, 'B'));
    if (exact) {
      ExpectEnd(KIND_STRING, STR_DISKETTES_DIFFERENT);
    } else {
      ExpectEnd(KIND_SYSTEM, 0);
    }
  }
}

TEST_F(CompareJobTest, ChangingFastToExactDuringTheCompareComparesNoUnreadImageBytes) {
  const Medium medium = Medium::k1440K;
  const FatLayout layout = LayoutOf(medium);
  Bytes disk = BlankDiskette(medium);
  AddFile(disk, medium, 2, 30, 1);
  AddFile(disk, medium, 1500, 20, 2);
  const auto d = Insert('A', disk);
  Job.Settings.ExactMode.store(0);
  ASSERT_TRUE(Run(ReadDisketteJob, 'A'));
  ASSERT_EQ(Job.Image.FastReadImage.load(), 1);
  // The free clusters of the diskette hold 0xF6, the image's unread ones do not.
  ASSERT_NE(ImageBytes()[layout.clusterOffset(1000)], 0xF6);

  // The switch comes while the job waits on a question about a sector of the second file
  // (cylinder 42), so it falls in the middle of the compare however the threads are scheduled.
  // Twice: the track's read fails, then the sector's own, which is asked about.
  const auto switchToExact = [](const RecordedMessage& m) {
    if (m.msg == UM_STATUS && SHORT1FROMMP(m.mp1) == STATUS_QUESTION) {
      Job.Settings.ExactMode.store(1);
    }
  };
  d.setPlan("read-error 1535 times 2\n");
  recorder_->observer = switchToExact;
  ASSERT_TRUE(Run(CompareDisketteJob, 'A', {MBID_RETRY}));
  ExpectEnd(KIND_SYSTEM, 0);
  EXPECT_EQ(Job.Image.FastReadImage.load(), 0);

  // And from the change on every byte counts: one in a free cluster far after it is found.
  Job.Settings.ExactMode.store(0);
  recorder_->observer = nullptr;
  ASSERT_TRUE(Run(ReadDisketteJob, 'A'));
  ASSERT_EQ(Job.Image.FastReadImage.load(), 1);
  Bytes changed = disk;
  changed[layout.clusterOffset(2000) + 7] ^= 0xFF;  // cylinder 56
  d.setBytes(changed);
  d.setPlan("read-error 1536 times 2\n");
  recorder_->observer = switchToExact;
  ASSERT_TRUE(Run(CompareDisketteJob, 'A', {MBID_RETRY}));
  ExpectEnd(KIND_STRING, STR_DISKETTES_DIFFERENT);
}

TEST_F(CompareJobTest, DifferencesInCylinder0InAFileAndOnTheLastTrackAreFound) {
  const Medium medium = Medium::k1440K;
  const FatLayout layout = LayoutOf(medium);
  for (ULONG offset : {ULONG{600}, layout.clusterOffset(70) + 5, ULONG(1474560 - 1)}) {
    SCOPED_TRACE(offset);
    ResetJobRecord();
    Job.Settings.TickerEnabled.store(0);
    const auto target = WriteCopy(medium, medium);
    Bytes bytes = target.bytes();
    bytes[offset] ^= 0x01;
    target.setBytes(bytes);
    ASSERT_TRUE(Run(CompareDisketteJob, 'B'));
    ExpectEnd(KIND_STRING, STR_DISKETTES_DIFFERENT);
  }
}

TEST_F(CompareJobTest, ABadClusterMarkedByTheWriteIsNoDifference) {
  const Medium medium = Medium::k1440K;
  Bytes disk = BlankDiskette(medium);
  AddFile(disk, medium, 2, 10, 1);
  LoadImage(disk, medium);
  Bytes targetDisk = BlankDiskette(medium);
  SetFatEntry12(targetDisk, medium, 300, 0xFF7);
  Insert('B', targetDisk);
  ASSERT_TRUE(Run(WriteDisketteJob, 'B'));
  ExpectEnd(KIND_SYSTEM, 0);
  ASSERT_TRUE(Run(CompareDisketteJob, 'B'));
  ExpectEnd(KIND_SYSTEM, 0);
}

TEST_F(CompareJobTest, RefusalsComeBeforeAnySectorIsRead) {
  struct Case {
    Medium image, diskette;
    int lastCluster;
    int kind, code;
  };
  const Case cases[] = {
      {Medium::k720K, Medium::k360K, 400, KIND_STRING, STR_DISKETTES_DIFFERENT},
      {Medium::k1200K, Medium::k720K, 100, KIND_STRING, STR_INCOMPATIBLE_DRIVE},
      {Medium::k1680K, Medium::k1440K, 100, KIND_STRING, STR_INCOMPATIBLE_DRIVE},
      {Medium::k1440K, Medium::k1680K, 100, KIND_STRING, STR_INCOMPATIBLE_DRIVE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(SpecOf(c.image).name);
    ResetJobRecord();
    Job.Settings.TickerEnabled.store(0);
    Bytes disk = BlankDiskette(c.image);
    AddFile(disk, c.image, 2, c.lastCluster - 1, 1);
    LoadImage(disk, c.image);
    const auto d = Insert('A', BlankDiskette(c.diskette));
    ASSERT_TRUE(Run(CompareDisketteJob, 'A'));
    ExpectEnd(c.kind, c.code);
    EXPECT_EQ(CountOps(d.operations(), "read"), 0);
  }
}

TEST_F(CompareJobTest, AnUnformattedDisketteIsNotOpened) {
  LoadImage(BlankDiskette(Medium::k1440K), Medium::k1440K);
  const auto d = Insert('A', UnformattedDiskette(Medium::k1440K), "unformatted all\n");
  ASSERT_TRUE(Run(CompareDisketteJob, 'A'));
  ExpectEnd(KIND_SYSTEM, ERROR_SECTOR_NOT_FOUND);  // as the read says it
  EXPECT_EQ(CountOps(d.operations(), "open"), 0);
}

TEST_F(CompareJobTest, StopEndsWithoutSuccess) {
  const auto target = WriteCopy(Medium::k1440K, Medium::k1440K);
  // Slowed to real time (2 %), so that the stop, posted from the progress it sees, reaches the
  // job on its way whatever the load: the job does not wait for its posts to be read.
  target.setPlan("speed 0.02\n");
  recorder_->observer = [](const RecordedMessage& m) {
    if (m.msg == UM_PROGRESS && SHORT1FROMMP(m.mp1) == 10) Job.StopRequested.store(1);
  };
  ASSERT_TRUE(Run(CompareDisketteJob, 'B'));
  ExpectEnd(KIND_STRING, 0);
  EXPECT_EQ(Job.LastAction.load(), ACTION_COMPARE);
}

TEST_F(CompareJobTest, AbortOnAnUnreadableSectorEndsWithoutSuccess) {
  const Medium medium = Medium::k720K;
  const auto target = WriteCopy(medium, medium);
  target.setPlan("read-error " + std::to_string(LayoutOf(medium).clusterOffset(70) / 512) + "\n");
  ASSERT_TRUE(Run(CompareDisketteJob, 'B', {MBID_ABORT}));
  ExpectEnd(KIND_STRING, 0);
  EXPECT_EQ(Questions(STATUS_QUESTION), std::vector<USHORT>{26});
}

}  // namespace
