// The timing model's figures, as computed device time (never the wall clock).
#include "disk/timing.h"

#include <gtest/gtest.h>

#include "diskette.h"

namespace {

const DriveSpec& Drive(BYTE type) {
  return *DriveOfType(type);
}

}  // namespace

TEST(Timing, TracksOfEachMediumAndDrive) {
  struct Case {
    BYTE drive;
    Medium medium;
    double revolution, bytesPerRevolution, pitch;
  };
  const Case cases[] = {
      {DEVTYPE_35_144, Medium::k1440K, 200000, 12500, 682},
      {DEVTYPE_35_144, Medium::k1680K, 200000, 12500, 586},  // DMF: narrower gaps
      {DEVTYPE_35_144, Medium::k720K, 200000, 6250, 654},
      {DEVTYPE_35, Medium::k720K, 200000, 6250, 654},
      {DEVTYPE_96TPI, Medium::k1200K, 1e6 / 6, 10416.67, 658},
      {DEVTYPE_96TPI, Medium::k360K, 1e6 / 6, 6250, 654},  // 300 kbit/s
      {DEVTYPE_48TPI, Medium::k360K, 200000, 6250, 654},
  };
  for (const Case& c : cases) {
    const TrackTiming t = TrackTimingOf(Drive(c.drive), c.medium);
    EXPECT_NEAR(t.revolutionMicros, c.revolution, 0.01);
    EXPECT_NEAR(t.bytesPerRevolution, c.bytesPerRevolution, 0.01);
    EXPECT_EQ(t.sectorPitchBytes, c.pitch);
    // Every sector fits in one revolution after the first ID.
    EXPECT_LT(kFirstSectorBytes + t.sectors * t.sectorPitchBytes, t.bytesPerRevolution);
  }
}

TEST(Timing, WholeTrackFromTheIndexAfterMotorStart) {
  DriveTimer timer(Drive(DEVTYPE_35_144));
  // The motor start takes two revolutions, so the track is read from the index: 146 bytes to
  // the first ID, then 18 x 682 bytes at 16 us a byte but the gap after the last sector.
  EXPECT_DOUBLE_EQ(timer.Transfer(Medium::k1440K, 0, 0, 18), 400000 + (146 + 17 * 682 + 574) * 16);
  EXPECT_TRUE(timer.MotorOn());
  EXPECT_NEAR((146 + 17 * 682 + 574) * 16 / 200000.0, 0.98512, 1e-5);
}

TEST(Timing, SeekStepsAndSettles) {
  DriveTimer timer(Drive(DEVTYPE_35_144));
  timer.Seek(Medium::k1440K, 0);  // motor start
  EXPECT_DOUBLE_EQ(timer.Seek(Medium::k1440K, 10), 10 * 3000 + 15000);
  EXPECT_DOUBLE_EQ(timer.Seek(Medium::k1440K, 10), 0);
  EXPECT_DOUBLE_EQ(timer.Seek(Medium::k1440K, 7), 3 * 3000 + 15000);

  // A 360K diskette in a 1.2M drive: two steps a cylinder, 6 ms a step.
  DriveTimer wide(Drive(DEVTYPE_96TPI));
  wide.Seek(Medium::k360K, 0);
  EXPECT_DOUBLE_EQ(wide.Seek(Medium::k360K, 10), 20 * 6000 + 15000);
  EXPECT_EQ(wide.HeadPosition(), 20);
}

TEST(Timing, FormatWaitsForTheIndexAndTakesOneRevolution) {
  DriveTimer timer(Drive(DEVTYPE_35_144));
  timer.Seek(Medium::k1440K, 0);  // at the index (t = 400 ms)
  EXPECT_DOUBLE_EQ(timer.Format(Medium::k1440K, 0), 200000);
  timer.Transfer(Medium::k1440K, 0, 0, 1);  // now just past sector 1
  const double past = timer.NowMicros();
  const double took = timer.Format(Medium::k1440K, 0);
  EXPECT_NEAR(past + took, 1000000, 1e-6);  // the next index is at 800 ms + 200 ms
}

TEST(Timing, LatencyWaitsForTheFirstSectorOfTheRun) {
  DriveTimer timer(Drive(DEVTYPE_35_144));
  timer.Seek(Medium::k1440K, 0);
  // Sector 10 (place 9) of a track read right after the index.
  EXPECT_DOUBLE_EQ(timer.Transfer(Medium::k1440K, 0, 9, 1), (146 + 9 * 682 + 574) * 16);
  // Sector 1 again: it has passed, so almost a revolution goes by.
  const double took = timer.Transfer(Medium::k1440K, 0, 0, 1);
  EXPECT_NEAR(took, 200000 - 9 * 682 * 16, 1e-6);
}

TEST(Timing, PlacesOutOfOrderWaitUnlessTheDriveTakesThemAsTheyCome) {
  const USHORT places[] = {5, 6, 7, 0, 1, 2, 3, 4};  // a track whose sector 1 sits at place 5
  DriveTimer inOrder(Drive(DEVTYPE_35));
  inOrder.Seek(Medium::k720K, 0);  // at the index
  // From the index: wait for place 5, pass 5 to 7, then 0 to 4 on the next revolution.
  EXPECT_DOUBLE_EQ(inOrder.TransferPlaces(Medium::k720K, 0, places, false),
                   (6250 + 146 + 4 * 654 + 574) * 32);
  DriveTimer anyOrder(Drive(DEVTYPE_35));
  anyOrder.Seek(Medium::k720K, 0);
  // Taken as they come: place 0 first, place 7 last.
  EXPECT_DOUBLE_EQ(anyOrder.TransferPlaces(Medium::k720K, 0, places, true),
                   (146 + 7 * 654 + 574) * 32);
}

TEST(Timing, FormatSkewIsTheSectorsAStepAndSettleLetPass) {
  struct Case {
    BYTE drive;
    Medium medium;
    USHORT skew;
  };
  // 1.44M: 18 ms against 682 x 16 us a sector; 360K in a 1.2M drive: two 6 ms steps.
  const Case cases[] = {
      {DEVTYPE_35_144, Medium::k1440K, 2}, {DEVTYPE_35, Medium::k720K, 1},
      {DEVTYPE_96TPI, Medium::k1200K, 2},  {DEVTYPE_96TPI, Medium::k360K, 2},
      {DEVTYPE_48TPI, Medium::k360K, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatSkewSectors(Drive(c.drive), c.medium), c.skew) << int(c.drive);
  }
}

TEST(Timing, MotorStopsAfterThreeIdleSeconds) {
  DriveTimer timer(Drive(DEVTYPE_35));
  timer.Seek(Medium::k720K, 0);
  timer.Idle(2999999);
  EXPECT_TRUE(timer.MotorOn());
  EXPECT_DOUBLE_EQ(timer.Seek(Medium::k720K, 0), 0);
  timer.Idle(3000000);
  EXPECT_FALSE(timer.MotorOn());
  EXPECT_DOUBLE_EQ(timer.Seek(Medium::k720K, 0), 400000);
}

// The drive's clock counts what the drive was given: one track read from a fresh drive, then
// a whole cylinder read from the next index on.
TEST(Timing, VirtualDriveKeepsDeviceTime) {
  Diskette disk;
  auto file = disk.Open(DeviceAccess::kRead);
  ASSERT_TRUE(file);
  std::vector<BYTE> track(18 * 512);
  USHORT moved = 0;
  ASSERT_EQ(file->Read(track.data(), static_cast<USHORT>(track.size()), &moved), NO_ERROR);
  const double track0 = (146 + 17 * 682 + 574) * 16;
  EXPECT_DOUBLE_EQ(disk.Drive()->DeviceTimeMicros(), 400000 + track0);
  ASSERT_EQ(file->Read(track.data(), static_cast<USHORT>(track.size()), &moved), NO_ERROR);
  // Head 1 from the next index: the tail of the revolution, then the same track time.
  EXPECT_DOUBLE_EQ(disk.Drive()->DeviceTimeMicros(), 400000 + 200000 + track0);
}
