// The desktop window layer on its own: template placement, controls, message boxes, posted
// messages inside modal loops, the profile and painting.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "gui_helpers.h"
#include "resources/resources.h"
#include "windowing/qt/pmwin.h"

namespace {

// Written out as numbers instead of taken from pmwin.h, so a changed constant in the header makes
// the tests fail rather than follow it.
enum : USHORT { kOk = 1, kCancel = 2, kAbort = 3, kRetry = 4, kIgnore = 5, kYes = 6, kNo = 7 };

// A horizontal dialog unit is a quarter of the font's average character width. Rounding is done on
// a position, not on a length, and the tests below depend on that.
int X(int du) {
  return qRound(du * QFontMetricsF(QApplication::font()).averageCharWidth() / 4.0);
}
// A vertical unit is an eighth of the font's height; with a font 15 px high, Y(25) is 46.875,
// rounded to 47.
int Y(int du) {
  return qRound(du * QFontMetricsF(QApplication::font()).height() / 8.0);
}

TEST(DialogUnits, ControlsSitAtTheTemplateEdgesFromTheLowerLeft) {
  const HWND dialog = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, WinDefDlgProc, 0, DLG_MAIN, nullptr);
  ASSERT_NE(dialog, NULLHANDLE);
  RECTL client{};
  WinQueryWindowRect(dialog, &client);
  EXPECT_EQ(client.xRight, X(140));
  EXPECT_EQ(client.yTop, Y(102));
  // Group box 10 at 10, 25, 56, 44 and READ below it at 10, 4, 56, 15.
  SWP box{}, read{};
  WinQueryWindowPos(WinWindowFromID(dialog, 10), &box);
  WinQueryWindowPos(WinWindowFromID(dialog, 15), &read);
  EXPECT_EQ(box.x, X(10));
  EXPECT_EQ(box.y, Y(25));
  EXPECT_EQ(box.cx, X(66) - X(10));
  // Sizes are the difference of two rounded edges. With a font 15 px high the box runs from 47 to
  // 129, so it is 82 px high; rounding its 44 units alone would give 83 and let neighbours drift
  // apart or overlap by a pixel.
  EXPECT_EQ(box.cy, Y(69) - Y(25));
  // The top edge of READ is 4 + 15 = 19 units up, and it is this edge that is rounded, not the
  // height.
  EXPECT_EQ(read.y + read.cy, Y(19));
  // Radio buttons A:, B: touch in dialog units, so they touch in pixels.
  SWP a{}, b{};
  WinQueryWindowPos(WinWindowFromID(dialog, 11), &a);
  WinQueryWindowPos(WinWindowFromID(dialog, 12), &b);
  EXPECT_EQ(b.y + b.cy + (Y(51) - Y(49)), a.y);
  WinDestroyWindow(dialog);
}

TEST(Controls, RadioGroupsCountFromTheirGroupBox) {
  const HWND dialog =
      WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, WinDefDlgProc, 0, DLG_OPTIONS, nullptr);
  ASSERT_NE(dialog, NULLHANDLE);
  // With nothing checked the answer is -1, seen here as 0xFFFF because only the low 16 bits are
  // taken.
  EXPECT_EQ(SHORT1FROMMP(WinSendDlgItemMsg(dialog, 36, BM_QUERYCHECKINDEX, 0, 0)), 0xFFFF);
  WinSendDlgItemMsg(dialog, 38, BM_SETCHECK, MPFROMSHORT(1), 0);
  // Asked through control 36, button 38 answers 3 and later 37 answers 2, so the index is not the
  // distance between the ids, which would be 38 - 36 = 2.
  EXPECT_EQ(SHORT1FROMMP(WinSendDlgItemMsg(dialog, 36, BM_QUERYCHECKINDEX, 0, 0)), 3);
  // A click checks the button and clears the others of its group only.
  WinSendDlgItemMsg(dialog, 31, BM_SETCHECK, MPFROMSHORT(1), 0);
  // The click goes through the Qt button as a user's would, not through BM_SETCHECK. Button 31 was
  // checked beforehand to show that another group is left alone.
  static_cast<QRadioButton*>(WinQueryWidget(WinWindowFromID(dialog, 37)))->click();
  EXPECT_EQ(SHORT1FROMMP(WinSendDlgItemMsg(dialog, 36, BM_QUERYCHECKINDEX, 0, 0)), 2);
  EXPECT_EQ(WinSendDlgItemMsg(dialog, 38, BM_QUERYCHECK, 0, 0), 0u);
  EXPECT_EQ(WinSendDlgItemMsg(dialog, 31, BM_QUERYCHECK, 0, 0), 1u);
  WinDestroyWindow(dialog);
}

// The notifications in the order they came. The log is global because a window procedure is a
// plain function and cannot capture a test's variables.
struct ListLog {
  std::vector<std::pair<USHORT, USHORT>> notes;  // control id, code
};
ListLog gListLog;

// WM_CONTROL carries the control's id in the low half of mp1 and the notification code in the high
// half. The message is still passed on, so the dialog behaves as it would without the log.
MRESULT ListDialogProc(HWND window, ULONG message, MPARAM mp1, MPARAM mp2) {
  if (message == WM_CONTROL) gListLog.notes.emplace_back(SHORT1FROMMP(mp1), SHORT2FROMMP(mp1));
  return WinDefDlgProc(window, message, mp1, mp2);
}

TEST(Controls, ListBoxAnswersItsMessagesAndNotifiesSelectAndEnter) {
  gListLog = {};
  const HWND dialog = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, ListDialogProc, 0, DLG_FILE, nullptr);
  ASSERT_NE(dialog, NULLHANDLE);
  // Inserted out of order and in mixed case: the sorted list must be a.img, b.img, C.IMG. Sorting
  // by byte values would put C.IMG first, and the query for index 2 below would return b.img.
  for (const char* name : {"b.img", "C.IMG", "a.img"}) {
    WinSendDlgItemMsg(dialog, 113, LM_INSERTITEM,
                      MPFROMSHORT(static_cast<USHORT>(LIT_SORTASCENDING)), MPFROMP(name));
  }
  EXPECT_EQ(WinSendDlgItemMsg(dialog, 113, LM_QUERYITEMCOUNT, 0, 0), 3u);
  char text[16];
  // The first parameter packs two numbers, the item's index and the room in the buffer, terminator
  // included.
  WinSendDlgItemMsg(dialog, 113, LM_QUERYITEMTEXT, MPFROM2SHORT(2, sizeof text), MPFROMP(text));
  EXPECT_STREQ(text, "C.IMG");
  // The cast back to SHORT restores the sign: LIT_NONE is -1, while the bare 16-bit answer would
  // compare as 65535.
  EXPECT_EQ(static_cast<SHORT>(SHORT1FROMMP(WinSendDlgItemMsg(
                dialog, 113, LM_QUERYSELECTION, MPFROMSHORT(static_cast<USHORT>(LIT_FIRST)), 0))),
            LIT_NONE);
  WinSendDlgItemMsg(dialog, 113, LM_SELECTITEM, MPFROMSHORT(1), MPFROMSHORT(1));
  EXPECT_EQ(SHORT1FROMMP(WinSendDlgItemMsg(dialog, 113, LM_QUERYSELECTION,
                                           MPFROMSHORT(static_cast<USHORT>(LIT_FIRST)), 0)),
            1);
  // back() on an empty vector is undefined, so the test has to stop here if no notification came.
  ASSERT_FALSE(gListLog.notes.empty());
  EXPECT_EQ(gListLog.notes.back(), std::make_pair(USHORT{113}, USHORT{LN_SELECT}));
  auto* list = static_cast<QListWidget*>(WinQueryWidget(WinWindowFromID(dialog, 113)));
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  // sendEvent returns after the list has handled the key, so the note can be checked at once; it
  // does not take ownership of the event, which may therefore live on the stack.
  QApplication::sendEvent(list, &enter);
  EXPECT_EQ(gListLog.notes.back(), std::make_pair(USHORT{113}, USHORT{LN_ENTER}));
  EXPECT_FALSE(WinQueryWidget(dialog)->isHidden()) << "Enter in a list must not press OK";
  WinSendDlgItemMsg(dialog, 113, LM_DELETEALL, 0, 0);
  EXPECT_EQ(WinSendDlgItemMsg(dialog, 113, LM_QUERYITEMCOUNT, 0, 0), 0u);
  WinDestroyWindow(dialog);
}

// The style passed in, the buttons and default expected on the box, the label to press, and the
// code WinMessageBox must return for it.
struct BoxCase {
  ULONG style;
  QStringList buttons;
  QString defaultButton;
  QString answer;
  USHORT result;
};

// The cases press both default and other buttons, so a box that simply returned its default would
// fail: with MB_DEFBUTTON2 on Yes/No the default is No, yet pressing Yes must give 6.
TEST(MessageBox, ButtonsKeepTheOriginalOrderDefaultAndResults) {
  const BoxCase cases[] = {
      {MB_ABORTRETRYIGNORE | MB_ICONHAND, {"Abort", "Retry", "Ignore"}, "Abort", "Ignore", kIgnore},
      {MB_ABORTRETRYIGNORE | MB_ICONHAND, {"Abort", "Retry", "Ignore"}, "Abort", "Abort", kAbort},
      {MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2, {"Yes", "No"}, "No", "Yes", kYes},
      {MB_YESNO | MB_ICONHAND | MB_DEFBUTTON2, {"Yes", "No"}, "No", "No", kNo},
      {MB_OK | MB_ICONHAND, {"OK"}, "OK", "OK", kOk},
      {MB_RETRYCANCEL, {"Retry", "Cancel"}, "Retry", "Retry", kRetry},
  };
  for (const BoxCase& c : cases) {
    // The answer has to be arranged first, because WinMessageBox does not return until the box is
    // closed. What the box looked like is read from the shared record afterwards.
    auto seen = gui::AnswerBox(c.answer);
    const USHORT result = WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "text", "", 0, c.style);
    EXPECT_TRUE(seen->seen);
    EXPECT_EQ(seen->buttons, c.buttons) << c.style;
    EXPECT_EQ(seen->defaultButton, c.defaultButton) << c.style;
    EXPECT_EQ(result, c.result) << c.style;
  }
}

TEST(MessageBox, CaptionDefaultsToErrorAndEscapeMeansCancelOnly) {
  // Held by shared_ptr because the callback keeps its own copy, so the record stays valid
  // whichever of the two goes first.
  auto seen = std::make_shared<gui::SeenBox>();
  gui::WhenModal([seen](QWidget* box) {
    seen->title = box->windowTitle();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(box, &escape);
  });
  EXPECT_EQ(WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "t", nullptr, 0, MB_OKCANCEL), kCancel);
  EXPECT_EQ(seen->title, "Error");
  // Yes/No has no answer for Esc: the box stays until a button is pressed.
  gui::WhenModal([](QWidget* box) {
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(box, &escape);
    // No is pressed 50 ms after Esc, which leaves the box time to react to the key first.
    QTimer::singleShot(50, [] { gui::AnswerBox("No"); });
  });
  EXPECT_EQ(WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "t", "", 0, MB_YESNO), kNo);
}

// Messages posted by a worker reach their window while a modal box is open.
std::atomic<int> gPostedSeen{0};
// Counts one private message and hands everything on to the default procedure.
MRESULT CountingProc(HWND window, ULONG message, MPARAM mp1, MPARAM mp2) {
  if (message == WM_USER + 7) ++gPostedSeen;
  return WinDefDlgProc(window, message, mp1, mp2);
}

TEST(Queue, PostedMessagesArriveInsideAModalBox) {
  const HWND dialog = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, CountingProc, 0, DLG_ABOUT, nullptr);
  gPostedSeen = 0;
  // Stays -1 if the callback never runs, which tells that apart from a box during which no message
  // arrived.
  int seenWhileOpen = -1;
  // Runs inside the message box's own event loop. The captured locals stay valid because
  // WinMessageBox below does not return before the box closes.
  gui::WhenModal([&](QWidget* box) {
    std::thread worker([dialog] {
      for (int i = 0; i < 100; ++i) WinPostMsg(dialog, WM_USER + 7, 0, 0);
    });
    // The window's thread is blocked here until all 100 messages are posted. WinPostMsg must
    // therefore only queue them: if it waited for the window to handle one, the two threads would
    // wait for each other for good.
    worker.join();
    gui::WaitFor([] { return gPostedSeen.load() == 100; }, 2000);
    // Taken before the button is pressed; messages delivered after the box had closed would prove
    // nothing.
    seenWhileOpen = gPostedSeen.load();
    for (QAbstractButton* b : box->findChildren<QAbstractButton*>()) b->click();
  });
  WinMessageBox(HWND_DESKTOP, dialog, "waiting", "", 0, MB_OK);
  EXPECT_EQ(seenWhileOpen, 100);
  WinDestroyWindow(dialog);
}

// Points the process-wide profile at a file of the test's own, in a folder named after the process
// id so that test programs running side by side do not share it.
class ProfileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("trelvan-profile-" + std::to_string(::getpid()));
    // A folder left by an earlier process with the same id would bring old values along.
    std::filesystem::remove_all(dir_);
    // Neither the folder nor "sub" exists yet, so the first write has to create both.
    path_ = (dir_ / "sub" / "trelvan.ini").string();
    WinSetProfilePath(path_.c_str());
  }
  void TearDown() override {
    WinSetProfilePath(nullptr);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(ProfileTest, ValuesRoundTripAsDecimalTextAndGarbageReadsAsDefault) {
  // There is no file at this point, so the caller's default comes back.
  EXPECT_EQ(WinQueryProfileInt(0, "TRELVAN", "WindowPos.x", 8), 8);
  ASSERT_TRUE(WinWriteProfileString(0, "TRELVAN", "WindowPos.x", "-20"));
  ASSERT_TRUE(WinWriteProfileString(0, "TRELVAN", "VerifyMode", "2"));
  // The same key in another section: 2 and 1 must stay apart.
  ASSERT_TRUE(WinWriteProfileString(0, "OTHER", "VerifyMode", "1"));
  EXPECT_EQ(WinQueryProfileInt(0, "TRELVAN", "WindowPos.x", 8), -20);
  EXPECT_EQ(WinQueryProfileInt(0, "TRELVAN", "VerifyMode", 0), 2);
  EXPECT_EQ(WinQueryProfileInt(0, "OTHER", "VerifyMode", 0), 1);
  ASSERT_TRUE(WinWriteProfileString(0, "TRELVAN", "VerifyMode", "1"));
  EXPECT_EQ(WinQueryProfileInt(0, "TRELVAN", "VerifyMode", 0), 1);
  char text[8];
  WinQueryProfileString(0, "TRELVAN", "WindowPos.x", "", text, sizeof text);
  EXPECT_STREQ(text, "-20");
  // The default is 1 and the number has to be good as a whole: "12abc" must not read as 12 nor
  // "0x10" as 16 or 0, and 99999 does not fit in 16 bits.
  for (const char* garbage : {"12abc", "", "99999", "0x10", "- 3"}) {
    ASSERT_TRUE(WinWriteProfileString(0, "TRELVAN", "ExactMode", garbage));
    EXPECT_EQ(WinQueryProfileInt(0, "TRELVAN", "ExactMode", 1), 1) << garbage;
  }
  // Written whole and renamed over: no temporary file stays behind.
  int files = 0;
  for (auto& entry : std::filesystem::directory_iterator(dir_ / "sub")) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST_F(ProfileTest, ABrokenFileReadsAsDefaults) {
  // An ofstream creates files but no folders.
  std::filesystem::create_directories(dir_ / "sub");
  // The section header is never closed and the value stands on a line apart from its key, so the 3
  // must not be found.
  std::ofstream(path_) << "\x01\x02garbage\n[TRELVAN\nVerifyMode\n=3\n";
  EXPECT_EQ(WinQueryProfileInt(0, "TRELVAN", "VerifyMode", 0), 0);
  // A broken file must not block writing either: the new value has to be stored and found again.
  ASSERT_TRUE(WinWriteProfileString(0, "TRELVAN", "VerifyMode", "1"));
  EXPECT_EQ(WinQueryProfileInt(0, "TRELVAN", "VerifyMode", 0), 1);
}

// The profile is kept between queries, but a file that someone else replaced or removed is read
// again.
TEST_F(ProfileTest, AFileReplacedOrRemovedFromOutsideIsReadAgain) {
  ASSERT_TRUE(WinWriteProfileString(0, "TRELVAN", "VerifyMode", "1"));
  EXPECT_EQ(WinQueryProfileInt(0, "TRELVAN", "VerifyMode", 0), 1);
  std::ofstream(path_ + ".new") << "[TRELVAN]\nVerifyMode=2\n";
  // The rename puts a different file under the same path in one step. The 1 remembered from the
  // query above must give way to its 2.
  std::filesystem::rename(path_ + ".new", path_);
  EXPECT_EQ(WinQueryProfileInt(0, "TRELVAN", "VerifyMode", 0), 2);
  // The write has to start from what is in the file now; one based on older remembered values
  // would bring back 1 or drop the key.
  ASSERT_TRUE(WinWriteProfileString(0, "TRELVAN", "ExactMode", "0"));
  EXPECT_EQ(WinQueryProfileInt(0, "TRELVAN", "VerifyMode", 0), 2) << "a write keeps the others";
  std::filesystem::remove(path_);
  EXPECT_EQ(WinQueryProfileInt(0, "TRELVAN", "VerifyMode", 0), 0);
  // The default 1 differs from the 0 written above, so an answer of 0 would show that the removed
  // file was still remembered.
  EXPECT_EQ(WinQueryProfileInt(0, "TRELVAN", "ExactMode", 1), 1);
}

// Painting in the original's coordinates: boxes and lines include both ends.
MRESULT BoxPaneProc(HWND window, ULONG message, MPARAM mp1, MPARAM mp2) {
  if (message != WM_PAINT) return WinDefWindowProc(window, message, mp1, mp2);
  RECTL update{};
  const HPS ps = WinBeginPaint(window, 0, &update);
  WinFillRect(ps, &update, SYSCLR_DIALOGBACKGROUND);
  // Corners 2,3 and 5,4 are both part of the box: 4 by 2 pixels.
  POINTL a{2, 3}, b{5, 4};
  GpiMove(ps, &a);
  GpiBox(ps, DRO_OUTLINEFILL, &b, 0, 0);
  // From 0 to 9 with both ends drawn is ten pixels along the bottom row.
  POINTL c{0, 0}, d{9, 0};
  GpiMove(ps, &c);
  GpiLine(ps, &d);
  // The same 40 by 20 as the pane the test creates, so the text is aligned to the pane's own
  // corner.
  RECTL textBox{0, 0, 40, 20};
  WinDrawText(ps, -1, "Hg", &textBox, 0, 0, DT_TEXTATTRS | DT_RIGHT | DT_TOP);
  WinEndPaint(ps);
  return 0;
}

TEST(Paint, BoxesAndLinesCoverExactlyTheirPixelsFromTheLowerLeft) {
  // The class must be known by name before a child window of it can be created.
  WinRegisterClass(0, "BoxPane", BoxPaneProc, 0, 0);
  const HWND dialog = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, WinDefDlgProc, 0, DLG_ABOUT, nullptr);
  const HWND pane =
      WinCreateChildWindow(dialog, "BoxPane", "", WS_VISIBLE, 10, 10, 40, 20, dialog, 50);
  ASSERT_NE(pane, NULLHANDLE);
  const gui::Picture picture = gui::Grab(pane);
  ASSERT_EQ(picture.image.width(), 40);
  // The system colours are combined with a full alpha byte because pixels of an opaque image carry
  // one; without it no comparison would match.
  const QRgb ink = WinQuerySysColor(HWND_DESKTOP, CLR_DEFAULT, 0) | 0xFF000000u;
  const QRgb paper = WinQuerySysColor(HWND_DESKTOP, SYSCLR_DIALOGBACKGROUND, 0) | 0xFF000000u;
  for (int x = 0; x < 8; ++x) {
    // Row 0 is left out because the line runs there. The range goes past the box on each side, so
    // a box one pixel too large fails as well as one too small.
    for (int y = 1; y < 7; ++y) {
      const bool inBox = x >= 2 && x <= 5 && y >= 3 && y <= 4;
      EXPECT_EQ(picture.At(x, y), inBox ? ink : paper) << x << "," << y;
    }
  }
  EXPECT_EQ(picture.At(0, 0), ink);
  EXPECT_EQ(picture.At(9, 0), ink);
  EXPECT_EQ(picture.At(10, 0), paper);
  // Right-aligned text at the top: ink in the top right corner area, none at the top left.
  bool rightInk = false, leftInk = false;
  // Only the upper half is searched: the box and the line lie below row 10 and would count as ink.
  for (int y = 10; y < 20; ++y) {
    for (int x = 0; x < 40; ++x) {
      // Compared with the paper rather than the ink, because smoothed letter edges have colours in
      // between.
      if (picture.At(x, y) != paper) (x >= 20 ? rightInk : leftInk) = true;
    }
  }
  EXPECT_TRUE(rightInk);
  EXPECT_FALSE(leftInk);
  WinDestroyWindow(dialog);
}

// Ends the dialog with 42 from within its own initialisation, before it has been shown to anyone.
MRESULT DismissOnInit(HWND window, ULONG message, MPARAM mp1, MPARAM mp2) {
  if (message == WM_INITDLG) {
    WinDismissDlg(window, 42);
    return 0;
  }
  return WinDefDlgProc(window, message, mp1, mp2);
}

TEST(Dialogs, DismissedDuringInitReturnsAtOnceAndEscapeCancels) {
  // Nothing is arranged to close this dialog, so the call would hang if the early dismissal were
  // lost.
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, DismissOnInit, 0, DLG_FILE, nullptr), 42);
  gui::WhenModal([](QWidget* box) {
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(box, &escape);
  });
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, WinDefDlgProc, 0, DLG_OPTIONS, nullptr),
            DID_CANCEL);
}

// Only a frame with a minimise button offers Minimize in its menu; every menu offers Close.
TEST(Dialogs, SystemMenuOffersMinimizeOnlyWithAMinimizeButton) {
  struct Case {
    USHORT id;
    bool minimize;
  };
  for (const Case c : {Case{DLG_MAIN, true}, Case{DLG_FILE, false}}) {
    const HWND dialog = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, WinDefDlgProc, 0, c.id, nullptr);
    ASSERT_NE(dialog, NULLHANDLE);
    QStringList items;
    // The menu is looked up among the frame's child objects and never opened; its actions can be
    // read without that.
    for (QMenu* menu : WinQueryWidget(dialog)->findChildren<QMenu*>()) {
      for (QAction* action : menu->actions()) items << action->text().remove('&');
    }
    EXPECT_EQ(items.contains("Minimize"), c.minimize) << c.id;
    EXPECT_TRUE(items.contains("Close")) << c.id;
    WinDestroyWindow(dialog);
  }
}

// A dialog opens wholly on the screen, even where its template would put it below the edge.
TEST(Placement, ADialogOpensWhollyOnTheScreen) {
  const HWND main = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, WinDefDlgProc, 0, DLG_MAIN, nullptr);
  ASSERT_NE(main, NULLHANDLE);
  // Placed near the lower-left corner, so that a dialog positioned relative to this owner would
  // reach past the edge.
  WinSetWindowPos(main, NULLHANDLE, 8, 8, 0, 0, SWP_MOVE);  // Options lies below and left of it
  QRect options;
  gui::WhenModal([&](QWidget* box) {
    // Noted while the dialog is open, since its widget need not outlive WinDlgBox.
    options = box->frameGeometry();
    box->close();
  });
  WinDlgBox(HWND_DESKTOP, main, WinDefDlgProc, 0, DLG_OPTIONS, nullptr);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // Still empty if the callback never ran, and an empty rectangle would say nothing about
  // placement.
  EXPECT_FALSE(options.isEmpty());
  EXPECT_TRUE(screen.contains(options)) << options.x() << "," << options.y();
  WinDestroyWindow(main);
}

// A saved position is kept as long as the title bar can be grabbed on a screen; otherwise the
// frame is moved onto the screen (a position from another scale, a screen that is gone).
TEST(Placement, APositionIsKeptWhileItsTitleBarIsReachable) {
  const HWND main = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, WinDefDlgProc, 0, DLG_MAIN, nullptr);
  ASSERT_NE(main, NULLHANDLE);
  QWidget* frame = WinQueryWidget(main);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const int W = screen.width(), H = screen.height(), w = frame->frameGeometry().width(),
            h = frame->frameGeometry().height();
  // x and y name the frame's lower-left corner, with y counted upwards. The top edge is thus at y
  // + h: for y = H - h + 5 that is H + 5, which is 5 px above the screen.
  struct Case {
    LONG x, y;
    bool kept;
  } cases[] = {
      {-20, 40, true},         // partly off the left edge
      {W - 150, 40, true},     // 150 px of the title bar still show
      {W - 60, 40, false},     // too little of it to grab
      {40, -h / 2, true},      // the lower half below the screen
      {40, H - h + 5, false},  // the title bar 5 px above the screen
      {40, 2 * H, false},      // saved under a smaller scale
      {-w - 10, 40, false},    // off every screen
  };
  for (const Case& c : cases) {
    WinSetWindowPos(main, NULLHANDLE, c.x, c.y, 0, 0, SWP_MOVE);
    // Called for every case: where the position is to be kept, the call must change neither
    // coordinate.
    WinBringOntoScreen(main);
    SWP now{};
    WinQueryWindowPos(main, &now);
    EXPECT_EQ(now.x == c.x && now.y == c.y, c.kept) << c.x << "," << c.y;
    if (!c.kept) {
      // A frame that had to be moved must end up whole on the screen, which is more than the
      // reachable title bar that lets a position stand.
      EXPECT_TRUE(screen.contains(frame->frameGeometry())) << c.x << "," << c.y;
    }
  }
  WinDestroyWindow(main);
}

// A buffer of 8 takes 7 characters and the terminator, and the count returned leaves the
// terminator out.
TEST(Strings, LoadCutsToTheBufferAndMissingIdsAreEmpty) {
  char text[8];
  EXPECT_EQ(WinLoadString(0, 0, 36, sizeof text, text), 7);
  EXPECT_STREQ(text, "Copy di");
  // The buffer still holds "Copy di", so a missing id has to clear it as well as return 0.
  EXPECT_EQ(WinLoadString(0, 0, 999, sizeof text, text), 0);
  EXPECT_STREQ(text, "");
}

}  // namespace
