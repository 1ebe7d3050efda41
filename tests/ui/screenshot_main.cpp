// Drives the real program for the documentation's pictures: starts it on the drives given,
// presses READ and takes the screen halfway through the read, with the disk map beside it; then
// presses WRITE on B: and takes the overwrite question. Run by scripts/screenshot under Xvfb.
//   trelvan-screenshot OUTDIR --drive A=... --drive B=...
#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <string>

#include "gui_helpers.h"
#include "ui/ui.h"

namespace {

std::string gOutput;
HWND gWindow = NULLHANDLE;

// The screen around the given widgets, with a margin.
void Save(const char* name, std::initializer_list<QWidget*> widgets) {
  QRect area;
  for (QWidget* widget : widgets) {
    if (widget) area |= widget->frameGeometry();
  }
  area.adjust(-12, -12, 12, 12);
  QScreen* screen = QGuiApplication::primaryScreen();
  area &= screen->geometry();
  const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  const std::string path = gOutput + "/" + name;
  if (!shot.save(QString::fromStdString(path))) {
    std::fprintf(stderr, "trelvan-screenshot: cannot write %s\n", path.c_str());
  } else {
    std::printf("%s\n", path.c_str());
  }
}

QWidget* DiskMapWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible() && widget->windowTitle() == "Disk map") return widget;
  }
  return nullptr;
}

void Later(int milliseconds, std::function<void()> step) {
  QTimer::singleShot(milliseconds, std::move(step));
}

void Press(USHORT id) {
  WinPostMsg(gWindow, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0));
}

void Check(USHORT id) {
  WinSendDlgItemMsg(gWindow, ID_DRIVE_A, BM_SETCHECK, 0, 0);
  WinSendDlgItemMsg(gWindow, ID_DRIVE_B, BM_SETCHECK, 0, 0);
  WinSendDlgItemMsg(gWindow, id, BM_SETCHECK, MPFROMSHORT(1), 0);
}

void Poll(const std::function<bool()>& done, std::function<void()> then, int left = 600) {
  if (done() || left == 0) {
    then();
    return;
  }
  Later(50, [done, then, left] { Poll(done, then, left - 1); });
}

void ShootOverwrite() {
  Check(ID_DRIVE_B);
  Press(ID_WRITE);
  Poll([] { return QApplication::activeModalWidget() != nullptr; },
       [] {
         QWidget* box = QApplication::activeModalWidget();
         if (!box) {
           std::fprintf(stderr, "trelvan-screenshot: no overwrite question came\n");
           WinPostMsg(gWindow, WM_CLOSE, 0, 0);
           return;
         }
         // Beside the window rather than over it, so that the picture shows both.
         const QRect main = WinQueryWidget(gWindow)->frameGeometry();
         box->move(main.right() + 16, main.top());
         Later(300, [box] {
           Save("screenshot-overwrite.png", {WinQueryWidget(gWindow), box});
           for (auto* button : box->findChildren<QAbstractButton*>()) {
             if (button->text().remove('&') == "No") button->click();
           }
           Poll([] { return !MainState.JobRunning; }, [] { WinPostMsg(gWindow, WM_CLOSE, 0, 0); });
         });
       });
}

void ShootRead() {
  Check(ID_DRIVE_A);
  Press(ID_READ);
  Poll([] { return Job.CurrentCylinder.load() >= 40; },
       [] {
         Later(150, [] {
           Save("screenshot-read.png", {WinQueryWidget(gWindow)});
           ToggleDiskMap(gWindow);
           Later(400, [] {
             Save("screenshot-map.png", {WinQueryWidget(gWindow), DiskMapWindow()});
             ToggleDiskMap(gWindow);
             Poll([] { return !MainState.JobRunning; }, [] { Later(300, ShootOverwrite); });
           });
         });
       });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: trelvan-screenshot OUTDIR [trelvan options]\n");
    return 2;
  }
  gOutput = argv[1];
  argv[1] = argv[0];
  if (const int code = StartProgram(argc - 1, argv + 1, &gWindow); code >= 0) return code;
  Later(500, ShootRead);
  WinRunDesktop(Startup.Hab);
  EndProgram(gWindow);
}
