// The rescue the main window offers after a diskette read that met a sector it could not read.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <fstream>

#include "disk/services.h"
#include "disk/virtualdrive.h"
#include "engine/jobs/rescue.h"
#include "fat/fatimage.h"
#include "support/tools.h"
#include "ui_fixture.h"

namespace {

// Sector 40 lies in LETTER.TXT, the third file of the demo diskette.
constexpr ULONG kBadSector = 40;

// Each test gets its own copy of the demo diskette as a virtual drive A:, with a plan of faults
// beside the image that makes sector 40 unreadable.
class RescueWindowTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    std::string error;
    ASSERT_TRUE(BuildFatImage(Medium::k1440K, "DEMO DISK", 0x2026C0DE, DemoFiles(), &disk_, &error))
        << error;
    a_ = tmp_.file("a.img");
    ASSERT_TRUE(WriteFileBytes(a_, disk_));
    // The plan's name is the image's name plus ".faults". The stream is a temporary, so the file
    // is written and closed before the drive is first used.
    std::ofstream(a_ + ".faults") << "read-error " << kBadSector << "\n";
    DriveMap map;
    map.drives[0] = DriveDescription{'A', DeviceKind::kVirtual, a_, "test"};
    InstallDrives(map);
    // Opens() counts from the drive's record, so each test has to begin with an empty one.
    VirtualDrive::For(a_)->ClearOperations();
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    InstallDrives(DriveMap{});
  }
  // A plain read opens the drive once and a rescue opens it once more: 2 after an accepted rescue,
  // 1 after a declined one.
  int Opens() const {
    int n = 0;
    for (const auto& op : VirtualDrive::For(a_)->Operations()) n += op == "open read" ? 1 : 0;
    return n;
  }

  TempDir tmp_;
  std::string a_;
  std::vector<BYTE> disk_;
};

TEST_F(RescueWindowTest, AReadThatMetABadSectorOffersARescueThatKeepsEverythingElse) {
  ASSERT_TRUE(Open());
  // One answer for each box in turn: the read error, the offer of a rescue, the closing report.
  gui::AutoAnswer answers({"Ignore", "Yes", "OK"});
  Press(ID_READ);
  ASSERT_TRUE(WaitForIdle(60000));
  ASSERT_EQ(answers.texts().size(), 3) << answers.texts().join("|").toStdString();
  EXPECT_TRUE(answers.texts()[0].startsWith("Diskette read error. Cluster belongs to file."));
  EXPECT_TRUE(answers.texts()[1].startsWith("Some sectors of this diskette could not be read."));
  EXPECT_EQ(answers.texts()[2].toStdString(),
            "Rescue finished. 1 sector(s) of the system area or of files could not be read; the "
            "image holds 0xF6 there.\n\nDamaged: /LETTER.TXT. Results... in the menu tells "
            "where.");
  EXPECT_EQ(Opens(), 2);
  EXPECT_EQ(Job.LastAction.load(), ACTION_READ);
  EXPECT_TRUE(Enabled(ID_WRITE));
  std::vector<BYTE> expected = disk_;
  // Sector 40 covers bytes 20480 to 20991 of the image; all others must equal the source diskette.
  std::fill_n(expected.begin() + long(kBadSector * 512), 512, BYTE{0xF6});
  EXPECT_EQ(std::vector<BYTE>(Job.Image.begin(), Job.Image.end()), expected);
  EXPECT_EQ(Rescue.states.at(kBadSector), RescueState::Missing);
}

// A rescue stopped halfway, or one that fails, leaves the image the read finished (with what
// the rescue read over it): the diskette need not be read again.
TEST_F(RescueWindowTest, AStoppedOrFailedRescueKeepsTheImageTheReadFinished) {
  struct RescueEnd {
    const char* name;
    const char* planForTheRead;
    const char* planForTheRescue;
    bool stop;
  };
  // In the first case the rescue meets the same diskette and is stopped by hand; in the second it
  // finds the drive empty.
  const RescueEnd cases[] = {
      {"stopped", "read-error 40\nspeed 0.05\n", "read-error 40\nspeed 0.05\n", true},
      {"no diskette", "read-error 40\n", "no-diskette\n", false}};
  ASSERT_TRUE(Open());
  for (const RescueEnd& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(a_ + ".faults") << c.planForTheRead;
    std::vector<BYTE> readImage;
    // Declared after readImage, which its handler fills by reference, so it is destroyed first
    // even when an ASSERT leaves the loop early.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      for (QAbstractButton* b : box->buttons()) {
        // Qt marks the shortcut letter with '&', which would spoil the comparison.
        const QString text = b->text().remove('&');
        if (text == "Ignore" || text == "OK") b->click();
        if (text == "Yes") {
          // While the offer is open the read is over and the rescue has not begun: the moment to
          // copy the image and change the plan.
          readImage.assign(Job.Image.begin(), Job.Image.end());
          std::ofstream(a_ + ".faults") << c.planForTheRescue;
          // The read leaves a high cylinder here, which would satisfy the wait for cylinder 5
          // before the rescue had got anywhere.
          Job.CurrentCylinder.store(0);
          b->click();
        }
      }
    });
    answer.start(20);
    Press(ID_READ);
    // STOP pressed any earlier would hit the read instead of the rescue.
    ASSERT_TRUE(gui::WaitFor([] { return MainState.RunningJob == RescueDisketteJob; }, 30000));
    if (c.stop) {
      ASSERT_TRUE(gui::WaitFor([] { return Job.CurrentCylinder.load() >= 5; }, 30000));
      Press(ID_STOP);
    }
    ASSERT_TRUE(WaitForIdle(60000));
    answer.stop();
    if (c.stop) {
      EXPECT_TRUE(Rescue.stopped);
    }
    // An empty copy would mean that the offer never came.
    ASSERT_EQ(readImage.size(), disk_.size());
    EXPECT_EQ(Job.LastAction.load(), ACTION_READ);
    EXPECT_TRUE(Enabled(ID_WRITE));
    EXPECT_EQ(std::vector<BYTE>(Job.Image.begin(), Job.Image.end()), readImage);
  }
}

TEST_F(RescueWindowTest, NoRescueWhenDeclinedOrWhenTheReadMetNothing) {
  ASSERT_TRUE(Open());
  {
    gui::AutoAnswer answers({"Ignore", "No"});
    Press(ID_READ);
    ASSERT_TRUE(WaitForIdle(60000));
    EXPECT_EQ(answers.texts().size(), 2);
    EXPECT_EQ(Opens(), 1);
  }
  // Without the plan the same image reads through with no error.
  std::remove((a_ + ".faults").c_str());
  gui::AutoAnswer answers({"OK"});
  Press(ID_READ);
  ASSERT_TRUE(WaitForIdle(60000));
  EXPECT_TRUE(answers.texts().isEmpty());
  // One open from the declined round and one from this read; the record was not cleared in
  // between.
  EXPECT_EQ(Opens(), 2);
}

}  // namespace
