// Text, visibility, state and placement of the layer's windows.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <cstring>

#include "windowing/qt/desktop_internal.h"

using namespace desktop;

namespace {

// Carries out the handle-based window calls on Qt widgets and converts between lower-left and Qt's
// top-left coordinates. Calls find the WindowRecord by handle, act on its widget and keep the
// stored style in step. Frame positions go through PlaceFrame, which stores the wanted corner and
// moves at once; since the window manager's margins may only be known later, ApplyPendingPosition
// and FrameMarginsMayHaveChanged repeat the move through MoveCorner, guided by positionPending and
// awaitingFrame. MoveCorner and WinQueryWindowPos both measure y from this height, so a position
// read back can be set again.
int DesktopHeight() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry().height() : 768;
}

// The widget whose text a window's text is: frames and their title bars share the title.
QWidget* TextWidget(WindowRecord& record) {
  // A title bar's text is looked up through its parent on each call; null when that frame is gone.
  if (record.kind == WindowKind::TitleBar) {
    WindowRecord* frame = Find(record.parent);
    return frame ? frame->widget.data() : nullptr;
  }
  return record.widget.data();
}

}  // namespace

BOOL WinSetWindowText(HWND window, const char* text) {
  WindowRecord* record = Find(window);
  QWidget* widget = record ? TextWidget(*record) : nullptr;
  if (!widget) return FALSE_;
  const char* value = text ? text : "";
  if (record->kind == WindowKind::Frame || record->kind == WindowKind::TitleBar) {
    widget->setWindowTitle(QString::fromLocal8Bit(value));
    return TRUE_;
  }
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(MnemonicText(value));
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(QString::fromLocal8Bit(value));
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->setText(QString::fromLocal8Bit(value));
    // QLineEdit's setText clears the modified flag, so it has to be set afterwards.
    edit->setModified(true);
  } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
    group->setTitle(PlainText(value));
  } else {
    widget->setWindowTitle(QString::fromLocal8Bit(value));
  }
  return TRUE_;
}

LONG WinQueryWindowText(HWND window, LONG max, char* buffer) {
  if (!buffer || max <= 0) return 0;
  // Set before the lookup, so an unknown window still leaves the caller a terminated, empty
  // string.
  buffer[0] = '\0';
  WindowRecord* record = Find(window);
  QWidget* widget = record ? TextWidget(*record) : nullptr;
  if (!widget) return 0;
  QString text;
  if (record->kind == WindowKind::Frame || record->kind == WindowKind::TitleBar) {
    text = widget->windowTitle();
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    text = button->text();
    // Undoes Qt's mnemonic marking. Doubled ampersands are parked on \x01 first, or the next step
    // would turn them into tildes: "Save && &Exit" becomes "Save & ~Exit".
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.replace('&', '~');
    text.replace('\x01', '&');
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    text = label->text();
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    text = edit->text();
  } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
    text = group->title();
  }
  const QByteArray bytes = text.toLocal8Bit();
  // The limit counts bytes of the local encoding: with max 5, a text of 8 bytes gives 4 and the
  // NUL.
  const LONG length = std::min<LONG>(static_cast<LONG>(bytes.size()), max - 1);
  std::memcpy(buffer, bytes.constData(), static_cast<size_t>(length));
  buffer[length] = '\0';
  return length;
}

BOOL WinShowWindow(HWND window, BOOL show) {
  WindowRecord* record = Find(window);
  if (!record || !record->widget) return FALSE_;
  // While a frame is in its minimise or restore step, a request to hide is only noted in
  // shownDuringMinMax; a request to show is noted and also carried out. The style bit stays as it
  // was.
  if (record->kind == WindowKind::Frame && record->inMinMax) {
    record->shownDuringMinMax = show != 0;
    if (show) record->widget->show();
    return TRUE_;
  }
  record->widget->setVisible(show != 0);
  if (show) {
    record->style |= WS_VISIBLE;
  } else {
    record->style &= ~WS_VISIBLE;
  }
  return TRUE_;
}

BOOL WinIsWindowVisible(HWND window) {
  WindowRecord* record = Find(window);
  // isVisible is false as well when an ancestor is hidden, unlike the WS_VISIBLE bit in
  // WinQueryWindowULong, which reflects the widget's own state.
  return record && record->widget && record->widget->isVisible() ? TRUE_ : FALSE_;
}

BOOL WinEnableWindow(HWND window, BOOL enable) {
  WindowRecord* record = Find(window);
  if (!record || !record->widget) return FALSE_;
  record->widget->setEnabled(enable != 0);
  if (enable) {
    record->style &= ~WS_DISABLED;
  } else {
    record->style |= WS_DISABLED;
  }
  return TRUE_;
}

BOOL WinIsWindowEnabled(HWND window) {
  WindowRecord* record = Find(window);
  // Qt also reports a widget as disabled when its parent is disabled, even if WinEnableWindow was
  // not called for it.
  return record && record->widget && record->widget->isEnabled() ? TRUE_ : FALSE_;
}

BOOL WinSetWindowBits(HWND window, LONG index, ULONG data, ULONG mask) {
  WindowRecord* record = Find(window);
  if (!record || index != QWL_STYLE) return FALSE_;
  // Bits outside the mask survive: style 1100, mask 0110 and data 0010 (binary) give 1010.
  const ULONG style = (record->style & ~mask) | (data & mask);
  if (mask & WS_DISABLED) WinEnableWindow(window, !(style & WS_DISABLED));
  if (mask & WS_VISIBLE) WinShowWindow(window, (style & WS_VISIBLE) != 0);
  // Looked up again because showing or enabling runs event handlers, which may have removed the
  // window and left the earlier pointer dangling. The full style is stored last, since the calls
  // above change only their own bit.
  if (WindowRecord* after = Find(window)) after->style = style;
  return TRUE_;
}

ULONG WinQueryWindowULong(HWND window, LONG index) {
  WindowRecord* record = Find(window);
  if (!record || index != QWL_STYLE) return 0;
  // These two bits come from the widget, not from the record, because Qt can change them without
  // passing through this layer.
  ULONG style = record->style & ~(WS_VISIBLE | WS_DISABLED);
  if (record->widget) {
    if (!record->widget->isHidden()) style |= WS_VISIBLE;
    if (!record->widget->isEnabled()) style |= WS_DISABLED;
  }
  return style;
}

BOOL WinFocusChange(HWND desktop, HWND focus, USHORT) {
  return WinSetFocus(desktop, focus);
}

BOOL WinSetFocus(HWND, HWND focus) {
  WindowRecord* record = Find(focus);
  if (!record || !record->widget) return FALSE_;
  record->widget->setFocus(Qt::OtherFocusReason);
  return TRUE_;
}

HWND WinQueryFocus(HWND) {
  // Null while no widget of this application has the focus, hence NULLHANDLE.
  QWidget* widget = QApplication::focusWidget();
  return widget ? WinQueryHwnd(widget) : NULLHANDLE;
}

BOOL WinSetWindowPos(HWND window, HWND, LONG x, LONG y, LONG cx, LONG cy, USHORT flags) {
  WindowRecord* record = Find(window);
  if (!record || !record->widget) return FALSE_;
  QWidget* widget = record->widget;
  if (record->kind == WindowKind::Frame) {
    if (flags & SWP_MOVE) PlaceFrame(*record, x, y, Placement::Free);
  } else {
    WindowRecord* frame = Find(record->parent);
    const int clientHeight = frame && frame->client ? frame->client->height() : 0;
    QRect place = widget->geometry();
    // The size must come first, because y names the bottom edge and the top depends on the final
    // height. With a client height of 200, y 10 and height 30 the top is 160.
    if (flags & SWP_SIZE) place.setSize(QSize(cx, cy));
    if (flags & SWP_MOVE) place.moveTopLeft(QPoint(x, clientHeight - y - place.height()));
    widget->setGeometry(place);
  }
  // Shown only after the geometry is set, so the window appears in its new place.
  if (flags & SWP_SHOW) WinShowWindow(window, TRUE_);
  if (flags & SWP_HIDE) WinShowWindow(window, FALSE_);
  if (flags & SWP_MINIMIZE) WinMinMaxFrame(window, SWP_MINIMIZE);
  if (flags & SWP_RESTORE) WinMinMaxFrame(window, SWP_RESTORE);
  return TRUE_;
}

BOOL WinQueryWindowPos(HWND window, SWP* position) {
  WindowRecord* record = Find(window);
  if (!record || !record->widget || !position) return FALSE_;
  QWidget* widget = record->widget;
  *position = SWP{};
  position->hwnd = window;
  if (record->kind == WindowKind::Frame) {
    const QRect frame = FrameBox(widget);
    position->x = static_cast<SHORT>(frame.x());
    // The outer box counts, title bar included: on a desktop 1080 high, a frame at Qt y 100 and
    // 300 high has its lower edge at 680.
    position->y = static_cast<SHORT>(DesktopHeight() - frame.y() - frame.height());
    position->cx = static_cast<SHORT>(frame.width());
    position->cy = static_cast<SHORT>(frame.height());
    if (widget->windowState() & Qt::WindowMinimized) position->fs |= SWP_MINIMIZE;
  } else {
    WindowRecord* frame = Find(record->parent);
    const int clientHeight = frame && frame->client ? frame->client->height() : 0;
    const QRect place = widget->geometry();
    position->x = static_cast<SHORT>(place.x());
    position->y = static_cast<SHORT>(clientHeight - place.y() - place.height());
    position->cx = static_cast<SHORT>(place.width());
    position->cy = static_cast<SHORT>(place.height());
  }
  // Reports the widget's own hidden state; a child of a hidden frame is not marked for that reason
  // alone.
  if (widget->isHidden()) position->fs |= SWP_HIDE;
  return TRUE_;
}

BOOL WinQueryWindowRect(HWND window, RECTL* rect) {
  WindowRecord* record = Find(window);
  if (!record || !rect) return FALSE_;
  // A frame is measured by its client area, without the title bar.
  QWidget* widget = record->kind == WindowKind::Frame ? record->client : record->widget.data();
  if (!widget) return FALSE_;
  *rect = RECTL{0, 0, widget->width(), widget->height()};
  return TRUE_;
}

BOOL WinInvalidateRect(HWND window, const RECTL* rect, BOOL includeChildren) {
  WindowRecord* record = Find(window);
  if (!record || !record->widget) return FALSE_;
  QWidget* widget = record->kind == WindowKind::Frame ? record->client : record->widget.data();
  if (rect) {
    const int height = widget->height();
    // The same flip as in WinFillRect, with yTop exclusive, so a rectangle handed out by
    // WinBeginPaint marks the same pixels here.
    widget->update(QRect(rect->xLeft, height - rect->yTop, rect->xRight - rect->xLeft,
                         rect->yTop - rect->yBottom));
  } else {
    widget->update();
  }
  if (includeChildren && record->kind == WindowKind::Frame) {
    // Children get a full update even when only a part of the frame was given.
    for (HWND child : record->children) {
      if (WindowRecord* sub = Find(child); sub && sub->widget) sub->widget->update();
    }
  }
  return TRUE_;
}

BOOL WinUpdateWindow(HWND window) {
  WindowRecord* record = Find(window);
  if (!record || !record->widget) return FALSE_;
  // repaint paints before returning, whereas update in WinInvalidateRect only schedules it. Panes
  // therefore get their WM_PAINT inside this call.
  record->widget->repaint();
  if (record->kind == WindowKind::Frame) {
    for (HWND child : record->children) {
      if (WindowRecord* sub = Find(child); sub && sub->widget && sub->kind == WindowKind::Pane) {
        sub->widget->repaint();
      }
    }
  }
  return TRUE_;
}

BOOL WinMinMaxFrame(HWND frame, USHORT flags) {
  WindowRecord* record = Find(frame);
  if (!record || record->kind != WindowKind::Frame || !record->widget) return FALSE_;
  QWidget* widget = record->widget;
  if (flags & SWP_MINIMIZE) {
    // Only the minimised bit changes, so a maximised frame is maximised again when restored.
    // SWP_MINIMIZE wins when both flags are given.
    widget->setWindowState(widget->windowState() | Qt::WindowMinimized);
  } else if (flags & SWP_RESTORE) {
    widget->setWindowState(widget->windowState() & ~Qt::WindowMinimized);
  }
  return TRUE_;
}

BOOL WinSetIcon(HWND frame, HPOINTER icon) {
  WindowRecord* record = Find(frame);
  if (!record || !record->widget || icon == 0) return FALSE_;
  // The handle is only tested for zero; the picture set is the program's icon whichever handle is
  // passed.
  record->widget->setWindowIcon(ProgramIcon());
  return TRUE_;
}

BOOL WinBringOntoScreen(HWND frame) {
  WindowRecord* record = Find(frame);
  if (!record || record->kind != WindowKind::Frame || !record->widget) return FALSE_;
  // Stored in the record too, so that a later ApplyPendingPosition keeps to the same rule.
  record->placement = Placement::TitleReachable;
  KeepOnScreen(record->widget, record->placement);
  return TRUE_;
}

namespace desktop {
namespace {

// Height that the window manager's frame added to the last frame it was seen on: the best guess
// for a frame not shown yet, so that a dialog opens where it belongs without a jump.
int gSeenFrameExtent = 0;

bool FrameKnown(const QWidget* widget) {
  // Null margins mean that no window manager frame has been seen around this widget so far.
  return !FrameMargins(widget).isNull();
}

bool Titled(const QWidget* widget) {
  return !(widget->windowFlags() & Qt::FramelessWindowHint);
}

int FrameHeight(const QWidget* widget) {
  // Uses the real outer height once it is known, else an estimate: a titled widget 300 high with a
  // last seen extent of 30 counts as 330. A frameless one gets nothing added.
  if (FrameKnown(widget)) return FrameBox(widget).height();
  return widget->height() + (Titled(widget) ? gSeenFrameExtent : 0);
}

// One move to where the frame belongs: the asked-for corner, kept on a screen as its placement
// says, so that the window manager sees no detour.
void MoveCorner(WindowRecord& frame) {
  QWidget* widget = frame.widget;
  const QMargins margins = FrameMargins(widget);
  frame.placedHeight = FrameHeight(widget);
  // Converts the wanted lower edge into Qt's top: desktop 1080, pendingY 100 and height 330 give
  // 650. An error in the estimated height therefore shifts the top, which is why the move is
  // repeated once the margins are known.
  const QRect wanted(frame.pendingX, DesktopHeight() - frame.pendingY - frame.placedHeight,
                     widget->width() + margins.left() + margins.right(), frame.placedHeight);
  const QPoint corner = KeptCorner(wanted, margins.top(), frame.placement);
  // Avoids a needless move, but a widget without WA_Moved has had no explicit position yet and the
  // window manager could choose one, so it is moved even if the corner already agrees.
  if (corner != FrameBox(widget).topLeft() || !widget->testAttribute(Qt::WA_Moved)) {
    MoveFrame(widget, corner);
  }
}

}  // namespace

void PlaceFrame(WindowRecord& frame, LONG x, LONG y, Placement placement) {
  QWidget* widget = frame.widget;
  if (!widget) return;
  frame.pendingX = x;
  frame.pendingY = y;
  frame.placement = placement;
  MoveCorner(frame);
  // Decides which follow-up is due: a frame not shown yet waits for ApplyPendingPosition, a shown
  // one without known margins for FrameMarginsMayHaveChanged.
  const bool shown = widget->testAttribute(Qt::WA_WState_Created) && widget->isVisible();
  frame.positionPending = !shown;
  frame.awaitingFrame = shown && !FrameKnown(widget) && Titled(widget);
}

void ApplyPendingPosition(WindowRecord& frame) {
  QWidget* widget = frame.widget;
  if (!widget) return;
  // The widget may have been resized since PlaceFrame, so the corner is worked out afresh from the
  // stored x and y. Without a pending position the frame is only kept on screen where it is.
  if (frame.positionPending) {
    MoveCorner(frame);
  } else {
    KeepOnScreen(widget, frame.placement);
  }
  // Reads positionPending, so it must come before the line that clears it.
  frame.awaitingFrame = frame.positionPending && !FrameKnown(widget) && Titled(widget);
  frame.positionPending = false;
}

void FrameMarginsMayHaveChanged(WindowRecord& frame) {
  QWidget* widget = frame.widget;
  // Does nothing unless a placement was made on an estimated height and the real margins have
  // arrived.
  if (!widget || !frame.awaitingFrame || !FrameKnown(widget)) return;
  // Cleared before the move, so that a margin change reported during it returns at the test above.
  frame.awaitingFrame = false;
  // An outer height of 330 around a widget of 300 gives 30, which FrameHeight then uses for frames
  // whose margins are unknown. The move after it brings the lower edge back to pendingY with the
  // real height.
  gSeenFrameExtent = FrameBox(widget).height() - widget->height();
  MoveCorner(frame);
}

}  // namespace desktop
