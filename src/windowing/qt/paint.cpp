// A presentation space over QPainter in the original's coordinates: origin at the lower-left
// corner, y upwards, boxes and lines with both end points included.
#include <QPaintEvent>
#include <QPainter>

#include "windowing/qt/desktop_internal.h"

using namespace desktop;

namespace {

// Drawing happens inside a Qt paint event. The pane's paintEvent keeps a presentation space on its
// stack, publishes it through gActive and sends WM_PAINT, during which WinBeginPaint hands the
// space out as a handle. The drawing calls check that handle, turn lower-left coordinates into
// Qt's rows using the window height, and paint with the event's QPainter. Current position and
// colour carry over from call to call, but start afresh with the next paint event.
struct PresentationSpace {
  HWND window = NULLHANDLE;
  QPainter* painter = nullptr;
  int height = 0;
  QRect update;
  POINTL current{0, 0};
  QColor color;
};

PresentationSpace* gActive = nullptr;

// Compares the pointer before anything reads through it, so a null handle or one other than the
// active space makes the caller fail.
PresentationSpace* Space(HPS ps) {
  auto* space = reinterpret_cast<PresentationSpace*>(ps);
  return space && space == gActive ? space : nullptr;
}

// Both corners included; map each y once, never mirror (a mirrored painter mirrors text too).
QRect InclusiveBox(const PresentationSpace& space, POINTL a, POINTL b) {
  const LONG left = std::min(a.x, b.x), right = std::max(a.x, b.x);
  const LONG bottom = std::min(a.y, b.y), top = std::max(a.y, b.y);
  // With height 100, y 0 to 9 becomes rows 90 to 99: ten rows, since a QRect built from two points
  // includes both.
  return QRect(QPoint(left, space.height - 1 - top), QPoint(right, space.height - 1 - bottom));
}

class PaneWidget : public QWidget {
 public:
  PaneWidget(HWND hwnd, QWidget* parent) : QWidget(parent), hwnd_(hwnd) {
    // Qt does not clear the background first, so the WM_PAINT handler must cover the whole update
    // area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    MakeAccessiblePane(this);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.setFont(SystemFont());
    PresentationSpace space;
    space.window = hwnd_;
    space.painter = &painter;
    space.height = height();
    space.update = event->rect();
    space.color = ColorOf(CLR_DEFAULT);
    // Restored afterwards so that a nested paint event gives the outer one its space back, and no
    // pointer to this stack object outlives it.
    PresentationSpace* outer = gActive;
    gActive = &space;
    WinSendMsg(hwnd_, WM_PAINT, 0, 0);
    gActive = outer;
  }

 private:
  HWND hwnd_;
};

}  // namespace

namespace desktop {
QWidget* CreatePaneWidget(HWND window, QWidget* parent) {
  return new PaneWidget(window, parent);
}
}  // namespace desktop

HPS WinBeginPaint(HWND window, HPS, RECTL* update) {
  if (!gActive || gActive->window != window) return 0;
  if (update) {
    // RECTL leaves out its right and top edges: with height 100, rows 10 to 19 give yBottom 80 and
    // yTop 90.
    const QRect& r = gActive->update;
    *update =
        RECTL{r.left(), gActive->height - 1 - r.bottom(), r.right() + 1, gActive->height - r.top()};
  }
  return reinterpret_cast<HPS>(gActive);
}

BOOL WinEndPaint(HPS ps) {
  // Releases nothing; the space and painter belong to paintEvent.
  return Space(ps) ? TRUE_ : FALSE_;
}

BOOL WinFillRect(HPS ps, const RECTL* rect, COLOR color) {
  PresentationSpace* space = Space(ps);
  if (!space || !rect) return FALSE_;
  // The top edge is exclusive, hence no - 1 here, unlike in InclusiveBox.
  space->painter->fillRect(QRect(rect->xLeft, space->height - rect->yTop,
                                 rect->xRight - rect->xLeft, rect->yTop - rect->yBottom),
                           ColorOf(color));
  return TRUE_;
}

BOOL GpiMove(HPS ps, const POINTL* point) {
  PresentationSpace* space = Space(ps);
  if (!space || !point) return FALSE_;
  space->current = *point;
  return TRUE_;
}

BOOL GpiLine(HPS ps, const POINTL* point) {
  PresentationSpace* space = Space(ps);
  if (!space || !point) return FALSE_;
  const POINTL from = space->current;
  // Filling a one-pixel-thick box covers both ends whichever way the line runs.
  if (from.x == point->x || from.y == point->y) {
    space->painter->fillRect(InclusiveBox(*space, from, *point), space->color);
  } else {
    space->painter->setPen(QPen(space->color, 0));
    space->painter->drawLine(QPoint(from.x, space->height - 1 - from.y),
                             QPoint(point->x, space->height - 1 - point->y));
  }
  space->current = *point;
  return TRUE_;
}

BOOL GpiBox(HPS ps, LONG control, const POINTL* corner, LONG, LONG) {
  PresentationSpace* space = Space(ps);
  if (!space || !corner) return FALSE_;
  // Unlike GpiLine, this leaves the current position where it was.
  const QRect box = InclusiveBox(*space, space->current, *corner);
  if (control == DRO_FILL || control == DRO_OUTLINEFILL) {
    space->painter->fillRect(box, space->color);
  } else if (control == DRO_OUTLINE) {
    space->painter->setPen(QPen(space->color, 0));
    space->painter->setBrush(Qt::NoBrush);
    // A one-pixel outline covers one column and row more than the rectangle's size, so a 10-wide
    // box is drawn as 9.
    space->painter->drawRect(box.adjusted(0, 0, -1, -1));
  }
  return TRUE_;
}

BOOL GpiSetColor(HPS ps, COLOR color) {
  PresentationSpace* space = Space(ps);
  if (!space) return FALSE_;
  space->color = ColorOf(color);
  return TRUE_;
}

LONG WinDrawText(HPS ps, LONG count, const char* text, RECTL* rect, COLOR foreground,
                 COLOR background, USHORT flags) {
  PresentationSpace* space = Space(ps);
  if (!space || !text || !rect) return 0;
  const int length = count < 0 ? static_cast<int>(std::strlen(text)) : static_cast<int>(count);
  QString string = QString::fromLocal8Bit(text, length);
  int align = Qt::TextSingleLine;
  if (flags & DT_CENTER) {
    align |= Qt::AlignHCenter;
  } else if (flags & DT_RIGHT) {
    align |= Qt::AlignRight;
  } else {
    align |= Qt::AlignLeft;
  }
  if (flags & DT_VCENTER) {
    align |= Qt::AlignVCenter;
  } else if (flags & DT_BOTTOM) {
    align |= Qt::AlignBottom;
  } else {
    align |= Qt::AlignTop;
  }
  if (flags & DT_MNEMONIC) {
    string = MnemonicText(string.toLocal8Bit().constData());
    align |= Qt::TextShowMnemonic;
  }
  const QRect box(rect->xLeft, space->height - rect->yTop, rect->xRight - rect->xLeft,
                  rect->yTop - rect->yBottom);
  // DT_TEXTATTRS overrides DT_ERASERECT.
  if (!(flags & DT_TEXTATTRS) && (flags & DT_ERASERECT)) {
    space->painter->fillRect(box, ColorOf(background));
  }
  space->painter->setPen(flags & DT_TEXTATTRS ? space->color : ColorOf(foreground));
  space->painter->drawText(box, align, string);
  // Counts the input bytes, including any mnemonic marks.
  return length;
}

ULONG WinQuerySysColor(HWND, COLOR color, LONG) {
  return ColorOf(color).rgb() & 0xFFFFFF;
}
