// GoogleTest main for the desktop tests: an offscreen Qt application with the program's
// resources, a private runtime and configuration folder, and the queue core started. Set here,
// not in ctest's environment, because test discovery runs the binary without that.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <string>

#include "resources/resources.h"
#include "windowing/qt/pmwin.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  char runtime[] = "/tmp/trelvan-test-XXXXXX";
  if (mkdtemp(runtime)) {
    setenv("XDG_RUNTIME_DIR", runtime, 1);
    setenv("XDG_CONFIG_HOME", (std::string(runtime) + "/config").c_str(), 1);
  }
  testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  const HAB hab = WinInitialize(0);
  WinCreateMsgQueue(hab, 0);
  WinStartDesktop(hab, &argc, argv, &TrelvanResources());
  return RUN_ALL_TESTS();
}
