// The file dialog on the offscreen desktop: what it shows, what typing and clicking do, and
// what it hands back, on a real directory tree.
#include "filedlg/filedlg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/jobrecord.h"
#include "filedlg/errors.h"
#include "filedlg/places.h"
#include "filedlg/search.h"
#include "filedlg/tree.h"
#include "image/archival.h"
#include "platform/dos.h"
#include "windowing/qt/pmwin.h"

namespace {

using filedlg_test::CurrentDirectoryGuard;
using filedlg_test::MakeDirectory;
using filedlg_test::Tree;

// Control ids of the dialog under test. The helpers below address its fields and lists by these
// numbers, so they have to agree with the dialog's own.
enum : USHORT { ID_DIRECTORY_TEXT = 110, ID_NAME = 111, ID_DIRECTORIES = 112, ID_FILES = 113 };

struct Box {
  std::string caption, text;
};

// Answers every message box that opens while it lives, and keeps what they said.
class BoxAnswerer {
 public:
  // A message box runs its own event loop inside the call that opened it, so the test code cannot
  // answer it directly. The timer still fires in that nested loop and looks for an active box
  // every 10 ms.
  BoxAnswerer() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || box->buttons().isEmpty()) return;
      // Recorded before the click, because the click ends the box. The list only grows during a
      // test, so later checks count the boxes of earlier steps too.
      boxes.push_back({box->windowTitle().toStdString(), box->text().toStdString()});
      box->buttons().first()->click();
    });
    timer_.start();
  }
  std::vector<Box> boxes;

 private:
  QTimer timer_;
};

// Lets posted messages, timers and boxes run for a moment.
void Settle() {
  // 60 ms spans several ticks of the 10 ms timer in BoxAnswerer, so a box opened by the last
  // action is normally answered and recorded before the next check.
  QTest::qWait(60);
}

std::string Text(HWND dialog, USHORT id) {
  char buffer[PATH_MAX];
  WinQueryDlgItemText(dialog, id, sizeof buffer - 1, buffer);
  return buffer;
}

// Reads a list back item by item through list messages, in the order shown. The tests therefore
// check the sorting as well as the contents.
std::vector<std::string> Items(HWND dialog, USHORT id) {
  std::vector<std::string> items;
  auto count = SHORT1FROMMP(WinSendDlgItemMsg(dialog, id, LM_QUERYITEMCOUNT, 0, 0));
  for (USHORT i = 0; i < count; ++i) {
    char buffer[PATH_MAX];
    WinSendDlgItemMsg(dialog, id, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof buffer),
                      MPFROMP(buffer));
    items.push_back(buffer);
  }
  return items;
}

// Names in the directory list after the places.
std::vector<std::string> Subdirectories(HWND dialog) {
  std::vector<std::string> items = Items(dialog, ID_DIRECTORIES);
  // The places fill the front of the list and their number depends on what is mounted, so it is
  // asked for here instead of being a constant.
  items.erase(items.begin(), items.begin() + static_cast<long>(filedlg::CurrentPlaces().size()));
  return items;
}

// Goes through the OK button as a user would, then waits, so that a refusal box has been answered
// or the dialog has closed when this returns.
void TypeAndOk(HWND dialog, const std::string& text) {
  WinSetDlgItemText(dialog, ID_NAME, text.c_str());
  WinSendDlgItemMsg(dialog, DID_OK, BM_CLICK, 0, 0);
  Settle();
}

// Clicks an item of a list with the mouse, once or twice.
void Click(HWND dialog, USHORT id, const std::string& text, bool twice) {
  auto* list = static_cast<QListWidget*>(WinQueryWidget(WinWindowFromID(dialog, id)));
  ASSERT_NE(list, nullptr);
  QList<QListWidgetItem*> found = list->findItems(QString::fromStdString(text), Qt::MatchExactly);
  // Exactly one match is required, or the click could land on the wrong item. A failed ASSERT here
  // leaves only this helper; the calling test goes on.
  ASSERT_EQ(found.size(), 1) << text;
  list->scrollToItem(found.first());
  // Taken after scrolling, because the rectangle is relative to the visible part of the list. The
  // mouse events go to the viewport, which uses the same coordinates.
  const QPoint at = list->visualItemRect(found.first()).center();
  // Far enough from the last click that this one does not join it.
  QTest::qWait(QApplication::doubleClickInterval() + 20);
  // A real double click: press and release, then the double-click press and its release.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
  if (twice) {
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
  }
  Settle();
}

// Runs a dialog command with script acting on the open dialog; a script that leaves it open
// ends with Cancel, so a failed check cannot hang the test.
void WithDialog(const std::function<void()>& command, const std::function<void(HWND)>& script) {
  bool ran = false;
  // Queued before command() is called, since that call blocks in the dialog's modal loop until it
  // closes. The loop then runs this callback, which drives the dialog from inside. The captured
  // references stay valid because command() returns before this function does.
  QTimer::singleShot(0, [&] {
    HWND dialog = ActiveFileDialog();
    ran = dialog != NULLHANDLE;
    if (!dialog) return;
    // Gives boxes raised while the dialog opens time to appear and be answered, so a script can
    // check them in its first lines.
    Settle();
    script(dialog);
    // A script that chose a file has already closed the dialog; then there is nothing left to
    // cancel.
    if (ActiveFileDialog() == dialog)
      WinSendMsg(dialog, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, 0));
  });
  command();
  EXPECT_TRUE(ran) << "the dialog never came up";
}

// Fetches the expected wording from the same message source the dialog's texts are compared with,
// so the tests hold no copy of it. The last two characters, the line end, are cut off; line breaks
// inside the message stay.
std::string SystemMessage(USHORT code) {
  char text[512] = {};
  USHORT length = 0;
  DosGetMessage(nullptr, 0, text, sizeof text, code, "OSO001.MSG", &length);
  std::string s(text, length);
  if (s.size() >= 2) s.resize(s.size() - 2);
  return s;
}

// Fixture for tests that open the dialog on a fresh directory tree. The name buffer is both input
// and output: it gives the dialog its starting place and receives the full path of the choice.
// Read and Write block until the dialog has closed, after which FileDialogCancelled is 0 for a
// choice and 1 for a cancel.
class FileDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both the current directory and the home directory are the images folder by default, so a
    // test that must tell them apart has to move one of them first.
    ASSERT_EQ(chdir((tree / "images").c_str()), 0);
    setenv("HOME", (tree / "images").c_str(), 1);
    SetName(tree / "images/a.img");
  }
  void SetName(const std::string& text) {
    // Clears what a longer earlier name left behind. The text has to fit in the buffer together
    // with its terminating zero.
    std::memset(name, 0, sizeof name);
    std::strcpy(name, text.c_str());
  }
  void Read(const std::function<void(HWND)>& script) {
    WithDialog([&] { ChooseImageToRead(NULLHANDLE, name, sizeof name); }, script);
  }
  void Write(const std::function<void(HWND)>& script) {
    WithDialog([&] { ChooseImageToWrite(NULLHANDLE, name, sizeof name); }, script);
  }

  // Declared ahead of the tree, so it is constructed before the tree and destroyed after it. SetUp
  // changes the current directory in between.
  CurrentDirectoryGuard guard;
  Tree tree;
  BoxAnswerer answerer;
  char name[kImageFileNameSize];
};

TEST_F(FileDialogTest, OpensInTheInitialNamesDirectory) {
  Read([&](HWND dialog) {
    EXPECT_EQ(Text(dialog, ID_DIRECTORY_TEXT), tree / "images");
    EXPECT_EQ(Text(dialog, ID_NAME), "a.img");
    EXPECT_EQ(Items(dialog, ID_FILES), std::vector<std::string>{"a.img"});
    std::vector<std::string> directories = Items(dialog, ID_DIRECTORIES);
    ASSERT_GE(directories.size(), 2u);
    EXPECT_EQ(directories[0], "[/]");
    EXPECT_EQ(directories[1], "[~]");
    EXPECT_EQ(Subdirectories(dialog), (std::vector<std::string>{"..", "new", "old"}));
    EXPECT_EQ(WinQueryWidget(dialog)->windowTitle(), "Read an image file");
    EXPECT_TRUE(WinIsWindowVisible(WinWindowFromID(dialog, 116)));
    WinSendDlgItemMsg(dialog, 116, BM_CLICK, 0, 0);  // Help tells how, and the dialog stays
    Settle();
    EXPECT_EQ(ActiveFileDialog(), dialog);
  });
  EXPECT_EQ(FileDialogCancelled, 1);
  EXPECT_EQ(std::string(name), tree / "images/a.img");
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].caption, "Help");
}

// Alt+H is the Help button's key: it opens the help and types nothing into the name.
TEST_F(FileDialogTest, AltHOpensTheHelpAndTypesNothing) {
  Read([&](HWND dialog) {
    QWidget* entry = WinQueryWidget(WinWindowFromID(dialog, ID_NAME));
    WinQueryWidget(dialog)->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(WinQueryWidget(dialog)));
    QTest::keyClick(entry, Qt::Key_H, Qt::AltModifier);
    QTest::qWait(400);  // a mnemonic presses its button in a short animation
    EXPECT_EQ(Text(dialog, ID_NAME), "a.img");
    EXPECT_EQ(ActiveFileDialog(), dialog);
  });
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].caption, "Help");
}

TEST_F(FileDialogTest, InitialFileThatIsGoneIsReportedAsTheDialogOpens) {
  SetName(tree / "images/gone.img");
  Read([&](HWND dialog) {
    // The box came up during opening, before the script typed anything; the dialog survives it and
    // keeps the missing name in the entry field.
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].caption, "File Open - Note");
    EXPECT_EQ(answerer.boxes[0].text, SystemMessage(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(ActiveFileDialog(), dialog);
    EXPECT_EQ(Text(dialog, ID_NAME), "gone.img");
    EXPECT_TRUE(Items(dialog, ID_FILES).empty());
  });
}

// A missing start directory is handled differently from a missing start file: the dialog falls
// back to the current folder with the pattern * and shows no box.
TEST_F(FileDialogTest, StartInARemovedDirectoryOpensInTheCurrentFolder) {
  MakeDirectory(tree / "gone");
  SetName(tree / "gone/a.img");
  ASSERT_EQ(rmdir((tree / "gone").c_str()), 0);
  Read([&](HWND dialog) {
    EXPECT_EQ(Text(dialog, ID_DIRECTORY_TEXT), tree / "images");
    EXPECT_EQ(Text(dialog, ID_NAME), "*");
    // The four are a.img, b.IMG, disk[1].img and notes.txt; the hidden file in that folder is not
    // counted.
    EXPECT_EQ(Items(dialog, ID_FILES).size(), 4u);
    TypeAndOk(dialog, "b.IMG");  // and a file can be chosen
  });
  EXPECT_EQ(FileDialogCancelled, 0);
  EXPECT_EQ(std::string(name), tree / "images/b.IMG");
  EXPECT_TRUE(answerer.boxes.empty());
}

TEST_F(FileDialogTest, EmptyInitialNameOpensInTheCurrentFolder) {
  SetName("");
  // Moves away from the images folder, which is also the home directory, so the check can tell a
  // fallback to the current folder from one to home.
  ASSERT_EQ(chdir((tree / "images/old").c_str()), 0);
  Read([&](HWND dialog) {
    EXPECT_EQ(Text(dialog, ID_DIRECTORY_TEXT), tree / "images/old");
    EXPECT_EQ(Items(dialog, ID_FILES), std::vector<std::string>{"x.img"});
  });
}

// Each step starts from the folder and pattern the step before left behind, so the order of the
// calls matters.
TEST_F(FileDialogTest, TypingAPatternOrADirectoryOnlyChangesWhatIsShown) {
  Read([&](HWND dialog) {
    TypeAndOk(dialog, "*.IMG");  // without regard to case: both are listed
    EXPECT_EQ(Items(dialog, ID_FILES), (std::vector<std::string>{"a.img", "b.IMG", "disk[1].img"}));
    EXPECT_EQ(Text(dialog, ID_NAME), "*.IMG");
    EXPECT_EQ(Text(dialog, ID_DIRECTORY_TEXT), tree / "images");

    TypeAndOk(dialog, "old");
    EXPECT_EQ(Text(dialog, ID_DIRECTORY_TEXT), tree / "images/old");
    // Entering a directory drops the former pattern *.IMG and starts again with *.
    EXPECT_EQ(Text(dialog, ID_NAME), "*");
    EXPECT_EQ(Items(dialog, ID_FILES), std::vector<std::string>{"x.img"});

    TypeAndOk(dialog, "..");
    EXPECT_EQ(Text(dialog, ID_DIRECTORY_TEXT), tree / "images");

    TypeAndOk(dialog, "~/old/*.img");
    EXPECT_EQ(Text(dialog, ID_DIRECTORY_TEXT), tree / "images/old");  // home is images
    EXPECT_EQ(Text(dialog, ID_NAME), "*.img");
    EXPECT_EQ(ActiveFileDialog(), dialog);
  });
  EXPECT_TRUE(answerer.boxes.empty());
  EXPECT_EQ(FileDialogCancelled, 1);
}

// POSIX resolves /.. to / without an error, so this refusal has to come from the dialog's own
// handling of the path.
TEST_F(FileDialogTest, DotDotAtTheRootIsPathNotFound) {
  SetName("/");
  Read([&](HWND dialog) {
    EXPECT_EQ(Text(dialog, ID_DIRECTORY_TEXT), "/");
    for (const std::string& item : Subdirectories(dialog)) EXPECT_NE(item, "..");
    TypeAndOk(dialog, "..");
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].caption, "File Open - Note");
    EXPECT_EQ(answerer.boxes[0].text, SystemMessage(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(ActiveFileDialog(), dialog);
    EXPECT_EQ(Text(dialog, ID_DIRECTORY_TEXT), "/");
  });
}

TEST_F(FileDialogTest, ReadDialogRefusesAMissingFileAndStays) {
  Read([&](HWND dialog) {
    TypeAndOk(dialog, "new.img");
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].caption, "File Open - Note");
    EXPECT_EQ(answerer.boxes[0].text, SystemMessage(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(ActiveFileDialog(), dialog);
    EXPECT_EQ(Items(dialog, ID_FILES), std::vector<std::string>{"a.img"});  // lists unchanged
    // When the folder itself is missing the code is path not found, not file not found. This is
    // the second box of the test, hence index 1.
    TypeAndOk(dialog, "missing/x.img");
    ASSERT_EQ(answerer.boxes.size(), 2u);
    EXPECT_EQ(answerer.boxes[1].text, SystemMessage(ERROR_PATH_NOT_FOUND));
    // This file was never in the list, which shows only a.img; a typed name is accepted because
    // the file exists on disk.
    TypeAndOk(dialog, "notes.txt");
  });
  EXPECT_EQ(FileDialogCancelled, 0);
  EXPECT_EQ(std::string(name), tree / "images/notes.txt");
}

// The dialogs run one after another on the same name buffer, so each opens on what the one before
// it chose. None of them creates the chosen file, and the later steps rely on those names still
// being absent.
TEST_F(FileDialogTest, WriteDialogAcceptsANewNameInAFolderWithFilesOrAnEmptyOne) {
  Write([&](HWND dialog) {
    // The read dialog lists only a.img for this same start name. Writing uses the widening search,
    // which turns a plain name into a listing of the whole folder.
    EXPECT_EQ(Items(dialog, ID_FILES).size(), 4u);  // the plain initial name shows them all
    TypeAndOk(dialog, tree / "images/new.img");
  });
  EXPECT_EQ(FileDialogCancelled, 0);
  EXPECT_EQ(std::string(name), tree / "images/new.img");
  Write([&](HWND dialog) { TypeAndOk(dialog, tree / "empty/new.img"); });
  EXPECT_EQ(FileDialogCancelled, 0);
  EXPECT_EQ(std::string(name), tree / "empty/new.img");
  // Opened again on that new name in the empty folder: nothing to complain about.
  Write([&](HWND dialog) {
    EXPECT_EQ(Text(dialog, ID_DIRECTORY_TEXT), tree / "empty");
    EXPECT_TRUE(Items(dialog, ID_FILES).empty());
    TypeAndOk(dialog, "other.img");
  });
  EXPECT_EQ(std::string(name), tree / "empty/other.img");
  EXPECT_TRUE(answerer.boxes.empty());
  // The read dialog still wants a file that is there.
  Read([&](HWND dialog) {
    TypeAndOk(dialog, tree / "empty/new.img");
    EXPECT_EQ(ActiveFileDialog(), dialog);
  });
  ASSERT_EQ(answerer.boxes.size(), 2u);  // at the start and at OK
  EXPECT_EQ(answerer.boxes[1].text, SystemMessage(ERROR_FILE_NOT_FOUND));

  // Beside a file, a pipe's name passes the wider search but is still refused.
  Write([&](HWND dialog) {
    // The name exists, so it is not new, yet it is no regular file to write over either. The same
    // folder holds afile, which gives the wider search something to find.
    TypeAndOk(dialog, tree / "pipe");
    ASSERT_EQ(answerer.boxes.size(), 3u);
    EXPECT_EQ(answerer.boxes[2].text, SystemMessage(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(ActiveFileDialog(), dialog);
  });
  EXPECT_EQ(FileDialogCancelled, 1);
  // The wider search was for that dialog only.
  EXPECT_EQ(filedlg::FileSearch(), &filedlg::DefaultFileSearch);
  EXPECT_EQ(filedlg::DirectorySearch(), &filedlg::DefaultFileSearch);
}

TEST_F(FileDialogTest, DirectoryListClicks) {
  Read([&](HWND dialog) {
    Click(dialog, ID_DIRECTORIES, "old", false);
    // A single click only prepares the entry field with the folder's full path and the current
    // need for a pattern; OK or a double click is what moves there.
    EXPECT_EQ(Text(dialog, ID_NAME), tree / "images/old/*");
    EXPECT_EQ(Text(dialog, ID_DIRECTORY_TEXT), tree / "images");  // the lists stay
    EXPECT_EQ(Items(dialog, ID_FILES), std::vector<std::string>{"a.img"});

    Click(dialog, ID_DIRECTORIES, "old", true);
    EXPECT_EQ(Text(dialog, ID_DIRECTORY_TEXT), tree / "images/old");
    EXPECT_EQ(Items(dialog, ID_FILES), std::vector<std::string>{"x.img"});
    EXPECT_EQ(Subdirectories(dialog), std::vector<std::string>{".."});

    Click(dialog, ID_DIRECTORIES, "..", true);
    EXPECT_EQ(Text(dialog, ID_DIRECTORY_TEXT), tree / "images");

    Click(dialog, ID_DIRECTORIES, "[/]", false);
    // The root already ends in a slash, so joining it with * must not produce a second one.
    EXPECT_EQ(Text(dialog, ID_NAME), "/*");
    Click(dialog, ID_DIRECTORIES, "[/]", true);
    EXPECT_EQ(Text(dialog, ID_DIRECTORY_TEXT), "/");
    for (const std::string& item : Subdirectories(dialog)) EXPECT_NE(item, "..");
  });
  EXPECT_TRUE(answerer.boxes.empty());
}

TEST_F(FileDialogTest, DirectoryRemovedAfterListingIsReported) {
  Read([&](HWND dialog) {
    // Removed while the dialog still lists it, so the click acts on a stale item. Afterwards the
    // dialog has to remain in the folder it was showing.
    ASSERT_EQ(rmdir((tree / "images/new").c_str()), 0);
    Click(dialog, ID_DIRECTORIES, "new", true);
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].text, SystemMessage(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(Text(dialog, ID_DIRECTORY_TEXT), tree / "images");
  });
}

TEST_F(FileDialogTest, FolderThatMayNotBeReadIsReportedNotShownEmpty) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  // Created before the dialog opens, so that it appears in the directory list and can be clicked.
  MakeDirectory(tree / "images/locked");
  ASSERT_EQ(chmod((tree / "images/locked").c_str(), 0), 0);
  Read([&](HWND dialog) {
    Click(dialog, ID_DIRECTORIES, "locked", true);
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].text, SystemMessage(ERROR_ACCESS_DENIED));
  });
  // An ASSERT that fails in the script leaves only the lambda, so access is given back even then,
  // before the fixture's tree is destroyed.
  chmod((tree / "images/locked").c_str(), 0755);
}

TEST_F(FileDialogTest, WriteDialogRefusesANewNameInAFolderThatMayNotBeWritten) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  // The folder can still be listed and entered; only creating a file in it is forbidden. The same
  // name is accepted when the folder is writable.
  ASSERT_EQ(chmod((tree / "empty").c_str(), 0555), 0);
  Write([&](HWND dialog) {
    TypeAndOk(dialog, tree / "empty/new.img");
    ASSERT_EQ(answerer.boxes.size(), 1u);
    // The dialog reports file not found here, not access denied.
    EXPECT_EQ(answerer.boxes[0].text, SystemMessage(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(ActiveFileDialog(), dialog);
  });
  chmod((tree / "empty").c_str(), 0755);
}

TEST_F(FileDialogTest, FileListClicks) {
  Read([&](HWND dialog) {
    // Shows all files first; with the initial name as filter, disk[1].img would not be in the list
    // to click.
    TypeAndOk(dialog, "*");
    Click(dialog, ID_DIRECTORIES, "old", false);
    Click(dialog, ID_FILES, "disk[1].img", false);
    EXPECT_EQ(Text(dialog, ID_NAME), "disk[1].img");
    // Choosing a file replaces the folder path in the entry field, so the directory list must no
    // longer show old as selected.
    EXPECT_EQ(SHORT1FROMMP(WinSendDlgItemMsg(dialog, ID_DIRECTORIES, LM_QUERYSELECTION,
                                             MPFROMSHORT(static_cast<USHORT>(LIT_FIRST)), 0)),
              static_cast<USHORT>(LIT_NONE));
    Click(dialog, ID_FILES, "disk[1].img", true);
  });
  EXPECT_EQ(FileDialogCancelled, 0);
  EXPECT_EQ(std::string(name), tree / "images/disk[1].img");
}

TEST_F(FileDialogTest, ChoiceLongerThanTheBufferIsRefusedNotCut) {
  // The typed name would fit, but the choice is returned as a full path, which needs more than 16
  // bytes. The error comes back as the function's result and the buffer keeps its old text.
  char small[16] = "a.img";  // relative to the current folder
  USHORT result = 0;
  WithDialog([&] { result = RunFileDialog(NULLHANDLE, small, sizeof small, ""); },
             [&](HWND dialog) { TypeAndOk(dialog, "a.img"); });
  EXPECT_EQ(result, ERROR_BUFFER_OVERFLOW);
  EXPECT_STREQ(small, "a.img");
}

TEST_F(FileDialogTest, CancelGivesItsResultAndKeepsTheName) {
  USHORT result = 0;
  WithDialog([&] { result = RunFileDialog(NULLHANDLE, name, sizeof name, "Title"); },
             [&](HWND dialog) {
               EXPECT_EQ(WinQueryWidget(dialog)->windowTitle(), "Title");
               // Moving to another folder first shows that browsing alone does not touch the
               // caller's buffer.
               TypeAndOk(dialog, "old");
               WinSendDlgItemMsg(dialog, DID_CANCEL, BM_CLICK, 0, 0);
             });
  EXPECT_EQ(result, FILE_DIALOG_CANCELLED);
  EXPECT_EQ(std::string(name), tree / "images/a.img");
}

TEST(FileDialogError, CaptionsAndTexts) {
  filedlg::FileDialogErrorTexts box =
      filedlg::ComposeFileDialogError(ERROR_FILE_NOT_FOUND, nullptr);
  EXPECT_EQ(box.caption, "File Open - Note");
  EXPECT_EQ(box.text, SystemMessage(ERROR_FILE_NOT_FOUND));

  // Path not found is no drive error: no drive in front.
  box = filedlg::ComposeFileDialogError(ERROR_PATH_NOT_FOUND, "/missing/x.img");
  EXPECT_EQ(box.caption, "File Open - Note");
  EXPECT_EQ(box.text, SystemMessage(ERROR_PATH_NOT_FOUND));

  // Not ready is: the drive (the mount point holding the path) comes first, and a message of
  // several lines becomes one.
  box = filedlg::ComposeFileDialogError(ERROR_NOT_READY, "/some/file");
  EXPECT_EQ(box.caption, "Dialog error");
  const std::string prefix = "Drive " + filedlg::MountPointOf("/some/file") + ":\r ";
  EXPECT_EQ(box.text.substr(0, prefix.size()), prefix);
  EXPECT_EQ(box.text.find("\r\n"), std::string::npos);
  // Guards the check above: the source message really has an inner line break, so its absence in
  // the box means it was replaced.
  EXPECT_NE(SystemMessage(ERROR_NOT_READY).find("\r\n"), std::string::npos);

  box = filedlg::ComposeFileDialogError(ERROR_BUFFER_OVERFLOW, nullptr);
  EXPECT_EQ(box.caption, "File Open - Note");
  EXPECT_EQ(box.text, SystemMessage(ERROR_BUFFER_OVERFLOW));
}

// Every code the dialog can put in a box has a text of its own and a class.
TEST(FileDialogError, CodesTheDialogShowsHaveTexts) {
  std::vector<USHORT> codes{ERROR_FILE_NOT_FOUND,    ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
                            ERROR_NOT_ENOUGH_MEMORY, ERROR_INVALID_DRIVE,  ERROR_NOT_READY,
                            ERROR_BUFFER_OVERFLOW};
  // Adds the codes that failed system calls are translated to. Several errno values may give the
  // same code; testing one twice does no harm.
  for (int error : {EACCES, ENAMETOOLONG, ELOOP, EIO, ENOMEM})
    codes.push_back(DosErrorFromErrno(error));
  for (USHORT code : codes) {
    char text[512];
    USHORT length = 0;
    EXPECT_EQ(DosGetMessage(nullptr, 0, text, sizeof text, code, "OSO001.MSG", &length), NO_ERROR)
        << code;
    USHORT errorClass = 0, action = 0, locus = 0;
    EXPECT_EQ(DosErrClass(code, &errorClass, &action, &locus), NO_ERROR) << code;
    EXPECT_NE(errorClass, ERRCLASS_UNK) << code;
  }
}

}  // namespace

namespace {

bool HaveZipTools() {
  // The shell returns 0 only when both commands are found.
  return std::system("command -v zip >/dev/null && command -v mkfs.fat >/dev/null") == 0;
}

// A fresh folder with two.zip (first.img, 720K; second.img, 1.44M) and first.img beside it.
std::string MakeZipOfTwoImages() {
  char pattern[] = "/tmp/trelvan-dialog-zip-XXXXXX";
  // mkdtemp replaces the six X in place, so the pattern must be a writable array and not a
  // literal. The caller removes the folder.
  const std::string folder = mkdtemp(pattern);
  const std::string make = "cd '" + folder +
                           "' && mkfs.fat -C first.img 720 >/dev/null && "
                           "mkfs.fat -C second.img 1440 >/dev/null && "
                           "zip -q two.zip first.img second.img && rm second.img";
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns a string.
  EXPECT_EQ(std::system(make.c_str()), 0) << make;
  return folder;
}

// A zip is listed away from the GUI thread; its listing comes back as a message.
void AwaitListing() {
  for (int i = 0; i < 1000 && ArchiveListingPending(); ++i) QTest::qWait(10);
}

// A zip of several images, chosen in the read dialog, shows its images in the file list; the
// one chosen there is the choice, named beside the zip's path.
TEST_F(FileDialogTest, AZipOfSeveralImagesOffersThemInTheFileList) {
  if (!HaveZipTools()) GTEST_SKIP() << "zip or mkfs.fat is missing";
  const std::string folder = MakeZipOfTwoImages();
  InstallArchiveImageLister(ImagesInArchive);
  SetName(folder + "/two.zip");
  Read([&](HWND dialog) {
    Click(dialog, ID_FILES, "two.zip", true);
    AwaitListing();
    ASSERT_EQ(ActiveFileDialog(), dialog);
    EXPECT_EQ(Items(dialog, ID_FILES), (std::vector<std::string>{"first.img", "second.img"}));
    Click(dialog, ID_FILES, "second.img", true);
  });
  EXPECT_EQ(FileDialogCancelled, 0);
  EXPECT_EQ(std::string(name), folder + "/two.zip");
  EXPECT_EQ(ChosenArchiveMember(), "second.img");

  // Typed, the name of one of the images chooses it too; a file chosen anew is no image of it.
  Read([&](HWND dialog) {
    TypeAndOk(dialog, "two.zip");
    AwaitListing();
    TypeAndOk(dialog, "first.img");
  });
  EXPECT_EQ(ChosenArchiveMember(), "first.img");
  // Its path typed from another folder: the folders listed beside its images are its folder's.
  std::filesystem::create_directory(folder + "/sub");
  SetName(tree / "images/a.img");
  Read([&](HWND dialog) {
    TypeAndOk(dialog, folder + "/two.zip");
    EXPECT_EQ(Items(dialog, ID_FILES), (std::vector<std::string>{"first.img", "second.img"}));
    EXPECT_EQ(Subdirectories(dialog), (std::vector<std::string>{"..", "sub"}));
    Click(dialog, ID_DIRECTORIES, "sub", true);
    EXPECT_EQ(Text(dialog, ID_DIRECTORY_TEXT), folder + "/sub");
    TypeAndOk(dialog, folder + "/two.zip");
    TypeAndOk(dialog, "second.img");
  });
  EXPECT_EQ(std::string(name), folder + "/two.zip");
  EXPECT_EQ(ChosenArchiveMember(), "second.img");
  SetName(folder + "/two.zip");
  Read([&](HWND dialog) { TypeAndOk(dialog, "first.img"); });
  EXPECT_EQ(std::string(name), folder + "/first.img");
  EXPECT_EQ(ChosenArchiveMember(), "");
  InstallArchiveImageLister(nullptr);
  std::filesystem::remove_all(folder);
}

// The dialog goes on answering while an archive is listed, however long that takes.
std::promise<void> listerMayEnd;
std::vector<std::string> SlowLister(const std::string&) {
  listerMayEnd.get_future().wait_for(std::chrono::seconds(10));
  return {"one.img", "two.img"};
}

TEST_F(FileDialogTest, TheDialogDoesNotWaitForAnArchivesListing) {
  listerMayEnd = std::promise<void>();
  InstallArchiveImageLister(SlowLister);
  Read([&](HWND dialog) {
    TypeAndOk(dialog, "a.img");
    // The lister has not been let go: the dialog came back to this script before it ended.
    EXPECT_TRUE(ArchiveListingPending());
    EXPECT_EQ(Items(dialog, ID_FILES), std::vector<std::string>{"a.img"});
    listerMayEnd.set_value();
    AwaitListing();
    EXPECT_EQ(Items(dialog, ID_FILES), (std::vector<std::string>{"one.img", "two.img"}));
  });
  InstallArchiveImageLister(nullptr);
}

}  // namespace
