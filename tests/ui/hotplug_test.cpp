// Drives plugged in and pulled out while the window runs, over a made-up sysfs tree and made-up
// udev events handed to the window where the monitor's events come in.
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "disk/services.h"
#include "support/tools.h"
#include "ui_fixture.h"

namespace fs = std::filesystem;

namespace {

void Put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text << "\n";
}

class HotplugTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    for (const char* name : {"TRELVAN_DRIVE_A", "TRELVAN_DRIVE_B"}) unsetenv(name);
    setenv("XDG_CONFIG_HOME", tmp_.file("config").c_str(), 1);
    roots_.sysfs = tmp_.file("sys");
    fs::create_directories(fs::path(roots_.sysfs) / "block");
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    InstallDrives(DriveMap{});
    unsetenv("XDG_CONFIG_HOME");
  }
  // The window as the program starts it, on the drives of the made-up machine.
  void Start() {
    InstallDrives(BuildDriveMap({}, nullptr, roots_));
    CountInstalledDrives();
    ASSERT_TRUE(Open());
    WatchDrives(window_, roots_);
  }
  void PlugFloppyDriver(const std::string& name) {
    Put(fs::path(roots_.sysfs) / "block" / name / "size", "0");
    Event(HotplugEvent::Action::kAdded, name);
  }
  // A UFI drive as the kernel lays it out: its device link leads into the USB interface.
  void PlugUsb(const std::string& name) {
    const fs::path block = fs::path(roots_.sysfs) / "block" / name;
    Put(block / "removable", "1");
    Put(block / "size", "0");
    const fs::path interface = fs::path(roots_.sysfs) / "devices/usb1/1-1" / ("1-1:1." + name);
    Put(interface / "bInterfaceSubClass", "04");
    fs::create_directories(interface / "host0/0:0:0:0");
    fs::create_directory_symlink(fs::relative(interface / "host0/0:0:0:0", block),
                                 block / "device");
    Event(HotplugEvent::Action::kAdded, name);
  }
  void Pull(const std::string& name) {
    fs::remove_all(fs::path(roots_.sysfs) / "block" / name);
    Event(HotplugEvent::Action::kRemoved, name);
  }
  void Event(HotplugEvent::Action action, const std::string& name) {
    OnDriveEvent(window_, HotplugEvent{action, name});
  }
  static std::string PathOf(char letter) {
    const DriveMap map = InstalledDrives();
    const DriveDescription* drive = map.Find(letter);
    return drive == nullptr ? "-" : drive->path;
  }

  TempDir tmp_;
  DetectionRoots roots_;
};

TEST_F(HotplugTest, APluggedDriveIsTheNextLetterAndItsChoiceIsEnabledAtOnce) {
  Put(fs::path(roots_.sysfs) / "block/fd0/size", "0");
  Start();
  EXPECT_TRUE(Enabled(ID_DRIVE_A));
  EXPECT_FALSE(Enabled(ID_DRIVE_B));

  PlugUsb("sdb");
  EXPECT_EQ(PathOf('B'), "/dev/sdb");
  EXPECT_TRUE(Enabled(ID_DRIVE_B));
  EXPECT_TRUE(Enabled(ID_DRIVE_A));
  EXPECT_EQ(Startup.DriveCount, 2);

  Pull("sdb");
  EXPECT_EQ(PathOf('B'), "-");
  EXPECT_FALSE(Enabled(ID_DRIVE_B));
  EXPECT_TRUE(Enabled(ID_DRIVE_A));

  // Only B: left: A: is disabled, B: stays usable.
  PlugUsb("sdc");
  Pull("fd0");
  EXPECT_FALSE(Enabled(ID_DRIVE_A));
  EXPECT_TRUE(Enabled(ID_DRIVE_B));
  EXPECT_EQ(PathOf('B'), "/dev/sdc");
  PlugFloppyDriver("fd0");
  EXPECT_EQ(PathOf('A'), "/dev/fd0");
  EXPECT_TRUE(Enabled(ID_DRIVE_A));
}

TEST_F(HotplugTest, DuringAJobTheDrivesStayAsTheyAreUntilTheWindowIsIdle) {
  Start();
  EXPECT_FALSE(Enabled(ID_DRIVE_A));
  MainState.JobRunning = true;
  ShowBusyLayout(window_);
  PlugUsb("sdb");
  EXPECT_EQ(PathOf('A'), "-");
  EXPECT_FALSE(Enabled(ID_DRIVE_A));

  MainState.JobRunning = false;
  ShowIdleLayout(window_);
  EXPECT_EQ(PathOf('A'), "/dev/sdb");
  EXPECT_TRUE(Enabled(ID_DRIVE_A));

  // Pulled out during a job: the job keeps its drive to its end.
  MainState.JobRunning = true;
  ShowBusyLayout(window_);
  Pull("sdb");
  EXPECT_EQ(PathOf('A'), "/dev/sdb");
  MainState.JobRunning = false;
  ShowIdleLayout(window_);
  EXPECT_EQ(PathOf('A'), "-");
  EXPECT_FALSE(Enabled(ID_DRIVE_A));
}

TEST_F(HotplugTest, AChangeEventOrAnotherDiskChangesNothing) {
  Start();
  Put(fs::path(roots_.sysfs) / "block/sda/removable", "0");
  Event(HotplugEvent::Action::kAdded, "sda");
  Event(HotplugEvent::Action::kChanged, "sdb");
  EXPECT_EQ(InstalledDrives().Count(), 0);
  EXPECT_FALSE(Enabled(ID_DRIVE_A));
  EXPECT_FALSE(Enabled(ID_DRIVE_B));
  EXPECT_TRUE(Enabled(ID_IMAGE));
}

}  // namespace
