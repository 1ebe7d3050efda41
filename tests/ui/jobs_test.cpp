// The main window with the real jobs on virtual diskettes: read, stop, write with the
// automatic compare, a whole copy checked with dosfstools and mtools.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTest>
#include <fstream>
#include <memory>
#include <regex>

#include "disk/services.h"
#include "disk/virtualdrive.h"
#include "fat/fatimage.h"
#include "support/tools.h"
#include "ui_fixture.h"

namespace {

// Runs the window's real read, write and compare jobs on two virtual drives, A: with a FAT demo
// image and B: with a zero-filled one. A test presses the window's buttons, waits until
// MainState.JobRunning goes off, and then checks Job, the window's texts and the image files. Plan
// steers a drive through a file beside its image, and the drive's list of operations shows how it
// was opened. Job, Startup and MainState are global, so what one job leaves carries over to the
// next and the order of presses counts. Handlers for dialogs and boxes are set before the press
// that brings them.
constexpr ULONG k1440 = 1474560;

// Gives each test fresh images in its own temporary directory, installed as A: and B:. The window
// is not opened here, so a test can still set the profile, Startup or a plan before it calls
// Open().
class JobWindowTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    std::vector<BYTE> demo;
    std::string error;
    ASSERT_TRUE(BuildFatImage(Medium::k1440K, "DEMO DISK", 0x2026C0DE, DemoFiles(), &demo, &error))
        << error;
    a_ = tmp_.file("a.img");
    b_ = tmp_.file("b.img");
    ASSERT_TRUE(WriteFileBytes(a_, demo));
    ASSERT_TRUE(WriteFileBytes(b_, std::vector<BYTE>(k1440, 0)));
    Plan(b_, "unformatted all\ndrive-type 7\n");
    DriveMap map;
    map.drives[0] = DriveDescription{'A', DeviceKind::kVirtual, a_, "test"};
    map.drives[1] = DriveDescription{'B', DeviceKind::kVirtual, b_, "test"};
    InstallDrives(map);
    // The lists start empty here, so the opens a test counts are those of its own jobs.
    VirtualDrive::For(a_)->ClearOperations();
    VirtualDrive::For(b_)->ClearOperations();
  }
  // The drive map is global and names files in this test's temporary directory, so an empty map
  // replaces it before the next test.
  void TearDown() override {
    MainWindowTest::TearDown();
    InstallDrives(DriveMap{});
  }
  // Each call replaces the whole plan, since the stream truncates the file: a plan that only adds
  // a speed must repeat the unformatted and drive-type lines, and "" takes the faults away. The
  // temporary stream closes at the end of the statement, so the text is on disk before the next
  // press.
  static void Plan(const std::string& image, const std::string& text) {
    std::ofstream(image + ".faults") << text;
  }
  // Goes through the button's click(), which Qt ignores on a disabled button, so a choice that is
  // locked during a job stays as it is.
  void Select(USHORT id) { static_cast<QAbstractButton*>(WinQueryWidget(Control(id)))->click(); }
  std::vector<std::string> Ops(const std::string& image) const {
    return VirtualDrive::For(image)->Operations();
  }
  // Counts the entries that begin with the prefix; rfind from position 0 can match only there.
  // "open read" therefore counts the "open readwrite" entries too, and callers subtract those to
  // get the opens for reading alone.
  static int Count(const std::vector<std::string>& ops, const std::string& prefix) {
    int n = 0;
    for (const auto& op : ops) n += op.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  TempDir tmp_;
  std::string a_, b_;
};

TEST_F(JobWindowTest, ASuccessfulReadEnablesWriteAndAStoppedOneDoesNot) {
  ASSERT_TRUE(Open());
  Press(ID_STOP);  // disabled while idle: nothing happens
  Press(ID_READ);
  EXPECT_TRUE(MainState.JobRunning);
  EXPECT_TRUE(Shown(ID_STOP) && !Shown(ID_READ));
  ASSERT_TRUE(WaitForIdle());
  EXPECT_EQ(Job.LastAction.load(), ACTION_READ);
  EXPECT_TRUE(Enabled(ID_WRITE));
  EXPECT_EQ(Title(), "Copying: DEMO DISK");
  // Now a read that is stopped at once: it ends early, without a box, and WRITE goes off.
  Plan(a_, "speed 0.05\n");
  // The answer stands ready so that an unexpected box would be closed and recorded instead of
  // blocking the test; the empty texts() below then proves that none came.
  gui::AutoAnswer answers({"OK"});
  Press(ID_READ);
  Press(ID_STOP);
  ASSERT_TRUE(WaitForIdle());
  EXPECT_EQ(Job.LastAction.load(), ACTION_NONE);
  EXPECT_FALSE(Enabled(ID_WRITE));
  EXPECT_TRUE(answers.texts().isEmpty());
}

// While a job runs STOP has the focus, with its frame shown, and Space, Enter, keypad Enter and
// Esc press it; the drive it runs on stays chosen.
TEST_F(JobWindowTest, KeyboardDuringAJobReachesStopAndNotTheDriveChoice) {
  ASSERT_TRUE(Open());
  Press(ID_READ);
  ASSERT_TRUE(WaitForIdle());
  // The low speed keeps the write going long enough for the key, the 300 ms wait and the check of
  // StopRequested to fall within the job.
  Plan(b_, "unformatted all\ndrive-type 7\nspeed 0.05\n");
  Select(ID_DRIVE_B);
  QWidget* frame = WinQueryWidget(window_);
  auto* stop = static_cast<QPushButton*>(WinQueryWidget(Control(ID_STOP)));
  struct KeyCase {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
  };
  const KeyCase keys[] = {{Qt::Key_Space, Qt::NoModifier, " "},
                          {Qt::Key_Return, Qt::NoModifier, "\r"},
                          {Qt::Key_Enter, Qt::KeypadModifier, "\r"},
                          {Qt::Key_Escape, Qt::NoModifier, ""}};
  // Each key gets a write of its own, as the key ends the job. The image read once at the start
  // serves all four, because a stopped write leaves it in memory.
  for (const KeyCase& k : keys) {
    SCOPED_TRACE(k.key);
    Press(ID_WRITE);
    ASSERT_TRUE(MainState.JobRunning);
    EXPECT_EQ(frame->focusWidget(), stop);
    QStyleOptionButton option;
    // initFrom copies the state the button would be painted with. The keyboard focus flag comes
    // from the window, not from the button, so having the focus does not yet mean that the frame
    // is drawn.
    option.initFrom(stop);
    EXPECT_TRUE(option.state & QStyle::State_HasFocus);
    EXPECT_TRUE(option.state & QStyle::State_KeyboardFocusChange) << "the focus frame is drawn";
    for (USHORT id : {ID_DRIVE_A, ID_DRIVE_B, ID_IMAGE}) EXPECT_FALSE(Enabled(id)) << id;
    // Both halves of the stroke are needed: Qt clicks a button for Space on the release, while
    // Enter acts on the press. The focus widget is asked anew for each, so the release goes to
    // whatever holds the focus after the press.
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QKeyEvent event(type, k.key, k.modifiers, k.text);
      QApplication::sendEvent(frame->focusWidget(), &event);
    }
    EXPECT_TRUE(Checked(ID_DRIVE_B));
    QTest::qWait(300);  // a key may press its button in a short animation
    EXPECT_EQ(Job.StopRequested.load(), 1) << "the key pressed STOP";
    ASSERT_TRUE(WaitForIdle());
    EXPECT_FALSE(MainState.LastJobComplete);
    for (USHORT id : {ID_DRIVE_A, ID_DRIVE_B, ID_IMAGE}) EXPECT_TRUE(Enabled(id)) << id;
    EXPECT_EQ(frame->focusWidget(), WinQueryWidget(Control(ID_READ)));
    EXPECT_FALSE(stop->isDefault()) << "idle, Enter does not reach the hidden STOP";
  }
  EXPECT_EQ(Profile("WindowPos.x"), -999) << "Esc saved no position";
}

// Dark pixels of one column of the Tracks pane, in the band of its bar (below the texts).
int BarPixels(const QImage& pane, int x) {
  int dark = 0;
  // Counts rows of the lower half only: in a pane 40 pixels high, rows 20 to 39. A pixel is dark
  // when its grey value is in the lower half of 0 to 255.
  for (int y = pane.height() / 2; y < pane.height(); ++y) dark += qGray(pane.pixel(x, y)) < 128;
  return dark;
}

// A job stopped halfway shows in the bar how far it got; a read leaves no image to write.
TEST_F(JobWindowTest, AStoppedJobShowsHowFarItGot) {
  Job.Settings.TickerEnabled.store(0);  // no ticker thread here: the jobs report each cylinder
  ASSERT_TRUE(Open());
  Press(ID_READ);
  ASSERT_TRUE(WaitForIdle());
  struct StopCase {
    const char* name;
    USHORT button;
    USHORT actionAfter;
  };
  // A stopped read leaves a partial image, so the action falls back to ACTION_NONE and WRITE is
  // disabled. A stopped write does not touch the image in memory, so WRITE stays enabled.
  const StopCase cases[] = {{"read", ID_READ, ACTION_NONE}, {"write", ID_WRITE, ACTION_WRITE}};
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The read case before this one was stopped and left no image, so a complete read from A: must
    // come first, while A: still has an empty plan and is the chosen drive.
    if (c.button == ID_WRITE) {
      Press(ID_READ);
      ASSERT_TRUE(WaitForIdle());
      Select(ID_DRIVE_B);
    }
    Plan(a_, "speed 0.1\n");
    Plan(b_, "unformatted all\ndrive-type 7\nspeed 0.1\n");
    // The full read before left its last cylinder here. Without the reset the wait below could be
    // met at once, before the new job had done anything.
    Job.CurrentCylinder.store(0);
    Press(c.button);
    // Cylinder 20 of 80 is a quarter of the diskette. The bar must then cover the column at a
    // tenth of the width and leave the one at nine tenths clear, as long as the stop takes effect
    // well before cylinder 72.
    ASSERT_TRUE(gui::WaitFor([] { return Job.CurrentCylinder.load() >= 20; }, 30000));
    Press(ID_STOP);
    ASSERT_TRUE(WaitForIdle());
    Plan(a_, "");
    EXPECT_EQ(Job.LastAction.load(), c.actionAfter);
    EXPECT_EQ(Enabled(ID_WRITE), c.actionAfter != ACTION_NONE);
    QWidget* pane = WinQueryWidget(MainState.TracksPane);
    pane->repaint();
    const QImage picture = pane->grab().toImage();
    const int width = picture.width();
    EXPECT_GE(BarPixels(picture, width / 10), 3) << "the part it did";
    EXPECT_LE(BarPixels(picture, width * 9 / 10), 1) << "not the part it did not";
    // The next case starts with a read, which has to come from A: again.
    Select(ID_DRIVE_A);
  }
}

// Saving an image file over a file of that name asks first, unless it is the image just loaded.
TEST_F(JobWindowTest, SavingOverAnotherFileAsksFirst) {
  ASSERT_TRUE(Open());
  const std::string loaded = tmp_.file("loaded.img");
  ASSERT_TRUE(WriteFileBytes(loaded, ReadFileBytes(a_)));
  const std::string notes = tmp_.file("notes.txt");
  struct SaveCase {
    const char* name;
    std::string target;
    const char* answer;  // nullptr: no question
    bool saved;
  };
  const SaveCase cases[] = {{"another file, No", notes, "No", false},
                            {"another file, Yes", notes, "Yes", true},
                            {"a new name", tmp_.file("new.img"), nullptr, true},
                            {"the image just loaded", loaded, nullptr, true}};
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew in each pass, because the "Yes" case turns the notes into an image. With 9
    // bytes of text the file can't be taken for a saved image by its size.
    std::ofstream(notes) << "my notes\n";
    Select(ID_IMAGE);
    std::snprintf(Job.Settings.ImageFileName, kImageFileNameSize, "%s", loaded.c_str());
    // The first dialog belongs to the read: the name is already set, so OK alone loads it. That
    // makes "loaded" the image just loaded, which the last case saves over without a question.
    gui::WhenModal([](QWidget* dialog) {
      WinSendMsg(WinQueryHwnd(dialog), WM_COMMAND, MPFROMSHORT(DID_OK), 0);
    });
    Press(ID_READ);
    ASSERT_TRUE(WaitForIdle());
    ASSERT_EQ(Job.LastAction.load(), ACTION_READ);
    // The second dialog belongs to the save, and gets the target's path before OK. The handler is
    // set after the read has ended, so it can't catch the read's dialog.
    gui::WhenModal([&](QWidget* dialog) {
      const HWND hwnd = WinQueryHwnd(dialog);
      WinSetDlgItemText(hwnd, 111, c.target.c_str());
      WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(DID_OK), 0);
    });
    // With no question expected the list is empty, and the count below must be 0; otherwise
    // exactly one box may come.
    gui::AutoAnswer answers(c.answer ? QStringList{c.answer} : QStringList{});
    Press(ID_WRITE);
    ASSERT_TRUE(WaitForIdle());
    ASSERT_EQ(answers.texts().size(), c.answer ? 1 : 0);
    if (c.answer) {
      EXPECT_EQ(answers.texts()[0].toStdString(),
                "The file " + c.target + " already exists. Replace it?");
    }
    // Compares two truths: after "No" the notes are still 9 bytes, so the size test is false, as
    // saved is. In the other cases the target must have the full 1474560 bytes.
    EXPECT_EQ(ReadFileBytes(c.target).size() == k1440, c.saved) << "a raw image by default";
  }
}

// The window says what it did: the label, the job's share and times while it runs, how it
// ended, and in the results the sectors that failed or differ with their place and file.
TEST_F(JobWindowTest, TheWindowTellsTheLabelTheOutcomeAndWhereItFailedOrDiffered) {
  // In this mode the WRITE button compares the diskette with the image in memory instead of
  // writing it.
  Startup.CompareMode = 1;
  Job.Settings.TickerEnabled.store(0);  // the jobs report each cylinder themselves
  ASSERT_TRUE(Open());
  std::vector<BYTE> demo = ReadFileBytes(a_), changed = demo;
  // A cylinder has 2 x 18 = 36 sectors, so 40 = 1 x 36 + 4: cylinder 1, head 0, and the fifth
  // sector, as sectors count from 1. The changed byte is at offset 20487.
  changed[40 * 512 + 7] ^= 0x55;  // sector 40 lies in LETTER.TXT: cylinder 1, head 0, sector 5
  struct OutcomeCase {
    const char* name;
    USHORT button;
    std::vector<BYTE> b;
    const char* aPlan;
    QStringList answers;
    std::string line;     // the start of the job line after the job
    std::string result;   // a line of the results
    std::string boxPart;  // part of the end box, when one comes
  };
  // The order matters: the first case reads A: into memory, and both compares check B: against
  // that image. The read with an error comes last, since it replaces the image.
  const OutcomeCase cases[] = {
      {"read", ID_READ, demo, "", {}, "Done in ", "No sector failed or differed.", ""},
      {"compare, equal",
       ID_WRITE,
       demo,
       "",
       {},
       "Compared in ",
       "No sector failed or differed.",
       ""},
      {"compare, different",
       ID_WRITE,
       changed,
       "",
       {"OK"},
       "Different: first at cylinder 1, "
       "head 0, sector 5",
       "cylinder 1, head 0, sector 5: /LETTER.TXT (first difference)",
       "The first difference is at cylinder 1, head 0, sector 5 (logical sector 40)."},
      {"read, a sector ignored",
       ID_READ,
       demo,
       "read-error 40\n",
       {"Ignore", "No"},
       "Done in ",
       "cylinder 1, head 0, sector 5: /LETTER.TXT (failed, ignored: Diskette read error.",
       ""},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFileBytes(b_, c.b));
    Plan(b_, "");
    Plan(a_, c.aPlan);
    Select(c.button == ID_READ ? ID_DRIVE_A : ID_DRIVE_B);
    gui::AutoAnswer answers(c.answers);
    Press(c.button);
    ASSERT_TRUE(WaitForIdle(60000));
    auto* note = WinQueryWidget(window_)->findChild<QLabel*>("frameNote");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text().toStdString(), "Diskette: DEMO DISK");
    const std::string line = Text(Control(ID_JOB_LINE));
    // Only the start of the line is compared, because the time that follows differs from run to
    // run.
    EXPECT_EQ(line.rfind(c.line, 0), 0u) << line;
    const std::string results = ResultsText();
    EXPECT_NE(results.find(c.result), std::string::npos) << results;
    if (!c.boxPart.empty()) {
      ASSERT_FALSE(answers.texts().isEmpty());
      EXPECT_TRUE(answers.texts()[0].startsWith("Diskettes are different !"));
      EXPECT_TRUE(answers.texts()[0].contains(QString::fromStdString(c.boxPart)))
          << answers.texts()[0].toStdString();
    }
  }
  // While a job runs: its share, the time gone and the time left.
  Plan(a_, "speed 0.1\n");
  Select(ID_DRIVE_A);
  Job.CurrentCylinder.store(0);
  Press(ID_READ);
  ASSERT_TRUE(gui::WaitFor([] { return Job.CurrentCylinder.load() >= 10; }, 30000));
  // The cylinder counter is set by the job, while the text is drawn by the window, so the window
  // gets a moment to take in the report.
  gui::Settle(50);
  const std::string running = Text(Control(ID_JOB_LINE));
  // The numbers depend on the machine, so only the shape is checked, for example "13 %   0:02 gone
  // 0:13 left".
  EXPECT_TRUE(std::regex_match(running, std::regex(R"(\d+ %   \d+:\d\d gone   \d+:\d\d left)")))
      << running;
  Press(ID_STOP);
  ASSERT_TRUE(WaitForIdle());
  EXPECT_EQ(Text(Control(ID_JOB_LINE)).rfind("Stopped after ", 0), 0u);
}

// The map colours every sector by what the job did with it, in the rescue picture's colours,
// and saves itself as that picture's SVG.
TEST_F(JobWindowTest, TheDiskMapColoursEverySectorByWhatTheJobDid) {
  ASSERT_TRUE(Open());
  // 80 cylinders x 2 heads x 18 sectors make 2880 sectors, and 2880 x 512 bytes is k1440. Sectors
  // are numbered from 0, so the last one is 2879.
  constexpr ULONG kBad = 40, kSectors = 2880;
  std::vector<BYTE> demo = ReadFileBytes(a_), changed = demo;
  changed[kBad * 512] ^= 1;
  struct MapCase {
    const char* name;
    bool compareMode;
    USHORT button;
    const char* aPlan;
    std::vector<BYTE> b;
    QStringList answers;
    const char* fillOfBad;
    const char* fillOfLast;  // the last sector, free on the demo diskette
  };
  // A sector that failed and one that differs share one colour. After the compare the last sector
  // has the colour that the running read further down gives to sectors not done yet. The two cases
  // with a read error part at the second box: "No" ends as a plain read, "Yes" goes on to the
  // rescue.
  const MapCase cases[] = {
      {"read", false, ID_READ, "", {}, {}, "#43a047", "#43a047"},
      {"read, a sector ignored",
       false,
       ID_READ,
       "read-error 40\n",
       {},
       {"Ignore", "No"},
       "#e53935",
       "#43a047"},
      {"write",
       false,
       ID_WRITE,
       "",
       std::vector<BYTE>(k1440, 0),
       {"Yes", "OK"},
       "#00897b",
       "#00897b"},
      {"compare, different", true, ID_WRITE, "", changed, {"OK"}, "#e53935", "#f5f5f5"},
      {"rescue",
       false,
       ID_READ,
       "read-error 40\n",
       {},
       {"Ignore", "Yes", "OK"},
       "#e53935",
       "#43a047"},
  };
  // Each pass begins with a clean read of A:, so that a sector ignored in an earlier pass is
  // neither in the image that is written or compared nor left over in the map.
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.name);
    Startup.CompareMode = c.compareMode ? 1 : 0;
    Plan(a_, "");
    Select(ID_DRIVE_A);
    Press(ID_READ);
    ASSERT_TRUE(WaitForIdle());
    Plan(a_, c.aPlan);
    // The cases that read have no contents for B:, and so stay on A:.
    if (!c.b.empty()) {
      ASSERT_TRUE(WriteFileBytes(b_, c.b));
      Plan(b_, "");
      Select(ID_DRIVE_B);
    }
    gui::AutoAnswer answers(c.answers);
    Press(c.button);
    ASSERT_TRUE(WaitForIdle(60000));
    // Checks both sides of the range: sector 2879 has a colour, and 2880, one past the end, gives
    // a null pointer.
    ASSERT_NE(MapFillOf(kSectors - 1), nullptr);
    EXPECT_EQ(MapFillOf(kSectors), nullptr);
    EXPECT_STREQ(MapFillOf(kBad), c.fillOfBad);
    EXPECT_STREQ(MapFillOf(kSectors - 1), c.fillOfLast);
    const std::string svg = DiskMapSvg();
    EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
    size_t cells = 0;
    // Counts the cells by their white stroke, going on one character after each hit so that none
    // is found twice. Nothing else in the picture may use that stroke, or the count would pass
    // 2880.
    for (size_t at = svg.find("stroke=\"white\""); at != std::string::npos;
         at = svg.find("stroke=\"white\"", at + 1)) {
      ++cells;
    }
    EXPECT_EQ(cells, kSectors) << "one cell a sector";
  }
  Startup.CompareMode = 0;
  // During a job: what it did so far, and what it did not yet.
  Job.Settings.TickerEnabled.store(0);  // no ticker thread here: the jobs report each cylinder
  Plan(a_, "speed 0.1\n");
  Select(ID_DRIVE_A);
  Job.CurrentCylinder.store(0);
  Press(ID_READ);
  // At cylinder 20 about 20 x 36 = 720 sectors are read, so sector 0 must show as read and sector
  // 2879 as not done yet.
  ASSERT_TRUE(gui::WaitFor([] { return Job.CurrentCylinder.load() >= 20; }, 30000));
  gui::Settle(50);
  EXPECT_STREQ(MapFillOf(0), "#43a047");
  EXPECT_STREQ(MapFillOf(kSectors - 1), "#f5f5f5");
  EXPECT_TRUE(
      std::regex_match(DiskMapSummary(), std::regex(R"(read: \d+, not yet: \d+ of 2880 sectors)")))
      << DiskMapSummary();
  Press(ID_STOP);
  ASSERT_TRUE(WaitForIdle());
  // Shown and hidden from the menu.
  EXPECT_FALSE(DiskMapShown());
  WinSendMsg(window_, WM_COMMAND, MPFROMSHORT(CMD_MAP), MPFROM2SHORT(CMDSRC_MENU, 0));
  EXPECT_TRUE(DiskMapShown());
  WinSendMsg(window_, WM_COMMAND, MPFROMSHORT(CMD_MAP), MPFROM2SHORT(CMDSRC_MENU, 0));
  EXPECT_FALSE(DiskMapShown());
}

// Options offers the three formats the command line saves; the choice is kept and used.
TEST_F(JobWindowTest, OptionsOfferImageDiskAndASaveUsesTheChoice) {
  ASSERT_TRUE(Open());
  Press(ID_READ);
  ASSERT_TRUE(WaitForIdle());
  struct FormatCase {
    USHORT button;
    SHORT profile;
    std::string start;  // the file's first bytes; "" for the plain image (its boot sector)
    size_t size;        // 0: not checked
  };
  // The choice is kept as the button's number less 41. A VMDISK file is 8 bytes of header and the
  // sectors, 1474568 in all; the plain image is the sectors alone. The ImageDisk size is left
  // open, as that format stores a sector of equal bytes in short form.
  const FormatCase cases[] = {{41, 0, "", k1440 + 8}, {42, 1, "", k1440}, {43, 2, "IMD ", 0}};
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.button);
    gui::WhenModal([&](QWidget* widget) {
      const HWND dialog = WinQueryHwnd(widget);
      EXPECT_NE(WinWindowFromID(dialog, 43), NULLHANDLE) << "ImageDisk is offered";
      static_cast<QAbstractButton*>(WinQueryWidget(WinWindowFromID(dialog, c.button)))->click();
      static_cast<QAbstractButton*>(WinQueryWidget(WinWindowFromID(dialog, DID_OK)))->click();
    });
    // The call returns only when the dialog is closed, so the profile can be checked on the next
    // line.
    WinSendMsg(window_, WM_COMMAND, MPFROMSHORT(CMD_OPTIONS), MPFROM2SHORT(CMDSRC_MENU, 0));
    EXPECT_EQ(Profile("ImageMode"), c.profile);
    // A name of its own for each format keeps the question about replacing a file from coming up.
    const std::string saved = tmp_.file("saved-" + std::to_string(c.button));
    Select(ID_IMAGE);
    gui::WhenModal([&](QWidget* dialog) {
      const HWND hwnd = WinQueryHwnd(dialog);
      WinSetDlgItemText(hwnd, 111, saved.c_str());
      WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(DID_OK), 0);
    });
    Press(ID_WRITE);
    ASSERT_TRUE(WaitForIdle());
    const std::vector<BYTE> bytes = ReadFileBytes(saved);
    if (c.size != 0) {
      EXPECT_EQ(bytes.size(), c.size);
    }
    if (!c.start.empty()) {
      // Must stop the test here, because the next line would read past the end of a shorter file.
      ASSERT_GE(bytes.size(), c.start.size());
      EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + long(c.start.size())), c.start);
    }
  }
}

TEST_F(JobWindowTest, WholeCopyWithExtendedVerifyIsComparedAndPassesTheOutsideCheckers) {
  // Has to come before Open(), which takes the settings from the profile; the assertion after it
  // shows that the value arrived.
  WinWriteProfileString(0, kAppName, "VerifyMode", "2");
  ASSERT_TRUE(Open());
  ASSERT_EQ(Job.Settings.VerifyMode.load(), 2);
  Press(ID_READ);
  ASSERT_TRUE(WaitForIdle());
  ASSERT_TRUE(Enabled(ID_WRITE));
  Select(ID_DRIVE_B);
  // Whatever the job asks about the target is answered Yes; no other box may come.
  gui::AutoAnswer answers({"Yes", "OK"});
  const ULONG notes = WinQueryAlarmCount(WA_NOTE);
  Press(ID_WRITE);
  bool compareSeen = false;
  // Write and compare run as one stretch of JobRunning, so waiting for its end covers both. The
  // action is noted at each poll, which shows that the compare was already named while the wait
  // was on.
  ASSERT_TRUE(gui::WaitFor(
      [&] {
        compareSeen = compareSeen || Job.LastAction.load() == ACTION_COMPARE;
        return !MainState.JobRunning;
      },
      60000));
  EXPECT_TRUE(compareSeen);
  EXPECT_EQ(Job.LastAction.load(), ACTION_COMPARE);
  for (const QString& text : answers.texts()) {
    EXPECT_TRUE(text.startsWith("Diskette is formatted")) << text.toStdString();
  }
  // Alarms are counted over the whole process, so only the growth since the press counts. A second
  // note would mean that the write had sounded one of its own.
  EXPECT_EQ(WinQueryAlarmCount(WA_NOTE), notes + 1) << "one note, after the compare";
  // The compare opened B: for reading after the write had closed it.
  const auto ops = Ops(b_);
  EXPECT_EQ(Count(ops, "open readwrite"), 1);
  EXPECT_EQ(Count(ops, "open read") - Count(ops, "open readwrite"), 1);

  // Placed after the window's own checks, so they still run on a machine without these tools; only
  // the outside checks are skipped.
  if (!HaveTool("fsck.fat") || !HaveTool("mcopy")) GTEST_SKIP() << "dosfstools/mtools missing";
  std::string output;
  // With -n fsck.fat only checks and changes nothing, so the files copied out below come from the
  // diskette as the job wrote it.
  EXPECT_EQ(RunTool({"fsck.fat", "-n", b_}, &output), 0) << output;
  for (const FatFileEntry& file : DemoFiles()) {
    std::string copied;
    ASSERT_EQ(RunTool({"mcopy", "-n", "-i", b_, "::" + file.name, tmp_.file("out")}, &copied), 0)
        << copied;
    EXPECT_EQ(ReadFileBytes(tmp_.file("out")), file.data) << file.name;
    // Removed after each file, so that a copy left from the pass before can't stand in for one
    // that mcopy failed to make.
    std::remove(tmp_.file("out").c_str());
  }
}

TEST_F(JobWindowTest, AFailedWriteIsNotFollowedByACompare) {
  WinWriteProfileString(0, kAppName, "VerifyMode", "2");
  ASSERT_TRUE(Open());
  Press(ID_READ);
  ASSERT_TRUE(WaitForIdle());
  // The write fails on the protected diskette. The automatic compare would open B: for reading
  // only, so the count of such opens must stay 0.
  Plan(b_, "unformatted all\ndrive-type 7\nwrite-protected\n");
  Select(ID_DRIVE_B);
  gui::AutoAnswer answers({"Yes", "OK"});
  Press(ID_WRITE);
  ASSERT_TRUE(gui::WaitFor([] { return !MainState.JobRunning; }, 30000));
  EXPECT_NE(Job.LastAction.load(), ACTION_COMPARE);
  const auto ops = Ops(b_);
  EXPECT_EQ(Count(ops, "open read") - Count(ops, "open readwrite"), 0) << "no compare";
  EXPECT_FALSE(answers.texts().isEmpty()) << "the write error was shown";
}

TEST_F(JobWindowTest, CompareModeComparesTheDisketteOnWrite) {
  Startup.CompareMode = 1;
  ASSERT_TRUE(Open());
  Press(ID_READ);
  ASSERT_TRUE(WaitForIdle());
  // The same diskette again: equal, so a note and no box.
  gui::AutoAnswer answers({"OK"});
  // A: is still the chosen drive, so WRITE compares the diskette with the image just read from it.
  // Equal contents show in the note count rising by one.
  const ULONG notes = WinQueryAlarmCount(WA_NOTE);
  Press(ID_WRITE);
  ASSERT_TRUE(WaitForIdle());
  EXPECT_EQ(Job.LastAction.load(), ACTION_COMPARE);
  EXPECT_EQ(WinQueryAlarmCount(WA_NOTE), notes + 1);
  EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join(" | ").toStdString();
}

TEST_F(JobWindowTest, WritingAnImageFileWithExtendedVerifyComparesThatFile) {
  WinWriteProfileString(0, kAppName, "VerifyMode", "2");
  WinWriteProfileString(0, kAppName, "ImageMode", "0");  // a profile keeps its VMDISK
  ASSERT_TRUE(Open());
  Press(ID_READ);
  ASSERT_TRUE(WaitForIdle());
  Select(ID_IMAGE);
  // Gives the dialog a_ as its starting name. The handler puts the new path in its place, and the
  // setting must then hold that path, which the check after the job confirms.
  std::snprintf(Job.Settings.ImageFileName, kImageFileNameSize, "%s", a_.c_str());
  const std::string saved = tmp_.file("saved.img");
  gui::WhenModal([&](QWidget* dialog) {
    const HWND hwnd = WinQueryHwnd(dialog);
    WinSetDlgItemText(hwnd, 111, saved.c_str());
    WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(DID_OK), 0);
  });
  gui::AutoAnswer answers({"OK"});
  Press(ID_WRITE);
  EXPECT_EQ(MainState.SelectedTarget, 3);
  bool compareSeen = false;
  ASSERT_TRUE(gui::WaitFor([&] {
    compareSeen = compareSeen || Job.LastAction.load() == ACTION_COMPARE;
    return !MainState.JobRunning;
  }));
  EXPECT_STREQ(Job.Settings.ImageFileName, saved.c_str());
  EXPECT_TRUE(compareSeen);
  EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join(" | ").toStdString();
  EXPECT_EQ(ReadFileBytes(saved).size(), k1440 + 8) << "a VMDISK file: header and sectors";
}

TEST_F(JobWindowTest, AJobGoesOnAndEndsWhileTheAboutBoxIsOpen) {
  // Slow enough that the read is still running when the About box opens.
  Plan(a_, "speed 0.02\n");
  ASSERT_TRUE(Open());
  Press(ID_READ);
  bool endedWhileOpen = false;
  gui::WhenModal([&](QWidget* box) {
    // Waits inside the handler, with the box still open: the job's end has to be handled while the
    // box has the window blocked. OK is sent only afterwards, so an end that waited for the box
    // would show as false.
    endedWhileOpen = gui::WaitFor([] { return !MainState.JobRunning; }, 30000);
    WinSendMsg(WinQueryHwnd(box), WM_COMMAND, MPFROMSHORT(DID_OK), 0);
  });
  WinSendMsg(window_, WM_COMMAND, MPFROMSHORT(CMD_ABOUT), 0);
  EXPECT_TRUE(endedWhileOpen);
  EXPECT_EQ(Job.LastAction.load(), ACTION_READ);
  EXPECT_TRUE(Enabled(ID_WRITE));
}

TEST_F(JobWindowTest, TheAboutBoxNamesTheDrives) {
  ASSERT_TRUE(Open());
  std::string devices;
  gui::WhenModal([&](QWidget* box) {
    const HWND hwnd = WinQueryHwnd(box);
    char text[128];
    WinQueryDlgItemText(hwnd, 20, sizeof text, text);
    // Copied out because the buffer is gone when the handler returns, while the check comes after
    // the box is closed.
    devices = text;
    WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(DID_OK), 0);
  });
  WinSendMsg(window_, WM_COMMAND, MPFROMSHORT(CMD_ABOUT), 0);
  EXPECT_EQ(devices, "A: a.img,  B: b.img");
}

TEST_F(JobWindowTest, CancellingTheFileChoiceStartsNothing) {
  ASSERT_TRUE(Open());
  Select(ID_IMAGE);
  std::snprintf(Job.Settings.ImageFileName, kImageFileNameSize, "%s", a_.c_str());
  for (USHORT button : {ID_READ, ID_WRITE}) {
    bool sawDialog = false;
    gui::WhenModal([&](QWidget* dialog) {
      const HWND hwnd = WinQueryHwnd(dialog);
      sawDialog = hwnd != NULLHANDLE && WinWindowFromID(hwnd, 113) != NULLHANDLE;
      WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(DID_CANCEL), 0);
    });
    // Nothing has been read, so WRITE would be disabled and the press would never reach the file
    // choice; it is enabled by hand.
    WinEnableWindow(Control(ID_WRITE), TRUE_);
    Press(button);
    EXPECT_TRUE(sawDialog) << button;
    EXPECT_FALSE(MainState.JobRunning) << button;
    EXPECT_TRUE(Shown(ID_READ) && !Shown(ID_STOP)) << button;
  }
}

// `trelvan FILE`: the file is loaded at start, with no file dialog; `trelvan FILE A:` only
// checks A:.
TEST_F(JobWindowTest, AnImageFileNamedOnTheCommandLineIsLoadedAtStart) {
  const std::string program = "trelvan";
  for (const bool driveLast : {true, false}) {
    std::vector<std::string> words = {program, a_};
    if (driveLast) words.push_back("A:");
    std::vector<char*> argv;
    // The pointers lead into the strings in words, so words must be complete before this loop and
    // must not grow while argv is in use.
    for (std::string& word : words) argv.push_back(word.data());
    CommandLine line;
    ASSERT_TRUE(ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &line));
    Startup.StartSelection = line.StartSelection;
    std::snprintf(Job.Settings.ImageFileName, kImageFileNameSize, "%s", line.ImageFileName.c_str());
    // The window is opened once per pass but Job outlives it, so the action is reset before each
    // start; otherwise an old ACTION_READ could pass for a load.
    Job.LastAction.store(ACTION_NONE);
    ASSERT_TRUE(Open());
    // When no dialog comes the handler may still be waiting after this pass has ended. It shares
    // ownership of the flag, so a late call does not write to a variable that is gone.
    auto sawDialog = std::make_shared<bool>(false);
    gui::WhenModal([sawDialog](QWidget* dialog) {
      *sawDialog = true;
      WinSendMsg(WinQueryHwnd(dialog), WM_COMMAND, MPFROMSHORT(DID_CANCEL), 0);
    });
    QueueGivenImage(window_, line);
    gui::Settle();
    ASSERT_TRUE(WaitForIdle());
    EXPECT_FALSE(*sawDialog) << driveLast;
    EXPECT_EQ(Checked(ID_IMAGE), !driveLast);
    EXPECT_EQ(Job.LastAction.load(), driveLast ? ACTION_NONE : ACTION_READ) << driveLast;
    if (!driveLast) {
      EXPECT_TRUE(Enabled(ID_WRITE));
    }
    // Each start needs a window of its own. The handle is cleared so that the destroyed window is
    // not used again, and the pending events are worked off before the next Open().
    WinDestroyWindow(window_);
    window_ = NULLHANDLE;
    gui::Settle();
  }
}

// A file that is no usable image: the box says so, and what the file is.
TEST_F(JobWindowTest, AnUnusableImageFileIsNamedInTheBox) {
  if (!HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat is missing";
  const std::string big = tmp_.file("big.img");
  std::string output;
  // mkfs.fat takes the size in blocks of 1024 bytes: 2880 x 1024 = 2949120 bytes, twice a 1.44M
  // diskette. It is a proper FAT image, but of a size the program does not take.
  ASSERT_EQ(RunTool({"mkfs.fat", "-C", big, "2880"}, &output), 0) << output;
  ASSERT_TRUE(Open());
  Select(ID_IMAGE);
  std::snprintf(Job.Settings.ImageFileName, kImageFileNameSize, "%s", big.c_str());
  gui::WhenModal([&](QWidget* dialog) {
    WinSendMsg(WinQueryHwnd(dialog), WM_COMMAND, MPFROMSHORT(DID_OK), 0);
  });
  gui::AutoAnswer answers({"OK"});
  Press(ID_READ);
  // Waits for both the end of the job and the box, because JobRunning may already be off before
  // the box has been answered, and front() needs a text to return.
  ASSERT_TRUE(gui::WaitFor([&] { return !MainState.JobRunning && !answers.texts().isEmpty(); }));
  EXPECT_EQ(answers.texts().front().toStdString(),
            "Selected file doesn't contain a disk image !\n\nThis file is a 2.88M image (not "
            "supported by this medium).");
}

// A drive the job cannot use: its end message says so, and then why.
TEST_F(JobWindowTest, TheEndMessageTellsTheDeviceProblem) {
  // 1000 bytes match none of the diskette sizes, so the drive can't be used, although it was
  // installed with a good image in SetUp.
  ASSERT_TRUE(WriteFileBytes(a_, std::vector<BYTE>(1000, 0)));
  ASSERT_TRUE(Open());
  gui::AutoAnswer answers({"OK"});
  Press(ID_READ);
  ASSERT_TRUE(gui::WaitFor([&] { return !MainState.JobRunning && !answers.texts().isEmpty(); }));
  EXPECT_EQ(answers.texts().front().toStdString(),
            "The device failed in an unexpected way.\n\n" + a_ +
                ": not a diskette image (360K, 720K, 1.2M, 1.44M or 1.68M)");
}

// A job that goes well despite a device problem: a warning box says it, and the job's work stands.
TEST_F(JobWindowTest, AJobThatWentWellStillTellsTheDeviceProblem) {
  // The file beside the image has one line that is no sector order, so the drive has a complaint
  // to make while its sectors can still be read. The read must count as done, with WRITE enabled,
  // besides the box.
  std::ofstream(a_ + ".order") << "not an order\n";
  ASSERT_TRUE(Open());
  gui::AutoAnswer answers({"OK"});
  Press(ID_READ);
  ASSERT_TRUE(gui::WaitFor([&] { return !MainState.JobRunning && !answers.texts().isEmpty(); }));
  EXPECT_EQ(answers.texts().front().toStdString(),
            a_ + ".order: line 1: not C:H and 18 sector numbers");
  EXPECT_EQ(Job.LastAction.load(), ACTION_READ);
  EXPECT_TRUE(Enabled(ID_WRITE));
}

}  // namespace
