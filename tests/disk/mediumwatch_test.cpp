// The virtual drive's watch between jobs: the image file replaced is another diskette, a plan's
// "no-diskette" an empty drive, and "change after N seconds" puts the next diskette in (with its
// own plan) once its time has come, and only then.
#include "disk/mediumwatch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "support/tools.h"

namespace {

void Age(const std::string& path, int seconds) {
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

DriveLook LookAt(MediumWatch& watch) {
  DriveLook seen = DriveLook::kEmpty;
  EXPECT_EQ(watch.Look(&seen), 0);
  return seen;
}

TEST(VirtualWatch, AReplacedFileIsANewDisketteAndTheSameOneIsNotNewAgain) {
  TempDir dir;
  const std::string image = dir.file("a.img");
  auto watch = WatchVirtualDrive(image);
  EXPECT_EQ(LookAt(*watch), DriveLook::kEmpty);  // no file yet
  WriteFileBytes(image, std::vector<std::uint8_t>(737280, 1));
  EXPECT_EQ(LookAt(*watch), DriveLook::kNew);
  watch->Taken();
  EXPECT_EQ(LookAt(*watch), DriveLook::kSame);
  const std::string next = dir.file("next.img");
  WriteFileBytes(next, std::vector<std::uint8_t>(737280, 2));
  std::rename(next.c_str(), image.c_str());
  EXPECT_EQ(LookAt(*watch), DriveLook::kNew);
  watch->Taken();
  std::ofstream(image + ".faults") << "no-diskette\n";
  EXPECT_EQ(LookAt(*watch), DriveLook::kEmpty);
  std::remove((image + ".faults").c_str());
  // Out and in again: the same diskette is a new insertion.
  EXPECT_EQ(LookAt(*watch), DriveLook::kNew);
}

TEST(VirtualWatch, ATimedChangeComesOnlyOnceItsTimeHasCome) {
  TempDir dir;
  const std::string image = dir.file("a.img"), second = dir.file("b.img");
  WriteFileBytes(image, std::vector<std::uint8_t>(737280, 1));
  WriteFileBytes(second, std::vector<std::uint8_t>(737280, 2));
  std::ofstream(image + ".faults") << "change after 30 seconds to b.img\n";
  std::ofstream(second + ".faults") << "write-protected\n";
  auto watch = WatchVirtualDrive(image);
  EXPECT_EQ(LookAt(*watch), DriveLook::kNew);
  watch->Taken();
  EXPECT_EQ(LookAt(*watch), DriveLook::kSame);
  EXPECT_EQ(ReadFileBytes(image)[0], 1);
  Age(image + ".faults", 31);
  EXPECT_EQ(LookAt(*watch), DriveLook::kNew);
  EXPECT_EQ(ReadFileBytes(image)[0], 2);
  std::ifstream plan(image + ".faults");
  std::string line;
  std::getline(plan, line);
  EXPECT_EQ(line, "write-protected");  // the plan came with its diskette
  watch->Taken();
  EXPECT_EQ(LookAt(*watch), DriveLook::kSame);
}

}  // namespace
