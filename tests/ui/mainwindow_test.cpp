// The main window without jobs: start-up values, layouts, messages of the jobs, options,
// position and panes.
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <cstring>
#include <fstream>

#include "ui_fixture.h"

namespace {

// Answers expected in Job.ReplySlot once a question box has closed. They are compared as plain
// numbers, so each must equal what the window stores for the button of that name.
enum : USHORT { kYes = 6, kNo = 7, kRetry = 4, kIgnore = 5 };

// One row of the table: the arguments without the program name, then the values the parsed
// CommandLine must hold.
struct LineCase {
  std::vector<std::string> args;
  USHORT compare, ticker, selection;
  std::string name;
};

TEST(CommandLine, ArgumentsAreClassifiedByTheFirstRuleThatMatches) {
  const LineCase cases[] = {
      {{}, 0, 1, ID_DRIVE_A, ""},
      {{"/m"}, 1, 1, ID_DRIVE_A, ""},
      {{"-M"}, 1, 1, ID_DRIVE_A, ""},
      {{"/Mxyz"}, 1, 1, ID_DRIVE_A, ""},
      {{"/"}, 0, 1, ID_DRIVE_A, ""},
      {{"/X", "-s"}, 0, 0, ID_DRIVE_A, ""},
      {{"b:"}, 0, 1, ID_DRIVE_B, ""},
      {{"c:"}, 0, 1, ID_DRIVE_A, ""},
      {{"A:\\DISK.IMG"}, 0, 1, ID_IMAGE, "A:\\DISK.IMG"},
      {{"one.img", "two.img"}, 0, 1, ID_IMAGE, "two.img"},
      {{"one.img", "b:"}, 0, 1, ID_DRIVE_B, "one.img"},
      // A POSIX path is a file name, not a switch; a word with one slash is a switch.
      {{"/home/u/disk.img"}, 0, 1, ID_IMAGE, "/home/u/disk.img"},
      {{"/mnt"}, 1, 1, ID_DRIVE_A, ""},
      {{"--", "-M"}, 0, 1, ID_IMAGE, "-M"},
  };
  for (const LineCase& c : cases) {
    // The pointers lead into the strings of c.args, which outlive the parse. No null pointer
    // closes the list, so the count passed as the first argument is its only end mark.
    std::vector<char*> argv{const_cast<char*>("trelvan")};
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    CommandLine line;
    ASSERT_TRUE(ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &line));
    // Only the first argument names the row in a failure message, so the two rows that begin with
    // one.img carry the same label.
    const std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(line.CompareMode, c.compare) << label;
    EXPECT_EQ(line.TickerEnabled, c.ticker) << label;
    EXPECT_EQ(line.StartSelection, c.selection) << label;
    EXPECT_EQ(line.ImageFileName, c.name) << label;
  }
}

TEST(CommandLine, LongOptionsAndANameTooLongForTheBuffer) {
  // Five characters of path plus kImageFileNameSize more, so the name exceeds the buffer size by
  // five even before a terminating zero. It follows keep.img on the line because a later name
  // normally replaces an earlier one: had it been accepted or cut, keep.img would be gone.
  const std::string tooLong = "/tmp/" + std::string(kImageFileNameSize, 'x');
  char* argv[] = {const_cast<char*>("trelvan"),       const_cast<char*>("keep.img"),
                  const_cast<char*>(tooLong.c_str()), const_cast<char*>("--drive"),
                  const_cast<char*>("B=/tmp/b.img"),  const_cast<char*>("--version")};
  CommandLine line;
  ASSERT_TRUE(ParseCommandLine(6, argv, &line));
  EXPECT_EQ(line.ImageFileName, "keep.img") << "a long name is refused, never cut";
  ASSERT_EQ(line.refusedNames.size(), 1u);
  EXPECT_TRUE(line.version);
  // Index 1 belongs to drive B, the letter before the equals sign. The assertion has to come first
  // because the next line dereferences the value.
  ASSERT_TRUE(line.drives.values[1]);
  EXPECT_EQ(*line.drives.values[1], "/tmp/b.img");
  char* bad[] = {const_cast<char*>("trelvan"), const_cast<char*>("--frobnicate")};
  // A fresh CommandLine, so that the error text can only come from this second parse.
  CommandLine rejected;
  EXPECT_FALSE(ParseCommandLine(2, bad, &rejected));
  EXPECT_NE(rejected.error.find("--frobnicate"), std::string::npos);
}

TEST_F(MainWindowTest, CopyModeStartsIdleWithADisabledWriteAndTheTaskListTitle) {
  ASSERT_TRUE(Open());
  EXPECT_EQ(Title(), "Copy");
  // The tilde that marks the mnemonic letter is part of the text Text returns, so expected button
  // texts have to include it.
  EXPECT_EQ(Text(Control(ID_WRITE)), "~WRITE");
  EXPECT_TRUE(Checked(ID_DRIVE_A));
  EXPECT_TRUE(Shown(ID_READ) && Enabled(ID_READ));
  EXPECT_TRUE(Shown(ID_WRITE) && !Enabled(ID_WRITE));
  EXPECT_TRUE(!Shown(ID_STOP) && !Enabled(ID_STOP));
  EXPECT_EQ(WinQueryWidget(window_)->windowIconText(), "Copy diskettes");
  // X11 appends a set display name to every window title ("Copy \u2014 Copy diskettes"), so
  // the task-list title must not become one: the title bar shows exactly its own text.
  EXPECT_EQ(QGuiApplication::applicationDisplayName().toStdString(),
            QCoreApplication::applicationName().toStdString());
}

TEST_F(MainWindowTest, CompareModeRenamesTitleAndWriteButton) {
  // The mode is set before Open, because the title and the button text are expected to be right as
  // soon as the window exists.
  Startup.CompareMode = 1;
  ASSERT_TRUE(Open());
  EXPECT_EQ(Title(), "Compare");
  EXPECT_EQ(Text(Control(ID_WRITE)), "~Compare");
  EXPECT_EQ(WinQueryWidget(window_)->windowIconText(), "Compare disketten");
  EXPECT_EQ(QGuiApplication::applicationDisplayName().toStdString(),
            QCoreApplication::applicationName().toStdString());
}

TEST_F(MainWindowTest, MissingDrivesAreDisabledButTheStartChoiceStaysChecked) {
  Startup.DriveCount = 1;
  // The start choice is applied without regard to the drives present, so the checked button can be
  // a disabled one. A job start therefore has to check the drive itself and can't rely on the
  // button's state.
  Startup.StartSelection = ID_DRIVE_B;
  ASSERT_TRUE(Open());
  EXPECT_TRUE(Enabled(ID_DRIVE_A));
  EXPECT_FALSE(Enabled(ID_DRIVE_B));
  EXPECT_TRUE(Checked(ID_DRIVE_B));
  // The drive check fails silently: READ and WRITE start nothing.
  Press(ID_READ);
  EXPECT_FALSE(MainState.JobRunning);
  // READ still on show means that the busy layout was not put up either.
  EXPECT_TRUE(Shown(ID_READ));
}

TEST_F(MainWindowTest, OnlyBConfiguredKeepsBUsableAndDisablesA) {
  Startup.DriveCount = 2;
  // DriveCount is 2 here and yet A: is disabled, so the count alone does not decide which drive
  // buttons are usable: DriveMissing has to be taken into account too.
  Startup.DriveMissing = 1;
  ASSERT_TRUE(Open());
  EXPECT_FALSE(Enabled(ID_DRIVE_A));
  EXPECT_TRUE(Enabled(ID_DRIVE_B));
  EXPECT_TRUE(Checked(ID_DRIVE_A));
  Press(ID_READ);  // A: is checked but absent: nothing starts
  EXPECT_FALSE(MainState.JobRunning);
}

TEST_F(MainWindowTest, NoDrivesDisableBothDriveButtons) {
  Startup.DriveCount = 0;
  ASSERT_TRUE(Open());
  EXPECT_FALSE(Enabled(ID_DRIVE_A));
  EXPECT_FALSE(Enabled(ID_DRIVE_B));
  // An image file needs no drive, so this choice stays open when both drive buttons are off.
  EXPECT_TRUE(Enabled(ID_IMAGE));
  Press(ID_READ);
  EXPECT_FALSE(MainState.JobRunning);
}

TEST_F(MainWindowTest, BusyAndIdleLayoutsFollowTheEndReport) {
  ASSERT_TRUE(Open());
  // No job is started here. The flag and the busy layout are set by hand to give the end report
  // something to undo.
  MainState.JobRunning = true;
  ShowBusyLayout(window_);
  EXPECT_TRUE(!Shown(ID_READ) && !Shown(ID_WRITE) && Shown(ID_STOP) && Enabled(ID_STOP));
  // A stopped job: no sound, no box, idle again, WRITE still off after LastAction 41.
  const ULONG notes = WinQueryAlarmCount(WA_NOTE);
  // The end report tells its cases apart by the second parameter: a string reference with number 0
  // is a stop that needs no message, while a parameter that is 0 as a whole, as used further down,
  // is a success.
  WinPostMsg(window_, UM_STATUS, MPFROMSHORT(STATUS_END), MessageRef(KIND_STRING, 0));
  gui::Settle();
  EXPECT_EQ(WinQueryAlarmCount(WA_NOTE), notes);
  EXPECT_TRUE(Shown(ID_READ) && Enabled(ID_READ) && Shown(ID_WRITE) && !Enabled(ID_WRITE));
  EXPECT_FALSE(Shown(ID_STOP));
  // A successful read: a note, and WRITE on.
  MainState.JobRunning = true;
  ShowBusyLayout(window_);
  // LastAction is set before the report is posted, since handling the report puts up the idle
  // layout and WRITE is enabled there according to the last action.
  Job.LastAction = ACTION_READ;
  WinPostMsg(window_, UM_STATUS, MPFROMSHORT(STATUS_END), 0);
  gui::Settle();
  EXPECT_EQ(WinQueryAlarmCount(WA_NOTE), notes + 1);
  EXPECT_TRUE(Enabled(ID_WRITE));
  EXPECT_FALSE(MainState.JobRunning);
}

TEST_F(MainWindowTest, MinimisingHidesControlsAndRestoringShowsTheBusyLayout) {
  ASSERT_TRUE(Open());
  WinShowWindow(window_, TRUE_);
  WinMinMaxFrame(window_, SWP_MINIMIZE);
  EXPECT_EQ(MainState.WindowRestored, 0);
  // The numbers 10 to 17 are the window's controls; the tracks pane is not among them and has to
  // stay on show while the window is minimised.
  for (USHORT id = 10; id <= 17; ++id) EXPECT_FALSE(Shown(id)) << id;
  // isVisibleTo asks whether the pane would show if the window did, so the answer does not depend
  // on the minimised state of the window itself.
  EXPECT_TRUE(WinQueryWidget(MainState.TracksPane)->isVisibleTo(WinQueryWidget(window_)));
  // The layout change must be remembered but not shown. STOP stays hidden until the window is
  // restored, and then the busy layout appears, not the idle one that was on show before
  // minimising.
  ShowBusyLayout(window_);  // a job starts while minimised
  EXPECT_FALSE(Shown(ID_STOP));
  WinMinMaxFrame(window_, SWP_RESTORE);
  EXPECT_EQ(MainState.WindowRestored, 1);
  EXPECT_TRUE(Shown(ID_DISK_GROUP) && Shown(ID_IMAGE));
  EXPECT_TRUE(!Shown(ID_READ) && !Shown(ID_WRITE) && Shown(ID_STOP));
  EXPECT_TRUE(WinQueryWidget(window_)->isVisible());
}

TEST_F(MainWindowTest, EndWithAStringShowsItWithOkAndTheErrorIcon) {
  ASSERT_TRUE(Open());
  MainState.JobRunning = true;
  // The answer is arranged before the report is posted, because the box is modal and waits for a
  // button once the message is handled.
  auto seen = gui::AnswerBox("OK");
  WinPostMsg(window_, UM_STATUS, MPFROMSHORT(STATUS_END), MessageRef(KIND_STRING, 22));
  // The wait asks for both the box and the cleared flag, so the checks below do not depend on
  // which of the two comes first.
  gui::WaitFor([&] { return seen->seen && !MainState.JobRunning; }, 3000);
  EXPECT_EQ(seen->text, "Incompatible drive type");
  EXPECT_EQ(seen->buttons, QStringList{"OK"});
  EXPECT_EQ(seen->icon, QMessageBox::Critical);
  EXPECT_FALSE(MainState.JobRunning);
}

TEST_F(MainWindowTest, EndWithASystemMessageDropsItsLineEnds) {
  ASSERT_TRUE(Open());
  auto seen = gui::AnswerBox("OK");
  WinPostMsg(window_, UM_STATUS, MPFROMSHORT(STATUS_END), MessageRef(KIND_SYSTEM, 21));
  gui::WaitFor([&] { return seen->seen; }, 3000);
  ASSERT_TRUE(seen->seen);
  // The wording of a system message is not fixed by the program, so only its presence and the
  // absence of line ends are checked.
  EXPECT_FALSE(seen->text.isEmpty());
  EXPECT_FALSE(seen->text.contains('\r') || seen->text.contains('\n'));
}

TEST(OverwriteText, NamedDisketteWithVolumeIdAndAnUnnamedOneWithout) {
  // The first four bytes are the volume ID, lowest byte first: 3C 00 is the low word 3c and 2B 1A
  // the high word 1a2b. The text puts the high word first and drops leading zeros, which gives
  // 1a2b:3c.
  BYTE info[kVolumeInfoSize] = {0x3C, 0x00, 0x2B, 0x1A, 6};
  // Seven bytes are copied so that the zero after BACKUP goes along. Byte 4 holds the length 6,
  // but the code page test leaves it 0 and still expects its name to be shown.
  std::memcpy(info + 5, "BACKUP", 7);
  EXPECT_EQ(ComposeOverwriteText(info),
            "Diskette is formatted and contains possibly data. It has the name BACKUP. The "
            "volume ID is 1a2b:3c. Trelvan destroys the previous data. Continue nevertheless?");
  // With no name at offset 5 the text has no volume ID sentence either: the two go together.
  BYTE none[kVolumeInfoSize] = {};
  EXPECT_EQ(ComposeOverwriteText(none),
            "Diskette is formatted und contains possibly data. It has no name. Trelvan destroys "
            "the previous data. Continue nevertheless?");
}

TEST_F(MainWindowTest, QuestionsAreAnsweredBeforeTheSemaphoreIsCleared) {
  ASSERT_TRUE(Open());
  // The overwrite question: Yes and No, No preselected, an empty caption, a warning sound.
  BYTE info[kVolumeInfoSize] = {0x3C, 0x00, 0x2B, 0x1A, 6};
  std::memcpy(info + 5, "BACKUP", 7);
  const ULONG warnings = WinQueryAlarmCount(WA_WARNING);
  auto seen = gui::AnswerBox("Yes");
  // The test plays the job's part: it sets the semaphore, asks, and waits until the window clears
  // it.
  DosSemSet(&Job.ReplySemaphore);
  // The message carries a pointer to a local array, so info has to stay alive until the question
  // has been answered; the wait below sees to that.
  WinPostMsg(window_, UM_STATUS, MPFROMSHORT(STATUS_OVERWRITE), MPFROMP(info));
  ASSERT_TRUE(gui::WaitFor([] { return Job.ReplySemaphore.cell.load() == 0; }, 3000));
  // The reply may be read as soon as the semaphore is clear, because the window stores the answer
  // first. In the other order a waiting job could wake up and read the answer to an earlier
  // question.
  EXPECT_EQ(Job.ReplySlot.load(), kYes);
  EXPECT_EQ(seen->buttons, (QStringList{"Yes", "No"}));
  EXPECT_EQ(seen->defaultButton, "No");
  EXPECT_EQ(seen->title, "");
  EXPECT_EQ(seen->icon, QMessageBox::Warning);
  EXPECT_TRUE(seen->text.contains("1a2b:3c"));
  EXPECT_EQ(WinQueryAlarmCount(WA_WARNING), warnings + 1);

  struct Question {
    MPARAM reference;
    QString answer;
    USHORT result;
    QStringList buttons;
    QString defaultButton;
  };
  // The kind of the reference selects the buttons: KIND_STRING gives Abort, Retry and Ignore,
  // KIND_YESNO gives Yes and No. The preselected button is the one that does not go on, Abort or
  // No, so a stray Enter continues nothing.
  const Question questions[] = {
      {MessageRef(KIND_STRING, 27), "Retry", kRetry, {"Abort", "Retry", "Ignore"}, "Abort"},
      {MessageRef(KIND_STRING, 25), "Ignore", kIgnore, {"Abort", "Retry", "Ignore"}, "Abort"},
      {MessageRef(KIND_YESNO, 29), "No", kNo, {"Yes", "No"}, "No"},
  };
  for (const Question& q : questions) {
    auto box = gui::AnswerBox(q.answer);
    // The semaphore is set again in each round. Left clear from the round before, it would end the
    // wait at once and the old reply would be checked.
    DosSemSet(&Job.ReplySemaphore);
    WinPostMsg(window_, UM_STATUS, MPFROMSHORT(STATUS_QUESTION), q.reference);
    ASSERT_TRUE(gui::WaitFor([] { return Job.ReplySemaphore.cell.load() == 0; }, 3000));
    EXPECT_EQ(Job.ReplySlot.load(), q.result);
    EXPECT_EQ(box->buttons, q.buttons);
    EXPECT_EQ(box->defaultButton, q.defaultButton);
    EXPECT_EQ(box->icon, QMessageBox::Critical);
  }
}

// A label is DOS text: the title and the overwrite question show it in the code page of the
// profile's CodePage, 437 without one (or with one the system cannot decode).
TEST_F(MainWindowTest, LabelsAreShownInTheDosCodePage) {
  ASSERT_TRUE(Open());
  // The literal is split after \x84 because a hex escape takes in every hex digit that follows,
  // and B and E are hex digits. The array is static since its address travels in a posted message.
  static const char label[] =
      "\x84"
      "BER \x9A";
  BYTE info[kVolumeInfoSize] = {};
  std::memcpy(info + 5, label, sizeof label);
  struct Case {
    const char* codePage;  // nullptr: no key
    std::string shown;
  };
  // The bytes 84 and 9A are ä and Ü in code pages 437 and 850, but Д and Ъ in 866. The unusable
  // "1" comes after 866, so its row also shows that the window goes back to 437 and does not keep
  // the page used last.
  const Case cases[] = {
      {nullptr, "äBER Ü"},
      {"850", "äBER Ü"},
      {"866", "ДBER Ъ"},
      {"1", "äBER Ü"},
  };
  for (const Case& c : cases) {
    // The profile changes while the window is open, so the rows pass only if the code page is
    // looked up when a label is shown and not once at the start.
    WinWriteProfileString(Startup.Hab, kAppName, "CodePage", c.codePage);
    WinPostMsg(window_, UM_STATUS, MPFROMSHORT(STATUS_LABEL), MPFROMP(label));
    gui::Settle();
    EXPECT_EQ(Title(), "Copying: " + c.shown) << (c.codePage ? c.codePage : "none");
    EXPECT_NE(ComposeOverwriteText(info).find("It has the name " + c.shown + "."),
              std::string::npos)
        << ComposeOverwriteText(info);
  }
}

TEST_F(MainWindowTest, LabelMessagesSetTheTitle) {
  ASSERT_TRUE(Open());
  // Static storage keeps the text valid until the posted message is handled, since the message
  // holds only its address.
  static const char work[] = "WORK";
  WinPostMsg(window_, UM_STATUS, MPFROMSHORT(STATUS_LABEL), MPFROMP(work));
  gui::Settle();
  EXPECT_EQ(Title(), "Copying: WORK");
  static const char empty[] = "";
  WinPostMsg(window_, UM_STATUS, MPFROMSHORT(STATUS_LABEL), MPFROMP(empty));
  gui::Settle();
  EXPECT_EQ(Title(), "Copy");
  // The mode is switched with the window already open: the title for an empty label is chosen when
  // the message arrives.
  Startup.CompareMode = 1;
  WinPostMsg(window_, UM_STATUS, MPFROMSHORT(STATUS_LABEL), MPFROMP(empty));
  gui::Settle();
  EXPECT_EQ(Title(), "Compare");
  // An unknown code changes nothing.
  WinPostMsg(window_, UM_STATUS, MPFROMSHORT(4), 0);
  gui::Settle();
  EXPECT_EQ(Title(), "Compare");
}

// Opens Options, lets check run on the dialog, then presses the named button.
void InOptions(const std::function<void(HWND)>& check, USHORT press) {
  gui::WhenModal([check, press](QWidget* widget) {
    const HWND dialog = WinQueryHwnd(widget);
    check(dialog);
    static_cast<QAbstractButton*>(WinQueryWidget(WinWindowFromID(dialog, press)))->click();
  });
}

TEST_F(MainWindowTest, FirstRunDefaultsAndCancelStillWritesTheProfile) {
  Startup.SavedVerify = 0;
  ASSERT_TRUE(Open());
  bool checked = false;
  InOptions(
      [&](HWND dialog) {
        // Buttons 31, 36 and 42 stand for ExactMode 1, VerifyMode 0 and ImageMode 1, the values
        // the profile is expected to hold after Cancel.
        checked = WinSendDlgItemMsg(dialog, 31, BM_QUERYCHECK, 0, 0) == 1 &&
                  WinSendDlgItemMsg(dialog, 36, BM_QUERYCHECK, 0, 0) == 1 &&
                  WinSendDlgItemMsg(dialog, 42, BM_QUERYCHECK, 0, 0) == 1;
        // Two groups are changed before Cancel is pressed. The profile must still receive
        // VerifyMode 0 and ExactMode 1, so Cancel writes the settings in force and not the state
        // of the buttons.
        static_cast<QAbstractButton*>(WinQueryWidget(WinWindowFromID(dialog, 38)))->click();
        static_cast<QAbstractButton*>(WinQueryWidget(WinWindowFromID(dialog, 32)))->click();
      },
      DID_CANCEL);
  WinSendMsg(window_, WM_COMMAND, MPFROMSHORT(CMD_OPTIONS), 0);
  EXPECT_TRUE(checked);
  EXPECT_EQ(Job.Settings.VerifyMode.load(), 0);
  EXPECT_EQ(Job.Settings.ExactMode.load(), 1);
  EXPECT_EQ(Profile("VerifyMode"), 0);
  EXPECT_EQ(Profile("ExactMode"), 1);
  EXPECT_EQ(Profile("ImageMode"), 1) << "the plain sector image when no profile chose";
  // Extended and OK: written as 2, and the verify switch goes off.
  InOptions(
      [](HWND dialog) {
        static_cast<QAbstractButton*>(WinQueryWidget(WinWindowFromID(dialog, 38)))->click();
        static_cast<QAbstractButton*>(WinQueryWidget(WinWindowFromID(dialog, 42)))->click();
      },
      DID_OK);
  // The switch is turned on first, so the 0 read afterwards is the work of OK. The 9 in verify
  // would stay visible if the query stored nothing.
  DosSetVerify(1);
  WinSendMsg(window_, WM_COMMAND, MPFROMSHORT(CMD_OPTIONS), 0);
  USHORT verify = 9;
  DosQVerify(&verify);
  EXPECT_EQ(verify, 0);
  EXPECT_EQ(Profile("VerifyMode"), 2);
  EXPECT_EQ(Profile("ImageMode"), 1);
}

TEST_F(MainWindowTest, VerifySwitchOnAtStartChecksStandard) {
  Startup.SavedVerify = 1;
  ASSERT_TRUE(Open());
  // Without a VerifyMode in the profile the mode follows the saved state of the system's verify
  // switch: 1 gives mode 1, 0 gave mode 0 in the test before.
  EXPECT_EQ(Job.Settings.VerifyMode.load(), 1);
  USHORT verify = 0;
  DosQVerify(&verify);
  EXPECT_EQ(verify, 1);
}

TEST_F(MainWindowTest, OutOfRangeVerifyLeavesTheGroupEmptyAndOkWritesMinusTwo) {
  WinWriteProfileString(0, kAppName, "VerifyMode", "3");
  ASSERT_TRUE(Open());
  // The value is taken from the profile without being brought into range; only the dialog shows
  // that no button belongs to it.
  EXPECT_EQ(Job.Settings.VerifyMode.load(), 3);
  bool none = false;
  InOptions(
      [&](HWND dialog) {
        // The reply is read as an unsigned 16-bit word, so the index -1 for "none checked" arrives
        // as 0xFFFF.
        none = SHORT1FROMMP(WinSendDlgItemMsg(dialog, 36, BM_QUERYCHECKINDEX, 0, 0)) == 0xFFFF;
      },
      DID_OK);
  WinSendMsg(window_, WM_COMMAND, MPFROMSHORT(CMD_OPTIONS), 0);
  EXPECT_TRUE(none);
  EXPECT_EQ(Profile("VerifyMode"), -2);
}

TEST_F(MainWindowTest, CompareModeDisablesVerifyAndNeverWritesIt) {
  Startup.CompareMode = 1;
  WinWriteProfileString(0, kAppName, "VerifyMode", "2");
  ASSERT_TRUE(Open());
  // The profile says 2, but compare mode works with 0. The stored value must survive for the next
  // start in copy mode.
  EXPECT_EQ(Job.Settings.VerifyMode.load(), 0);
  bool disabled = false;
  InOptions(
      [&](HWND dialog) {
        disabled = !WinIsWindowEnabled(WinWindowFromID(dialog, 36)) &&
                   !WinIsWindowEnabled(WinWindowFromID(dialog, 38)) &&
                   WinSendDlgItemMsg(dialog, 36, BM_QUERYCHECK, 0, 0) == 1;
      },
      DID_OK);
  // Turned on so that OK has something to change: in compare mode OK still sets the system's
  // switch to 0 although it leaves VerifyMode in the profile alone.
  DosSetVerify(1);
  WinSendMsg(window_, WM_COMMAND, MPFROMSHORT(CMD_OPTIONS), 0);
  EXPECT_TRUE(disabled);
  EXPECT_EQ(Profile("VerifyMode"), 2) << "not written in compare mode";
  USHORT verify = 9;
  DosQVerify(&verify);
  EXPECT_EQ(verify, 0);
}

TEST_F(MainWindowTest, PositionComesFromTheProfileAndSavePositionWritesNegativeX) {
  ASSERT_TRUE(Open());
  SWP position{};
  WinQueryWindowPos(window_, &position);
  EXPECT_EQ(position.x, 8);
  EXPECT_EQ(position.y, 8);
  // SWP_MOVE alone is given, so the zero width and height are ignored. The negative x stands for a
  // window partly off the left edge.
  WinSetWindowPos(window_, NULLHANDLE, -20, 40, 0, 0, SWP_MOVE);
  // The source is the menu on purpose: the same number arriving from another source is a cancel
  // and must save nothing.
  WinSendMsg(window_, WM_COMMAND, MPFROMSHORT(CMD_SAVE_POSITION), MPFROM2SHORT(CMDSRC_MENU, 0));
  EXPECT_EQ(Profile("WindowPos.x"), -20);
  EXPECT_EQ(Profile("WindowPos.y"), 40);
  // Reading the file itself shows that the position has reached the disk, with its minus sign, and
  // not just the profile functions.
  std::ifstream file(profile_);
  const std::string text((std::istreambuf_iterator<char>(file)), {});
  EXPECT_NE(text.find("WindowPos.x=-20"), std::string::npos);
}

TEST_F(MainWindowTest, APositionOffEveryScreenIsBroughtBack) {
  WinWriteProfileString(0, kAppName, "WindowPos.x", "30000");
  WinWriteProfileString(0, kAppName, "WindowPos.y", "-5000");
  ASSERT_TRUE(Open());
  // frameGeometry takes in the title bar and borders, so the whole window has to be back on the
  // screen and not only its client area.
  const QRect frame = WinQueryWidget(window_)->frameGeometry();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(screen.contains(frame)) << frame.x() << "," << frame.y();
}

// Esc in a dialog is DID_CANCEL, the number of "Save position": it must not save.
TEST_F(MainWindowTest, EscapeSavesNoPosition) {
  ASSERT_TRUE(Open());
  WinSetWindowPos(window_, NULLHANDLE, 33, 44, 0, 0, SWP_MOVE);
  // Both ways to a cancel are tried: the real key on a control, then the command with a source
  // other than the menu.
  QTest::keyClick(WinQueryWidget(Control(ID_READ)), Qt::Key_Escape);
  WinSendMsg(window_, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, 0));
  gui::Settle(20);
  // The window was moved to 33, 44 beforehand, so a save by mistake would show up here as these
  // numbers.
  EXPECT_EQ(Profile("WindowPos.x"), -999);
  EXPECT_EQ(Profile("WindowPos.y"), -999);
  EXPECT_TRUE(WinIsWindowVisible(window_)) << "nor close the window";
  EXPECT_FALSE(MainState.JobRunning);
}

TEST_F(MainWindowTest, SessionEndSavesThePosition) {
  ASSERT_TRUE(Open());
  WinSetWindowPos(window_, NULLHANDLE, 33, 44, 0, 0, SWP_MOVE);
  // The position is saved on this message alone, without the menu command, so a session that ends
  // does not lose it.
  WinSendMsg(window_, WM_SAVEAPPLICATION, 0, 0);
  EXPECT_EQ(Profile("WindowPos.x"), 33);
  EXPECT_EQ(Profile("WindowPos.y"), 44);
}

TEST_F(MainWindowTest, EscapeClosesTheAboutBox) {
  ASSERT_TRUE(Open());
  bool sawBox = false;
  gui::WhenModal([&](QWidget* box) {
    sawBox = gui::ButtonTexts(box).contains("OK");
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(box, &escape);
  });
  WinSendMsg(window_, WM_COMMAND, MPFROMSHORT(CMD_ABOUT), 0);
  EXPECT_TRUE(sawBox);
  // The command returns only after the box has closed; no modal widget may be left to block the
  // main window.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(MainWindowTest, TheMenuHoldsAboutSavePositionAndOptions) {
  ASSERT_TRUE(Open());
  QStringList items;
  for (QMenu* menu : WinQueryWidget(window_)->findChildren<QMenu*>()) {
    for (QAction* action : menu->actions()) items << action->text();
  }
  EXPECT_TRUE(items.contains("A&bout..."));
  EXPECT_TRUE(items.contains("Save position"));
  EXPECT_TRUE(items.contains("Options..."));
}

// The window's own items, then the program's, then the fixed ones at the end; a letter chosen
// by two items only moves between them, so each item has a letter of its own.
TEST_F(MainWindowTest, TheMenuKeepsItsOrderAndALetterForEachItem) {
  ASSERT_TRUE(Open());
  const auto menus = WinQueryWidget(window_)->findChildren<QMenu*>();
  ASSERT_EQ(menus.size(), 1);
  QStringList items;
  QSet<QChar> letters;
  for (QAction* action : menus.front()->actions()) {
    items << (action->isSeparator() ? "-" : action->text());
    // The letter after the ampersand is the item's mnemonic, n for "Mi&nimize". Separators and
    // items without one, such as "Save position", are passed over. Lower case is compared because
    // the keyboard makes no difference between the two.
    const qsizetype amp = action->text().indexOf('&');
    if (amp < 0) continue;
    const QChar letter = action->text().at(amp + 1).toLower();
    EXPECT_FALSE(letters.contains(letter)) << action->text().toStdString();
    letters.insert(letter);
  }
  EXPECT_EQ(items.join("|").toStdString(),
            "Mi&nimize|&Close|-|&Archive a box...|&Results...|Disk &map|-|A&bout...|"
            "Save position|Options...");
}

TEST_F(MainWindowTest, AltSpaceOpensTheMenuAndItsItemsSendTheirCommands) {
  ASSERT_TRUE(Open());
  QApplication::setActiveWindow(WinQueryWidget(window_));
  QStringList seen;
  QTimer poll;
  // The menu is looked for from a timer because it opens while the key press is being handled; the
  // timer goes on firing in the meantime.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    poll.stop();
    // The texts are collected before an item is triggered, so the list is complete whatever the
    // command does to the menu.
    for (QAction* action : menu->actions()) seen << action->text();
    for (QAction* action : menu->actions()) {
      if (action->text() == "Save position") {
        // Triggering the action sends its command as a click would; the saved position further
        // down proves that it arrived.
        action->trigger();
        break;
      }
    }
    menu->close();
  });
  poll.start(20);
  QTimer::singleShot(2000, [&] {
    poll.stop();
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  });
  WinSetWindowPos(window_, NULLHANDLE, 21, 22, 0, 0, SWP_MOVE);
  // The key goes to READ because a plain space would press that button: the window has to take
  // Alt+Space before the button does.
  QTest::keyClick(WinQueryWidget(Control(ID_READ)), Qt::Key_Space, Qt::AltModifier);
  gui::WaitFor([&] { return !seen.isEmpty(); }, 2000);
  gui::Settle(50);
  EXPECT_FALSE(MainState.JobRunning) << "Alt+Space must not press READ";
  EXPECT_TRUE(seen.contains("A&bout...")) << seen.join(",").toStdString();
  EXPECT_EQ(Profile("WindowPos.x"), 21);
  EXPECT_EQ(Profile("WindowPos.y"), 22);
}

// The menu key and Shift+F10 first: desktops keep Alt+Space for their own window menu.
TEST_F(MainWindowTest, MenuKeyShiftF10AndAltSpaceOpenTheMenu) {
  ASSERT_TRUE(Open());
  QApplication::setActiveWindow(WinQueryWidget(window_));
  const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {{Qt::Key_Menu, Qt::NoModifier},
                                                            {Qt::Key_F10, Qt::ShiftModifier},
                                                            {Qt::Key_Space, Qt::AltModifier}};
  for (const auto& [key, modifiers] : keys) {
    bool opened = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (QWidget* popup = QApplication::activePopupWidget()) {
        // Some other popup does not count: only a QMenu makes the round pass. Closing it leaves
        // the next key a window without an open menu.
        opened = qobject_cast<QMenu*>(popup) != nullptr;
        popup->close();
      }
    });
    poll.start(20);
    QTimer::singleShot(2000, [&] { poll.stop(); });
    QTest::keyClick(WinQueryWidget(Control(ID_READ)), key, modifiers);
    gui::WaitFor([&] { return opened; }, 2000);
    poll.stop();
    EXPECT_TRUE(opened) << key;
  }
  EXPECT_FALSE(MainState.JobRunning);
}

// ---- Panes ----------------------------------------------------------------------------------

int X(double du) {
  return qRound(du * QFontMetricsF(QApplication::font()).averageCharWidth() / 4.0);
}
// The vertical counterpart: a unit is an eighth of the font height, so with a height of 16 Y(20)
// is 40 and Y(1) is 2.
int Y(double du) {
  return qRound(du * QFontMetricsF(QApplication::font()).height() / 8.0);
}

class PaneTest : public MainWindowTest {
 protected:
  gui::Picture Tracks() { return gui::Grab(MainState.TracksPane); }
  // The system colour comes without an alpha part, while a pixel of an opaque picture has alpha
  // 255; without the added bits the two would never compare equal.
  QRgb Ink() const { return WinQuerySysColor(HWND_DESKTOP, CLR_DEFAULT, 0) | 0xFF000000u; }
  QRgb Paper() const {
    return WinQuerySysColor(HWND_DESKTOP, SYSCLR_DIALOGBACKGROUND, 0) | 0xFF000000u;
  }
  // The columns of a row that carry ink.
  std::vector<int> InkColumns(const gui::Picture& p, int y) const {
    // Only pixels of exactly the ink colour count, so smoothed edges of text are left out. The
    // columns rise from left to right, which makes front and back the ends of a bar.
    std::vector<int> columns;
    for (int x = 0; x < p.image.width(); ++x) {
      if (p.At(x, y) == Ink()) columns.push_back(x);
    }
    return columns;
  }
  // Unlike InkColumns this takes any pixel that differs from the paper, so smoothed text is found
  // too. Both ranges include their last value.
  bool InkIn(const gui::Picture& p, int x0, int x1, int y0, int y1) const {
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        if (p.At(x, y) != Paper()) return true;
      }
    }
    return false;
  }
};

TEST_F(PaneTest, TracksPaneBarsFollowProgressAndTheLastAction) {
  ASSERT_TRUE(Open());
  const int W = X(135), H = Y(20), m = X(2), y0 = Y(5), h = Y(1);
  gui::Picture idle = Tracks();
  ASSERT_EQ(idle.image.width(), W);
  ASSERT_EQ(idle.image.height(), H);
  // New pane: baseline only, texts at the top left and right.
  EXPECT_EQ(InkColumns(idle, y0).front(), m);
  EXPECT_EQ(InkColumns(idle, y0).back(), W - m - 1);
  EXPECT_TRUE(InkColumns(idle, y0 + h).empty());
  EXPECT_TRUE(InkIn(idle, m, W / 3, y0 + h + 2, H - 1));
  EXPECT_TRUE(InkIn(idle, 2 * W / 3, W - m - 1, y0 + h + 2, H - 1));

  struct Step {
    USHORT action, cylinder, total;
    int left, right;  // expected bar columns
  };
  // The distance from the first bar column, m, to the last, W - m - 1. With W = 270 and m = 4 it
  // is 261.
  const int span = W - 2 * m - 1;
  // A read bar grows from the left and covers cylinder + 1 tracks: with a span of 261, track 0 of
  // 80 reaches column 4 + 261 / 80 = 7. Writing and formatting show what is left, so cylinder 9
  // starts at 4 + 261 * 10 / 80 = 36 and runs to the right end. Cylinder 80 of 80 would pass the
  // end and is held at W - m - 1.
  const Step steps[] = {
      {ACTION_READ, 0, 80, m, m + span / 80},
      {ACTION_WRITE, 79, 80, W - m - 1, W - m - 1},
      {ACTION_READ, 80, 80, m, W - m - 1},
      {ACTION_NONE, 9, 80, m + span * 10 / 80, W - m - 1},
  };
  for (const Step& s : steps) {
    Job.LastAction = s.action;
    WinSendMsg(window_, UM_PROGRESS, MPFROMSHORT(s.cylinder), MPFROMSHORT(s.total));
    const gui::Picture p = Tracks();
    for (int y : {y0 - h, y0 + h}) {
      const std::vector<int> columns = InkColumns(p, y);
      ASSERT_FALSE(columns.empty()) << s.cylinder;
      EXPECT_EQ(columns.front(), s.left) << s.cylinder << " row " << y;
      EXPECT_EQ(columns.back(), s.right) << s.cylinder << " row " << y;
      // As many columns as lie between the ends means that the bar has no gap.
      EXPECT_EQ(static_cast<int>(columns.size()), s.right - s.left + 1);
    }
    EXPECT_TRUE(InkColumns(p, y0 + h + 1).empty());
  }
  // Only the high words change: the same picture.
  const QImage before = Tracks().image;
  // Cylinder 9 of 80 is what the last step left on show; the 7 and the 3 in the high words must be
  // ignored.
  WinSendMsg(window_, UM_PROGRESS, MPFROM2SHORT(9, 7), MPFROM2SHORT(80, 3));
  EXPECT_EQ(Tracks().image, before);
  // Count 0: the idle display; after a read the full bar reaches W - m.
  Job.LastAction = ACTION_READ;
  WinSendMsg(window_, UM_PROGRESS, MPFROMSHORT(12), 0);
  const gui::Picture done = Tracks();
  EXPECT_EQ(InkColumns(done, y0 + h).front(), m);
  // The full bar of the idle display ends one column further right than a running bar, which stops
  // at W - m - 1.
  EXPECT_EQ(InkColumns(done, y0 + h).back(), W - m);
}

// Between jobs the bar says how far the last job got: whole after a success, else up to the
// track it ended on, which the closing report names (the image jobs' closing report names 0).
TEST_F(PaneTest, TracksPaneBetweenJobsShowsHowFarTheLastJobGot) {
  ASSERT_TRUE(Open());
  const int W = X(135), m = X(2), y0 = Y(5), h = Y(1);
  const int span = W - 2 * m - 1;
  struct End {
    USHORT lastCylinder, closingCylinder;
    ULONG report;
    int right;
  };
  // With a span of 261 the first bar ends at 4 + 261 * 30 / 80 = 101. In the second row the
  // closing 0 must not undo cylinder 40, so 41 tracks count; in the third the closing 12 replaces
  // 9, so 13 tracks count.
  const End ends[] = {
      {29, 29, MPFROM2SHORT(1, 0), m + span * 30 / 80},  // stopped, no message
      {40, 0, MPFROM2SHORT(1, 0), m + span * 41 / 80},   // an image job's closing report
      {9, 12, MPFROM2SHORT(0, 29), m + span * 13 / 80},  // a write fault, with its box
      {79, 79, 0, W - m},                                // finished
  };
  // The third row's report brings up a box, and the report is sent, not posted, so without an
  // automatic answer the loop would stand still there.
  gui::AutoAnswer answers({"OK"});
  for (const End& e : ends) {
    Job.LastAction = ACTION_WRITE;
    WinSendMsg(window_, UM_PROGRESS, MPFROMSHORT(e.lastCylinder), MPFROMSHORT(80));
    // A progress message with count 0 closes the job's display and has to come before the end
    // report, as the bar is worked out from both.
    WinSendMsg(window_, UM_PROGRESS, MPFROMSHORT(e.closingCylinder), 0);
    WinSendMsg(window_, UM_STATUS, MPFROMSHORT(STATUS_END), e.report);
    const gui::Picture p = Tracks();
    const std::vector<int> columns = InkColumns(p, y0 + h);
    ASSERT_FALSE(columns.empty()) << e.lastCylinder;
    // The job was a write, whose running bar ends at the right, but between jobs the bar starts at
    // the left as for a read.
    EXPECT_EQ(columns.front(), m) << e.lastCylinder;
    EXPECT_EQ(columns.back(), e.right) << e.lastCylinder;
  }
  // A job that ended before its first track leaves no bar.
  WinDestroyWindow(window_);
  gui::Settle();
  ASSERT_TRUE(Open());
  Job.LastAction = ACTION_WRITE;
  WinSendMsg(window_, UM_STATUS, MPFROMSHORT(STATUS_END), MPFROM2SHORT(1, 0));
  EXPECT_TRUE(InkColumns(Tracks(), y0 + h).empty());
}

// What a text looks like drawn by itself, to compare with the pane.
QImage TextPicture(const QString& text, QSize size, Qt::Alignment align, QColor paper, QColor ink) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(paper);
  QPainter painter(&image);
  painter.setFont(QApplication::font());
  painter.setPen(ink);
  painter.drawText(QRect(QPoint(0, 0), size), static_cast<int>(align | Qt::TextSingleLine), text);
  return image;
}

TEST_F(PaneTest, TracksPaneShowsActivityWordAndTrackText) {
  ASSERT_TRUE(Open());
  const int W = X(135), m = X(2);
  Job.LastAction = ACTION_NONE;  // formatting
  // Cylinders count from 0 and the text from 1, so 11 appears as Track 12. ACTION_NONE reads as
  // Formatting only while a count is given; idle, it is "Last Action: None".
  WinSendMsg(window_, UM_PROGRESS, MPFROMSHORT(11), MPFROMSHORT(80));
  const QImage pane = Tracks().image;
  // The pane reaches the window's right edge: its text keeps 3.5 margins from it.
  const QSize textArea(W - m - 7 * m / 2, 14);
  const QImage expectedLeft =
      TextPicture("Formatting", textArea, Qt::AlignLeft | Qt::AlignTop, Paper(), Ink());
  const QImage expectedRight =
      TextPicture("Track 12 of 80", textArea, Qt::AlignRight | Qt::AlignTop, Paper(), Ink());
  // Both texts were drawn into areas of the same size, so they can be laid over each other: each
  // pixel of the right text that is not paper replaces the left one's. This works as long as the
  // texts do not overlap.
  QImage both = expectedLeft;
  for (int y = 0; y < both.height(); ++y) {
    for (int x = 0; x < both.width(); ++x) {
      if (expectedRight.pixel(x, y) != Paper()) both.setPixel(x, y, expectedRight.pixel(x, y));
    }
  }
  EXPECT_EQ(pane.copy(m, 0, textArea.width(), 14), both);
}

// The painted panes tell assistive technologies what they show: the pane's words as its name,
// the bar's share as a progress bar's value.
TEST_F(PaneTest, ThePanesHaveAccessibleNamesAndTheBarAValue) {
  ASSERT_TRUE(Open());
  QWidget* tracks = WinQueryWidget(MainState.TracksPane);
  QWidget* data = WinQueryWidget(MainState.DataPane);
  struct Step {
    const char* name;
    std::function<void()> act;
    std::string tracksName;
    int percent;
    std::string dataName;
  };
  // The steps build on each other. Cylinder 19 of 80 means 20 tracks done, 25 percent; the
  // following count of 0 after a read gives 100, and the geometry of the second step is still
  // named in the third.
  const Step steps[] = {
      {"new window", [] {}, "Last Action: None", 0, "Data"},
      {"formatting",
       [this] {
         Job.LastAction = ACTION_NONE;
         WinSendMsg(window_, UM_GEOMETRY, MPFROM2SHORT(80, 18), MPFROMLONG(1440));
         WinSendMsg(window_, UM_PROGRESS, MPFROMSHORT(19), MPFROMSHORT(80));
       },
       "Formatting, Track 20 of 80", 25, "Data: 80 Cyl., 18 Sect., 1440 K"},
      {"after a read",
       [this] {
         Job.LastAction = ACTION_READ;
         WinSendMsg(window_, UM_PROGRESS, MPFROMSHORT(79), 0);
       },
       "Last Action: Read", 100, "Data: 80 Cyl., 18 Sect., 1440 K"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    tracks->grab();  // the panes tell what they paint
    data->grab();
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(tracks);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->role(), QAccessible::ProgressBar);
    EXPECT_EQ(bar->text(QAccessible::Name).toStdString(), step.tracksName);
    ASSERT_NE(bar->valueInterface(), nullptr);
    EXPECT_EQ(bar->valueInterface()->currentValue().toInt(), step.percent);
    EXPECT_EQ(bar->valueInterface()->maximumValue().toInt(), 100);
    QAccessibleInterface* pane = QAccessible::queryAccessibleInterface(data);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->text(QAccessible::Name).toStdString(), step.dataName);
  }
}

// A group box's frame runs through the middle of its title, so the first radio button under the
// title lies inside the frame (main window and Options).
TEST_F(MainWindowTest, TheFirstRadioButtonOfAGroupLiesInsideItsFrame) {
  ASSERT_TRUE(Open());
  // Gives the frame's top line in the coordinates of the box's parent, so it can be compared with
  // a button's y, or -1 if no row is dark enough. In a picture 300 wide the columns 150 to 297 are
  // looked at, and more than 100 of them must be dark.
  auto frameLine = [](QWidget* box) {
    const QImage picture = box->grab().toImage();
    // The top line: the first row dark in the right half, where no title is.
    for (int y = 0; y < picture.height(); ++y) {
      int dark = 0;
      for (int x = picture.width() / 2; x < picture.width() - 2; ++x) {
        dark += qGray(picture.pixel(x, y)) < 200 ? 1 : 0;
      }
      if (dark > picture.width() / 3) return box->y() + y;
    }
    return -1;
  };
  auto check = [&](HWND dialog, USHORT group, USHORT first) {
    QWidget* box = WinQueryWidget(WinWindowFromID(dialog, group));
    QWidget* radio = WinQueryWidget(WinWindowFromID(dialog, first));
    const int line = frameLine(box);
    // A failed assertion leaves only this lambda, so the remaining groups are still checked and
    // the dialog is still closed.
    ASSERT_GE(line, 0) << group;
    EXPECT_LT(line, radio->y()) << "group " << group << ": the frame crosses its first button";
  };
  check(window_, ID_DISK_GROUP, ID_DRIVE_A);
  bool checked = false;
  InOptions(
      [&](HWND dialog) {
        check(dialog, 30, 31);
        check(dialog, 35, 36);
        check(dialog, 40, 41);
        // Without this flag the test would pass even if the dialog never opened.
        checked = true;
      },
      DID_CANCEL);
  WinSendMsg(window_, WM_COMMAND, MPFROMSHORT(CMD_OPTIONS), 0);
  EXPECT_TRUE(checked);
}

TEST_F(PaneTest, DataPaneRowsSplitAtAThird) {
  ASSERT_TRUE(Open());
  const gui::Picture empty = gui::Grab(MainState.DataPane);
  const int width = empty.image.width(), height = empty.image.height();
  EXPECT_FALSE(InkIn(empty, 0, width - 1, 0, height - 1));
  // The size is 65536 + 1440, and the pane is expected to show 1440 K: only the low word counts.
  WinSendMsg(window_, UM_GEOMETRY, MPFROM2SHORT(80, 18), MPFROMLONG(65536 + 1440));
  const QImage pane = gui::Grab(MainState.DataPane).image;
  // The same texts drawn independently into the rows as the layout gives them.
  const int D = height, S = width / 3;
  // Row limits are measured from the bottom edge. With a height of 30, row1 is 62 / 3 = 20, row2
  // is 31 / 3 = 10 and top is 31, so the first row begins one line above the picture.
  const int row1 = (2 * D + 2) / 3, row2 = (D + 1) / 3, top = D + 1;
  QImage expected(width, height, QImage::Format_RGB32);
  expected.fill(Paper());
  QPainter painter(&expected);
  painter.setFont(QApplication::font());
  painter.setPen(Ink());
  // Takes bottom-up limits and turns them round for Qt, which counts from the top: the rectangle
  // starts at height - upper and is upper - bottom high.
  auto draw = [&](int left, int bottom, int right, int upper, const char* text, int align) {
    painter.drawText(QRect(left, height - upper, right - left, upper - bottom),
                     align | Qt::AlignTop | Qt::TextSingleLine, text);
  };
  // The number ends at S and its unit starts there; the gap between them is the space that the
  // unit text begins with.
  draw(0, row1, S, top, "80", Qt::AlignRight);
  draw(S, row1, width, top, " Cyl.", Qt::AlignLeft);
  draw(0, row2, S, row1, "18", Qt::AlignRight);
  draw(S, row2, width, row1, " Sect.", Qt::AlignLeft);
  draw(0, 0, width, row2, "1440 K", Qt::AlignHCenter);
  // The painter has to let go of the image before the image is compared.
  painter.end();
  EXPECT_EQ(pane, expected);
  EXPECT_TRUE(InkIn(gui::Picture{pane}, S - 3, S - 1, row1, height - 1)) << "number ends at S";
  // A zero sectors word leaves row 2 empty.
  WinSendMsg(window_, UM_GEOMETRY, MPFROM2SHORT(40, 0), MPFROMLONG(360));
  const gui::Picture noSectors = gui::Grab(MainState.DataPane);
  const int row2Bottom = (D + 1) / 3, row2Top = (2 * D + 2) / 3 - 1;
  EXPECT_FALSE(InkIn(noSectors, 0, width - 1, row2Bottom + 1, row2Top - 1));
  EXPECT_TRUE(InkIn(noSectors, 0, width - 1, row2Top + 1, height - 1));
}

}  // namespace
