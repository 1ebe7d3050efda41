// Closing the main window (the close button, Alt+F4, the window manager): while a job runs the
// user is asked first; No leaves the job running, Yes stops it as STOP does, lets it give the
// drive back itself and then quits. Idle, the window quits at once.
#include <QTimer>
#include <fstream>

#include "disk/services.h"
#include "disk/virtualdrive.h"
#include "fat/fatimage.h"
#include "support/tools.h"
#include "ui_fixture.h"

namespace {

class CloseTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    std::vector<BYTE> demo;
    std::string error;
    ASSERT_TRUE(BuildFatImage(Medium::k1440K, "DEMO DISK", 1, DemoFiles(), &demo, &error));
    a_ = tmp_.file("a.img");
    ASSERT_TRUE(WriteFileBytes(a_, demo));
    std::ofstream(a_ + ".faults") << "speed 0.5\n";
    DriveMap map;
    map.drives[0] = DriveDescription{'A', DeviceKind::kVirtual, a_, "test"};
    InstallDrives(map);
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    InstallDrives(DriveMap{});
    WinResetQuit();
  }

  // Runs the loop as the program does; true when a WM_QUIT ended it (not the time limit).
  static bool LoopEndsByQuit(int milliseconds) {
    bool timedOut = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&timedOut] {
      timedOut = true;
      WinPostMsg(Job.MainWindow.load(), WM_QUIT, 0, 0);
    });
    limit.start(milliseconds);
    WinRunDesktop(Startup.Hab);
    return !timedOut;
  }

  std::vector<std::string> Ops() const { return VirtualDrive::For(a_)->Operations(); }

  TempDir tmp_;
  std::string a_;
};

struct CloseCase {
  const char* name;
  bool jobRunning;
  const char* answer;  // nullptr: no question expected
  bool quits;
};

TEST_F(CloseTest, ClosingAsksDuringAJobAndStopsItCleanlyOnYes) {
  const CloseCase cases[] = {
      {"during a read, No", true, "No", false},
      {"during a read, Yes", true, "Yes", true},
      // Last: a quit taken outside the loop leaves Qt's nested loops ending at once.
      {"idle", false, nullptr, true},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetJobRecord();
    MainState = MainWindowState{};
    ASSERT_TRUE(Open());
    VirtualDrive::For(a_)->ClearOperations();
    if (c.jobRunning) {
      Press(ID_READ);
      ASSERT_TRUE(gui::WaitFor([] { return Job.CurrentCylinder.load() >= 2; }, 20000));
    }
    gui::AutoAnswer answers(c.answer ? QStringList{c.answer} : QStringList{});
    WinSendMsg(window_, WM_CLOSE, 0, 0);
    EXPECT_EQ(answers.texts().size(), c.answer ? 1 : 0);
    if (c.answer) {
      EXPECT_EQ(answers.texts().value(0).toStdString(), "A job is running. Stop it and quit?");
    }
    EXPECT_EQ(LoopEndsByQuit(c.quits ? 20000 : 800), c.quits);
    if (c.jobRunning && !c.quits) {
      EXPECT_TRUE(MainState.JobRunning) << "No leaves the job running";
      Job.StopRequested.store(1);
    }
    ASSERT_TRUE(WaitForIdle());
    if (c.jobRunning) {
      const auto ops = Ops();
      ASSERT_FALSE(ops.empty());
      EXPECT_EQ(ops.back(), "close") << "the job gave the drive back itself";
      EXPECT_NE(Job.CurrentCylinder.load(), 80) << "stopped, not read to its end";
    }
    WinDestroyWindow(window_);
    window_ = NULLHANDLE;
    gui::Settle();
    WinResetQuit();
  }
}

}  // namespace
