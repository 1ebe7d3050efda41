// What a virtual drive keeps in memory from job to job: a process that runs job after job (a
// desktop session, an archive of hundreds of diskettes, the benchmarks) must not grow with them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "disk/operationlog.h"
#include "disk/sectororder.h"
#include "diskette.h"

TEST(DriveMemory, TheRecordKeepsTheNewestOperations) {
  Diskette disk;
  disk.Drive()->ClearOperations();
  auto file = disk.Open(DeviceAccess::kRead);
  ASSERT_TRUE(file);
  constexpr ULONG kSeeks = OperationLog::kKeptLines + 100;
  ULONG position = 0;
  for (ULONG i = 1; i <= kSeeks; ++i) ASSERT_EQ(file->Seek(i, FILE_BEGIN, &position), NO_ERROR);
  file->Close();
  const std::vector<std::string> ops = disk.Drive()->Operations();
  ASSERT_EQ(ops.size(), OperationLog::kKeptLines);
  // "open read" and the first 100 seeks are gone, the rest are there in order.
  EXPECT_EQ(ops.front(), "seek " + std::to_string(kSeeks - OperationLog::kKeptLines + 2));
  EXPECT_EQ(ops[ops.size() - 2], "seek " + std::to_string(kSeeks));
  EXPECT_EQ(ops.back(), "close");
}

namespace {

struct Leftover {
  const char* what;
  bool image, plan, order, held;
  bool kept;
};

}  // namespace

// A drive holds its clock, fault counts and record for as long as its diskette may come back;
// once its files are gone and no one holds it, it goes.
TEST(DriveMemory, ADriveGoesWithItsFiles) {
  const Leftover cases[] = {
      {"nothing", false, false, false, false, false},
      {"the image", true, false, false, false, true},
      {"the fault plan", false, true, false, false, true},
      {"the sector order", false, false, true, false, true},
      {"an open handle", false, false, false, true, true},
  };
  for (const Leftover& c : cases) {
    SCOPED_TRACE(c.what);
    Diskette disk(Medium::k1440K, "read-error 40 times 1\n");
    ASSERT_TRUE(WriteFileBytes(SectorOrderPath(disk.image), {}));
    auto file = disk.Open(DeviceAccess::kRead);
    ASSERT_TRUE(file);
    std::weak_ptr<VirtualDrive> drive = disk.Drive();
    if (!c.held) file.reset();
    if (!c.image) std::filesystem::remove(disk.image);
    if (!c.plan) std::filesystem::remove(FaultPlanPath(disk.image));
    if (!c.order) std::filesystem::remove(SectorOrderPath(disk.image));

    Diskette other;
    ASSERT_TRUE(other.Drive());
    EXPECT_EQ(!drive.expired(), c.kept);
  }
}
