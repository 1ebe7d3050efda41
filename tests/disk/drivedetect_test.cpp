// Detection of real drives over a sysfs tree and udev answers made for the test, how the drive
// map gives them to A: and B:, also as drives come and go, and libudev on this machine.
#include "disk/drivedetect.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "disk/drivemap.h"
#include "disk/drivemonitor.h"
#include "support/environment.h"
#include "support/tools.h"

namespace fs = std::filesystem;

namespace {

// Makes the missing folders on the way and ends the text with a newline, as sysfs attributes do.
// The stream is a temporary, so the file is closed and complete when the statement ends.
void Put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text << "\n";
}

// The disk's device link leads into the USB interface's folder, as the kernel lays it out.
void AddDisk(const fs::path& sysfs, const std::string& name, const std::string& removable,
             const std::string& size, const std::string& number, const std::string& subclass) {
  const fs::path block = sysfs / "block" / name;
  Put(block / "removable", removable);
  Put(block / "size", size);
  Put(block / "dev", number);
  const fs::path interface = sysfs / "devices/pci0000:00/usb1/1-1" / ("1-1:1." + name);
  const fs::path scsi = interface / "host0/target0:0:0/0:0:0:0";
  fs::create_directories(scsi);
  if (!subclass.empty()) Put(interface / "bInterfaceSubClass", subclass);
  fs::create_directory_symlink(fs::relative(scsi, block), block / "device");
}

// A machine whose drives come and go.
class PlugTree {
 public:
  PlugTree() { roots.sysfs = dir.file("sys"); }
  void PlugFloppyDriver(const std::string& name) {
    Put(fs::path(roots.sysfs) / "block" / name / "size", "0");
  }
  void PlugUsb(const std::string& name, const std::string& number) {
    AddDisk(roots.sysfs, name, "1", "2880", number, "04");
  }
  void Pull(const std::string& name) { fs::remove_all(fs::path(roots.sysfs) / "block" / name); }

  TempDir dir;
  DetectionRoots roots;
};

// A machine with two floppy driver drives, a fixed disk, a USB stick, and USB floppy drives
// found by their interface (sdb, sdaa) or only by udev (sdd), one whose capacity is no
// diskette's (sdf), and one that is removable with a diskette's size but no floppy (sde).
class SysfsTree {
 public:
  SysfsTree() {
    roots.sysfs = dir.file("sys");
    roots.dev = "/dev";
    // udev's properties, as libudev would give them for the devices of this tree.
    roots.udevProperty = [this](const std::string& number, const char* key) {
      const auto found = udev.find(number + " " + key);
      return found == udev.end() ? std::string() : found->second;
    };
    for (const char* name : {"fd1", "fd0", "loop0"}) {
      Put(fs::path(roots.sysfs) / "block" / name / "size", "0");
    }
    Disk("sda", "0", "1000215216", "8:0", "");
    Disk("sdb", "1", "2880", "8:16", "04");
    Disk("sdc", "1", "15728640", "8:32", "06");
    Disk("sdd", "1", "0", "8:48", "06");
    udev["8:48 ID_TYPE"] = "floppy";
    udev["8:48 ID_BUS"] = "usb";
    Disk("sde", "1", "1440", "8:64", "06");
    Disk("sdf", "1", "15728640", "8:80", "04");
    Disk("sdaa", "1", "1440", "65:160", "04");
  }

  TempDir dir;
  DetectionRoots roots;
  std::map<std::string, std::string> udev;

 private:
  void Disk(const std::string& name, const std::string& removable, const std::string& size,
            const std::string& number, const std::string& subclass) {
    AddDisk(roots.sysfs, name, removable, size, number, subclass);
  }
};

std::vector<std::string> Paths(const std::vector<DriveDescription>& drives) {
  std::vector<std::string> paths;
  for (const auto& d : drives) paths.push_back(d.path);
  return paths;
}

// Gives "-" for a letter without a drive, so a failed comparison prints a readable difference
// instead of following a null pointer.
std::string PathOf(const DriveMap& map, char letter) {
  const DriveDescription* d = map.Find(letter);
  return d == nullptr ? "-" : d->path;
}

}  // namespace

TEST(DriveDetection, FloppyDriverFirstThenUsbFloppiesInKernelOrder) {
  SysfsTree tree;
  const auto drives = DetectDrives(tree.roots);
  // sdaa comes after sdd although plain text order would put it before sdb: shorter names go
  // first. Left out are sda, sdc, sde and sdf, which lack either a floppy's marks or a diskette's
  // size.
  EXPECT_EQ(Paths(drives), (std::vector<std::string>{"/dev/fd0", "/dev/fd1", "/dev/sdb", "/dev/sdd",
                                                     "/dev/sdaa"}));
  // Fatal, because the checks below index into the list.
  ASSERT_EQ(drives.size(), 5U);
  EXPECT_EQ(drives[0].kind, DeviceKind::kLinuxFloppy);
  EXPECT_EQ(drives[2].kind, DeviceKind::kUsbFloppy);
  EXPECT_EQ(drives[3].kind, DeviceKind::kUsbFloppy);
  EXPECT_EQ(drives[0].origin, "detected");
}

TEST(DriveDetection, WithoutUdevTheInterfaceAloneTellsAFloppy) {
  SysfsTree tree;
  tree.roots.udevProperty = nullptr;
  EXPECT_EQ(Paths(DetectDrives(tree.roots)),
            (std::vector<std::string>{"/dev/fd0", "/dev/fd1", "/dev/sdb", "/dev/sdaa"}));
}

// libudev itself, over this machine's block devices: what it says of a device is the kernel's.
TEST(DriveDetection, LibudevAnswersForTheMachinesDevices) {
  const UdevPropertyLookup lookup = LibudevPropertyLookup();
  EXPECT_EQ(lookup("4095:1048575", "DEVNAME"), "");
  EXPECT_EQ(lookup("not a number", "DEVNAME"), "");
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/sys/block", error)) {
    std::ifstream file(entry.path() / "dev");
    std::string number;
    if (!std::getline(file, number)) continue;
    EXPECT_EQ(lookup(number, "DEVNAME"), "/dev/" + entry.path().filename().string());
    EXPECT_EQ(lookup(number, "SUBSYSTEM"), "block");
    return;
  }
  GTEST_SKIP() << "no block device on this machine";
}

// The desktop asks for events whenever its socket stirs, on its only thread: asking must never
// wait, with or without udev on the machine.
TEST(DriveMonitorTest, ReceiveNeverWaitsForAnEvent) {
  DriveMonitor monitor;
  if (monitor.fd() >= 0) {
    EXPECT_NE(fcntl(monitor.fd(), F_GETFL) & O_NONBLOCK, 0);
  }
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    while (monitor.Receive()) {
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(DriveDetection, NothingFoundOrTurnedOff) {
  TempDir empty;
  DetectionRoots roots;
  roots.sysfs = empty.file("none");
  EXPECT_TRUE(DetectDrives(roots).empty());

  SysfsTree tree;
  tree.roots.enabled = false;
  EXPECT_TRUE(DetectDrives(tree.roots).empty());
}

TEST(DriveDetection, DriveMapFillsOnlyLettersNoSourceNamed) {
  SysfsTree tree;
  TempDir config;
  DriveEnvironment environment(config.path());
  std::vector<std::string> problems;

  DriveMap map = BuildDriveMap({}, &problems, tree.roots);
  EXPECT_EQ(PathOf(map, 'A'), "/dev/fd0");
  EXPECT_EQ(PathOf(map, 'B'), "/dev/fd1");
  EXPECT_EQ(map.Find('A')->letter, 'A');
  EXPECT_EQ(map.Find('B')->letter, 'B');

  // A configured drive wins, and a detected drive already given to a letter is not given twice.
  DriveChoices choices;
  choices.values[1] = "/dev/fd0";
  map = BuildDriveMap(choices, &problems, tree.roots);
  EXPECT_EQ(PathOf(map, 'A'), "/dev/fd1");
  EXPECT_EQ(PathOf(map, 'B'), "/dev/fd0");
  EXPECT_EQ(map.Find('B')->origin, "--drive");

  choices = {};
  choices.values[0] = "/tmp/a.img";
  map = BuildDriveMap(choices, &problems, tree.roots);
  EXPECT_EQ(map.Find('A')->kind, DeviceKind::kVirtual);
  EXPECT_EQ(PathOf(map, 'B'), "/dev/fd0");

  // Also when the configured name is a link to the detected node.
  const fs::path dev = tree.dir.file("dev");
  fs::create_directories(dev / "by-id");
  Put(dev / "fd0", "");
  Put(dev / "fd1", "");
  fs::create_symlink("../fd0", dev / "by-id/floppy");
  tree.roots.dev = dev.string();
  choices = {};
  choices.values[1] = "dev:" + (dev / "by-id/floppy").string();
  map = BuildDriveMap(choices, &problems, tree.roots);
  EXPECT_EQ(PathOf(map, 'A'), (dev / "fd1").string());
  tree.roots.dev = "/dev";

  // "none" is a decision too: the letter stays empty.
  setenv("TRELVAN_DRIVE_A", "none", 1);
  setenv("TRELVAN_DRIVE_B", "none", 1);
  map = BuildDriveMap({}, &problems, tree.roots);
  EXPECT_EQ(map.Count(), 0);
  EXPECT_TRUE(problems.empty());
}

TEST(DriveHotplug, APluggedDriveTakesTheNextFreeLetterAndAPulledOneLeavesIt) {
  PlugTree machine;
  TempDir config;
  DriveEnvironment environment(config.path());
  machine.PlugFloppyDriver("fd0");
  DriveMap map = BuildDriveMap({}, nullptr, machine.roots);
  EXPECT_EQ(PathOf(map, 'A'), "/dev/fd0");
  EXPECT_EQ(PathOf(map, 'B'), "-");
  EXPECT_FALSE(AddDetectedDrives(&map, machine.roots));
  EXPECT_FALSE(DropVanishedDrives(&map, machine.roots));

  machine.PlugUsb("sdb", "8:16");
  EXPECT_TRUE(AddDetectedDrives(&map, machine.roots));
  ASSERT_NE(map.Find('B'), nullptr);
  EXPECT_EQ(map.Find('B')->path, "/dev/sdb");
  EXPECT_EQ(map.Find('B')->kind, DeviceKind::kUsbFloppy);
  EXPECT_EQ(map.Find('B')->letter, 'B');
  EXPECT_FALSE(AddDetectedDrives(&map, machine.roots)) << "a drive is given once";

  // No letter is free for a third drive; when one is, the waiting drive takes it.
  machine.PlugUsb("sdc", "8:32");
  EXPECT_FALSE(AddDetectedDrives(&map, machine.roots));
  machine.Pull("fd0");
  EXPECT_TRUE(DropVanishedDrives(&map, machine.roots));
  EXPECT_EQ(PathOf(map, 'A'), "-");
  EXPECT_EQ(PathOf(map, 'B'), "/dev/sdb") << "the drive still there keeps its letter";
  EXPECT_TRUE(AddDetectedDrives(&map, machine.roots));
  EXPECT_EQ(PathOf(map, 'A'), "/dev/sdc");

  machine.Pull("sdb");
  machine.Pull("sdc");
  EXPECT_TRUE(DropVanishedDrives(&map, machine.roots));
  EXPECT_EQ(map.Count(), 0);
}

TEST(DriveHotplug, LettersASourceNamedNeverChange) {
  PlugTree machine;
  TempDir config;
  DriveEnvironment environment(config.path());
  DriveChoices choices;
  choices.values[0] = "none";
  choices.values[1] = "dev:/dev/sdb";
  DriveMap map = BuildDriveMap(choices, nullptr, machine.roots);
  machine.PlugUsb("sdc", "8:32");
  EXPECT_FALSE(AddDetectedDrives(&map, machine.roots));
  EXPECT_FALSE(DropVanishedDrives(&map, machine.roots)) << "the configured sdb is not in sysfs";
  EXPECT_EQ(PathOf(map, 'A'), "-");
  EXPECT_EQ(PathOf(map, 'B'), "/dev/sdb");

  // A configured drive found again by detection is not given a second letter.
  choices = {};
  choices.values[1] = "/dev/sdc";
  map = BuildDriveMap(choices, nullptr, machine.roots);
  EXPECT_EQ(PathOf(map, 'A'), "-");
  machine.PlugUsb("sdd", "8:48");
  EXPECT_TRUE(AddDetectedDrives(&map, machine.roots));
  EXPECT_EQ(PathOf(map, 'A'), "/dev/sdd");
}

TEST(DriveDetection, DescriptionsNameDeviceKindAndOrigin) {
  SysfsTree tree;
  TempDir config;
  DriveEnvironment environment(config.path());
  DriveChoices choices;
  choices.values[1] = "/tmp/b.img";
  const DriveMap map = BuildDriveMap(choices, nullptr, tree.roots);
  EXPECT_EQ(DescribeDrive(*map.Find('A')), "A: /dev/fd0 (floppy driver, detected)");
  EXPECT_EQ(DescribeDrives(map),
            "A: /dev/fd0 (floppy driver, detected)\nB: /tmp/b.img (virtual diskette, --drive)\n");
  DriveDescription usb;
  usb.letter = 'B';
  usb.kind = DeviceKind::kUsbFloppy;
  usb.path = "/dev/sdb";
  usb.origin = "TRELVAN_DRIVE_B";
  EXPECT_EQ(DescribeDrive(usb), "B: /dev/sdb (USB floppy drive, TRELVAN_DRIVE_B)");
  EXPECT_EQ(DescribeDrives(DriveMap{}), "no diskette drives\n");
}

TEST(RealDriveOpen, MissingDeviceIsAnInvalidDrive) {
  for (const DeviceKind kind : {DeviceKind::kLinuxFloppy, DeviceKind::kUsbFloppy}) {
    DriveDescription drive;
    drive.letter = 'A';
    drive.kind = kind;
    drive.path = "/dev/trelvan-no-such-drive";
    DeviceHandle device;
    EXPECT_EQ(OpenDevice(drive, DeviceAccess::kRead, &device), ERROR_INVALID_DRIVE);
    // A failed open must also leave the handle empty, or a caller testing the handle would take it
    // for an open drive.
    EXPECT_FALSE(device);
  }
}

TEST(RealDriveOpen, AFileIsNoDrive) {
  TempDir dir;
  // 1474560 bytes are 2880 sectors of 512, exactly a 1.44M diskette, so the size cannot be the
  // reason for the refusal. Even a mere query is refused.
  ASSERT_TRUE(WriteFileBytes(dir.file("plain"), std::vector<std::uint8_t>(1474560)));
  for (const DeviceKind kind : {DeviceKind::kLinuxFloppy, DeviceKind::kUsbFloppy}) {
    DriveDescription drive;
    drive.letter = 'A';
    drive.kind = kind;
    drive.path = dir.file("plain");
    DeviceHandle device;
    EXPECT_NE(OpenDevice(drive, DeviceAccess::kQuery, &device), NO_ERROR);
    EXPECT_FALSE(device);
  }
}
