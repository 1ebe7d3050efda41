// The sector order beside a virtual diskette, saved and read back on its own.
#include "disk/sectororder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "support/tools.h"

namespace {

namespace fs = std::filesystem;

// Each track laid as the floppy driver lays it, a few tracks only, so that the plain ones
// between them are left out of the file.
SectorOrder DriverOrder(int sectors, const std::vector<int>& tracks) {
  SectorOrder order;
  for (int t : tracks) {
    unsigned char fromIndex[kOrderSectors];
    FloppyDriverLayout(t / 2, t % 2, sectors, fromIndex);
    order.Lay(t, fromIndex, sectors);
  }
  return order;
}

TEST(SectorOrderFile, WhatIsSavedIsReadBack) {
  struct Case {
    int sectors;
    std::vector<int> tracks;
  };
  const std::vector<Case> cases{
      {9, {1, 2, 3}},
      {15, {0, 159}},
      {18, {2, 3, 100, kPlanTracks - 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sectors);
    TempDir dir;
    const std::string image = dir.file("disk.img");
    const SectorOrder saved = DriverOrder(c.sectors, c.tracks);
    std::string error;
    ASSERT_TRUE(SaveSectorOrder(image, saved, kPlanTracks, c.sectors, &error)) << error;
    SectorOrder read;
    ASSERT_TRUE(LoadSectorOrder(image, c.sectors, &read, &error)) << error;
    for (int t = 0; t < kPlanTracks; ++t) {
      for (int s = 1; s <= c.sectors; ++s) {
        ASSERT_EQ(read.PlaceOf(t, s), saved.PlaceOf(t, s)) << "track " << t << " sector " << s;
      }
    }
    EXPECT_FALSE(fs::exists(SectorOrderPath(image) + ".tmp"));
  }
}

TEST(SectorOrderFile, OnlyTheTracksAskedForAreWritten) {
  TempDir dir;
  const std::string image = dir.file("disk.img");
  std::string error;
  ASSERT_TRUE(SaveSectorOrder(image, DriverOrder(9, {1, 5}), 4, 9, &error)) << error;
  SectorOrder read;
  ASSERT_TRUE(LoadSectorOrder(image, 9, &read, &error)) << error;
  EXPECT_FALSE(read.Plain(1, 9));
  EXPECT_TRUE(read.Plain(5, 9)) << "track 5 lies past the four tracks of the diskette";
}

TEST(SectorOrderFile, ThePlainOrderRemovesTheFile) {
  TempDir dir;
  const std::string image = dir.file("disk.img");
  std::string error;
  ASSERT_TRUE(SaveSectorOrder(image, SectorOrder(), kPlanTracks, 18, &error)) << "none there";
  ASSERT_TRUE(SaveSectorOrder(image, DriverOrder(18, {2}), kPlanTracks, 18, &error)) << error;
  ASSERT_TRUE(fs::exists(SectorOrderPath(image)));
  ASSERT_TRUE(SaveSectorOrder(image, SectorOrder(), kPlanTracks, 18, &error)) << error;
  EXPECT_FALSE(fs::exists(SectorOrderPath(image)));
}

// A save that cannot be made says where and leaves no temporary file; the file before it stays.
TEST(SectorOrderFile, AFailedSaveSaysWhyAndLeavesNothingBehind) {
  TempDir dir;
  std::string error;
  const std::string nowhere = dir.file("missing/disk.img");
  EXPECT_FALSE(SaveSectorOrder(nowhere, DriverOrder(9, {1}), kPlanTracks, 9, &error));
  EXPECT_NE(error.find(SectorOrderPath(nowhere)), std::string::npos) << error;

  const std::string image = dir.file("disk.img");
  fs::create_directory(SectorOrderPath(image));  // a folder where the file should go
  error.clear();
  EXPECT_FALSE(SaveSectorOrder(image, DriverOrder(9, {1}), kPlanTracks, 9, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fs::exists(SectorOrderPath(image) + ".tmp"));
  EXPECT_TRUE(fs::is_directory(SectorOrderPath(image)));
}

}  // namespace
