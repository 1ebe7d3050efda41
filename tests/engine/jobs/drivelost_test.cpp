// A diskette changed, or a drive gone, in the middle of a job (the virtual drive's "change" and
// "gone" events): the job ends at once with the drive's error, asks nothing about sectors even
// when every question would be answered Ignore, and a write puts nothing on the diskette that
// was put in.
#include "engine/jobs/harness.h"

namespace {

class DriveLostTest : public JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    recorder_->fallback = MBID_IGNORE;
    Job.Settings.ExactMode.store(1);
  }
  // A diskette with a file over most of it, written beside the images as NAME.
  Bytes Other(const char* name) {
    Bytes disk = BlankDiskette(Medium::k1440K, 0x0BADF00D);
    AddFile(disk, Medium::k1440K, 2, 2000, 7);
    WriteFileBytes(dir_.file(name), disk);
    return disk;
  }
  Bytes Source() {
    Bytes disk = BlankDiskette(Medium::k1440K);
    AddFile(disk, Medium::k1440K, 2, 2500, 3);
    return disk;
  }
};

// After the failing transfer, nothing more was written or formatted.
void ExpectNothingWrittenAfterFailure(const std::vector<std::string>& ops, const char* error) {
  const std::string failed = std::string(" -> ") + error;
  size_t at = ops.size();
  for (size_t i = 0; i < ops.size() && at == ops.size(); ++i) {
    if (ops[i].size() > failed.size() && ops[i].ends_with(failed)) at = i;
  }
  ASSERT_LT(at, ops.size()) << "no transfer failed with " << error;
  for (size_t i = at + 1; i < ops.size(); ++i) {
    const bool transfer = ops[i].rfind("write", 0) == 0 || ops[i].rfind("format", 0) == 0;
    EXPECT_FALSE(transfer && ops[i].find("->") == std::string::npos) << ops[i];
  }
}

struct Event {
  const char* plan;
  int code;
};
const Event kEvents[] = {
    {"change after 40 transfers to other.img\n", ERROR_WRONG_DISK},
    {"gone after 40 transfers\n", ERROR_NOT_READY},
};

TEST_F(DriveLostTest, ReadEndsWithTheDrivesErrorAndNoQuestions) {
  for (const Event& event : kEvents) {
    SCOPED_TRACE(event.plan);
    Other("other.img");
    Insert('A', Source(), event.plan);
    ASSERT_TRUE(Run(ReadDisketteJob, 'A'));
    ExpectEnd(KIND_SYSTEM, event.code);
    EXPECT_TRUE(Questions(STATUS_QUESTION).empty());
    EXPECT_EQ(Job.LastAction.load(), ACTION_NONE) << "no image of two diskettes";
  }
}

TEST_F(DriveLostTest, CompareEndsWithTheDrivesErrorNotADifference) {
  for (const Event& event : kEvents) {
    SCOPED_TRACE(event.plan);
    Other("other.img");
    const Bytes source = Source();
    LoadImage(source, Medium::k1440K);
    Insert('A', source, event.plan);
    ASSERT_TRUE(Run(CompareDisketteJob, 'A'));
    ExpectEnd(KIND_SYSTEM, event.code);
    EXPECT_TRUE(Questions(STATUS_QUESTION).empty());
  }
}

// By DosWrite on a formatted target, by track on an unformatted one (formatting each cylinder).
TEST_F(DriveLostTest, WriteEndsWithTheDrivesErrorAndWritesNothingMore) {
  for (bool formatted : {true, false}) {
    for (const Event& event : kEvents) {
      SCOPED_TRACE(std::string(event.plan) + (formatted ? "formatted" : "unformatted"));
      const Bytes other = Other("other.img");
      LoadImage(Source(), Medium::k1440K);
      const Bytes blank =
          formatted ? BlankDiskette(Medium::k1440K) : UnformattedDiskette(Medium::k1440K);
      const auto target =
          Insert('A', blank, std::string(formatted ? "" : "unformatted all\n") + event.plan);
      ASSERT_TRUE(Run(WriteDisketteJob, 'A'));
      ExpectEnd(KIND_SYSTEM, event.code);
      EXPECT_TRUE(Questions(STATUS_QUESTION).empty());
      ExpectNothingWrittenAfterFailure(target.operations(), std::to_string(event.code).c_str());
      if (event.code == ERROR_WRONG_DISK) {
        EXPECT_EQ(target.bytes(), other) << "the diskette put in is untouched";
      }
    }
  }
}

// The changed diskette is refused until the medium is determined again; then it is used.
TEST_F(DriveLostTest, ChangedDisketteIsRefusedUntilRedetermined) {
  const Bytes other = Other("other.img");
  const auto disk = Insert('A', Source(), "change after 1 transfers to other.img\n");
  HFILE handle = 0;
  USHORT action = 0;
  ASSERT_EQ(DosOpen("A:", &handle, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, kOpenDriveRead, 0),
            NO_ERROR);
  BYTE sector[512];
  USHORT moved = 0;
  ULONG position = 0;
  EXPECT_EQ(DosRead(handle, sector, 512, &moved), NO_ERROR);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(DosRead(handle, sector, 512, &moved), ERROR_WRONG_DISK);
  BYTE parameter = 0, data = 0;
  ASSERT_EQ(DosDevIOCtl(&data, &parameter, DSK_REDETERMINEMEDIA, IOCTL_DISK, handle), NO_ERROR);
  ASSERT_EQ(DosChgFilePtr(handle, 0, FILE_BEGIN, &position), NO_ERROR);
  ASSERT_EQ(DosRead(handle, sector, 512, &moved), NO_ERROR);
  EXPECT_EQ(Bytes(sector, sector + 512), Slice(other, 0, 512));
  DosClose(handle);
}

}  // namespace
