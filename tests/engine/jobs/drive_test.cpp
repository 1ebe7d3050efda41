// The drive routines on their own: the track-run refusal, and the release of a held drive by the
// exit list when the process is ended by a signal.
#include <signal.h>

#include <fstream>
#include <thread>
#include <vector>

#include "disk/virtualdrive.h"
#include "engine/jobs/harness.h"
#include "support/process.h"

namespace {

class DriveTest : public JobTest {};

// The 0xFFFF defaults match no expected case, so a job that never got the drive fails the test
// instead of passing on old values.
struct RunResult {
  USHORT rc = 0xFFFF;
  USHORT bytes = 0xFFFF;
  bool prepared = true;
};
RunResult runResult;
// The job takes no arguments: the test sets these before Run and reads runResult after it.
USHORT runFirst = 0, runCount = 0, runSectorsPerTrack = 9;

// A job that takes the drive for writing and tries one track run.
void TrackRunJob() {
  if (AcquireDrive(kOpenDriveWrite) == NO_ERROR) {
    Job.TargetBpb = MediumRecordOf(Medium::k720K);
    Job.TargetBpb.setSectorsPerTrack(runSectorsPerTrack);
    Job.CurrentBpb = &Job.TargetBpb;
    // A refusal here is only recorded. The run is tried all the same, so that WriteTrackRun's own
    // refusal is tested too.
    runResult.prepared = PrepareTrackPackets(Job.TargetBpb);
    Job.CurrentCylinder.store(3);
    // Counts from 0 through both heads of the cylinder: with 9 sectors a track, 17 is the last
    // sector of head 1.
    Job.SectorIndex = runFirst;
    static BYTE data[18 * 512] = {};
    runResult.rc = WriteTrackRun(Job.DriveHandle, data, USHORT(runCount * 512), &runResult.bytes);
  }
  // Reached whether or not the drive was acquired, so the test gets its end report in both cases.
  ReleaseDrive(kReleaseByJob);
  DosSemClear(&Job.DriveSemaphore);
  PostEndReport(KIND_SYSTEM, 0);
}

// The front end takes notes while the job writes them: it never waits, loses none, and sees
// them in the order they were written; a log that is full drops the rest.
TEST_F(DriveTest, SectorNotesAreTakenWhileTheJobWritesThem) {
  PrepareJobStart();
  Job.TargetBpb = MediumRecordOf(Medium::k1440K);
  Job.CurrentBpb = &Job.TargetBpb;
  // The 100 extra notes must be dropped even though the reader empties the log meanwhile: taking
  // notes makes no room for new ones.
  constexpr int kNotes = kMaxSectorNotes + 100;
  std::thread job([] {
    for (int i = 0; i < kNotes; ++i) {
      // 36 is two heads of 18 sectors, so each note carries its own number: note 100 is cylinder
      // 2, index 28, and 2 * 36 + 28 gives 100 again.
      Job.CurrentCylinder.store(static_cast<USHORT>(i / 36));
      Job.SectorIndex = static_cast<USHORT>(i % 36);
      NoteSector(SectorNoteKind::BadClusterUnwritten);
    }
  });
  std::vector<SectorNote> taken;
  // Polls without waiting, so that taking and writing overlap; it ends only when a full log's
  // worth has arrived.
  while (taken.size() < kMaxSectorNotes) {
    const std::vector<SectorNote> more = TakeSectorNotes();
    taken.insert(taken.end(), more.begin(), more.end());
  }
  job.join();
  EXPECT_TRUE(TakeSectorNotes().empty());
  for (size_t i = 0; i < taken.size(); ++i) {
    ASSERT_EQ(taken[i].cylinder * 36 + taken[i].sectorIndex, static_cast<int>(i));
    ASSERT_TRUE(taken[i].onTarget);
  }
  PrepareJobStart();
  EXPECT_TRUE(TakeSectorNotes().empty());
}

// A run fits when its index within the track plus its count is at most the sectors per track: 8 +
// 2 exceeds 9, while 7 + 2 just fits. The count of track writes shows that a refusal came before
// the transfer, not after it.
TEST_F(DriveTest, ARunThatLeavesItsTrackIsRefusedWithoutATransfer) {
  struct Case {
    USHORT perTrack, first, count, rc;
  };
  const Case cases[] = {
      {9, 8, 2, ERROR_GEN_FAILURE},  // sectors 9 and 10 of a 9-sector track
      {9, 7, 2, NO_ERROR},
      {9, 9 + 8, 1, NO_ERROR},        // head 1, last sector
      {22, 0, 1, ERROR_GEN_FAILURE},  // more sectors than the packet can name (DMF has 21)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.perTrack) + " " + std::to_string(c.first) + "+" +
                 std::to_string(c.count));
    const auto d = Insert('A', BlankDiskette(Medium::k720K));
    runSectorsPerTrack = c.perTrack;
    runFirst = c.first;
    runCount = c.count;
    runResult = {};
    ASSERT_TRUE(Run(TrackRunJob, 'A'));
    EXPECT_EQ(runResult.rc, c.rc);
    EXPECT_EQ(runResult.bytes, c.rc == NO_ERROR ? c.count * 512 : 0);
    EXPECT_EQ(runResult.prepared, c.perTrack <= kMaxSectorsPerTrack);
    EXPECT_EQ(CountOps(d.operations(), "writetrack"), c.rc == NO_ERROR ? 1 : 0);
  }
}

TEST(ExitListTest, SignalEndsAFormattingJobAndTheDriveIsGivenBackInOrder) {
  TempDir dir;
  const Medium medium = Medium::k720K;
  Bytes source = BlankDiskette(medium);
  AddFile(source, medium, 2, 100, 1);
  const std::string sourcePath = dir.file("source.img");
  WriteFileBytes(sourcePath, source);
  const std::string target = dir.file("target.img");
  WriteFileBytes(target, UnformattedDiskette(medium));
  const std::string plan = "unformatted all\nwrite-error " +
                           std::to_string(LayoutOf(medium).clusterOffset(50) / 512) + "\nlog\n";
  WriteFileBytes(FaultPlanPath(target), Bytes(plan.begin(), plan.end()));

  // Through Child, which ends the child however the test ends.
  Child child({TRELVAN_BINARY_DIR "/tests/engine/jobs/engine_jobs_hold_child", target, sourcePath});
  ASSERT_TRUE(child.WaitForError("holding", 60000)) << "the child never reached its question";
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait().status, 128 + SIGTERM) << "the exit list ends with the signal's code";

  std::ifstream log(OperationLogPath(target));
  std::vector<std::string> ops;
  for (std::string line; std::getline(log, line);) ops.push_back(line);
  ASSERT_GE(ops.size(), 4u);
  EXPECT_TRUE(HasOp(ops, "beginformat"));
  const std::vector<std::string> tail(ops.end() - 4, ops.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"redetermine", "setparams 0", "unlock", "close"}));
}

}  // namespace
