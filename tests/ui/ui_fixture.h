// A main window on its own profile, for the desktop tests.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <filesystem>
#include <string>

#include "gui_helpers.h"
#include "ui/ui.h"

// Gives each test a main window with fresh global state and a profile file of its own. SetUp
// resets the job record, window state and startup settings before a window exists; the test then
// calls Open(), and the helpers look up controls by id in that window. Press clicks the real
// button, so the program's own command handling runs, and WaitForIdle must follow before results
// are read.
class MainWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetJobRecord();
    MainState = MainWindowState{};
    // Process id and test name keep tests that run at the same time out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() /
           ("trelvan-ui-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    profile_ = (dir_ / "trelvan.ini").string();
    WinSetProfilePath(profile_.c_str());
    Startup = StartupSettings{};
    Startup.DriveCount = 2;
    Startup.Hab = 1;
  }

  void TearDown() override {
    // A test that never called Open() has no window to close. Otherwise a running job gets up to
    // 20 seconds to end before its window is destroyed.
    if (window_) {
      WaitForIdle();
      WinDestroyWindow(window_);
      gui::Settle();
    }
    Job.MainWindow.store(NULLHANDLE);
    WinSetProfilePath(nullptr);
    std::filesystem::remove_all(dir_);
  }

  HWND Open() {
    window_ = CreateMainWindow(Startup.Hab);
    return window_;
  }

  // Waits until no job runs (its end report handled).
  bool WaitForIdle(int milliseconds = 20000) {
    return gui::WaitFor([] { return !MainState.JobRunning; }, milliseconds);
  }

  HWND Control(USHORT id) const { return WinWindowFromID(window_, id); }
  bool Shown(USHORT id) const { return WinQueryWindowULong(Control(id), QWL_STYLE) & WS_VISIBLE; }
  bool Enabled(USHORT id) const { return WinIsWindowEnabled(Control(id)) != 0; }
  bool Checked(USHORT id) const { return WinSendMsg(Control(id), BM_QUERYCHECK, 0, 0) == 1; }
  std::string Text(HWND window) const {
    char text[256];
    WinQueryWindowText(window, sizeof text, text);
    return text;
  }
  std::string Title() const { return Text(WinWindowFromID(window_, FID_TITLEBAR)); }
  void Press(USHORT id) { static_cast<QAbstractButton*>(WinQueryWidget(Control(id)))->click(); }
  // The unusual fallback of -999 lets a test tell a missing key from a stored value.
  SHORT Profile(const char* key, SHORT fallback = -999) const {
    return WinQueryProfileInt(0, kAppName, key, fallback);
  }

  std::filesystem::path dir_;
  std::string profile_;
  HWND window_ = NULLHANDLE;
};
