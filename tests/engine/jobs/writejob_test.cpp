// The write job on virtual drives: the target looked at and asked about, its serial number, its
// layout (formatted, unformatted, the other medium of a pair), its bad clusters, and the
// cylinder loop with its switch to formatting and its failures.
#include <algorithm>
#include <cstring>

#include "engine/jobs/harness.h"
#include "support/fat12oracle.h"

namespace {

// Each test loads the image first, since the job takes what it writes from there, then puts a
// target into a drive and runs the job. The checks that follow read the target's bytes, the log of
// its operations and the messages the recorder kept.
class WriteJobTest : public JobTest {
 protected:
  // An image of medium with a few files, as a read would leave it.
  Bytes LoadSource(Medium medium, int lastCluster = 60) {
    // This serial differs from those the tests give their targets, so a check can tell whether the
    // image's own number arrived where the target's, or a new one, belongs.
    Bytes disk = BlankDiskette(medium, 0x0BADF00D);
    AddFile(disk, medium, 2, 10, 1);
    // The first file takes clusters 2 to 11, the second 40 to lastCluster: the default 60 gives 60
    // - 39 = 21 clusters. lastCluster must be at least 40. Several tests put their fault on
    // cluster 45 because it lies inside this second file.
    AddFile(disk, medium, 40, lastCluster - 39, 2);
    LoadImage(disk, medium);
    return disk;
  }
  // The image with another serial number, as it must arrive on a target that had it.
  static Bytes WithSerial(Bytes bytes, ULONG serial) {
    // The serial number is the four bytes at offset 39 of the boot sector. The bytes come by
    // value, so the caller's source stays as it was and can be compared again.
    le::Put32(&bytes[39], serial);
    return bytes;
  }
};

TEST_F(WriteJobTest, EmptyFormattedTargetIsWrittenByTrackWithItsOwnSerial) {
  const Bytes source = LoadSource(Medium::k1440K);
  const auto target = Insert('B', BlankDiskette(Medium::k1440K, 0xCAFEBABE));
  ASSERT_TRUE(Run(WriteDisketteJob, 'B'));
  ExpectEnd(KIND_SYSTEM, 0);
  EXPECT_TRUE(Questions(STATUS_OVERWRITE).empty());
  EXPECT_EQ(target.bytes(), WithSerial(source, 0xCAFEBABE));
  EXPECT_EQ(BootSerial(ImageBytes()), 0xCAFEBABEu) << "the image carries the target's serial";
  const auto ops = target.operations();
  EXPECT_EQ(CountOps(ops, "format"), 0);
  EXPECT_EQ(CountOps(ops, "writetrack"), 0);
  // A 1.44M track is 18 * 512 = 9216 bytes, and 80 cylinders of two heads make 160 tracks.
  // Together with the 160 writes counted next, this shows that each track went out once, in one
  // piece.
  EXPECT_EQ(TracksTransferred(ops, "write", 18 * 512).size(), 160u);
  // The space after the word matters: it keeps "writetrack" operations out of the count of plain
  // writes.
  EXPECT_EQ(CountOps(ops, "write "), 160);
  EXPECT_EQ(Job.LastAction.load(), ACTION_WRITE);
}

TEST_F(WriteJobTest, TargetWithDataIsNotTouchedWhenTheAnswerIsNo) {
  LoadSource(Medium::k720K);
  Bytes disk = BlankDiskette(Medium::k720K, 0x01020304);
  // A label field is 11 characters padded with blanks. The question is expected to carry it
  // without the padding, as "BACKUP".
  SetVolumeLabel(disk, Medium::k720K, "BACKUP     ");
  AddFile(disk, Medium::k720K, 2, 3, 9);
  const auto target = Insert('A', disk);
  std::string label;
  ULONG serial = 0;
  // The serial and label are copied out while the question is being delivered, so the checks below
  // do not depend on the block behind mp2 outliving the job. The serial is at offset 0 and the
  // text starts at offset 5.
  recorder_->observer = [&](const RecordedMessage& m) {
    if (m.msg == UM_STATUS && SHORT1FROMMP(m.mp1) == STATUS_OVERWRITE) {
      const BYTE* info = PVOIDFROMMP<const BYTE>(m.mp2);
      serial = le::Get32(info);
      label = reinterpret_cast<const char*>(info + 5);
    }
  };
  ASSERT_TRUE(Run(WriteDisketteJob, 'A', {MBID_NO}));
  ExpectEnd(KIND_STRING, 0);
  EXPECT_EQ(label, "BACKUP");
  EXPECT_EQ(serial, 0x01020304u);
  EXPECT_EQ(recorder_->messages.size(), 2u) << "the question and the end report only";
  EXPECT_EQ(target.bytes(), disk);
  // No open in the log means that looking at the target and asking about it came before the job
  // opened the drive for its own work.
  EXPECT_EQ(CountOps(target.operations(), "open"), 0);
}

TEST_F(WriteJobTest, TargetWithDataIsWrittenWhenTheAnswerIsYes) {
  const Bytes source = LoadSource(Medium::k720K);
  Bytes disk = BlankDiskette(Medium::k720K, 0x01020304);
  AddFile(disk, Medium::k720K, 2, 3, 9);
  const auto target = Insert('A', disk);
  ASSERT_TRUE(Run(WriteDisketteJob, 'A', {MBID_YES}));
  ExpectEnd(KIND_SYSTEM, 0);
  EXPECT_EQ(Questions(STATUS_OVERWRITE).size(), 1u);
  EXPECT_EQ(target.bytes(), WithSerial(source, 0x01020304));
}

TEST_F(WriteJobTest, UnformattedTargetIsFormattedAndWrittenByTrackWithANewSerial) {
  const Bytes source = LoadSource(Medium::k1440K);
  const auto target = Insert('B', UnformattedDiskette(Medium::k1440K), "unformatted all\n");
  ASSERT_TRUE(Run(WriteDisketteJob, 'B'));
  ExpectEnd(KIND_SYSTEM, 0);
  EXPECT_TRUE(Questions(STATUS_OVERWRITE).empty());
  // An unformatted target has no serial to keep, so the job makes one up. The test cannot know it
  // beforehand and takes it from the image afterwards; it must be neither zero nor the one the
  // image came with.
  const ULONG serial = BootSerial(ImageBytes());
  EXPECT_NE(serial, 0u);
  EXPECT_NE(serial, 0x0BADF00Du);
  EXPECT_EQ(target.bytes(), WithSerial(source, serial));
  const auto ops = target.operations();
  for (int c = 0; c < 80; ++c) {
    for (int h = 0; h < 2; ++h) {
      const std::string track = std::to_string(c) + "/" + std::to_string(h);
      EXPECT_TRUE(HasOp(ops, "format " + track)) << track;
      EXPECT_TRUE(HasOp(ops, "writetrack " + track + "/0/18")) << track;
      // Verify None: each fresh track is read back once, by its own call.
      EXPECT_TRUE(HasOp(ops, "verifytrack " + track + "/0/18")) << track;
    }
  }
  // An unformatted target goes by track from the first cylinder on; a plain write here would mean
  // that the job had tried the formatted way first.
  EXPECT_EQ(CountOps(ops, "write "), 0);
  EXPECT_EQ(CountOps(ops, "verifytrack"), 160);
  // Progress before and after each cylinder's formatting, then the end of the work.
  EXPECT_EQ(recorder_->count(UM_PROGRESS), 2 * 80 + 1);
}

TEST_F(WriteJobTest, UnformattedTargetGetsTheLayoutOfTheImagesMedium) {
  const Bytes source = LoadSource(Medium::k720K);
  const auto target = Insert('B', UnformattedDiskette(Medium::k1440K), "unformatted all\n");
  ASSERT_TRUE(Run(WriteDisketteJob, 'B'));
  ExpectEnd(KIND_SYSTEM, 0);
  const Bytes written = target.bytes();
  // The target medium is 1.44M and may give back more bytes than the 720K image has, so what
  // follows looks only at the image's length. The boot sector is left out of the comparison
  // because its serial number is replaced.
  ASSERT_GE(written.size(), source.size());
  EXPECT_EQ(le::Get16(&written[19]), 1440) << "the 720K entry for a 9-sector image";
  EXPECT_EQ(Slice(written, 512, source.size() - 512), Slice(source, 512, source.size() - 512));
}

TEST_F(WriteJobTest, VerifySwitchChecksEveryTrackWrite) {
  LoadSource(Medium::k720K);
  const auto target = Insert('B', UnformattedDiskette(Medium::k720K), "unformatted all\n");
  DosSetVerify(1);
  const bool ran = Run(WriteDisketteJob, 'B');
  // Verify is switched off before the assertion, since a failed ASSERT leaves the test at once and
  // the switch would stay on for the tests that run after it in this process.
  DosSetVerify(0);
  ASSERT_TRUE(ran);
  ExpectEnd(KIND_SYSTEM, 0);
  const auto ops = target.operations();
  int writes = 0;
  for (size_t i = 0; i < ops.size(); ++i) {
    // Operations other than track writes are passed over; the count of 160 after the loop makes
    // sure that it did not pass over everything.
    if (ops[i].rfind("writetrack ", 0) != 0) continue;
    ++writes;
    // Read back right after it on cylinder 0, after the other head's write on the others.
    const bool cylinder0 = ops[i].rfind("writetrack 0/", 0) == 0;
    // Dropping the five letters of "write" turns "writetrack 3/1/0/9" into "verifytrack 3/1/0/9",
    // the check of just that track.
    const std::string verify = "verify" + ops[i].substr(5);
    const auto from = ops.begin() + static_cast<long>(i) + 1;
    // The end is exclusive: on cylinder 0 the verify must be the very next operation, elsewhere
    // one of the next three. Near the end of the log the window is cut to its size.
    const auto to = ops.begin() + static_cast<long>(std::min(ops.size(), i + (cylinder0 ? 2 : 4)));
    EXPECT_EQ(std::count(from, to, verify), 1) << "after " << ops[i];
  }
  EXPECT_EQ(writes, 160);
  EXPECT_EQ(CountOps(ops, "verifytrack"), 160);
}

TEST_F(WriteJobTest, AVerifyFailureCountsAsAWriteFailure) {
  const Medium medium = Medium::k720K;
  LoadSource(medium);
  // In a 720K layout the data begins at sector 14 with two sectors to a cluster, so cluster 45
  // starts at 14 + 43 * 2 = sector 100.
  const ULONG sector = LayoutOf(medium).clusterOffset(45) / 512;
  Insert('B', UnformattedDiskette(medium),
         "unformatted all\nverify-error " + std::to_string(sector) + "\n");
  DosSetVerify(1);
  const bool ran = Run(WriteDisketteJob, 'B', {MBID_IGNORE});
  DosSetVerify(0);
  ASSERT_TRUE(ran);
  ExpectEnd(KIND_SYSTEM, 0);
  // The write itself succeeds and only the reading back fails, yet the question carries the same
  // 28 as it does for a sector that cannot be written.
  EXPECT_EQ(Questions(STATUS_QUESTION), std::vector<USHORT>{28});
}

TEST_F(WriteJobTest, PairedMediaTakeTheTargetsLayout) {
  struct Case {
    Medium image, target;
    int lastCluster;
    int kind, code;
  };
  const Case cases[] = {
      {Medium::k720K, Medium::k360K, 355, KIND_SYSTEM, 0},
      {Medium::k720K, Medium::k360K, 356, KIND_STRING, STR_INCOMPATIBLE_DRIVE},
      {Medium::k360K, Medium::k720K, 300, KIND_SYSTEM, 0},
      {Medium::k1440K, Medium::k1200K, 2000, KIND_SYSTEM, 0},
      {Medium::k1200K, Medium::k1440K, 2000, KIND_SYSTEM, 0},
      {Medium::k1200K, Medium::k360K, 100, KIND_STRING, STR_INCOMPATIBLE_DRIVE},
      // DMF shares the 1.44M drive but pairs with no medium, however little the image holds.
      {Medium::k1680K, Medium::k1680K, 800, KIND_SYSTEM, 0},
      {Medium::k1680K, Medium::k1440K, 41, KIND_STRING, STR_INCOMPATIBLE_DRIVE},
      {Medium::k1440K, Medium::k1680K, 41, KIND_STRING, STR_INCOMPATIBLE_DRIVE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(SpecOf(c.image).name) + " to " + SpecOf(c.target).name + " up to " +
                 std::to_string(c.lastCluster));
    ResetJobRecord();
    Job.Settings.TickerEnabled.store(0);
    const Bytes source = LoadSource(c.image, c.lastCluster);
    const Bytes blank = BlankDiskette(c.target);
    const auto target = Insert('A', blank);
    ASSERT_TRUE(Run(WriteDisketteJob, 'A'));
    ExpectEnd(c.kind, c.code);
    const Bytes written = target.bytes();
    if (c.code != 0) {
      EXPECT_EQ(written, blank);
      EXPECT_EQ(CountOps(target.operations(), "write "), 0);
      continue;
    }
    const FatLayout to = LayoutOf(c.target);
    const FatLayout from = LayoutOf(c.image);
    EXPECT_EQ(le::Get16(&written[19]), to.bpb.totalSectors());
    EXPECT_EQ(le::Get16(&written[22]), to.bpb.sectorsPerFat());
    EXPECT_EQ(written[21], to.bpb.mediaDescriptor());
    EXPECT_EQ(FatEntry12(written, c.target, 1, 45), FatEntry12(source, c.image, 0, 45));
    // Every cluster lands unchanged, shifted with the FATs.
    for (int cluster : {2, 11, 40, c.lastCluster}) {
      EXPECT_EQ(Slice(written, to.clusterOffset(cluster), to.clusterBytes()),
                Slice(source, from.clusterOffset(cluster), from.clusterBytes()))
          << "cluster " << cluster;
    }
  }
}

TEST_F(WriteJobTest, TracksPastTheImagesEndAreWrittenAsFormatted) {
  LoadSource(Medium::k360K);
  Bytes disk = BlankDiskette(Medium::k720K);
  const FatLayout to = LayoutOf(Medium::k720K);
  // The free area holds 0x55 beforehand, so a track that the job left alone would show up against
  // the fill expected at the end. The FAT stays empty, so no overwrite question comes.
  std::fill(disk.begin() + to.dataSector() * 512, disk.end(), 0x55);
  const auto target = Insert('A', disk);
  ASSERT_TRUE(Run(WriteDisketteJob, 'A'));
  ExpectEnd(KIND_SYSTEM, 0);
  // The target's cylinder 1 begins at image offset 8192; the 360K image ends at 368640.
  const ULONG end = 9216 + (368640 - 8192);
  const Bytes written = target.bytes();
  EXPECT_EQ(Slice(written, end, ULONG(written.size()) - end), Bytes(written.size() - end, 0xF6));
}

TEST_F(WriteJobTest, FailingDosWriteSwitchesToFormattingFromThatCylinder) {
  const Medium medium = Medium::k720K;
  const Bytes source = LoadSource(medium);
  // This is logical sector 11 * 9 + 4 = 103. It fails a single time, so the same cylinder can be
  // written once the job has turned to formatting.
  const ULONG sector = (5 * 2 + 1) * 9 + 4;  // cylinder 5, head 1
  const auto target = Insert('A', BlankDiskette(medium, 0x77),
                             "write-error " + std::to_string(sector) + " times 1\n");
  // No answers are given, because the change to formatting must happen without a question.
  ASSERT_TRUE(Run(WriteDisketteJob, 'A'));
  ExpectEnd(KIND_SYSTEM, 0);
  EXPECT_EQ(target.bytes(), WithSerial(source, 0x77));
  const auto ops = target.operations();
  for (int c = 0; c < 80; ++c) {
    // The comparison works both ways: cylinders 0 to 4 must not have been formatted and 5 to 79
    // must have been.
    EXPECT_EQ(HasOp(ops, "format " + std::to_string(c) + "/0"), c >= 5) << c;
    EXPECT_EQ(HasOp(ops, "writetrack " + std::to_string(c) + "/0/0/9"), c >= 5) << c;
  }
  // Cylinder 5 went by DosWrite up to its failing head, then again from head 0 by track.
  EXPECT_TRUE(HasOp(ops, "write " + std::to_string(10 * 4608) + "/4608"));
  EXPECT_TRUE(HasOp(ops, "writetrack 5/1/0/9"));
}

TEST_F(WriteJobTest, WriteProtectedTargetEndsWithError19AndNothingWritten) {
  LoadSource(Medium::k1440K);
  const Bytes blank = BlankDiskette(Medium::k1440K);
  const auto target = Insert('A', blank, "write-protected\n");
  ASSERT_TRUE(Run(WriteDisketteJob, 'A'));
  ExpectEnd(KIND_SYSTEM, ERROR_WRITE_PROTECT);
  EXPECT_EQ(target.bytes(), blank);
  for (const auto& op : target.operations()) {
    // The prefix takes in plain writes and track writes alike. The job may try to write, but every
    // attempt must have ended with error 19.
    if (op.rfind("write", 0) == 0) {
      EXPECT_NE(op.find("-> 19"), std::string::npos) << op;
    }
  }
}

TEST_F(WriteJobTest, WriteProtectionFoundInALaterCylinderIsReportedAsError19) {
  const Medium medium = Medium::k720K;
  LoadSource(medium);
  const ULONG sector = (5 * 2 + 1) * 9 + 4;  // cylinder 5, head 1: the tab slid over mid-write
  const auto target =
      Insert('A', BlankDiskette(medium), "write-error " + std::to_string(sector) + " error 19\n");
  ASSERT_TRUE(Run(WriteDisketteJob, 'A'));
  ExpectEnd(KIND_SYSTEM, ERROR_WRITE_PROTECT);
  EXPECT_TRUE(Questions(STATUS_QUESTION).empty());
  const auto ops = target.operations();
  // Track 10 is cylinder 5, head 0, the last one that went through; the failing write of track 11
  // is not among the transfers.
  EXPECT_EQ(TracksTransferred(ops, "write", 9 * 512).back(), 10) << "nothing after the failure";
  // A write error of another kind makes the job format from that cylinder on. Error 19 must not,
  // since formatting cannot get past the protection either.
  EXPECT_EQ(CountOps(ops, "format"), 0);
  EXPECT_EQ(Job.LastAction.load(), ACTION_WRITE);
}

TEST_F(WriteJobTest, IgnoreOnAWriteErrorMarksTheClusterBadInBothFats) {
  const Medium medium = Medium::k720K;
  const FatLayout layout = LayoutOf(medium);
  LoadSource(medium);
  const ULONG sector = layout.clusterOffset(45) / 512;  // a file's
  // Without a "times" the sector keeps failing, so the DosWrite, the track and the single sector
  // all fail before the question is asked.
  const auto target =
      Insert('A', BlankDiskette(medium), "write-error " + std::to_string(sector) + "\n");
  ASSERT_TRUE(Run(WriteDisketteJob, 'A', {MBID_IGNORE}));
  ExpectEnd(KIND_SYSTEM, 0);
  EXPECT_EQ(Questions(STATUS_QUESTION), std::vector<USHORT>{28});
  EXPECT_EQ(Job.FatModified.load(), 1);
  const Bytes written = target.bytes();
  EXPECT_EQ(FatEntry12(written, medium, 0, 45), 0xFF7);
  EXPECT_EQ(FatEntry12(written, medium, 1, 45), 0xFF7);
  // One write of both heads is 2 * 9 * 512 = 9216 bytes. The first pass goes by tracks of 4608, so
  // this count sees just the second writing, which brings the changed FATs to the target.
  EXPECT_EQ(CountOps(target.operations(), "write 0/9216"), 1) << "cylinder 0 written again";
}

TEST_F(WriteJobTest, RetryWritesTheSameSectorAgainAsOftenAsAnswered) {
  const Medium medium = Medium::k720K;
  const Bytes source = LoadSource(medium);
  const ULONG at = LayoutOf(medium).clusterOffset(45);
  const ULONG sector = at / 512;
  // The cylinder's DosWrite and its track run fail first, then the sector twice on its own.
  const auto target =
      Insert('A', BlankDiskette(medium), "write-error " + std::to_string(sector) + " times 4\n");
  ASSERT_TRUE(Run(WriteDisketteJob, 'A', {MBID_RETRY, MBID_RETRY}));
  ExpectEnd(KIND_SYSTEM, 0);
  EXPECT_EQ(Questions(STATUS_QUESTION), std::vector<USHORT>(2, 28));
  // Sector 100 becomes cylinder 100 / 18 = 5, head 100 / 9 % 2 = 1 and sector 100 % 9 = 1, counted
  // from 0, so the operation looked for is "writetrack 5/1/1/1".
  const std::string single = "writetrack " + std::to_string(sector / 18) + "/" +
                             std::to_string(sector / 9 % 2) + "/" + std::to_string(sector % 9) +
                             "/1";
  // Two tries fail and bring one question each; the third, after the second Retry, succeeds.
  EXPECT_EQ(CountOps(target.operations(), single), 3);
  const Bytes written = target.bytes();
  EXPECT_EQ(Slice(written, at, 512), Slice(source, at, 512));
  // A sector that was written in the end must not leave its cluster marked bad.
  EXPECT_EQ(FatEntry12(written, medium, 0, 45), FatEntry12(source, medium, 0, 45));
}

TEST_F(WriteJobTest, ABadSectorInCylinder0IsPassedOverWhenItsFatsAreWrittenAgain) {
  const Medium medium = Medium::k1440K;
  LoadSource(medium);
  // The 1.44M data area begins at sector 33 with one sector to a cluster, so cluster 3 is sector
  // 34. That is on cylinder 0, which is written again once the FATs carry the bad mark, and so the
  // sector fails a second time.
  const auto target = Insert('A', BlankDiskette(medium), "write-error 34\n");  // cluster 3
  ASSERT_TRUE(Run(WriteDisketteJob, 'A', {MBID_IGNORE}));
  ExpectEnd(KIND_SYSTEM, 0);
  EXPECT_EQ(Questions(STATUS_QUESTION), std::vector<USHORT>{28});
  const Bytes written = target.bytes();
  EXPECT_EQ(FatEntry12(written, medium, 0, 3), 0xFF7);
  EXPECT_EQ(FatEntry12(written, medium, 1, 3), 0xFF7);
  // The second time the sector fails nobody is asked; the job notes that it passed it over.
  const std::vector<SectorNote> notes = TakeSectorNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].cylinder, 0);
  EXPECT_EQ(notes[0].sectorIndex, 34);
  EXPECT_EQ(notes[0].kind, SectorNoteKind::BadClusterUnwritten);
  EXPECT_TRUE(notes[0].onTarget);
}

TEST_F(WriteJobTest, TargetBadClustersAreMergedIntoTheNewFat) {
  const Medium medium = Medium::k1440K;
  LoadSource(medium);
  Bytes disk = BlankDiskette(medium);
  // The image's files use clusters 2 to 11 and 40 to 60, so the mark on 100 can be merged without
  // touching a file.
  SetFatEntry12(disk, medium, 100, 0xFF7);  // free in the image
  const auto target = Insert('A', disk);
  // The Yes answers the overwrite question, which the bad mark alone is enough to bring up.
  ASSERT_TRUE(Run(WriteDisketteJob, 'A', {MBID_YES}));
  ExpectEnd(KIND_SYSTEM, 0);
  EXPECT_TRUE(Questions(STATUS_QUESTION).empty());
  EXPECT_EQ(FatEntry12(target.bytes(), medium, 0, 100), 0xFF7);
  EXPECT_EQ(FatEntry12(target.bytes(), medium, 1, 100), 0xFF7);
  EXPECT_EQ(CountOps(target.operations(), "write 0/18432"), 1) << "cylinder 0 written again";
}

TEST_F(WriteJobTest, TargetBadClusterUnderAFileAsksBeforeWriting) {
  const Medium medium = Medium::k1440K;
  for (USHORT answer : {MBID_NO, MBID_YES}) {
    SCOPED_TRACE(answer);
    const Bytes source = LoadSource(medium);
    Bytes disk = BlankDiskette(medium);
    SetFatEntry12(disk, medium, 5, 0xFF7);  // the image's first file
    const auto target = Insert('A', disk);
    // A bad cluster is not free: the target counts as holding data.
    ASSERT_TRUE(Run(WriteDisketteJob, 'A', {MBID_YES, answer}));
    EXPECT_EQ(recorder_->count(UM_STATUS, STATUS_OVERWRITE), 1);
    ASSERT_EQ(recorder_->count(UM_STATUS, STATUS_QUESTION), 1);
    for (const auto& m : recorder_->messages) {
      if (m.msg == UM_STATUS && SHORT1FROMMP(m.mp1) == STATUS_QUESTION) {
        EXPECT_EQ(m.mp2, MessageRef(KIND_YESNO, STR_CANNOT_USE_BAD_SECTORS));
      }
    }
    if (answer == MBID_NO) {
      ExpectEnd(KIND_STRING, 0);
      EXPECT_EQ(target.bytes(), disk);
    } else {
      ExpectEnd(KIND_SYSTEM, 0);
      EXPECT_EQ(FatEntry12(target.bytes(), medium, 0, 5), FatEntry12(source, medium, 0, 5));
    }
  }
}

TEST_F(WriteJobTest, FastModeWritesOnlyTracksWithData) {
  const Medium medium = Medium::k1440K;
  Bytes disk = BlankDiskette(medium);
  AddFile(disk, medium, 2, 20, 1);  // clusters 2 to 21: sectors 33 to 52
  LoadImage(disk, medium);
  // Both settings are needed: the image is marked as read in fast mode and the exact mode is off,
  // so the job may leave out tracks without data.
  Job.Image.FastReadImage.store(1);
  Job.Settings.ExactMode.store(0);
  const auto target = Insert('A', BlankDiskette(medium));
  ASSERT_TRUE(Run(WriteDisketteJob, 'A'));
  ExpectEnd(KIND_SYSTEM, 0);
  const auto ops = target.operations();
  // Sectors 33 to 52 lie on tracks 33 / 18 = 1 and 52 / 18 = 2; track 0 is written for the boot
  // sector and the FATs.
  EXPECT_EQ(TracksTransferred(ops, "write", 18 * 512), (std::vector<int>{0, 1, 2}));
  // The position passes over every other track, after going back to the start once the
  // target's cylinder 0 had been read for its bad clusters.
  EXPECT_EQ(CountOps(ops, "seek "), 157 + 1);
}

TEST_F(WriteJobTest, StopEndsWithoutAMessageAndWriteStaysPossible) {
  LoadSource(Medium::k1440K);
  // Slowed to real time (2 %), so that the stop, posted from the progress it sees, reaches the
  // job on its way whatever the load: the job does not wait for its posts to be read.
  Insert('A', BlankDiskette(Medium::k1440K), "speed 0.02\n");
  recorder_->observer = [](const RecordedMessage& m) {
    if (m.msg == UM_PROGRESS && SHORT1FROMMP(m.mp1) == 10) Job.StopRequested.store(1);
  };
  ASSERT_TRUE(Run(WriteDisketteJob, 'A'));
  // A string end with code 0 is the end without a message, the same as after a No to a question.
  ExpectEnd(KIND_STRING, 0);
  EXPECT_EQ(Job.LastAction.load(), ACTION_WRITE);
}

}  // namespace

namespace {

class WriteTargetTest : public JobTest {};

// The target is in fact empty, so a question can come only from the failed reading of its FAT. The
// job has to assume data rather than overwrite without asking.
TEST_F(WriteTargetTest, AnUnreadableAllocationCountsAsATargetWithData) {
  Bytes disk = BlankDiskette(Medium::k720K);
  AddFile(disk, Medium::k720K, 2, 5, 1);
  LoadImage(disk, Medium::k720K);
  const Bytes empty = BlankDiskette(Medium::k720K);
  // The label and serial can be read, the FAT that tells the free units cannot.
  const auto target = Insert('A', empty, "read-error 1-3\n");
  ASSERT_TRUE(Run(WriteDisketteJob, 'A', {MBID_NO}));
  EXPECT_EQ(Questions(STATUS_OVERWRITE).size(), 1u);
  ExpectEnd(KIND_STRING, 0);
  EXPECT_EQ(target.bytes(), empty);
}

TEST_F(WriteTargetTest, ASerialNumberGoesOnlyIntoABootSectorWithTheExtendedRecord) {
  Bytes disk = BlankDiskette(Medium::k1440K, 0x11111111);
  // Byte 38 is the signature that says whether the serial and label fields follow it; with 0 there
  // the four bytes at 39 belong to something else and must not be changed.
  disk[38] = 0;  // an old boot sector: bytes 39 to 42 are not a serial number field
  const Bytes old(disk.begin() + 39, disk.begin() + 43);
  LoadImage(disk, Medium::k1440K);
  const auto target = Insert('A', BlankDiskette(Medium::k1440K, 0x22222222));
  ASSERT_TRUE(Run(WriteDisketteJob, 'A'));
  ExpectEnd(KIND_SYSTEM, 0);
  // Neither the image nor the target may have taken 0x22222222, the serial the target came with.
  EXPECT_EQ(Slice(ImageBytes(), 39, 4), old);
  EXPECT_EQ(Slice(target.bytes(), 39, 4), old);
}

// The single-sided 180K layout (40 cylinders of 9 sectors on one head) on the first half of a
// 360K diskette: its system area fills the one track of cylinder 0.
constexpr ULONG kOneSidedBytes = 360 * 512;
// The system area is one boot sector, two FATs of two sectors and 64 root entries of 32 bytes in
// four sectors: 1 + 4 + 4 = 9.
constexpr ULONG kOneSidedData = 9 * 512;

Bytes OneSidedDiskette(int usedClusters) {
  Bytes disk = BlankDiskette(Medium::k360K);
  const BYTE bpb[] = {0x00, 0x02, 1, 1, 0, 2, 64, 0, 0x68, 0x01, 0xFC, 2, 0, 9, 0, 1, 0};
  std::copy(std::begin(bpb), std::end(bpb), disk.begin() + 11);
  std::fill(disk.begin() + 512, disk.begin() + kOneSidedData, 0);
  const fat12oracle::Plan plan = fat12oracle::PlanOf(disk);
  fat12oracle::StartFats(disk, plan);
  fat12oracle::PutChain(disk, plan, 2, unsigned(usedClusters));
  std::memcpy(&disk[2560], "ONESIDE BIN", 11);
  disk[2560 + 11] = 0x20;
  le::Put16(&disk[2560 + 26], 2);
  le::Put32(&disk[2560 + 28], ULONG(usedClusters) * 512);
  for (ULONG b = 0; b < ULONG(usedClusters) * 512; ++b) {
    disk[kOneSidedData + b] = BYTE(b * 11 % 253);
  }
  return disk;
}

// The 180K diskette lies on head 0 of a 360K medium: its logical sector s is on cylinder s / 9.
Bytes OnHead0(const Bytes& logical, Bytes medium) {
  // Logical track 1 lands at byte 9216 of the medium, since every second track there belongs to
  // head 1. The tracks of head 1 keep what the medium held.
  for (ULONG track = 0; track < 40; ++track) {
    std::copy(logical.begin() + track * 4608, logical.begin() + (track + 1) * 4608,
              medium.begin() + track * 2 * 4608);
  }
  return medium;
}
// The inverse of OnHead0: it gathers the 40 tracks of head 0 and leaves out what lies on head 1.
Bytes FromHead0(const Bytes& medium) {
  Bytes logical(kOneSidedBytes);
  for (ULONG track = 0; track < 40; ++track) {
    std::copy(medium.begin() + track * 2 * 4608, medium.begin() + (track * 2 + 1) * 4608,
              logical.begin() + track * 4608);
  }
  return logical;
}

TEST_F(WriteTargetTest, AOneSidedDisketteIsCopiedWithTwoSlots) {
  const Bytes logical = Slice(OneSidedDiskette(200), 0, kOneSidedBytes);
  Insert('A', OnHead0(logical, BlankDiskette(Medium::k360K)));
  ASSERT_TRUE(Run(ReadDisketteJob, 'A'));
  ExpectEnd(KIND_SYSTEM, 0);
  ASSERT_EQ(ImageBytes(), logical);
  for (USHORT exact : {USHORT{1}, USHORT{0}}) {
    SCOPED_TRACE(exact);
    Job.Settings.ExactMode.store(exact);
    Bytes blank = Slice(OneSidedDiskette(0), 0, kOneSidedBytes);
    // With 0x55 in its data area the target shows which tracks were written. Its FAT has no
    // cluster in use, so neither round brings an overwrite question.
    std::fill(blank.begin() + kOneSidedData, blank.end(), 0x55);
    const auto target = Insert('B', OnHead0(blank, BlankDiskette(Medium::k360K)));
    ASSERT_TRUE(Run(WriteDisketteJob, 'B'));
    ExpectEnd(KIND_SYSTEM, 0);
    Bytes expected = logical;
    le::Put32(&expected[39], BootSerial(blank));
    if (!exact) {  // the tracks without data were not written
      // The data ends at 4608 + 200 * 512 = 107008, rounded up to whole tracks 24 * 4608 = 110592.
      // From there on a fast write leaves the target's 0x55.
      const ULONG end = (kOneSidedData + 200 * 512 + 4607) / 4608 * 4608;
      std::copy(blank.begin() + end, blank.end(), expected.begin() + end);
    }
    const Bytes written = FromHead0(target.bytes());
    const auto differ = std::mismatch(written.begin(), written.end(), expected.begin());
    EXPECT_EQ(differ.first, written.end())
        << "first difference at " << differ.first - written.begin();
    // In the fast round the compare must find the diskettes equal although the tracks without data
    // still hold 0x55.
    ASSERT_TRUE(Run(CompareDisketteJob, 'B'));
    ExpectEnd(KIND_SYSTEM, 0);
  }
}

}  // namespace

namespace {

class SystemAreaTest : public JobTest {};

TEST_F(SystemAreaTest, AnUnwritableFatEndsTheWriteWithDiskNotUsableOnce) {
  Bytes disk = BlankDiskette(Medium::k720K);
  AddFile(disk, Medium::k720K, 2, 5, 1);
  LoadImage(disk, Medium::k720K);
  Insert('A', BlankDiskette(Medium::k720K), "write-error 5\n");  // the second FAT
  ASSERT_TRUE(Run(WriteDisketteJob, 'A'));
  ExpectEnd(KIND_STRING, STR_DISK_NOT_USABLE);
  EXPECT_TRUE(Questions(STATUS_QUESTION).empty());
  const std::vector<SectorNote> notes = TakeSectorNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].sectorIndex, 5);
  EXPECT_EQ(notes[0].kind, SectorNoteKind::SystemAreaUnwritten);
}

TEST_F(SystemAreaTest, AnUnreadableFatEndsTheCompareWithDiskNotUsableOnce) {
  const Bytes disk = BlankDiskette(Medium::k720K);
  LoadImage(disk, Medium::k720K);
  // The file-system query reads the first FAT; the second one fails only for the job.
  Insert('A', disk, "read-error 5\n");
  ASSERT_TRUE(Run(CompareDisketteJob, 'A'));
  ExpectEnd(KIND_STRING, STR_DISK_NOT_USABLE);
}

TEST_F(SystemAreaTest, ADisketteOfAnUnsupportedLayoutIsNotCompared) {
  Bytes disk = BlankDiskette(Medium::k1440K);
  LoadImage(disk, Medium::k1440K);
  le::Put16(&disk[17], 100);  // root entries: not whole sectors
  const auto d = Insert('A', disk);
  ASSERT_TRUE(Run(CompareDisketteJob, 'A'));
  ExpectEnd(KIND_STRING, STR_INCOMPATIBLE_DRIVE);
  EXPECT_EQ(CountOps(d.operations(), "read"), 0);
}

}  // namespace

namespace {

class ModeChangeTest : public JobTest {};

TEST_F(ModeChangeTest, SwitchingToExactDuringAFastWriteNeverWritesAnotherTracksBytes) {
  const Medium medium = Medium::k1440K;
  const FatLayout layout = LayoutOf(medium);
  Bytes disk = BlankDiskette(medium);
  // A file on every fourth track, so that tracks with data and empty ones take turns.
  for (int track = 4; track < 150; track += 4) {
    // A cluster is one sector here, so track 4 begins at cluster 72 - 33 + 2 = 41 and 18 clusters
    // fill it exactly. The track number is also the seed, so that each file has its own content.
    const int cluster = int((ULONG(track) * 18 - layout.dataSector()) + 2);
    AddFile(disk, medium, cluster, 18, track);
  }
  LoadImage(disk, medium);
  Job.Image.FastReadImage.store(1);
  Job.Settings.ExactMode.store(0);
  Bytes old = BlankDiskette(medium);
  std::fill(old.begin() + layout.dataSector() * 512, old.end(), 0x55);
  const auto target = Insert('A', old);
  recorder_->observer = [](const RecordedMessage& m) {
    // The mode changes while the job is running, at a point the test does not fix; the checks must
    // hold wherever it falls.
    if (m.msg == UM_PROGRESS && SHORT1FROMMP(m.mp1) == 20) Job.Settings.ExactMode.store(1);
  };
  ASSERT_TRUE(Run(WriteDisketteJob, 'A'));
  ExpectEnd(KIND_SYSTEM, 0);
  const Bytes written = target.bytes();
  const ULONG track = layout.bytesPerTrack();
  for (int t = 2; t < 160; ++t) {
    // A track may hold the image's bytes or its old ones, but nothing else: bytes of another track
    // would mean that the position and the buffer had come apart at the change.
    const Bytes got = Slice(written, t * track, track);
    EXPECT_TRUE(got == Slice(disk, t * track, track) || got == Slice(old, t * track, track))
        << "track " << t;
  }
  // The tracks with files must have arrived in either mode, so for them the old content is no
  // longer accepted.
  for (int t = 4; t < 150; t += 4) {
    EXPECT_EQ(Slice(written, t * track, track), Slice(disk, t * track, track)) << "track " << t;
  }
}

// The switch comes while the job waits on a question about a sector of the second file
// (cylinder 42), so it falls in the middle of the write however the threads are scheduled: the
// cylinder's DosWrite fails, then its track, then the sector, which is asked about.
TEST_F(ModeChangeTest, ChangingFastToExactDuringTheWriteWritesNoUnreadImageBytes) {
  const Medium medium = Medium::k1440K;
  const FatLayout layout = LayoutOf(medium);
  Bytes disk = BlankDiskette(medium);
  AddFile(disk, medium, 2, 30, 1);
  // Clusters 1500 to 1519 are sectors 1531 to 1550. Sector 1535, which is made to fail, is on
  // cylinder 42, as 42 * 36 = 1512.
  AddFile(disk, medium, 1500, 20, 2);
  Insert('A', disk);
  Job.Settings.ExactMode.store(0);
  ASSERT_TRUE(Run(ReadDisketteJob, 'A'));
  ASSERT_EQ(Job.Image.FastReadImage.load(), 1);
  // The fast read left this part of the image without the diskette's fill. Were it 0xF6 already,
  // writing unread bytes could not be told from writing the right ones.
  ASSERT_NE(ImageBytes()[layout.clusterOffset(1000)], 0xF6) << "unread in the image";

  Bytes old = BlankDiskette(medium);
  std::fill(old.begin() + layout.dataSector() * 512, old.end(), 0x55);
  // The three failures are used up by the time of the question, so the Retry succeeds.
  const auto target = Insert('B', old, "write-error 1535 times 3\n");
  recorder_->observer = [](const RecordedMessage& m) {
    if (m.msg == UM_STATUS && SHORT1FROMMP(m.mp1) == STATUS_QUESTION) {
      Job.Settings.ExactMode.store(1);
    }
  };
  ASSERT_TRUE(Run(WriteDisketteJob, 'B', {MBID_RETRY}));
  ExpectEnd(KIND_SYSTEM, 0);
  EXPECT_EQ(Job.Image.FastReadImage.load(), 0);
  const Bytes written = target.bytes();
  const ULONG cylinder = layout.bytesPerTrack() * 2;
  // Cylinder 43 is the first one begun after the change to exact. From there on the target must
  // match the source diskette in its free areas too, not just in its files.
  const ULONG tail = 43 * cylinder;
  EXPECT_TRUE(Slice(written, tail, disk.size() - tail) == Slice(disk, tail, disk.size() - tail))
      << "every byte from the switch on";
  for (ULONG c = 1; c < 80; ++c) {
    const Bytes got = Slice(written, c * cylinder, cylinder);
    // A cylinder was either written with the diskette's bytes or passed over and left with its old
    // ones; a mixture or unread image bytes match neither.
    EXPECT_TRUE(got == Slice(disk, c * cylinder, cylinder) ||
                got == Slice(old, c * cylinder, cylinder))
        << "cylinder " << c;
  }
}

}  // namespace

// A write whose last flush failed is not a written diskette; a read through the same drive is
// not failed by it, and a write that failed already keeps its own error.
TEST_F(WriteJobTest, AFailedFlushAtTheCloseFailsTheWrite) {
  LoadSource(Medium::k1440K);
  Insert('B', BlankDiskette(Medium::k1440K, 0xCAFEBABE), "flush-error\n");
  ASSERT_TRUE(Run(WriteDisketteJob, 'B'));
  ExpectEnd(KIND_SYSTEM, ERROR_WRITE_FAULT);
  ASSERT_TRUE(Run(ReadDisketteJob, 'B'));
  ExpectEnd(KIND_SYSTEM, 0);
  Insert('B', BlankDiskette(Medium::k1440K, 0xCAFEBABE), "flush-error\nwrite-protected\n");
  ASSERT_TRUE(Run(WriteDisketteJob, 'B'));
  ExpectEnd(KIND_SYSTEM, ERROR_WRITE_PROTECT);
}
