// The layer's own bookkeeping: which widget stands behind which window handle.
#pragma once

#include <QFont>
#include <QPointer>
#include <QWidget>
#include <vector>

#include "windowing/qt/pmwin.h"

class QDialog;
class QMenu;

namespace desktop {

// Marks a pane's widget as one whose accessible texts its procedure gives (WinSetAccessibleText).
void MakeAccessiblePane(QWidget* pane);

// Where a frame must be kept: anywhere, with its title bar reachable on a screen (a saved
// position), or wholly on a screen where it fits (a dialog, placed from its template).
enum class Placement { Free, TitleReachable, Whole };

constexpr int kTitleStripHeight = 22;      // our menu strip at the top of a frame
constexpr int kReachableTitleWidth = 100;  // of a title bar that a pointer can still grab

enum class WindowKind { Frame, Control, Pane, TitleBar, SystemMenu, MenuPullDown };

struct WindowRecord {
  HWND hwnd = NULLHANDLE;
  WindowKind kind = WindowKind::Control;
  ControlClass controlClass = ControlClass::Static;
  HWND parent = NULLHANDLE;  // the frame for controls, panes and frame controls
  USHORT id = 0;
  ULONG style = 0;
  int group = -1;         // radio groups: index of the control that starts the group
  int indexInFrame = -1;  // position among the frame's children, in creation order
  QPointer<QWidget> widget;
  // Frames only.
  QWidget* client = nullptr;
  std::vector<HWND> children;
  QMenu* menu = nullptr;
  HWND titleBar = NULLHANDLE, systemMenu = NULLHANDLE, pullDown = NULLHANDLE;
  bool dismissed = false;
  USHORT result = 0;
  bool inModalLoop = false;
  bool inMinMax = false;
  bool shownDuringMinMax = true;
  // The window manager's frame is known only some time after a frame is first shown: a
  // position set before is applied again once it is, and so is the screen check, so that the
  // frame's corner lands where it was asked for whatever the frame adds.
  bool positionPending = false;
  bool awaitingFrame = false;
  LONG pendingX = 0, pendingY = 0;
  int placedHeight = 0;  // the frame height the last placement counted with
  Placement placement = Placement::Free;
};

// Re-applies a placement made before the window manager's frame was known (on a move of the
// frame after its first show).
void FrameMarginsMayHaveChanged(WindowRecord& frame);

// Applies a frame's pending position and screen check (at its first show).
void ApplyPendingPosition(WindowRecord& frame);

WindowRecord* Find(HWND window);
WindowRecord* FindByWidget(const QWidget* widget);
WindowRecord& Add(HWND window);
void Remove(HWND window);

const QFont& SystemFont();
// Dialog units to pixels, rounded, for edges and points.
int XFromUnits(double units);
int YFromUnits(double units);
double UnitsFromX(int pixels);
double UnitsFromY(int pixels);

// Height of the area in which a window's children are placed (its client area).
int ClientHeight(const WindowRecord& record);
QWidget* ClientOf(const WindowRecord& record);

// Turns ~x into &x (and a lone & into &&) for Qt's mnemonics.
QString MnemonicText(const char* text);
QString PlainText(const char* text);  // drops the ~ markers

QColor ColorOf(COLOR color);
QIcon ProgramIcon();

// A frame's margins as the window manager has them now (none offscreen or before it framed the
// window), its box with them, and a move of its box's corner.
QMargins FrameMargins(const QWidget* frame);
QRect FrameBox(const QWidget* frame);
void MoveFrame(QWidget* frame, QPoint corner);
// Where a frame of that box must go for the placement (its own corner when it may stay).
QPoint KeptCorner(const QRect& box, int titleHeight, Placement placement);
void KeepOnScreen(QWidget* frame, Placement placement);
// Places a frame's lower-left corner (desktop coordinates) and keeps it as the placement says.
void PlaceFrame(WindowRecord& frame, LONG x, LONG y, Placement placement);

}  // namespace desktop
