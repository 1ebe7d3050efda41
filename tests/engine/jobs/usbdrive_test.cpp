// The three diskette jobs on the USB backend, with a model drive behind its command transport
// (ufi_model.h): short answers, a changed diskette (whatever unit attention tells it), a reset,
// none, an unformatted or write-protected one, bad blocks and an unplugged drive, each through
// read, write and compare.
#include "disk/services.h"
#include "engine/jobs/harness.h"
#include "engine/jobs/ufi_model.h"

namespace {

constexpr Medium k144 = Medium::k1440K;

class UsbDriveTest : public JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    recorder_->fallback = MBID_IGNORE;
    Job.Settings.ExactMode.store(1);
    model_ = std::make_shared<UfiModel>();
    guard_ = model_->Install(model_);
    DriveMap map;
    map.drives[0] = DriveDescription{'A', DeviceKind::kUsbFloppy, "/dev/sdz", "test"};
    InstallDrives(map);
  }
  void TearDown() override {
    guard_.reset();
    JobTest::TearDown();
  }
  static Bytes Diskette(ULONG serial, int seed) {
    Bytes disk = BlankDiskette(k144, serial);
    AddFile(disk, k144, 2, 2000, seed);
    return disk;
  }
  // An open the backend refused after the transport (no diskette) held nothing either.
  bool HeldTheDrive() const override { return model_->jobOpened; }
  bool WroteAfterChange() const {
    bool changed = false;
    for (const auto& line : model_->log) {
      if (line.find("-> 6/") != std::string::npos && !line.ends_with("6/29/0")) changed = true;
      if (changed && (line.rfind("write ", 0) == 0 || line.rfind("format", 0) == 0) &&
          line.find("->") == std::string::npos) {
        return true;
      }
    }
    return false;
  }
  std::shared_ptr<UfiModel> model_;
  std::shared_ptr<void> guard_;
};

enum class JobKind { kRead, kWrite, kCompare };
const char* Name(JobKind kind) {
  return kind == JobKind::kRead ? "read" : kind == JobKind::kWrite ? "write" : "compare";
}

struct End {
  USHORT kind = KIND_SYSTEM;
  USHORT code = 0;
};
constexpr End kDifferent{KIND_STRING, STR_DISKETTES_DIFFERENT};

struct Case {
  const char* name;
  void (*arrange)(UfiModel&);
  End read, write, compare;
  bool asks = false;  // sector questions (answered Ignore)
};

const Case kCases[] = {
    {"an ordinary diskette, queries answered short", [](UfiModel&) {}, {}, {}, {}},
    {"changed in the middle",
     [](UfiModel& m) {
       m.changeAfter = 40;
       m.changeTo = BlankDiskette(k144, 0x22222222);
     },
     {0, ERROR_WRONG_DISK},
     {0, ERROR_WRONG_DISK},
     {0, ERROR_WRONG_DISK}},
    {"changed in the middle, told as no medium (QEMU's usb-storage)",
     [](UfiModel& m) {
       m.changeAfter = 40;
       m.changeTo = BlankDiskette(k144, 0x22222222);
       m.changeSense = {0x3A, 0x28};
     },
     {0, ERROR_WRONG_DISK},
     {0, ERROR_WRONG_DISK},
     {0, ERROR_WRONG_DISK}},
    {"changed in the middle, told only as no medium",
     [](UfiModel& m) {
       m.changeAfter = 40;
       m.changeTo = BlankDiskette(k144, 0x22222222);
       m.changeSense = {0x3A};
     },
     {0, ERROR_WRONG_DISK},
     {0, ERROR_WRONG_DISK},
     {0, ERROR_WRONG_DISK}},
    {"changed in the middle, told as a reset",
     [](UfiModel& m) {
       m.changeAfter = 40;
       m.changeTo = BlankDiskette(k144, 0x22222222);
       m.changeSense = {0x29};
     },
     {0, ERROR_WRONG_DISK},
     {0, ERROR_WRONG_DISK},
     {0, ERROR_WRONG_DISK}},
    {"taken out in the middle",
     [](UfiModel& m) { m.takeOutAfter = 40; },
     {0, ERROR_NOT_READY},
     {0, ERROR_NOT_READY},
     {0, ERROR_NOT_READY}},
    {"a reset in the middle, the same diskette",
     [](UfiModel& m) { m.resetAfter = 40; },
     {},
     {},
     {}},
    {"unplugged in the middle",
     [](UfiModel& m) { m.goneAfter = 40; },
     {0, ERROR_NOT_READY},
     {0, ERROR_NOT_READY},
     {0, ERROR_NOT_READY}},
    {"no diskette",
     [](UfiModel& m) { m.present = false; },
     {0, ERROR_NOT_READY},
     {0, ERROR_NOT_READY},
     {0, ERROR_NOT_DOS_DISK}},
    {"unformatted",
     [](UfiModel& m) { m.Unformat(); },
     {0, ERROR_SECTOR_NOT_FOUND},
     {},
     {0, ERROR_SECTOR_NOT_FOUND}},
    {"write-protected",
     [](UfiModel& m) { m.writeProtected = true; },
     {},
     {0, ERROR_WRITE_PROTECT},
     {}},
    {"a bad block in a file", [](UfiModel& m) { m.badBlocks = {1000}; }, {}, {}, kDifferent, true},
};

TEST_F(UsbDriveTest, EveryCaseThroughEveryJob) {
  for (const Case& c : kCases) {
    for (JobKind kind : {JobKind::kRead, JobKind::kWrite, JobKind::kCompare}) {
      SCOPED_TRACE(std::string(c.name) + ", " + Name(kind));
      ResetJobRecord();
      Job.Settings.TickerEnabled.store(0);
      Job.Settings.ExactMode.store(1);
      const Bytes source = Diskette(0x11111111, 3);
      *model_ = UfiModel{};
      // The target of a write starts empty, so that no overwrite question comes.
      model_->disk = kind == JobKind::kWrite ? BlankDiskette(k144, 0x33333333) : source;
      c.arrange(*model_);
      const Bytes before = model_->disk;
      if (kind != JobKind::kRead) LoadImage(source, k144);
      const PFNTHREAD job = kind == JobKind::kRead    ? ReadDisketteJob
                            : kind == JobKind::kWrite ? WriteDisketteJob
                                                      : CompareDisketteJob;
      ASSERT_TRUE(Run(job, 'A'));
      const End end = kind == JobKind::kRead    ? c.read
                      : kind == JobKind::kWrite ? c.write
                                                : c.compare;
      ExpectEnd(end.kind, end.code);
      EXPECT_EQ(Questions(STATUS_QUESTION).empty(), !c.asks) << "sector questions";
      const int code = end.kind == KIND_SYSTEM ? end.code : -1;
      EXPECT_FALSE(WroteAfterChange());
      if (code == 0 && !c.asks && kind == JobKind::kRead) {
        EXPECT_EQ(ImageBytes(), source);
      }
      if (code == 0 && !c.asks && kind == JobKind::kWrite) {
        Bytes expected = source;
        std::copy_n(model_->disk.begin() + 39, 4, expected.begin() + 39);  // the target's serial
        EXPECT_EQ(model_->disk, expected);
      }
      if (kind == JobKind::kWrite && code == ERROR_WRONG_DISK) {
        EXPECT_EQ(model_->disk, BlankDiskette(k144, 0x22222222)) << "the new diskette untouched";
      }
      if (kind == JobKind::kWrite && code == ERROR_WRITE_PROTECT) {
        EXPECT_EQ(model_->disk, before);
      }
    }
  }
}

// A drive that gives even fewer bytes of its capacity list than it states still tells the
// medium; the handle refuses transfers after a change until the medium is probed again.
TEST_F(UsbDriveTest, ChangedDisketteIsRefusedUntilProbedAgain) {
  model_->disk = Diskette(0x11111111, 3);
  model_->changeAfter = 1;
  model_->changeTo = Diskette(0x44444444, 5);
  HFILE handle = 0;
  USHORT action = 0;
  ASSERT_EQ(DosOpen("A:", &handle, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, kOpenDriveRead, 0),
            NO_ERROR);
  BYTE sector[512];
  USHORT moved = 0;
  ULONG position = 0;
  // The open read the boot sector: that was the one transfer.
  EXPECT_EQ(DosRead(handle, sector, 512, &moved), ERROR_WRONG_DISK);
  EXPECT_EQ(DosRead(handle, sector, 512, &moved), ERROR_WRONG_DISK) << "also after the attention";
  BYTE parameter = 0, data = 0;
  ASSERT_EQ(DosDevIOCtl(&data, &parameter, DSK_REDETERMINEMEDIA, IOCTL_DISK, handle), NO_ERROR);
  ASSERT_EQ(DosChgFilePtr(handle, 0, FILE_BEGIN, &position), NO_ERROR);
  ASSERT_EQ(DosRead(handle, sector, 512, &moved), NO_ERROR);
  EXPECT_EQ(Bytes(sector, sector + 512), Slice(model_->changeTo, 0, 512));
  DosClose(handle);
}

// The capacity list comes shorter than asked for, with residue: the formats it offers are taken
// from it (1.2M only from a drive that lists it), and a list cut short of what it states still
// tells the diskette in the drive.
TEST_F(UsbDriveTest, CapacityListIsTakenAsTheDriveGivesIt) {
  struct Drive {
    bool formats1200K;
    size_t capacityBytes;
    USHORT setTo1200K;
  };
  for (const Drive& d : {Drive{true, 252, NO_ERROR}, Drive{false, 252, ERROR_INVALID_PARAMETER},
                         Drive{true, 12, ERROR_INVALID_PARAMETER}}) {
    SCOPED_TRACE(std::to_string(d.formats1200K) + " " + std::to_string(d.capacityBytes));
    *model_ = UfiModel{};
    model_->disk = Diskette(0x11111111, 3);
    model_->formats1200K = d.formats1200K;
    model_->capacityBytes = d.capacityBytes;
    HFILE handle = 0;
    USHORT action = 0;
    ASSERT_EQ(DosOpen("A:", &handle, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, kOpenDriveWrite, 0),
              NO_ERROR);
    BIOSPARAMETERBLOCK medium;
    BYTE command = GET_BPB_FROM_MEDIUM;
    ASSERT_EQ(DosDevIOCtl(medium.raw.data(), &command, DSK_GETDEVICEPARAMS, IOCTL_DISK, handle),
              NO_ERROR);
    EXPECT_EQ(medium.sectorsPerTrack(), 18);
    BIOSPARAMETERBLOCK record = MediumRecordOf(Medium::k1200K);
    record.setCylinders(80);
    command = USE_THIS_BPB;
    EXPECT_EQ(DosDevIOCtl(record.raw.data(), &command, DSK_SETDEVICEPARAMS, IOCTL_DISK, handle),
              d.setTo1200K);
    DosClose(handle);
  }
}

}  // namespace

// A USB drive formats no DMF: a DMF image to an unformatted diskette is refused before a track
// is formatted or written, not after a failure on every track.
TEST_F(UsbDriveTest, DmfImageToAnUnformattedDisketteIsRefusedUpFront) {
  model_->disk = BlankDiskette(k144, 0x33333333);
  model_->Unformat();
  Bytes source = BlankDiskette(Medium::k1680K, 0x11111111);
  AddFile(source, Medium::k1680K, 2, 200, 3);
  LoadImage(source, Medium::k1680K);
  const Bytes before = model_->disk;
  ASSERT_TRUE(Run(WriteDisketteJob, 'A'));
  ExpectEnd(KIND_STRING, STR_INCOMPATIBLE_DRIVE);
  EXPECT_TRUE(Questions(STATUS_QUESTION).empty());
  EXPECT_EQ(model_->disk, before);
  for (const auto& line : model_->log) {
    EXPECT_NE(line.rfind("format", 0), 0u) << line;
    EXPECT_NE(line.rfind("write", 0), 0u) << line;
  }
}
