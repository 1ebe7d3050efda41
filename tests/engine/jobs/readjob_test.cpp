// The read job on virtual drives: geometry, Fast and Exact track choice, STOP, and the failures
// of the drive and of its sectors.
#include "engine/jobs/harness.h"

namespace {

class ReadJobTest : public JobTest {};

std::vector<std::pair<USHORT, USHORT>> Progress(const MessageRecorder& r) {
  std::vector<std::pair<USHORT, USHORT>> posts;
  for (const auto& m : r.messages) {
    if (m.msg == UM_PROGRESS) posts.emplace_back(SHORT1FROMMP(m.mp1), SHORT1FROMMP(m.mp2));
  }
  return posts;
}

TEST_F(ReadJobTest, ReadsA144DisketteWhole) {
  Bytes disk = BlankDiskette(Medium::k1440K);
  SetVolumeLabel(disk, Medium::k1440K, "SOURCE     ");
  AddFile(disk, Medium::k1440K, 2, 300, 1);
  Insert('A', disk);
  ASSERT_TRUE(Run(ReadDisketteJob, 'A'));
  ExpectEnd(KIND_SYSTEM, 0);

  ASSERT_EQ(recorder_->count(UM_GEOMETRY), 1);
  for (const auto& m : recorder_->messages) {
    if (m.msg != UM_GEOMETRY) continue;
    EXPECT_EQ(SHORT1FROMMP(m.mp1), 80);
    EXPECT_EQ(SHORT2FROMMP(m.mp1), 18);
    EXPECT_EQ(LONGFROMMP(m.mp2), 1440u);
  }
  EXPECT_EQ(Job.Image.ImageSize, 1474560u);
  EXPECT_EQ(ImageBytes(), disk);
  EXPECT_EQ(Job.LastAction.load(), ACTION_READ);
  EXPECT_EQ(Job.Image.FastReadImage.load(), 0);
  // The label went to the title bar first; without the ticker every cylinder posted its own
  // progress, then the end (80, 0).
  EXPECT_EQ(recorder_->count(UM_STATUS, STATUS_LABEL), 1);
  const auto posts = Progress(*recorder_);
  ASSERT_EQ(posts.size(), 81u);
  for (USHORT c = 0; c < 80; ++c) EXPECT_EQ(posts[c], std::make_pair(c, USHORT{80}));
  EXPECT_EQ(posts.back(), std::make_pair(USHORT{80}, USHORT{0}));
}

TEST_F(ReadJobTest, FastModeReadsCylinder0AndTracksWithFilesOnly) {
  for (Medium medium : {Medium::k360K, Medium::k1440K}) {
    SCOPED_TRACE(SpecOf(medium).name);
    const FatLayout layout = LayoutOf(medium);
    Bytes disk = BlankDiskette(medium);
    AddFile(disk, medium, 2, 3, 1);
    AddFile(disk, medium, 200, 2, 2);
    // A free track that holds a bad cluster is not read either.
    SetFatEntry12(disk, medium, 300, 0xFF7);
    const auto d = Insert('A', disk);
    Job.Settings.ExactMode.store(0);
    ASSERT_TRUE(Run(ReadDisketteJob, 'A'));
    ExpectEnd(KIND_SYSTEM, 0);

    std::vector<int> expected = {0, 1};  // cylinder 0
    for (int c : {2, 3, 4, 200, 201}) {
      for (ULONG s = 0; s < layout.bpb.sectorsPerCluster(); ++s) {
        expected.push_back(int((layout.clusterOffset(c) / 512 + s) / layout.bpb.sectorsPerTrack()));
      }
    }
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(TracksTransferred(d.operations(), "read", layout.bytesPerTrack()), expected);
    EXPECT_EQ(Job.Image.FastReadImage.load(), 1);
    // What was read is the diskette's.
    for (int c : {2, 3, 4, 200, 201}) {
      EXPECT_EQ(Slice(ImageBytes(), layout.clusterOffset(c), layout.clusterBytes()),
                Slice(disk, layout.clusterOffset(c), layout.clusterBytes()));
    }
    // After a complete read the image marks nothing bad.
    EXPECT_EQ(FatEntry12(ImageBytes(), medium, 0, 300), 0);
    EXPECT_EQ(FatEntry12(ImageBytes(), medium, 1, 300), 0);
  }
}

TEST_F(ReadJobTest, ExactModeReadsEveryTrackByOneCallEach) {
  const auto d = Insert('A', BlankDiskette(Medium::k720K));
  ASSERT_TRUE(Run(ReadDisketteJob, 'A'));
  const auto tracks = TracksTransferred(d.operations(), "read", 9 * 512);
  ASSERT_EQ(tracks.size(), 160u);
  for (int t = 0; t < 160; ++t) EXPECT_EQ(tracks[t], t);
  EXPECT_EQ(CountOps(d.operations(), "read "), 160);
}

// The stop comes while the job waits on a question about a sector of cylinder 10, so that it
// falls in the middle of the read however the threads are scheduled (a progress post is seen
// by the recorder only when the job may already be done). Twice: the track's read fails, then
// the sector's own, which is asked about.
TEST_F(ReadJobTest, StopEndsWithoutImageOrMessage) {
  Insert('A', BlankDiskette(Medium::k1440K), "read-error 360 times 2\n");
  recorder_->observer = [](const RecordedMessage& m) {
    if (m.msg == UM_STATUS && SHORT1FROMMP(m.mp1) == STATUS_QUESTION) Job.StopRequested.store(1);
  };
  ASSERT_TRUE(Run(ReadDisketteJob, 'A', {MBID_RETRY}));
  ExpectEnd(KIND_STRING, 0);
  EXPECT_EQ(Job.LastAction.load(), ACTION_NONE);
  const auto posts = Progress(*recorder_);
  ASSERT_FALSE(posts.empty());
  EXPECT_EQ(posts.back().second, 0);
  EXPECT_GE(posts.back().first, 10);
  EXPECT_LT(posts.back().first, 80);
}

TEST_F(ReadJobTest, StopBeforeTheFirstCylinder) {
  // Slowed to real time, as above: the stop must reach the job before it has read the diskette.
  const auto d = Insert('A', BlankDiskette(Medium::k360K), "speed 0.05\n");
  recorder_->observer = [](const RecordedMessage& m) {
    if (m.msg == UM_GEOMETRY) Job.StopRequested.store(1);
  };
  ASSERT_TRUE(Run(ReadDisketteJob, 'A'));
  ExpectEnd(KIND_STRING, 0);
  EXPECT_EQ(Job.LastAction.load(), ACTION_NONE);
}

TEST_F(ReadJobTest, EmptyDriveEndsWithTheSystemErrorAndHoldsNothing) {
  const auto d = Insert('B', BlankDiskette(Medium::k1440K), "no-diskette\n");
  Job.LastAction.store(ACTION_WRITE);
  ASSERT_TRUE(Run(ReadDisketteJob, 'B'));
  ExpectEnd(KIND_SYSTEM, ERROR_NOT_READY);
  EXPECT_EQ(recorder_->messages.size(), 1u) << "only the end report";
  EXPECT_EQ(CountOps(d.operations(), "lock"), 0);
  EXPECT_EQ(Job.LastAction.load(), ACTION_WRITE);
}

TEST_F(ReadJobTest, UnreadableSystemAreaEndsWithDiskNotUsableOnce) {
  // The boot sector, a FAT, the root directory (on head 1 of cylinder 0).
  for (const USHORT sector : {USHORT{0}, USHORT{3}, USHORT{20}}) {
    SCOPED_TRACE(sector);
    Insert('A', BlankDiskette(Medium::k1440K), "read-error " + std::to_string(sector) + "\n");
    ASSERT_TRUE(Run(ReadDisketteJob, 'A'));
    ExpectEnd(KIND_STRING, STR_DISK_NOT_USABLE);
    EXPECT_TRUE(Questions(STATUS_QUESTION).empty());
    EXPECT_EQ(Job.LastAction.load(), ACTION_NONE);
    // The front ends learn where it happened.
    const std::vector<SectorNote> notes = TakeSectorNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].cylinder, 0);
    EXPECT_EQ(notes[0].sectorIndex, sector);
    EXPECT_EQ(notes[0].kind, SectorNoteKind::SystemAreaUnread);
    EXPECT_FALSE(notes[0].onTarget);
  }
}

TEST_F(ReadJobTest, IgnoreOnAFreeClusterFillsTheSectorAndGoesOn) {
  const Medium medium = Medium::k1440K;
  const FatLayout layout = LayoutOf(medium);
  Bytes disk = BlankDiskette(medium);
  AddFile(disk, medium, 2, 10, 3);
  // Free cluster 500 holds something other than the filler, so the fill shows.
  const ULONG at = layout.clusterOffset(500);
  std::fill(disk.begin() + at, disk.begin() + at + 512, 0x11);
  std::fill(disk.begin() + at + 512, disk.begin() + at + 1024, 0x22);
  Insert('A', disk, "read-error " + std::to_string(at / 512) + "\n");
  ASSERT_TRUE(Run(ReadDisketteJob, 'A', {MBID_IGNORE}));
  ExpectEnd(KIND_SYSTEM, 0);
  EXPECT_EQ(Questions(STATUS_QUESTION), std::vector<USHORT>{25});
  const Bytes image = ImageBytes();
  EXPECT_EQ(Slice(image, at, 512), Bytes(512, 0xF6));
  // The sector after it came from its own place: the position moved one sector on.
  EXPECT_EQ(Slice(image, at + 512, 512), Bytes(512, 0x22));
  Bytes rest = image;
  std::copy(disk.begin() + at, disk.begin() + at + 512, rest.begin() + at);
  EXPECT_EQ(rest, disk);
}

TEST_F(ReadJobTest, AbortOnAFileEndsAsGivenUp) {
  const Medium medium = Medium::k720K;
  Bytes disk = BlankDiskette(medium);
  AddFile(disk, medium, 2, 20, 4);
  Insert('A', disk,
         "read-error " + std::to_string(LayoutOf(medium).clusterOffset(10) / 512) + "\n");
  ASSERT_TRUE(Run(ReadDisketteJob, 'A', {MBID_ABORT}));
  ExpectEnd(KIND_STRING, 0);
  EXPECT_EQ(Questions(STATUS_QUESTION), std::vector<USHORT>{26});
  EXPECT_EQ(Job.LastAction.load(), ACTION_NONE);
}

TEST_F(ReadJobTest, RetryRepeatsTheSectorAsOftenAsAnswered) {
  const Medium medium = Medium::k720K;
  Bytes disk = BlankDiskette(medium);
  AddFile(disk, medium, 2, 20, 4);
  const ULONG sector = LayoutOf(medium).clusterOffset(10) / 512;
  const auto d = Insert('A', disk, "read-error " + std::to_string(sector) + " times 4\n");
  ASSERT_TRUE(Run(ReadDisketteJob, 'A', {MBID_RETRY, MBID_RETRY, MBID_RETRY}));
  ExpectEnd(KIND_SYSTEM, 0);
  // The whole track failed once, then the sector three times; the fourth try read it.
  EXPECT_EQ(Questions(STATUS_QUESTION), std::vector<USHORT>(3, 26));
  EXPECT_EQ(CountOps(d.operations(), "read " + std::to_string(sector * 512) + "/512"), 4);
  EXPECT_EQ(ImageBytes(), disk);
}

TEST_F(ReadJobTest, ABadClusterIsSkippedWithoutAQuestion) {
  const Medium medium = Medium::k1440K;
  const FatLayout layout = LayoutOf(medium);
  Bytes disk = BlankDiskette(medium);
  AddFile(disk, medium, 2, 5, 5);
  SetFatEntry12(disk, medium, 40, 0xFF7);
  const ULONG at = layout.clusterOffset(40);
  std::fill(disk.begin() + at, disk.begin() + at + 512, 0x33);
  Insert('A', disk, "read-error " + std::to_string(at / 512) + "\n");
  ASSERT_TRUE(Run(ReadDisketteJob, 'A'));
  ExpectEnd(KIND_SYSTEM, 0);
  EXPECT_TRUE(Questions(STATUS_QUESTION).empty());
  EXPECT_EQ(Slice(ImageBytes(), at, 512), Bytes(512, 0xF6));
  EXPECT_EQ(FatEntry12(ImageBytes(), medium, 0, 40), 0);
  EXPECT_EQ(FatEntry12(ImageBytes(), medium, 1, 40), 0);
  // Nobody was asked, so the job tells what it did; a second take has nothing new.
  const std::vector<SectorNote> notes = TakeSectorNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].cylinder * 36 + notes[0].sectorIndex, at / 512);
  EXPECT_EQ(notes[0].kind, SectorNoteKind::BadClusterUnread);
  EXPECT_TRUE(TakeSectorNotes().empty());
  // The next job starts with none.
  ASSERT_TRUE(Run(ReadDisketteJob, 'A'));
  EXPECT_EQ(TakeSectorNotes().size(), 1u);
  inserted_.back().setPlan("");
  ASSERT_TRUE(Run(ReadDisketteJob, 'A'));
  EXPECT_TRUE(TakeSectorNotes().empty());
}

TEST_F(ReadJobTest, UnsupportedLayoutIsRefusedBeforeUse) {
  Bytes disk = BlankDiskette(Medium::k1440K);
  le::Put16(&disk[17], 100);  // root entries: not whole sectors
  Insert('A', disk);
  ASSERT_TRUE(Run(ReadDisketteJob, 'A'));
  ExpectEnd(KIND_STRING, STR_INCOMPATIBLE_DRIVE);
  EXPECT_EQ(recorder_->count(UM_GEOMETRY), 0);
  EXPECT_EQ(Job.LastAction.load(), ACTION_NONE);
}

TEST_F(ReadJobTest, NoMemoryForTheImage) {
  Insert('A', BlankDiskette(Medium::k1440K));
  PlatformSetAllocationLimit(1024 * 1024);
  const bool ran = Run(ReadDisketteJob, 'A');
  PlatformSetAllocationLimit(0);
  ASSERT_TRUE(ran);
  ExpectEnd(KIND_SYSTEM, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_FALSE(Job.Image.ImageBuffer);
}

}  // namespace
