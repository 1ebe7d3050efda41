// Test main for the dialog tests: an offscreen desktop with the program's resources.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "resources/resources.h"
#include "windowing/qt/pmwin.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  std::string runtime = "/tmp/trelvan-filedlg-runtime-" + std::to_string(getuid());
  mkdir(runtime.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 0);
  ::testing::InitGoogleTest(&argc, argv);
  HAB hab = WinInitialize(0);
  WinCreateMsgQueue(hab, 0);
  WinStartDesktop(hab, &argc, argv, &TrelvanResources());
  return RUN_ALL_TESTS();
}
