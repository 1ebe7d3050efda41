// Closing the main window while a read runs: the program ends without waiting for the job, the
// job does no further disk work, and the exit list gives the drive back. The exit list runs
// once per process, so this test has a binary of its own.
#include <fstream>

#include "disk/services.h"
#include "disk/virtualdrive.h"
#include "engine/jobs/drive.h"
#include "fat/fatimage.h"
#include "support/tools.h"
#include "ui_fixture.h"

namespace {

TEST_F(MainWindowTest, ClosingDuringAReadHoldsTheJobAndTheExitListReleasesTheDrive) {
  TempDir tmp;
  std::vector<BYTE> demo;
  std::string error;
  ASSERT_TRUE(BuildFatImage(Medium::k1440K, "DEMO DISK", 1, DemoFiles(), &demo, &error));
  const std::string a = tmp.file("a.img");
  ASSERT_TRUE(WriteFileBytes(a, demo));
  std::ofstream(a + ".faults") << "speed 0.5\n";
  DriveMap map;
  map.drives[0] = DriveDescription{'A', DeviceKind::kVirtual, a, "test"};
  InstallDrives(map);
  RegisterDriveRelease();
  ASSERT_TRUE(Open());
  Press(ID_READ);
  ASSERT_TRUE(gui::WaitFor([] { return Job.CurrentCylinder.load() >= 2; }, 20000));

  WinSendMsg(window_, WM_CLOSE, 0, 0);
  gui::Settle(300);
  auto drive = VirtualDrive::For(a);
  const size_t heldAt = drive->Operations().size();
  gui::Settle(300);
  EXPECT_EQ(drive->Operations().size(), heldAt) << "the job goes on after the close";
  EXPECT_TRUE(MainState.JobRunning) << "no end report came: the job was held";

  PlatformRunExitList(TC_EXIT);
  const auto ops = drive->Operations();
  ASSERT_GE(ops.size(), 2u);
  EXPECT_EQ(ops[ops.size() - 2].rfind("unlock", 0), 0u) << ops[ops.size() - 2];
  EXPECT_EQ(ops.back(), "close");
  // The held job stays held; the window is not closed by the test's tear-down.
  window_ = NULLHANDLE;
}

}  // namespace
