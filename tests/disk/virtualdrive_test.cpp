// The virtual drive as the engine sees it: through the whole-disk handle and its ioctls.
#include "disk/virtualdrive.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "disk/faultplan.h"
#include "diskette.h"

namespace {

constexpr USHORT kTrack = 18 * 512;

USHORT GetParams(DiskFile& file, BYTE command, BIOSPARAMETERBLOCK* record) {
  return Ioctl(file, DSK_GETDEVICEPARAMS, &command, record->raw.data());
}
USHORT SetParams(DiskFile& file, BYTE command, BIOSPARAMETERBLOCK record) {
  return Ioctl(file, DSK_SETDEVICEPARAMS, &command, record.raw.data());
}
USHORT Simple(DiskFile& file, USHORT function) {
  BYTE parameter = 0, data = 0;
  return Ioctl(file, function, &parameter, &data);
}
USHORT Format(DiskFile& file, USHORT cylinder, USHORT head, USHORT sectors) {
  TRACKFORMAT packet = FormatPacket(cylinder, head, sectors);
  BYTE data = 0;
  return Ioctl(file, DSK_FORMATVERIFY, &packet, &data);
}
USHORT Track(DiskFile& file, USHORT function, USHORT cylinder, USHORT head, USHORT first,
             USHORT count, BYTE* data, USHORT spt = 18) {
  TRACKLAYOUT packet = Layout(cylinder, head, first, count, spt);
  return Ioctl(file, function, &packet, data);
}
ULONG Position(DiskFile& file) {
  ULONG position = 0;
  EXPECT_EQ(file.Seek(0, FILE_CURRENT, &position), NO_ERROR);
  return position;
}
std::string PlanText(const Diskette& disk) {
  std::ifstream in(FaultPlanPath(disk.image));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(VirtualDrive, PositionsOfTransfersAndSeeks) {
  Diskette disk(Medium::k1440K, "read-error 40\n");
  auto file = disk.Open(DeviceAccess::kReadWrite);
  ASSERT_TRUE(file);
  std::vector<BYTE> buffer(kTrack, 0x5A);
  USHORT moved = 0;
  ASSERT_EQ(file->Read(buffer.data(), 512, &moved), NO_ERROR);
  EXPECT_EQ(moved, 512);
  EXPECT_EQ(buffer[510], 0x55);
  EXPECT_EQ(Position(*file), 512u);

  ULONG position = 0;
  ASSERT_EQ(file->Seek(2 * kTrack, FILE_BEGIN, &position), NO_ERROR);
  EXPECT_EQ(position, 2u * kTrack);
  // Sector 40 lies in this track: the whole read fails and the position stays.
  EXPECT_EQ(file->Read(buffer.data(), kTrack, &moved), ERROR_CRC);
  EXPECT_EQ(moved, 0);
  EXPECT_EQ(Position(*file), 2u * kTrack);
  // Sector by sector, the ones before it read and move on.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(file->Read(buffer.data(), 512, &moved), NO_ERROR);
  EXPECT_EQ(file->Read(buffer.data(), 512, &moved), ERROR_CRC);
  EXPECT_EQ(Position(*file), 2u * kTrack + 4 * 512);
  ASSERT_EQ(file->Seek(512, FILE_CURRENT, &position), NO_ERROR);
  EXPECT_EQ(position, 2u * kTrack + 5 * 512);

  // Writes move it as well; a seek before the start is refused and changes nothing.
  std::fill(buffer.begin(), buffer.end(), BYTE{0x42});
  ASSERT_EQ(file->Write(buffer.data(), 1024, &moved), NO_ERROR);
  EXPECT_EQ(moved, 1024);
  EXPECT_EQ(Position(*file), 2u * kTrack + 7 * 512);
  EXPECT_EQ(file->Seek(-100000, FILE_CURRENT, &position), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Position(*file), 2u * kTrack + 7 * 512);
  EXPECT_EQ(file->Write(buffer.data(), 100, &moved), ERROR_INVALID_PARAMETER);  // not sectors
  EXPECT_EQ(disk.Bytes()[2 * kTrack + 5 * 512], 0x42);

  // At the end of the medium a read comes back short.
  ASSERT_EQ(file->Seek(1474560 - 512, FILE_BEGIN, &position), NO_ERROR);
  ASSERT_EQ(file->Read(buffer.data(), 1024, &moved), NO_ERROR);
  EXPECT_EQ(moved, 512);
  ASSERT_EQ(file->Read(buffer.data(), 1024, &moved), NO_ERROR);
  EXPECT_EQ(moved, 0);
  // A write must fit whole.
  ASSERT_EQ(file->Seek(1474560 - 512, FILE_BEGIN, &position), NO_ERROR);
  EXPECT_EQ(file->Write(buffer.data(), 1024, &moved), ERROR_SECTOR_NOT_FOUND);
  EXPECT_EQ(Position(*file), 1474560u - 512);
  EXPECT_EQ(file->Close(), NO_ERROR);
}

TEST(VirtualDrive, FaultsFailNTimesThenSucceed) {
  Diskette disk(Medium::k720K, "read-error 3 times 2\nwrite-error 0/1/1 times 1 error 27\n");
  auto file = disk.Open(DeviceAccess::kReadWrite);
  ASSERT_TRUE(file);
  std::vector<BYTE> buffer(9 * 512);
  USHORT moved = 0;
  EXPECT_EQ(file->Read(buffer.data(), 9 * 512, &moved), ERROR_CRC);
  EXPECT_EQ(file->Read(buffer.data(), 9 * 512, &moved), ERROR_CRC);
  EXPECT_EQ(file->Read(buffer.data(), 9 * 512, &moved), NO_ERROR);
  // Counted per sector for the whole process, also across opens.
  file->Close();
  file = disk.Open(DeviceAccess::kReadWrite);
  ULONG position = 0;
  ASSERT_EQ(file->Read(buffer.data(), 9 * 512, &moved), NO_ERROR);
  ASSERT_EQ(Position(*file), 9u * 512);
  EXPECT_EQ(file->Write(buffer.data(), 512, &moved), ERROR_SECTOR_NOT_FOUND);
  EXPECT_EQ(file->Write(buffer.data(), 512, &moved), NO_ERROR);
  (void)position;
}

// "times N" belongs to its statement: a second statement on the same sector fires once the
// first is used up, whether it names the sector in the same words, another range or C/H/S.
TEST(VirtualDrive, EachStatementCountsItsOwnTimes) {
  struct Case {
    const char* plan;
    std::vector<USHORT> reads;  // the results of reading sector 3, one after the other
  };
  const Case cases[] = {
      {"read-error 3 times 1\nread-error 3 times 2 error 30\n",
       {ERROR_CRC, ERROR_READ_FAULT, ERROR_READ_FAULT, NO_ERROR}},
      {"read-error 3 times 1\nread-error 3 times 1\n", {ERROR_CRC, ERROR_CRC, NO_ERROR}},
      {"read-error 0-9 times 1\nread-error 3 times 1 error 30\n",
       {ERROR_CRC, ERROR_READ_FAULT, NO_ERROR}},
      {"read-error 3 times 1\nread-error 0/0/4 times 1 error 27\n",
       {ERROR_CRC, ERROR_SECTOR_NOT_FOUND, NO_ERROR}},
      {"write-error 3 times 1\nread-error 3 times 1\n", {ERROR_CRC, NO_ERROR}},
  };
  for (const Case& c : cases) {
    Diskette disk(Medium::k720K, c.plan);
    std::vector<BYTE> buffer(512);
    for (size_t i = 0; i < c.reads.size(); ++i) {
      // A fresh open each time: the counts are the drive's, the plan is read again.
      auto file = disk.Open(DeviceAccess::kRead);
      ASSERT_TRUE(file);
      ULONG position = 0;
      USHORT moved = 0;
      ASSERT_EQ(file->Seek(3 * 512, FILE_BEGIN, &position), NO_ERROR);
      EXPECT_EQ(file->Read(buffer.data(), 512, &moved), c.reads[i]) << c.plan << "read " << i;
    }
  }
}

// The plan is replaced through a temporary of its own name: one left by another process under
// the old fixed name is no obstacle and stays that process's.
TEST(VirtualDrive, SavingThePlanMeetsNoOtherTemporary) {
  Diskette disk(Medium::k720K, "");
  const std::string stale = FaultPlanPath(disk.image) + ".tmp";
  ASSERT_EQ(::mkdir(stale.c_str(), 0755), 0);
  FaultPlan plan;
  std::string error;
  ASSERT_TRUE(ParseFaultPlan("write-protected\n", &plan, &error)) << error;
  ASSERT_TRUE(SaveFaultPlan(disk.image, plan, 80, &error)) << error;
  EXPECT_EQ(PlanText(disk), "write-protected\n");
  ::rmdir(stale.c_str());
}

// A format to another medium that the image file cannot grow to fails with what stopped it, and
// the diskette stays as it was: not readable in a drive that does not take it.
TEST(VirtualDrive, AFormatWhoseFileCannotGrowFails) {
  Diskette disk(Medium::k720K, "drive-type 1\n");  // a 1.2M drive: no 720K diskettes
  int results[2];
  ASSERT_EQ(pipe(results), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{737280, 737280};
    USHORT answer[2] = {0xFFFF, 0xFFFF};
    auto file = disk.Open(DeviceAccess::kReadWrite);
    if (file && setrlimit(RLIMIT_FSIZE, &limit) == 0 && Simple(*file, DSK_BEGINFORMAT) == 0) {
      std::vector<BYTE> data(kTrack);
      answer[0] = Format(*file, 0, 0, 15);
      answer[1] = Track(*file, DSK_READTRACK, 0, 0, 0, 9, data.data(), 9);
    }
    [[maybe_unused]] ssize_t n = write(results[1], answer, sizeof answer);
    _exit(0);
  }
  close(results[1]);
  USHORT answer[2] = {};
  ASSERT_EQ(read(results[0], answer, sizeof answer), static_cast<ssize_t>(sizeof answer));
  close(results[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(answer[0], ERROR_HANDLE_DISK_FULL);
  EXPECT_EQ(answer[1], ERROR_SECTOR_NOT_FOUND);
  EXPECT_EQ(disk.Bytes().size(), 737280u);
}

TEST(VirtualDrive, ErrorsOfTheDiskette) {
  {
    Diskette disk(Medium::k1440K, "write-protected\n");
    auto file = disk.Open(DeviceAccess::kReadWrite);
    ASSERT_TRUE(file);
    std::vector<BYTE> buffer(kTrack);
    USHORT moved = 0;
    EXPECT_EQ(file->Read(buffer.data(), kTrack, &moved), NO_ERROR);
    EXPECT_EQ(file->Write(buffer.data(), kTrack, &moved), ERROR_WRITE_PROTECT);
    EXPECT_EQ(Position(*file), ULONG{kTrack});
    EXPECT_EQ(Track(*file, DSK_WRITETRACK, 1, 0, 0, 18, buffer.data()), ERROR_WRITE_PROTECT);
    EXPECT_EQ(Simple(*file, DSK_BEGINFORMAT), NO_ERROR);
    EXPECT_EQ(Format(*file, 1, 0, 18), ERROR_WRITE_PROTECT);
  }
  {
    Diskette disk(Medium::k1440K, "no-diskette\n");
    USHORT result = 0;
    EXPECT_FALSE(disk.Open(DeviceAccess::kRead, &result));
    EXPECT_EQ(result, ERROR_NOT_READY);
    std::remove(FaultPlanPath(disk.image).c_str());
    std::remove(disk.image.c_str());  // no file: no diskette either
    EXPECT_FALSE(disk.Open(DeviceAccess::kRead, &result));
    EXPECT_EQ(result, ERROR_NOT_READY);
  }
  {
    Diskette disk(Medium::k1440K, "write-error 36\nunformatted 5\n");
    auto file = disk.Open(DeviceAccess::kRead);
    ASSERT_TRUE(file);
    std::vector<BYTE> buffer(kTrack);
    USHORT moved = 0;
    EXPECT_EQ(file->Write(buffer.data(), 512, &moved), ERROR_ACCESS_DENIED);  // opened to read
    file = disk.Open(DeviceAccess::kReadWrite);
    ULONG position = 0;
    ASSERT_EQ(file->Seek(2 * kTrack, FILE_BEGIN, &position), NO_ERROR);
    EXPECT_EQ(file->Write(buffer.data(), kTrack, &moved), ERROR_WRITE_FAULT);
    ASSERT_EQ(file->Seek(10 * kTrack, FILE_BEGIN, &position), NO_ERROR);
    EXPECT_EQ(file->Read(buffer.data(), kTrack, &moved), ERROR_SECTOR_NOT_FOUND);
    EXPECT_EQ(Track(*file, DSK_READTRACK, 5, 1, 0, 18, buffer.data()), ERROR_SECTOR_NOT_FOUND);
  }
}

// An unformatted diskette: no layout of its own, track writes fail until the track is
// formatted, formatting lays down 0xF6 and the plan remembers what is formatted now.
TEST(VirtualDrive, UnformattedTracksNeedFormattingFirst) {
  Diskette disk(Medium::k1440K, "# blank\nunformatted all\n");
  auto file = disk.Open(DeviceAccess::kReadWrite);
  ASSERT_TRUE(file);
  BIOSPARAMETERBLOCK record;
  EXPECT_EQ(GetParams(*file, GET_BPB_FROM_MEDIUM, &record), ERROR_SECTOR_NOT_FOUND);
  ASSERT_EQ(GetParams(*file, BUILD_BPB_FROM_MEDIUM, &record), NO_ERROR);
  EXPECT_EQ(record.sectorsPerTrack(), 18);
  ASSERT_EQ(SetParams(*file, USE_THIS_BPB, record), NO_ERROR);
  EXPECT_EQ(Format(*file, 0, 0, 18), ERROR_BAD_COMMAND);  // no DSK_BEGINFORMAT yet
  ASSERT_EQ(Simple(*file, DSK_BEGINFORMAT), NO_ERROR);

  std::vector<BYTE> data(kTrack, 0x33);
  EXPECT_EQ(Track(*file, DSK_WRITETRACK, 0, 0, 0, 18, data.data()), ERROR_SECTOR_NOT_FOUND);
  ASSERT_EQ(Format(*file, 0, 0, 18), NO_ERROR);
  ASSERT_EQ(Track(*file, DSK_READTRACK, 0, 0, 0, 18, data.data()), NO_ERROR);
  EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](BYTE b) { return b == 0xF6; }));
  std::fill(data.begin(), data.end(), BYTE{0x33});
  EXPECT_EQ(Track(*file, DSK_WRITETRACK, 0, 0, 2, 3, data.data()), NO_ERROR);
  EXPECT_EQ(Track(*file, DSK_VERIFYTRACK, 0, 0, 2, 3, data.data()), NO_ERROR);
  EXPECT_EQ(disk.Bytes()[2 * 512], 0x33);
  EXPECT_EQ(disk.Bytes()[5 * 512], 0xF6);
  EXPECT_EQ(Track(*file, DSK_WRITETRACK, 0, 1, 0, 18, data.data()), ERROR_SECTOR_NOT_FOUND);
  EXPECT_EQ(PlanText(disk), "# blank\nunformatted 0:1 1-79\n");

  for (USHORT c = 0; c < 80; ++c) {
    for (USHORT h = 0; h < 2; ++h) ASSERT_EQ(Format(*file, c, h, 18), NO_ERROR);
  }
  EXPECT_EQ(PlanText(disk), "# blank\n");
  // All 0xF6 but the three sectors written: a formatted diskette without a file system.
  ASSERT_EQ(Simple(*file, DSK_REDETERMINEMEDIA), NO_ERROR);
  ASSERT_EQ(GetParams(*file, GET_BPB_FROM_MEDIUM, &record), NO_ERROR);
  EXPECT_EQ(record.totalSectors(), 2880);
}

// A 720K diskette formatted with 18 sectors a track in a 1.44M drive becomes a 1.44M one; a
// 720K drive cannot do that.
TEST(VirtualDrive, FormattingChangesTheMedium) {
  Diskette disk(Medium::k720K);
  auto file = disk.Open(DeviceAccess::kReadWrite);
  ASSERT_TRUE(file);
  BIOSPARAMETERBLOCK record;
  ASSERT_EQ(GetParams(*file, BUILD_BPB_FROM_MEDIUM, &record), NO_ERROR);
  ASSERT_EQ(SetParams(*file, USE_THIS_BPB, record), NO_ERROR);
  ASSERT_EQ(Simple(*file, DSK_BEGINFORMAT), NO_ERROR);
  // Before the format the diskette still has 9 sectors a track.
  std::vector<BYTE> data(kTrack, 0x11);
  EXPECT_EQ(Track(*file, DSK_WRITETRACK, 0, 0, 9, 1, data.data()), ERROR_SECTOR_NOT_FOUND);
  ASSERT_EQ(Format(*file, 0, 0, 18), NO_ERROR);
  EXPECT_EQ(disk.Bytes().size(), 1474560u);
  EXPECT_EQ(Track(*file, DSK_WRITETRACK, 0, 0, 0, 18, data.data()), NO_ERROR);
  EXPECT_EQ(Track(*file, DSK_WRITETRACK, 0, 1, 0, 18, data.data()), ERROR_SECTOR_NOT_FOUND);
  EXPECT_EQ(PlanText(disk), "unformatted 0:1 1-79\n");

  Diskette narrow(Medium::k720K, "drive-type 2\n");
  file = narrow.Open(DeviceAccess::kReadWrite);
  // A 720K drive is set up for no 1.44M layout, as a real one is not.
  EXPECT_EQ(SetParams(*file, USE_THIS_BPB, MediumRecordOf(Medium::k1440K)),
            ERROR_INVALID_PARAMETER);
  ASSERT_EQ(Simple(*file, DSK_BEGINFORMAT), NO_ERROR);
  EXPECT_EQ(Format(*file, 0, 0, 18), ERROR_GEN_FAILURE);
  EXPECT_EQ(narrow.Bytes().size(), 737280u);
}

TEST(VirtualDrive, DeviceParametersOfTheMediumAndOfTheDrive) {
  struct Case {
    Medium medium;
    int type;
    USHORT recommendedSectors, recommendedCylinders, mediumCylinders;
  };
  const Case cases[] = {
      {Medium::k360K, 0, 9, 40, 40},   {Medium::k360K, 1, 15, 80, 40},
      {Medium::k1200K, 1, 15, 80, 80}, {Medium::k720K, 2, 9, 80, 80},
      {Medium::k720K, 7, 18, 80, 80},  {Medium::k1440K, 7, 18, 80, 80},
      {Medium::k1680K, 7, 18, 80, 80},
  };
  for (const Case& c : cases) {
    Diskette disk(c.medium, "drive-type " + std::to_string(c.type) + "\n");
    auto file = disk.Open(DeviceAccess::kRead);
    ASSERT_TRUE(file);
    BIOSPARAMETERBLOCK medium, drive;
    ASSERT_EQ(GetParams(*file, GET_BPB_FROM_MEDIUM, &medium), NO_ERROR);
    ASSERT_EQ(GetParams(*file, BUILD_BPB_FROM_MEDIUM, &drive), NO_ERROR);
    EXPECT_EQ(medium.sectorsPerTrack(), SpecOf(c.medium).sectorsPerTrack);
    EXPECT_EQ(medium.cylinders(), c.mediumCylinders);
    EXPECT_EQ(medium.deviceType(), c.type);
    EXPECT_EQ(drive.sectorsPerTrack(), c.recommendedSectors);
    EXPECT_EQ(drive.cylinders(), c.recommendedCylinders);
    EXPECT_EQ(drive.deviceType(), c.type);
  }
}

// Transfers follow the record set with command 2, and the medium's own layout after command 0.
TEST(VirtualDrive, TransfersFollowTheParametersInForce) {
  Diskette disk(Medium::k720K);
  auto file = disk.Open(DeviceAccess::kRead);
  ASSERT_TRUE(file);
  ASSERT_EQ(SetParams(*file, USE_THIS_BPB, MediumRecordOf(Medium::k1440K)), NO_ERROR);
  std::vector<BYTE> buffer(512);
  USHORT moved = 0;
  ULONG position = 0;
  ASSERT_EQ(file->Seek(9 * 512, FILE_BEGIN, &position), NO_ERROR);
  EXPECT_EQ(file->Read(buffer.data(), 512, &moved), ERROR_SECTOR_NOT_FOUND);  // sector 10
  ASSERT_EQ(SetParams(*file, BUILD_BPB_FROM_MEDIUM, BIOSPARAMETERBLOCK{}), NO_ERROR);
  EXPECT_EQ(file->Read(buffer.data(), 512, &moved), NO_ERROR);  // head 1, sector 1
}

TEST(VirtualDrive, RecordsEveryOperation) {
  Diskette disk(Medium::k1440K, "write-protected\n");
  disk.Drive()->ClearOperations();
  auto file = disk.Open(DeviceAccess::kReadWrite);
  ASSERT_TRUE(file);
  BIOSPARAMETERBLOCK record;
  std::vector<BYTE> buffer(kTrack);
  USHORT moved = 0;
  ULONG position = 0;
  Simple(*file, DSK_LOCKDRIVE);
  GetParams(*file, GET_BPB_FROM_MEDIUM, &record);
  SetParams(*file, USE_THIS_BPB, record);
  Simple(*file, DSK_BEGINFORMAT);
  Format(*file, 3, 1, 18);
  Track(*file, DSK_WRITETRACK, 3, 1, 0, 18, buffer.data());
  Track(*file, DSK_VERIFYTRACK, 3, 1, 2, 4, buffer.data());
  file->Read(buffer.data(), 1024, &moved);
  file->Seek(kTrack, FILE_BEGIN, &position);
  file->Write(buffer.data(), 512, &moved);
  Simple(*file, DSK_REDETERMINEMEDIA);
  SetParams(*file, BUILD_BPB_FROM_MEDIUM, record);
  Simple(*file, DSK_UNLOCKDRIVE);
  file->Close();
  const std::vector<std::string> expected = {"open readwrite",
                                             "lock",
                                             "getparams 1",
                                             "setparams 2",
                                             "beginformat",
                                             "format 3/1 -> 19",
                                             "writetrack 3/1/0/18 -> 19",
                                             "verifytrack 3/1/2/4 -> 23",
                                             "read 0/1024",
                                             "seek 9216",
                                             "write 9216/512 -> 19",
                                             "redetermine",
                                             "setparams 0",
                                             "unlock",
                                             "close"};
  EXPECT_EQ(disk.Drive()->Operations(), expected);
}

// A lock held by another process keeps this one out, with the error of a busy drive, and the
// operations of that process are in the log beside the image even though it was killed.
TEST(VirtualDrive, LockHeldByAnotherProcess) {
  Diskette disk(Medium::k1440K, "log\n");
  std::remove(OperationLogPath(disk.image).c_str());
  // Opened before the other process takes the drive: not cut off, but its lock is refused.
  auto early = disk.Open(DeviceAccess::kRead);
  ASSERT_TRUE(early);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto file = disk.Open(DeviceAccess::kReadWrite);
    const bool locked = file && Simple(*file, DSK_LOCKDRIVE) == NO_ERROR;
    const char answer = locked ? 'L' : 'F';
    [[maybe_unused]] ssize_t n = write(ready[1], &answer, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  close(ready[0]);
  EXPECT_EQ(answer, 'L');

  EXPECT_EQ(Simple(*early, DSK_LOCKDRIVE), ERROR_SHARING_VIOLATION);
  USHORT result = 0;
  EXPECT_FALSE(disk.Open(DeviceAccess::kRead, &result));
  EXPECT_EQ(result, ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(disk.Open(DeviceAccess::kReadWrite, &result));
  EXPECT_EQ(result, ERROR_SHARING_VIOLATION);
  // A file-system query only reads; it is not kept out.
  EXPECT_TRUE(disk.Open(DeviceAccess::kQuery, &result));

  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  auto file = disk.Open(DeviceAccess::kReadWrite, &result);
  ASSERT_TRUE(file) << result;
  EXPECT_EQ(Simple(*file, DSK_LOCKDRIVE), NO_ERROR);

  // Two opens in one process exclude each other the same way.
  EXPECT_FALSE(disk.Open(DeviceAccess::kRead, &result));
  EXPECT_EQ(result, ERROR_SHARING_VIOLATION);
  auto second = disk.Open(DeviceAccess::kQuery);
  file->Close();

  early->Close();
  std::ifstream log(OperationLogPath(disk.image));
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("open readwrite\nlock\n"), std::string::npos) << text;
}

// A second opener that came first is not cut off, but its lock is refused.
TEST(VirtualDrive, SecondLockIsRefused) {
  Diskette disk;
  auto first = disk.Open(DeviceAccess::kRead);
  auto second = disk.Open(DeviceAccess::kRead);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(Simple(*first, DSK_LOCKDRIVE), NO_ERROR);
  EXPECT_EQ(Simple(*second, DSK_LOCKDRIVE), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(Simple(*first, DSK_UNLOCKDRIVE), NO_ERROR);
  EXPECT_EQ(Simple(*second, DSK_LOCKDRIVE), NO_ERROR);
}

// The exit list may release a drive from another thread while the job thread is inside a
// transfer: the release waits for it, and the handle is dead afterwards.
TEST(VirtualDrive, CloseFromAnotherThreadWhileTransferring) {
  Diskette disk;
  auto file = disk.Open(DeviceAccess::kRead);
  ASSERT_TRUE(file);
  std::atomic<int> reads{0};
  std::atomic<USHORT> last{NO_ERROR};
  std::thread job([&] {
    std::vector<BYTE> track(kTrack);
    USHORT moved = 0;
    ULONG position = 0;
    for (;;) {
      const USHORT result = file->Read(track.data(), kTrack, &moved);
      if (result != NO_ERROR) {
        last = result;
        return;
      }
      if (moved == 0) file->Seek(0, FILE_BEGIN, &position);
      reads.fetch_add(1, std::memory_order_relaxed);
    }
  });
  while (reads.load(std::memory_order_relaxed) < 20) std::this_thread::yield();
  EXPECT_EQ(Simple(*file, DSK_UNLOCKDRIVE), NO_ERROR);
  EXPECT_EQ(file->Close(), NO_ERROR);
  job.join();
  EXPECT_EQ(last.load(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(disk.Drive()->Operations().back(), "close");
}
