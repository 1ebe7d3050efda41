// The desktop's box: started from the main window's menu, it archives a box of virtual
// diskettes that its drive's plan changes every few seconds, with no key pressed, and shows
// the count, the progress and the last diskettes of the catalog.
#include <signal.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <fstream>
#include <sstream>

#include "disk/services.h"
#include "fat/fatimage.h"
#include "support/tools.h"
#include "ui/boxwindow.h"
#include "ui_fixture.h"

namespace {

class BoxWindowTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    qputenv("TRELVAN_CLI", TRELVAN_BINARY_DIR "/src/cli/trelvan-cli");
  }
  void TearDown() override {
    if (QWidget* box = Box()) box->close();
    gui::Settle();
    MainWindowTest::TearDown();
    InstallDrives(DriveMap{});
  }
  // Three diskettes, one after the other in A: every two seconds.
  std::string Chain() {
    std::vector<std::string> disks;
    for (int i = 0; i < 3; ++i) {
      std::vector<BYTE> bytes;
      std::string error;
      EXPECT_TRUE(BuildFatImage(Medium::k720K, "BOX" + std::to_string(i), 0x1000u + unsigned(i),
                                DemoFiles(), &bytes, &error))
          << error;
      disks.push_back(tmp_.file("d" + std::to_string(i) + ".img"));
      WriteFileBytes(disks.back(), bytes);
    }
    for (size_t i = 0; i + 1 < disks.size(); ++i)
      std::ofstream(disks[i] + ".faults") << "change after 2 seconds to " << disks[i + 1] << "\n";
    const std::string drive = tmp_.file("a.img");
    WriteFileBytes(drive, ReadFileBytes(disks[0]));
    std::ofstream(drive + ".faults") << "change after 2 seconds to " << disks[1] << "\n";
    return drive;
  }
  static QWidget* Box() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "BoxWindow" && w->isVisible()) return w;
    return nullptr;
  }
  // The box opened from the menu and started on A: into a folder of the test's.
  void StartBox(const std::string& folder) {
    DriveMap map;
    map.drives[0] = DriveDescription{'A', DeviceKind::kVirtual, Chain(), "test"};
    InstallDrives(map);
    ASSERT_TRUE(Open());
    WinSendMsg(window_, WM_COMMAND, MPFROMSHORT(CMD_BOX), 0);
    ASSERT_TRUE(gui::WaitFor([] { return Box() != nullptr; }));
    In<QLineEdit>("folder")->setText(QString::fromStdString(folder));
    In<QPushButton>("start")->click();
    ASSERT_TRUE(BoxRunning());
  }
  // Runs the loop as the program does; true when a WM_QUIT ended it (not the time limit).
  bool LoopEndsByQuit(int milliseconds) {
    bool timedOut = false;
    QTimer::singleShot(milliseconds, [&] {
      timedOut = true;
      WinPostMsg(window_, WM_QUIT, 0, 0);
    });
    WinRunDesktop(Startup.Hab);
    WinResetQuit();
    return !timedOut;
  }
  template <typename T>
  static T* In(const char* name) {
    return Box() ? Box()->findChild<T*>(name) : nullptr;
  }
  TempDir tmp_;
};

TEST_F(BoxWindowTest, TheMenuOpensABoxThatRunsWithNoKeyPressed) {
  DriveMap map;
  map.drives[0] = DriveDescription{'A', DeviceKind::kVirtual, Chain(), "test"};
  InstallDrives(map);
  ASSERT_TRUE(Open());
  QAction* item = nullptr;
  for (QMenu* menu : WinQueryWidget(window_)->findChildren<QMenu*>())
    for (QAction* action : menu->actions())
      if (action->text() == "&Archive a box...") item = action;
  ASSERT_TRUE(item);
  item->trigger();
  ASSERT_TRUE(gui::WaitFor([] { return Box() != nullptr; }));
  const std::string folder = tmp_.file("box");
  In<QLineEdit>("folder")->setText(QString::fromStdString(folder));
  In<QLineEdit>("pattern")->setText("box-##.img");
  EXPECT_TRUE(In<QCheckBox>("driveA")->isChecked());
  EXPECT_FALSE(In<QCheckBox>("driveB")->isEnabled());
  In<QPushButton>("start")->click();
  ASSERT_TRUE(
      gui::WaitFor([] { return In<QLabel>("count")->text() == "3 diskettes in the box."; }, 60000))
      << In<QLabel>("count")->text().toStdString() << " / "
      << In<QLabel>("status")->text().toStdString();
  auto* table = In<QTableWidget>("diskettes");
  ASSERT_EQ(table->rowCount(), 3);
  EXPECT_EQ(table->item(0, 0)->text(), "3");  // the last one first
  EXPECT_EQ(table->item(0, 1)->text(), "BOX2");
  EXPECT_EQ(table->item(2, 1)->text(), "BOX0");
  EXPECT_EQ(table->item(2, 2)->text(), "complete");
  EXPECT_EQ(ReadFileBytes(folder + "/box-03.img"), ReadFileBytes(tmp_.file("d2.img")));
  std::ifstream files(folder + "/files.jsonl");
  std::stringstream all;
  all << files.rdbuf();
  EXPECT_NE(all.str().find("\"number\":3,\"path\":\"/"), std::string::npos) << all.str();
  // The last diskette done: its bar full.
  auto* progress = Box()->findChild<QProgressBar*>("progress");
  EXPECT_TRUE(gui::WaitFor([progress] { return progress->value() == progress->maximum(); }))
      << progress->value() << " of " << progress->maximum();
  EXPECT_EQ(progress->maximum(), 80);
  // The box still watches the drive; Stop ends it.
  EXPECT_FALSE(In<QPushButton>("start")->isEnabled());
  In<QPushButton>("stop")->click();
  ASSERT_TRUE(gui::WaitFor([] { return In<QPushButton>("start")->isEnabled(); }, 20000));
  EXPECT_EQ(In<QLabel>("status")->text().toStdString(),
            "The box was stopped; every diskette saved is in the catalog.");
}

// The box's reading is a job too: closing the window asks, No lets the box go on, Yes ends it as
// Stop does and quits once its process has ended, so no reading goes on unseen.
TEST_F(BoxWindowTest, ClosingTheWindowDuringABoxAsksFirst) {
  struct Case {
    const char* answer;  // nullptr: the session ends (SIGTERM), nobody is asked
    bool quits;
  };
  for (const Case& c : {Case{"No", false}, Case{"Yes", true}, Case{nullptr, true}}) {
    const std::string name = c.answer ? c.answer : "session";
    SCOPED_TRACE(name);
    const std::string folder = tmp_.file("box-" + name);
    StartBox(folder);
    ASSERT_TRUE(
        gui::WaitFor([] { return In<QLabel>("count")->text() == "1 diskette in the box."; }, 20000))
        << In<QLabel>("count")->text().toStdString();
    if (c.answer) {
      gui::AutoAnswer answers({c.answer});
      WinSendMsg(window_, WM_CLOSE, 0, 0);
      EXPECT_EQ(answers.texts().value(0).toStdString(), "A job is running. Stop it and quit?");
    } else {
      EXPECT_TRUE(OnEndSignal(SIGTERM)) << "the program waits for the box";
    }
    EXPECT_EQ(LoopEndsByQuit(c.quits ? 20000 : 800), c.quits);
    EXPECT_EQ(BoxRunning(), !c.quits);
    if (c.quits) {
      EXPECT_EQ(In<QLabel>("status")->text().toStdString(),
                "The box was stopped; every diskette saved is in the catalog.");
    }
    Box()->close();
    ASSERT_TRUE(gui::WaitFor([] { return !BoxRunning() && Box() == nullptr; }, 20000));
    WinDestroyWindow(window_);
    window_ = NULLHANDLE;
    gui::Settle();
  }
}

}  // namespace
