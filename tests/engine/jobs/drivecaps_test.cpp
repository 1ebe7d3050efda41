// One conformance table for the drives: drive type x layout x event, run against the virtual
// drive, the floppy driver's backend behind its system calls (floppy_model.h) and the USB drive
// model, with the same expected answer from each. A virtual drive is no kinder than the real
// drive of its type.
#include <gtest/gtest.h>

#include <fstream>

#include "disk/device.h"
#include "disk/deviceproblems.h"
#include "disk/virtualdrive.h"
#include "engine/jobs/diskettes.h"
#include "engine/jobs/floppy_model.h"
#include "engine/jobs/ufi_model.h"
#include "support/tools.h"

namespace {

struct Layout {
  const char* name;
  USHORT cylinders, heads, sectors;
};
constexpr Layout kLayouts[] = {
    {"160K", 40, 1, 8}, {"180K", 40, 1, 9},  {"320K", 40, 2, 8},   {"360K", 40, 2, 9},
    {"720K", 80, 2, 9}, {"1.2M", 80, 2, 15}, {"1.44M", 80, 2, 18}, {"1.68M", 80, 2, 21},
};

enum class Backend { kVirtual, kFloppyDriver, kUsb };

// What a drive takes, in the order of kLayouts.
struct Drive {
  const char* name;
  Backend backend;
  int type;  // the virtual drive's drive type, the floppy driver's CMOS type
  Medium medium;
  const char* takes;
};
constexpr Drive kDrives[] = {
    {"virtual 5.25-inch 360K", Backend::kVirtual, 0, Medium::k360K, "YYYYNNNN"},
    {"virtual 5.25-inch 1.2M", Backend::kVirtual, 1, Medium::k1200K, "YYYYNYNN"},
    {"virtual 3.5-inch 720K", Backend::kVirtual, 2, Medium::k720K, "NNNNYNNN"},
    {"virtual 3.5-inch 1.44M", Backend::kVirtual, 7, Medium::k1440K, "NNNNYNYY"},
    {"floppy driver 5.25-inch 360K", Backend::kFloppyDriver, 1, Medium::k360K, "YYYYNNNN"},
    {"floppy driver 5.25-inch 1.2M", Backend::kFloppyDriver, 2, Medium::k1200K, "YYYYNYNN"},
    {"floppy driver 3.5-inch 720K", Backend::kFloppyDriver, 3, Medium::k720K, "NNNNYNNN"},
    {"floppy driver 3.5-inch 1.44M", Backend::kFloppyDriver, 4, Medium::k1440K, "NNNNYNYY"},
    {"USB 1.44M", Backend::kUsb, 7, Medium::k1440K, "NNNNYNYN"},
};

BIOSPARAMETERBLOCK RecordOf(const Layout& layout) {
  BIOSPARAMETERBLOCK record = MediumRecordOf(Medium::k360K);
  record.setSectorsPerTrack(layout.sectors);
  record.setHeads(layout.heads);
  record.setTotalSectors(static_cast<USHORT>(layout.cylinders * layout.heads * layout.sectors));
  record.setCylinders(layout.cylinders);
  return record;
}

TRACKLAYOUT TrackOf(USHORT sectors) {
  TRACKLAYOUT packet{};
  packet.sectors = sectors;
  for (USHORT i = 0; i < sectors; ++i) packet.table[i] = {static_cast<USHORT>(i + 1), 512};
  return packet;
}

TRACKFORMAT FormatOf(USHORT sectors) {
  TRACKFORMAT packet{};
  packet.command = 1;
  packet.sectors = sectors;
  for (USHORT i = 0; i < sectors; ++i) packet.table[i] = {0, 0, static_cast<BYTE>(i + 1), 2};
  return packet;
}

enum class Event { kNone, kChange, kGone, kWriteProtect };

// One drive of a row with a formatted diskette of its medium in it, and the event arranged.
class Bench {
 public:
  Bench(const Drive& drive, Event event, bool rawCommands = false) {
    const Bytes disk = BlankDiskette(drive.medium, 0x11111111);
    if (drive.backend == Backend::kFloppyDriver) {
      floppy_ = std::make_shared<FloppyModel>();
      const MediumSpec& figures = SpecOf(drive.medium);
      floppy_->cmos = drive.type;
      floppy_->geometry = {figures.cylinders, figures.heads, figures.sectorsPerTrack};
      floppy_->disk = disk;
      floppy_->rawCommands = rawCommands;
      // The open reads the boot sector: one transfer before the job's first.
      if (event == Event::kChange) {
        floppy_->changeAfter = 2;
        floppy_->changeTo = BlankDiskette(drive.medium, 0x22222222);
      }
      if (event == Event::kGone) floppy_->goneAfter = 2;
      floppy_->writeProtected = event == Event::kWriteProtect;
      guard_ = floppy_->Install(floppy_);
      description_ = {'A', DeviceKind::kLinuxFloppy, "/dev/fd0", "test"};
      return;
    }
    if (drive.backend == Backend::kUsb) {
      model_ = std::make_shared<UfiModel>();
      model_->disk = disk;
      // The open reads the boot sector and the FAT: two transfers before the job's first.
      if (event == Event::kChange) {
        model_->changeAfter = 3;
        model_->changeTo = BlankDiskette(drive.medium, 0x22222222);
      }
      if (event == Event::kGone) model_->goneAfter = 3;
      model_->writeProtected = event == Event::kWriteProtect;
      guard_ = model_->Install(model_);
      description_ = {'A', DeviceKind::kUsbFloppy, "/dev/sdz", "test"};
      return;
    }
    const std::string image = dir_.file("a.img");
    WriteFileBytes(image, disk);
    std::ofstream plan(image + ".faults");
    plan << "drive-type " << drive.type << "\n";
    if (event == Event::kChange) plan << "change after 1 transfers\n";
    if (event == Event::kGone) plan << "gone after 1 transfers\n";
    if (event == Event::kWriteProtect) plan << "write-protected\n";
    description_ = {'A', DeviceKind::kVirtual, image, "test"};
  }
  DeviceHandle Open() {
    DeviceHandle device;
    EXPECT_EQ(OpenDevice(description_, DeviceAccess::kReadWrite, &device), NO_ERROR);
    return device;
  }
  FloppyModel* floppy() const { return floppy_.get(); }

 private:
  TempDir dir_;
  std::shared_ptr<FloppyModel> floppy_;
  std::shared_ptr<UfiModel> model_;
  std::shared_ptr<void> guard_;
  DriveDescription description_;
};

TEST(DriveConformance, EveryDriveTakesTheLayoutsOfItsKindAndNoOther) {
  for (const Drive& drive : kDrives) {
    for (size_t i = 0; i < std::size(kLayouts); ++i) {
      const Layout& layout = kLayouts[i];
      SCOPED_TRACE(std::string(drive.name) + ", " + layout.name);
      Bench bench(drive, Event::kNone);
      DeviceHandle device = bench.Open();
      ASSERT_TRUE(device);
      const bool takes = drive.takes[i] == 'Y';
      EXPECT_EQ(device->SetParams(USE_THIS_BPB, RecordOf(layout)),
                takes ? NO_ERROR : ERROR_INVALID_PARAMETER);
      if (!takes) continue;
      // What the drive is set up for, it formats, writes and reads back.
      ASSERT_EQ(device->BeginFormat(), NO_ERROR);
      EXPECT_EQ(device->FormatTrack(FormatOf(layout.sectors)), NO_ERROR);
      const Bytes data(layout.sectors * 512U, 0x5A);
      EXPECT_EQ(device->WriteTrack(TrackOf(layout.sectors), data), NO_ERROR);
      Bytes back(data.size());
      EXPECT_EQ(device->ReadTrack(TrackOf(layout.sectors), back), NO_ERROR);
      EXPECT_EQ(back, data);
      EXPECT_EQ(device->Close(), NO_ERROR);
    }
  }
}

TEST(DriveConformance, EveryDriveAnswersTheEventsAlike) {
  struct Case {
    const char* name;
    Event event;
    USHORT read, write;  // the job's second transfer, a read, then a write
  };
  const Case cases[] = {
      {"nothing", Event::kNone, NO_ERROR, NO_ERROR},
      {"another diskette put in", Event::kChange, ERROR_WRONG_DISK, ERROR_WRONG_DISK},
      {"the drive gone", Event::kGone, ERROR_NOT_READY, ERROR_NOT_READY},
      {"write-protected", Event::kWriteProtect, NO_ERROR, ERROR_WRITE_PROTECT},
  };
  for (const Drive& drive : kDrives) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(drive.name) + ", " + c.name);
      Bench bench(drive, c.event);
      DeviceHandle device = bench.Open();
      ASSERT_TRUE(device);
      Bytes sector(512);
      ULONG moved = 0;
      ASSERT_EQ(device->Read(0, sector, &moved), NO_ERROR);
      EXPECT_EQ(device->Read(512, sector, &moved), c.read);
      EXPECT_EQ(device->Write(512, sector, false, &moved), c.write);
    }
  }
}

// Through the floppy driver the table reaches the diskette by the controller's FORMAT command; a
// kernel without raw commands gets the driver's own format, and the program says so.
TEST(DriveConformance, TheFloppyDriverFormatsByTheTableWhereItTakesRawCommands) {
  const Drive& drive = kDrives[7];
  for (bool raw : {true, false}) {
    SCOPED_TRACE(raw ? "raw commands" : "no raw commands");
    Bench bench(drive, Event::kNone, raw);
    DeviceHandle device = bench.Open();
    ASSERT_TRUE(device);
    ASSERT_EQ(device->SetParams(USE_THIS_BPB, RecordOf(kLayouts[6])), NO_ERROR);
    ASSERT_EQ(device->BeginFormat(), NO_ERROR);
    TRACKFORMAT packet = FormatOf(18);
    for (USHORT i = 0; i < 18; ++i) packet.table[i].sector = static_cast<BYTE>((i + 16) % 18 + 1);
    EXPECT_EQ(device->FormatTrack(packet), NO_ERROR);
    const std::vector<std::string>& log = bench.floppy()->log;
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0],
              raw ? "rawformat 0/0: 17 18 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16" : "fmttrk 0/0");
  }
}

// A write whose last flush failed is not a written diskette: the close says so.
TEST(DriveConformance, TheFloppyDriverTellsAFailedFlushAtTheClose) {
  Bench bench(kDrives[7], Event::kNone);
  DeviceHandle device = bench.Open();
  ASSERT_TRUE(device);
  Bytes sector(512, 0x11);
  ULONG moved = 0;
  ASSERT_EQ(device->Write(0, sector, false, &moved), NO_ERROR);
  bench.floppy()->flushFails = true;
  EXPECT_EQ(device->Close(), ERROR_WRITE_FAULT);
  EXPECT_EQ(device->Close(), NO_ERROR) << "closed once";
}

// A USB drive formats only what its capacity list offers, and says which layout it refused.
TEST(DriveConformance, AUsbDriveNamesTheLayoutItRefuses) {
  Bench bench(kDrives[8], Event::kNone);
  DeviceHandle device = bench.Open();
  ASSERT_TRUE(device);
  KeepDeviceProblems(true);
  EXPECT_EQ(device->SetParams(USE_THIS_BPB, RecordOf(kLayouts[0])), ERROR_INVALID_PARAMETER);
  const std::vector<std::string> problems = TakeDeviceProblems();
  KeepDeviceProblems(false);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("no 160K (40 cylinders, 1 side, 8 sectors a track)"),
            std::string::npos)
      << problems[0];
}

}  // namespace
