// Which drive stands behind A: and B:, and the drives reached through DosOpen and friends.
#include "disk/drivemap.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "disk/services.h"
#include "diskette.h"
#include "platform/dos.h"
#include "support/environment.h"

namespace {

// Returns what TakeDriveOption returns for the argument at index 0: the number of arguments used
// up, 0 for an argument that is not the drive option, -1 for one that is but cannot be used. The
// strings are taken by value because argv needs writable char pointers, which stay good until the
// call returns.
int Take(std::vector<std::string> args, DriveChoices* choices, std::string* error) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return TakeDriveOption(static_cast<int>(argv.size()), argv.data(), 0, choices, error);
}

// The temporary stream is closed at the end of its statement, so the text is on disk before a
// following BuildDriveMap reads it.
void WriteConfig(const TempDir& dir, const std::string& text) {
  std::filesystem::create_directories(dir.file("trelvan"));
  std::ofstream(dir.file("trelvan/drives.conf")) << text;
}

}  // namespace

TEST(DriveMap, CommandLineOption) {
  DriveChoices choices;
  std::string error;
  EXPECT_EQ(Take({"--drive", "a=one.img"}, &choices, &error), 2);
  // The letter ends at the first "=" after it; the "vdisk:" prefix stays in the stored value,
  // since only ParseDriveValue takes it apart.
  EXPECT_EQ(Take({"--drive=B=vdisk:/x/two.img"}, &choices, &error), 1);
  EXPECT_EQ(*choices.values[0], "one.img");
  EXPECT_EQ(*choices.values[1], "vdisk:/x/two.img");
  // Sharing the option's first letters is not enough: a longer word is left for other parsing,
  // without an error.
  EXPECT_EQ(Take({"--drives"}, &choices, &error), 0);
  EXPECT_EQ(Take({"A:"}, &choices, &error), 0);
  EXPECT_EQ(Take({"--drive"}, &choices, &error), -1);
  EXPECT_EQ(Take({"--drive=C=x"}, &choices, &error), -1);
  EXPECT_NE(error.find("A=VALUE"), std::string::npos);
  EXPECT_EQ(Take({"--drive", "A="}, &choices, &error), -1);
}

TEST(DriveMap, ValuesName) {
  std::optional<DriveDescription> d;
  std::string error;
  ASSERT_TRUE(ParseDriveValue('a', "vdisk:rel/x.img", "test", "/base", &d, &error));
  EXPECT_EQ(d->letter, 'A');
  EXPECT_EQ(d->kind, DeviceKind::kVirtual);
  EXPECT_EQ(d->path, "/base/rel/x.img");
  ASSERT_TRUE(ParseDriveValue('B', "/dev/fd1", "test", "/base", &d, &error));
  EXPECT_EQ(d->kind, DeviceKind::kLinuxFloppy);
  ASSERT_TRUE(ParseDriveValue('B', "dev:/dev/sdc", "test", "/base", &d, &error));
  EXPECT_EQ(d->kind, DeviceKind::kUsbFloppy);
  // "none" parses successfully but empties the optional, which still held the USB drive from the
  // call before.
  ASSERT_TRUE(ParseDriveValue('B', "none", "test", "/base", &d, &error));
  EXPECT_FALSE(d);
  EXPECT_FALSE(ParseDriveValue('B', "vdisk:", "test", "/base", &d, &error));
}

// Command line over environment over the file; "none" ends the search for its drive.
TEST(DriveMap, Precedence) {
  TempDir config;
  DriveEnvironment environment(config.path());
  WriteConfig(config, "# drives\nA = file-a.img\nB=file-b.img\nnonsense\n");
  std::vector<std::string> problems;
  DriveMap map = BuildDriveMap({}, &problems);
  ASSERT_TRUE(map.drives[0] && map.drives[1]);
  // A relative name in the file is resolved against the folder of drives.conf.
  EXPECT_EQ(map.drives[0]->path, config.file("trelvan/file-a.img"));
  EXPECT_EQ(map.Count(), 2);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("drives.conf: line 4"), std::string::npos) << problems[0];

  setenv("TRELVAN_DRIVE_A", "/env/a.img", 1);
  setenv("TRELVAN_DRIVE_B", "none", 1);
  map = BuildDriveMap({}, nullptr);
  EXPECT_EQ(map.drives[0]->path, "/env/a.img");
  EXPECT_EQ(map.drives[0]->origin, "TRELVAN_DRIVE_A");
  // The file still names file-b.img for B, but "none" stops the search before it gets there, which
  // leaves one drive.
  EXPECT_FALSE(map.drives[1]);
  EXPECT_EQ(map.Count(), 1);

  DriveChoices choices;
  choices.values[0] = "/option/a.img";
  choices.values[1] = "/option/b.img";
  map = BuildDriveMap(choices, nullptr);
  EXPECT_EQ(map.drives[0]->path, "/option/a.img");
  // The option is looked at first, so it wins even over the "none" still set in the environment.
  EXPECT_EQ(map.drives[1]->path, "/option/b.img");
}

TEST(DriveMap, NothingConfigured) {
  TempDir config;
  DriveEnvironment environment(config.path());
  EXPECT_EQ(BuildDriveMap({}, nullptr).Count(), 0);
}

// The drives through the platform's services: DosOpen of A: with the whole-disk flag, the
// transfers and ioctls on the handle, DosQFSInfo and DosDevConfig.
TEST(DriveMap, DosServicesReachTheVirtualDrive) {
  Diskette disk;
  DriveMap map;
  map.drives[0] = disk.Description();
  InstallDrives(map);

  // Starts at a value the call would not give, so that a 1 can only have been written by
  // DosDevConfig.
  BYTE count = 0xFF;
  ASSERT_EQ(DosDevConfig(&count, DEVINFO_FLOPPY, 0), NO_ERROR);
  EXPECT_EQ(count, 1);
  BYTE info[kVolumeInfoSize];
  ASSERT_EQ(DosQFSInfo(1, FSIL_VOLSER, info, sizeof info), NO_ERROR);
  // The serial number fills bytes 0 to 3, low byte first; the label's text starts at byte 5.
  // Drives are numbered from 1 here, so 1 is A: and 2 is the unmapped B:.
  EXPECT_EQ(le::Get32(info), 0x12345678u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info + 5)), "TEST");
  EXPECT_EQ(DosQFSInfo(2, FSIL_VOLSER, info, sizeof info), ERROR_INVALID_DRIVE);

  HFILE handle = 0;
  USHORT action = 0;
  ASSERT_EQ(DosOpen("a:", &handle, &action, 0, 0, 0x0001, 0x8012, 0), NO_ERROR);
  BYTE zero = 0;
  EXPECT_EQ(DosDevIOCtl(&zero, &zero, DSK_LOCKDRIVE, IOCTL_DISK, handle), NO_ERROR);
  std::vector<BYTE> sector(512);
  USHORT moved = 0;
  // Byte 512 is the start of the second sector, where the FAT begins. Reading 512 bytes from there
  // moves the position to 1024, which the zero-length move below reports.
  ASSERT_EQ(DosChgFilePtr(handle, 512, FILE_BEGIN, nullptr), NO_ERROR);
  ASSERT_EQ(DosRead(handle, sector.data(), 512, &moved), NO_ERROR);
  EXPECT_EQ(sector[0], 0xF0);  // the FAT's media byte
  ULONG position = 0;
  ASSERT_EQ(DosChgFilePtr(handle, 0, FILE_CURRENT, &position), NO_ERROR);
  EXPECT_EQ(position, 1024u);
  EXPECT_EQ(DosDevIOCtl(&zero, &zero, DSK_UNLOCKDRIVE, IOCTL_DISK, handle), NO_ERROR);
  EXPECT_EQ(DosClose(handle), NO_ERROR);

  EXPECT_EQ(DosOpen("B:", &handle, &action, 0, 0, 0x0001, 0x8020, 0), ERROR_INVALID_DRIVE);
  // A real drive whose node is not there.
  map.drives[1] = DriveDescription{'B', DeviceKind::kLinuxFloppy, "/dev/fd-trelvan-absent", "test"};
  InstallDrives(map);
  EXPECT_EQ(DosOpen("B:", &handle, &action, 0, 0, 0x0001, 0x8020, 0), ERROR_INVALID_DRIVE);
  // Installing an empty map replaces the earlier one: A:, which opened above, is now refused and
  // the count drops to 0.
  InstallDrives(DriveMap{});
  EXPECT_EQ(DosOpen("A:", &handle, &action, 0, 0, 0x0001, 0x8020, 0), ERROR_INVALID_DRIVE);
  ASSERT_EQ(DosDevConfig(&count, DEVINFO_FLOPPY, 0), NO_ERROR);
  EXPECT_EQ(count, 0);
}
