// Frames and dialogs built from templates, their controls and the system menu's stand-in.
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <cstring>

#include "windowing/qt/desktop_internal.h"

namespace desktop {
// Builds Qt widgets from dialog templates and lets the program drive them by window handle and
// message. LoadDialog creates the frame, its client area, the optional menu strip and the
// controls, places the frame and then sends WM_INITDLG. User actions travel from Qt signals
// through NotifyFrame or WM_COMMAND to the frame's procedure, while messages to a control go
// through ControlProc to its widget. A dialog ends when WinDismissDlg stores a result and leaves
// the loop that WinProcessDlg runs. Sent messages may destroy windows, so code that goes on
// afterwards looks its records up again by handle.
QWidget* CreatePaneWidget(HWND window, QWidget* parent);
}

using namespace desktop;

namespace {

constexpr const char* kFrameClass = "#DesktopFrame";
constexpr const char* kControlClass = "#DesktopControl";
constexpr int kMenuStripHeight = kTitleStripHeight;
constexpr const char* kFrameNoteName = "frameNote";
constexpr USHORT kSystemMenuItemId = 0x8007;

MRESULT ControlProc(HWND window, ULONG message, MPARAM mp1, MPARAM mp2);

// Sends at once, and the frame's procedure may destroy the control before this returns. Callers
// therefore make it their last use of the record.
void NotifyFrame(const WindowRecord& control, USHORT code) {
  WinSendMsg(control.parent, WM_CONTROL, MPFROM2SHORT(control.id, code), control.hwnd);
}

void ShowSystemMenu(WindowRecord& frame, QPoint globalPosition) {
  if (frame.menu) frame.menu->exec(globalPosition);
}

class FrameDialog : public QDialog {
 public:
  FrameDialog(HWND hwnd, QWidget* owner, Qt::WindowFlags flags, bool drawBorder)
      : QDialog(owner, flags), hwnd_(hwnd), drawBorder_(drawBorder) {}

  // Qt calls this for Escape. The dialog is not closed here: its procedure gets DID_CANCEL and
  // decides, and WinDefDlgProc answers by dismissing the dialog with that id.
  void reject() override {
    WinSendMsg(hwnd_, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, 0));
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    // Ignoring the event keeps Qt from hiding the window by itself. WM_CLOSE goes to the procedure
    // instead, which by default turns it into WM_COMMAND with DID_CANCEL and so into a dismissal.
    event->ignore();
    WinSendMsg(hwnd_, WM_CLOSE, 0, 0);
  }

  void changeEvent(QEvent* event) override {
    QDialog::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    auto* change = static_cast<QWindowStateChangeEvent*>(event);
    const bool wasMinimized = change->oldState() & Qt::WindowMinimized;
    const bool minimized = windowState() & Qt::WindowMinimized;
    // Only a step into or out of the minimised state counts; other state changes, such as
    // activation or maximising, send nothing.
    if (wasMinimized == minimized) return;
    WindowRecord* record = Find(hwnd_);
    if (!record) return;
    SWP swp{};
    WinQueryWindowPos(hwnd_, &swp);
    swp.fs = SWP_MOVE | SWP_SIZE | (minimized ? SWP_MINIMIZE : SWP_RESTORE);
    // The frame's procedure hides and shows the frame around the change; the net visibility is
    // what counts, so the toplevel is not flickered through hide and show.
    record->inMinMax = true;
    record->shownDuringMinMax = true;
    // Both messages carry the same record, so what the procedure changes in it for the first is
    // seen by the second.
    WinSendMsg(hwnd_, WM_MINMAXFRAME, MPFROMP(&swp), 0);
    WinSendMsg(hwnd_, WM_WINDOWPOSCHANGED, MPFROMP(&swp), 0);
    // Either message may have destroyed the frame, so the old pointer must not be used past this
    // point.
    record = Find(hwnd_);
    if (!record) return;
    record->inMinMax = false;
    if (!record->shownDuringMinMax) hide();
  }

  void showEvent(QShowEvent* event) override {
    QDialog::showEvent(event);
    WindowRecord* record = Find(hwnd_);
    if (!record) return;
    ApplyPendingPosition(*record);
    // The frame may come after the window manager's last move of the window: look again.
    if (!record->awaitingFrame) return;
    // The timers hold the handle, not the record, and have the dialog as their context: they end
    // with the dialog, and a record removed in the meantime is simply not found.
    const HWND hwnd = hwnd_;
    for (int delay : {50, 150, 400, 1000, 2500}) {
      QTimer::singleShot(delay, this, [hwnd] {
        if (WindowRecord* again = Find(hwnd)) FrameMarginsMayHaveChanged(*again);
      });
    }
  }

  // The window manager frames a new window some time after it is shown, and moves it then.
  void moveEvent(QMoveEvent* event) override {
    QDialog::moveEvent(event);
    if (WindowRecord* record = Find(hwnd_)) FrameMarginsMayHaveChanged(*record);
  }

  void contextMenuEvent(QContextMenuEvent* event) override {
    if (WindowRecord* record = Find(hwnd_); record && record->menu) {
      ShowSystemMenu(*record, event->globalPos());
    }
  }

  void paintEvent(QPaintEvent* event) override {
    QDialog::paintEvent(event);
    if (!drawBorder_) return;
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Dark));
    // drawRect paints one pixel beyond the given width and height, hence the -1 to stay inside the
    // widget. The second rectangle lies one pixel further in, which makes the border two pixels
    // thick.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    painter.drawRect(rect().adjusted(1, 1, -2, -2));
  }

 private:
  HWND hwnd_;
  bool drawBorder_;
};

// The menu key, Shift+F10 and Alt+Space (where the window manager leaves it to us) open the
// frame's menu wherever the focus is: seen before the focused widget, since a push button would
// take Alt+Space as Space and press itself.
class MenuKeys : public QObject {
 public:
  bool eventFilter(QObject* object, QEvent* event) override {
    // The filter sits on the application and so sees the events of all its objects, not just
    // widgets; the cast to QWidget below relies on this test.
    if (event->type() != QEvent::KeyPress || !object->isWidgetType()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const bool menuKey = key->key() == Qt::Key_Menu ||
                         (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier) ||
                         (key->key() == Qt::Key_Space && key->modifiers() == Qt::AltModifier);
    if (!menuKey) return false;
    QWidget* window = static_cast<QWidget*>(object)->window();
    WindowRecord* frame = FindByWidget(window);
    // For a window without a menu the key is passed on and keeps its usual meaning there.
    if (!frame || !frame->menu) return false;
    ShowSystemMenu(*frame, window->mapToGlobal(QPoint(0, kMenuStripHeight)));
    return true;
  }
};

// A list box takes Enter itself, as LN_ENTER, instead of letting the dialog press its default.
class ListKeys : public QObject {
 public:
  ListKeys(HWND list, QObject* owner) : QObject(owner), list_(list) {}
  // Returning true swallows the key even when the record is gone, so that Enter in a list never
  // reaches the dialog's default button.
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(object, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    if (WindowRecord* record = Find(list_)) NotifyFrame(*record, LN_ENTER);
    return true;
  }

 private:
  HWND list_;
};

// A group box as the original system draws it: the frame line runs through the middle of the
// title, so the controls placed just under the title by the templates sit inside the frame
// (the toolkit's own box draws the line below the title, across the first control).
class FrameGroupBox : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QFontMetrics metrics(font());
    // The line sits at half the text height: with a font 16 pixels high it is drawn at y 8. The
    // order below counts as well: frame first, then a filled box that wipes the line behind the
    // title, then the title itself.
    const int line = metrics.height() / 2;
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(rect().adjusted(0, line, -1, -1));
    if (title().isEmpty()) return;
    const int inset = metrics.averageCharWidth();
    const QRect titleBox(inset, 0, metrics.horizontalAdvance(title()) + 4, metrics.height());
    painter.fillRect(titleBox, palette().color(QPalette::Window));
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(titleBox, Qt::AlignCenter, title());
  }
};

// Must run before the first WinCreateWindow with either class name. Frames start with
// WinDefDlgProc and get the caller's procedure later, in LoadDialog.
void RegisterClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  WinRegisterClass(0, kFrameClass, WinDefDlgProc, 0, 0);
  WinRegisterClass(0, kControlClass, ControlProc, 0, 0);
}

// Converts edges rather than sizes, so that controls which touch in units also touch in pixels. At
// 1.5 pixels per unit, x 1 and cx 1 give edges 2 and 3, a width of 1; a width rounded by itself
// would be 2 and overlap the neighbour. The y axis is turned over too: in a client 200 high, a
// bottom of 20 and a top of 50 pixels become y 150 and height 30.
QRect PlaceFromUnits(int clientHeight, int x, int y, int cx, int cy) {
  const int left = XFromUnits(x), right = XFromUnits(x + cx);
  const int bottom = YFromUnits(y), top = YFromUnits(y + cy);
  return QRect(left, clientHeight - top, right - left, top - bottom);
}

// DT_CENTER wins over DT_RIGHT when both are set. Vertical centring has to take the top flag out
// first, since the two exclude each other.
Qt::Alignment StaticAlignment(ULONG style) {
  Qt::Alignment align = Qt::AlignTop;
  if (style & DT_CENTER) {
    align |= Qt::AlignHCenter;
  } else if (style & DT_RIGHT) {
    align |= Qt::AlignRight;
  } else {
    align |= Qt::AlignLeft;
  }
  if (style & DT_VCENTER) align = (align & ~Qt::AlignTop) | Qt::AlignVCenter;
  return align;
}

WindowRecord* FrameOfControl(HWND control) {
  WindowRecord* record = Find(control);
  return record ? Find(record->parent) : nullptr;
}

// Makes the widget and ties its signals to messages for the frame. The handlers capture the handle
// instead of the record and look it up when they fire, so a signal that comes after the record was
// removed does nothing.
QWidget* CreateControlWidget(WindowRecord& control, const ControlTemplate& item, QWidget* parent) {
  switch (item.kind) {
    case ControlClass::Static: {
      auto* label = new QLabel(PlainText(item.text), parent);
      label->setAlignment(StaticAlignment(item.style));
      label->setTextFormat(Qt::PlainText);
      return label;
    }
    case ControlClass::GroupBox:
      return new FrameGroupBox(PlainText(item.text), parent);
    case ControlClass::Icon: {
      auto* label = new QLabel(parent);
      label->setPixmap(ProgramIcon().pixmap(32, 32));
      return label;
    }
    case ControlClass::PushButton: {
      auto* button = new QPushButton(MnemonicText(item.text), parent);
      const bool isDefault = item.style & BS_DEFAULT;
      // Inside a dialog Qt makes push buttons auto-default, so that a focused one would take over
      // Enter. Setting both flags from the style keeps that role with the BS_DEFAULT button.
      button->setAutoDefault(isDefault);
      button->setDefault(isDefault);
      if (!(item.style & WS_TABSTOP)) button->setFocusPolicy(Qt::ClickFocus);
      const HWND hwnd = control.hwnd;
      const bool help = item.style & BS_HELP;
      QObject::connect(button, &QPushButton::clicked, button, [hwnd, help] {
        WindowRecord* record = Find(hwnd);
        if (!record) return;
        WinSendMsg(record->parent, help ? WM_HELP : WM_COMMAND, MPFROMSHORT(record->id),
                   MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0));
      });
      return button;
    }
    case ControlClass::AutoRadioButton: {
      auto* radio = new QRadioButton(MnemonicText(item.text), parent);
      // Qt's own exclusion works among all radio buttons with the same parent, and every control
      // here shares the client area. Two groups would then act as one, so the handler below does
      // the exclusion by group.
      radio->setAutoExclusive(false);
      const HWND hwnd = control.hwnd;
      QObject::connect(radio, &QRadioButton::clicked, radio, [hwnd] {
        WindowRecord* record = Find(hwnd);
        WindowRecord* frame = FrameOfControl(hwnd);
        if (!record || !frame) return;
        for (HWND other : frame->children) {
          WindowRecord* sibling = Find(other);
          if (!sibling || sibling->group != record->group ||
              sibling->controlClass != ControlClass::AutoRadioButton || !sibling->widget) {
            continue;
          }
          // The clicked button is set as well: without Qt's exclusion, a click on a checked one
          // has just unchecked it. setChecked does not emit clicked, so the loop does not call
          // this handler again.
          static_cast<QRadioButton*>(sibling->widget.data())->setChecked(other == hwnd);
        }
        NotifyFrame(*record, BN_CLICKED);
      });
      return radio;
    }
    case ControlClass::EntryField: {
      auto* edit = new QLineEdit(QString::fromLocal8Bit(item.text ? item.text : ""), parent);
      const HWND hwnd = control.hwnd;
      // textEdited fires for the user's edits only, so a text set by the program sends no
      // EN_CHANGE.
      QObject::connect(edit, &QLineEdit::textEdited, edit, [hwnd] {
        if (WindowRecord* record = Find(hwnd)) NotifyFrame(*record, EN_CHANGE);
      });
      return edit;
    }
    case ControlClass::ListBox: {
      auto* list = new QListWidget(parent);
      list->setSelectionMode(QAbstractItemView::SingleSelection);
      list->setUniformItemSizes(true);
      const HWND hwnd = control.hwnd;
      // This fires for selections made by code too, so LM_SELECTITEM also leads to LN_SELECT. The
      // messages that insert or delete items block the signal while they work.
      QObject::connect(list, &QListWidget::itemSelectionChanged, list, [hwnd] {
        if (WindowRecord* record = Find(hwnd)) NotifyFrame(*record, LN_SELECT);
      });
      QObject::connect(list, &QListWidget::itemDoubleClicked, list, [hwnd] {
        if (WindowRecord* record = Find(hwnd)) NotifyFrame(*record, LN_ENTER);
      });
      // The list owns its filter, which is deleted along with it.
      list->installEventFilter(new ListKeys(hwnd, list));
      return list;
    }
  }
  return nullptr;
}

// Creates the handle, its record and its widget for one template item. WM_CREATE is sent inside
// WinCreateWindow, before the record exists, so ControlProc finds no widget then and passes it to
// the default procedure. groupStart is the index in the frame's children of the control that
// opened the current group.
HWND CreateControl(WindowRecord& frame, const ControlTemplate& item, int groupStart) {
  const HWND hwnd = WinCreateWindow(frame.hwnd, kControlClass, item.text, item.style, item.x,
                                    item.y, item.cx, item.cy, frame.hwnd, NULLHANDLE,
                                    static_cast<USHORT>(item.id), nullptr, nullptr);
  if (!hwnd) return NULLHANDLE;
  WindowRecord& control = Add(hwnd);
  control.kind = WindowKind::Control;
  control.controlClass = item.kind;
  control.parent = frame.hwnd;
  control.id = static_cast<USHORT>(item.id);
  control.style = item.style;
  control.group = groupStart;
  // Taken before the handle is appended below, so it equals the control's own position in
  // children.
  control.indexInFrame = static_cast<int>(frame.children.size());
  QWidget* widget = CreateControlWidget(control, item, frame.client);
  control.widget = widget;
  const int height = frame.client->height();
  QRect place = PlaceFromUnits(height, item.x, item.y, item.cx, item.cy);
  if (item.kind == ControlClass::Icon) {
    // An icon keeps 32 x 32 pixels whatever the template says, with its lower-left corner at the
    // template's point: in a client 200 high, a y of 10 pixels gives a top of 158.
    place = QRect(XFromUnits(item.x), height - YFromUnits(item.y) - 32, 32, 32);
  } else if (item.kind == ControlClass::EntryField && (item.style & ES_MARGIN)) {
    // With a margin the field grows by 3 pixels on every side, outside the box given in the
    // template.
    place.adjust(-3, -3, 3, 3);
  }
  if (item.kind == ControlClass::AutoRadioButton) {
    // The toolkit's indicator is wider than the original's: let a label that would be cut
    // take the room it needs, within the dialog.
    const int wanted = std::min(widget->sizeHint().width(), frame.client->width() - place.left());
    // The outer max keeps the template's width as the least, even where the room up to the
    // dialog's edge is smaller.
    place.setWidth(std::max(place.width(), wanted));
  }
  widget->setGeometry(place);
  widget->setEnabled(!(item.style & WS_DISABLED));
  widget->setVisible(item.style & WS_VISIBLE);
  frame.children.push_back(hwnd);
  return hwnd;
}

MRESULT MenuProc(HWND window, ULONG message, MPARAM mp1, MPARAM mp2);

// Makes a handle and record without a widget, for parts that the program addresses as windows but
// Qt draws or holds itself. It is not put among the frame's children, so it takes no place in the
// radio group indexes; DestroyFrame removes it separately.
HWND CreateFrameControl(WindowRecord& frame, WindowKind kind, USHORT id) {
  RegisterClasses();
  const HWND hwnd = WinCreateWindow(frame.hwnd, kControlClass, "", 0, 0, 0, 0, 0, frame.hwnd,
                                    NULLHANDLE, id, nullptr, nullptr);
  WindowRecord& record = Add(hwnd);
  record.kind = kind;
  record.parent = frame.hwnd;
  record.id = id;
  return hwnd;
}

// Needs the dialog at its final width, since the strip and the note are sized from it once.
void BuildSystemMenu(WindowRecord& frame, QDialog* dialog, bool minimizable) {
  frame.menu = new QMenu(dialog);
  const HWND hwnd = frame.hwnd;
  // A frame without a minimise button cannot be minimised from its menu either.
  if (minimizable) {
    frame.menu->addAction(QObject::tr("Mi&nimize"), dialog, [dialog] {
      dialog->setWindowState(dialog->windowState() | Qt::WindowMinimized);
    });
  }
  frame.menu->addAction(QObject::tr("&Close"), dialog,
                        [hwnd] { WinSendMsg(hwnd, WM_CLOSE, 0, 0); });
  auto* strip = new QWidget(dialog);
  strip->setGeometry(0, 0, dialog->width(), kMenuStripHeight);
  auto* button = new QToolButton(strip);
  button->setText(QString::fromUtf8("\u2261"));
  button->setToolTip(QObject::tr("Menu (menu key, Shift+F10, right click)"));
  button->setAccessibleName(QObject::tr("System menu"));
  button->setAutoRaise(true);
  button->setGeometry(2, 1, kMenuStripHeight, kMenuStripHeight - 2);
  // A click on the button leaves the focus with the control that had it.
  button->setFocusPolicy(Qt::NoFocus);
  // Room for the frame's note beside the button (WinSetFrameNote).
  auto* note = new QLabel(strip);
  note->setObjectName(kFrameNoteName);
  note->setTextFormat(Qt::PlainText);
  // The note runs from x 28 (22 + 6) and is 32 pixels narrower than the dialog, so it ends 4
  // pixels before the right edge.
  note->setGeometry(kMenuStripHeight + 6, 0, dialog->width() - kMenuStripHeight - 10,
                    kMenuStripHeight);
  QMenu* menu = frame.menu;
  QObject::connect(button, &QToolButton::clicked, button, [menu, button] {
    menu->exec(button->mapToGlobal(QPoint(0, button->height())));
  });
  // One filter serves all frames, because it finds the frame from the window of the widget that
  // gets the key.
  static MenuKeys* keys = nullptr;
  if (!keys) {
    keys = new MenuKeys;
    qApp->installEventFilter(keys);
  }
  frame.systemMenu = CreateFrameControl(frame, WindowKind::SystemMenu, FID_SYSMENU);
  frame.pullDown = CreateFrameControl(frame, WindowKind::MenuPullDown, 0);
  WinSubclassWindow(frame.systemMenu, MenuProc);
  WinSubclassWindow(frame.pullDown, MenuProc);
}

// Presents the Qt menu as two menu windows: a system menu with a single item, and the pull-down
// that item leads to. A caller asks the system menu for the id at position 0, gets
// kSystemMenuItemId, queries that item, reads the pull-down's handle from hwndSubMenu and sends
// MM_INSERTITEM there.
MRESULT MenuProc(HWND window, ULONG message, MPARAM mp1, MPARAM mp2) {
  WindowRecord* record = Find(window);
  WindowRecord* frame = record ? Find(record->parent) : nullptr;
  if (!frame || !frame->menu) return 0;
  switch (message) {
    case MM_ITEMIDFROMPOSITION:
      return record->kind == WindowKind::SystemMenu && SHORT1FROMMP(mp1) == 0 ? kSystemMenuItemId
                                                                              : 0xFFFF;
    case MM_QUERYITEM: {
      auto* item = PVOIDFROMMP<MENUITEM>(mp2);
      if (record->kind != WindowKind::SystemMenu || SHORT1FROMMP(mp1) != kSystemMenuItemId ||
          !item) {
        return FALSE_;
      }
      *item = MENUITEM{0, MIS_TEXT, 0, kSystemMenuItemId, frame->pullDown, 0};
      return TRUE_;
    }
    case MM_QUERYITEMCOUNT:
      // The pull-down's count includes the entries BuildSystemMenu put in, Close and perhaps
      // Minimize.
      return static_cast<MRESULT>(
          record->kind == WindowKind::SystemMenu ? 1 : frame->menu->actions().size());
    // New entries go to the end whatever iPosition says. The answer is the entry's index: 2 for
    // the first one added after Minimize and Close, or -1 for a wrong menu or a missing item.
    case MM_INSERTITEM: {
      const auto* item = PVOIDFROMMP<const MENUITEM>(mp1);
      if (record->kind != WindowKind::MenuPullDown || !item) return static_cast<MRESULT>(-1);
      QAction* action;
      if (item->afStyle & MIS_SEPARATOR) {
        action = frame->menu->addSeparator();
      } else {
        const USHORT id = item->id;
        const HWND owner = frame->hwnd;
        action = frame->menu->addAction(MnemonicText(PVOIDFROMMP<const char>(mp2)));
        QObject::connect(action, &QAction::triggered, action, [owner, id] {
          // Posted rather than sent, so the command is handled from the message loop and not in
          // the middle of the menu's own signal.
          WinPostMsg(owner, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, 0));
        });
      }
      return static_cast<MRESULT>(frame->menu->actions().indexOf(action));
    }
    default:
      return WinDefWindowProc(window, message, mp1, mp2);
  }
}

// Does nothing when the record is already gone, so it may be called again after WM_DESTROY has
// brought WinDefDlgProc here. Children go first, while their parent can still be found.
void DestroyFrame(HWND hwnd) {
  WindowRecord* frame = Find(hwnd);
  if (!frame || frame->kind != WindowKind::Frame) return;
  // Works on a copy and empties the frame's own list first, since destroying a child runs
  // procedures that may look at the frame.
  std::vector<HWND> children = frame->children;
  for (HWND extra : {frame->titleBar, frame->systemMenu, frame->pullDown}) {
    if (extra) children.push_back(extra);
  }
  frame->children.clear();
  QPointer<QWidget> widget = frame->widget;
  for (HWND child : children) {
    WinDestroyWindow(child);
    Remove(child);
  }
  Remove(hwnd);
  if (widget) {
    widget->hide();
    // Deleted later, because this can run inside one of the widget's own event handlers.
    widget->deleteLater();
  }
}

// Returns NULLHANDLE for an unknown template or a failed window. Otherwise the handle comes back
// even if the procedure dismissed or destroyed the dialog during WM_INITDLG, so callers have to
// look it up. With show false the dialog stays hidden for WinProcessDlg to show.
HWND LoadDialog(HWND owner, PFNWP procedure, USHORT id, void* createParams, bool show) {
  const DialogTemplate* layout = WinFindDialogTemplate(id);
  if (!layout) return NULLHANDLE;
  RegisterClasses();
  const HWND hwnd =
      WinCreateWindow(HWND_DESKTOP, kFrameClass, layout->title, layout->style, layout->x, layout->y,
                      layout->cx, layout->cy, owner, NULLHANDLE, id, nullptr, nullptr);
  if (!hwnd) return NULLHANDLE;
  WindowRecord& frame = Add(hwnd);
  frame.kind = WindowKind::Frame;
  frame.parent = HWND_DESKTOP;
  frame.id = id;
  frame.style = layout->style;

  WindowRecord* ownerRecord = Find(owner);
  QWidget* ownerWidget = ownerRecord ? ownerRecord->widget.data() : nullptr;
  const bool titled = layout->frameControls & FCF_TITLEBAR;
  Qt::WindowFlags flags = ownerWidget ? Qt::Dialog : Qt::Window;
  if (titled) {
    // CustomizeWindowHint switches off Qt's default title bar buttons, so that only those the
    // template asks for are requested.
    flags |= Qt::WindowTitleHint | Qt::CustomizeWindowHint;
    if (layout->frameControls & FCF_SYSMENU)
      flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (layout->frameControls & FCF_MINBUTTON) flags |= Qt::WindowMinimizeButtonHint;
  } else {
    flags |= Qt::FramelessWindowHint;
  }
  auto* dialog = new FrameDialog(hwnd, ownerWidget, flags, !titled);
  frame.widget = dialog;
  dialog->setWindowTitle(QString::fromLocal8Bit(layout->title ? layout->title : ""));
  const int width = XFromUnits(layout->cx), height = YFromUnits(layout->cy);
  const bool hasMenu = layout->frameControls & FCF_SYSMENU;
  const int strip = hasMenu ? kMenuStripHeight : 0;
  // The strip is added on top of the template's height, so the client area keeps its full size and
  // the controls' positions need no correction.
  dialog->setFixedSize(width, height + strip);
  frame.client = new QWidget(dialog);
  frame.client->setGeometry(0, strip, width, height);
  if (hasMenu) BuildSystemMenu(frame, dialog, layout->frameControls & FCF_MINBUTTON);
  if (titled) frame.titleBar = CreateFrameControl(frame, WindowKind::TitleBar, FID_TITLEBAR);

  int groupStart = -1;
  for (const ControlTemplate& item : layout->controls) {
    // The first control opens a group even without WS_GROUP. If controls 0 and 2 of four carry the
    // style, the group values are 0, 0, 2, 2.
    if ((item.style & WS_GROUP) || groupStart < 0)
      groupStart = static_cast<int>(frame.children.size());
    CreateControl(*Find(hwnd), item, groupStart);
  }

  // The template's position counts from the owner's lower-left corner (the desktop's for none).
  LONG originX = 0, originY = 0;
  // Only a frame serves as origin; with any other owner, or none, the position counts from the
  // desktop's corner.
  if (ownerRecord && ownerRecord->kind == WindowKind::Frame) {
    SWP ownerPos{};
    WinQueryWindowPos(owner, &ownerPos);
    originX = ownerPos.x;
    originY = ownerPos.y;
  }
  PlaceFrame(*Find(hwnd), originX + XFromUnits(layout->x), originY + YFromUnits(layout->y),
             Placement::Whole);

  // The caller's procedure is put in only now. WM_CREATE went to WinDefDlgProc, and WM_INITDLG
  // finds all the controls in place.
  WinSubclassWindow(hwnd, procedure ? procedure : WinDefDlgProc);
  HWND focus = NULLHANDLE;
  // The first control with WS_TABSTOP, in template order, is offered as the focus in mp1 of
  // WM_INITDLG.
  for (HWND child : frame.children) {
    WindowRecord* record = Find(child);
    if (record && (record->style & WS_TABSTOP)) {
      focus = child;
      break;
    }
  }
  WinSendMsg(hwnd, WM_INITDLG, focus, MPFROMP(createParams));
  // The procedure may have dismissed or destroyed the dialog during WM_INITDLG; it is shown only
  // if neither happened.
  WindowRecord* after = Find(hwnd);
  if (show && after && !after->dismissed && (layout->style & WS_VISIBLE)) dialog->show();
  return hwnd;
}

MRESULT ControlProc(HWND window, ULONG message, MPARAM mp1, MPARAM mp2) {
  WindowRecord* record = Find(window);
  QWidget* widget = record ? record->widget.data() : nullptr;
  // True while the control is being created, after its widget is gone, and for the title bar's
  // handle, which has no widget.
  if (!widget) return WinDefWindowProc(window, message, mp1, mp2);
  switch (record->controlClass) {
    case ControlClass::AutoRadioButton:
    case ControlClass::PushButton: {
      auto* button = static_cast<QAbstractButton*>(widget);
      switch (message) {
        // Sets this button alone and leaves the rest of its group as it is. No BN_CLICKED follows,
        // since setChecked does not emit clicked. The answer is the state before the call.
        case BM_SETCHECK: {
          const bool was = button->isChecked();
          if (record->controlClass == ControlClass::AutoRadioButton) {
            button->setChecked(SHORT1FROMMP(mp1) != 0);
          }
          return was ? 1 : 0;
        }
        case BM_QUERYCHECK:
          return button->isChecked() ? 1 : 0;
        case BM_CLICK:
          // Goes through the clicked signal, so the frame is told just as for a user's click; Qt
          // ignores the call on a disabled button.
          button->click();
          return 0;
        // The index counts from the control that starts the group and includes controls of other
        // kinds. For a group of radio buttons at children 4, 5 and 6 with the last one checked,
        // the answer is 2; with none checked it is 0xFFFF.
        case BM_QUERYCHECKINDEX: {
          WindowRecord* frame = Find(record->parent);
          if (!frame || record->group < 0) return 0xFFFF;
          USHORT index = 0;
          for (size_t i = static_cast<size_t>(record->group); i < frame->children.size(); ++i) {
            WindowRecord* sibling = Find(frame->children[i]);
            if (!sibling || sibling->group != record->group) break;
            if (sibling->controlClass == ControlClass::AutoRadioButton && sibling->widget &&
                static_cast<QAbstractButton*>(sibling->widget.data())->isChecked()) {
              return index;
            }
            ++index;
          }
          return 0xFFFF;
        }
        case BM_SETDEFAULT:
          if (auto* push = qobject_cast<QPushButton*>(button)) push->setDefault(mp1 != 0);
          return TRUE_;
        default:
          break;
      }
      break;
    }
    case ControlClass::EntryField: {
      auto* edit = static_cast<QLineEdit*>(widget);
      switch (message) {
        case EM_SETTEXTLIMIT:
          edit->setMaxLength(SHORT1FROMMP(mp1));
          return TRUE_;
        case EM_SETSEL: {
          const int first = static_cast<SHORT>(SHORT1FROMMP(mp1));
          const int last = static_cast<SHORT>(SHORT2FROMMP(mp1));
          // The message gives two positions, Qt wants a start and a length: 2 and 5 select 3
          // characters from position 2.
          edit->setSelection(first, std::max(0, last - first));
          return TRUE_;
        }
        case EM_QUERYSEL:
          return MPFROM2SHORT(static_cast<USHORT>(edit->selectionStart()),
                              static_cast<USHORT>(edit->selectionEnd()));
        case EM_QUERYCHANGED: {
          const bool changed = edit->isModified();
          // Asking clears the flag, so each answer covers the changes since the last query.
          edit->setModified(false);
          return changed ? 1 : 0;
        }
        default:
          break;
      }
      break;
    }
    case ControlClass::ListBox: {
      auto* list = static_cast<QListWidget*>(widget);
      // Read as signed, so that 0xFFFF becomes -1 and matches the LIT_ values.
      const auto index = static_cast<SHORT>(SHORT1FROMMP(mp1));
      // Narrowed to 16 bits first, so that -1 comes back as 0xFFFF and not as a value with all
      // pointer-sized bits set.
      auto answer = [](int value) { return static_cast<MRESULT>(static_cast<USHORT>(value)); };
      switch (message) {
        case LM_QUERYITEMCOUNT:
          return answer(list->count());
        case LM_INSERTITEM: {
          const QString text = QString::fromLocal8Bit(PVOIDFROMMP<const char>(mp2));
          // Starts as an append, which stays in force for LIT_END and for an index past the end.
          int row = list->count();
          if (index == LIT_SORTASCENDING || index == LIT_SORTDESCENDING) {
            const int sign = index == LIT_SORTASCENDING ? 1 : -1;
            row = 0;
            // Passes every item that sorts before the new text or equals it, so equal texts keep
            // their order of insertion. Ascending, "b" goes to row 1 between "a" and "c"; for
            // descending order the sign turns the comparison round. The result is right only if
            // the list is already in that order.
            while (row < list->count() &&
                   sign * QString::compare(list->item(row)->text(), text, Qt::CaseInsensitive) <=
                       0) {
              ++row;
            }
          } else if (index >= 0 && index < list->count()) {
            row = index;
          }
          const QSignalBlocker quiet(list);
          list->insertItem(row, text);
          return answer(row);
        }
        case LM_DELETEITEM: {
          const QSignalBlocker quiet(list);
          // takeItem hands the item over to the caller, hence the delete. For an index out of
          // range it gives null, which delete accepts, and the count stays the same.
          delete list->takeItem(index);
          return answer(list->count());
        }
        case LM_DELETEALL: {
          const QSignalBlocker quiet(list);
          list->clear();
          return TRUE_;
        }
        case LM_SELECTITEM: {
          if (index == LIT_NONE) {
            list->clearSelection();
            return TRUE_;
          }
          if (QListWidgetItem* item = list->item(index)) {
            // Makes the item current as well, so that the arrow keys go on from it.
            if (mp2) list->setCurrentItem(item);
            item->setSelected(mp2 != 0);
            return TRUE_;
          }
          return FALSE_;
        }
        case LM_QUERYSELECTION: {
          // The search begins after the given row: index 2 starts at row 3, while LIT_FIRST starts
          // at row 0. Passing the last answer back in thus finds the next selected row.
          const int start = index == LIT_FIRST ? -1 : index;
          for (int row = start + 1; row < list->count(); ++row) {
            if (list->item(row)->isSelected()) return answer(row);
          }
          return answer(LIT_NONE);
        }
        case LM_SETTOPINDEX:
          if (QListWidgetItem* item = list->item(index)) {
            list->scrollToItem(item, QAbstractItemView::PositionAtTop);
          }
          return TRUE_;
        case LM_QUERYTOPINDEX: {
          // The point is in the list's visible area, so this is the topmost row on show, or none
          // in an empty list.
          QListWidgetItem* item = list->itemAt(0, 0);
          return answer(item ? list->row(item) : LIT_NONE);
        }
        case LM_SETITEMTEXT:
          if (QListWidgetItem* item = list->item(index)) {
            item->setText(QString::fromLocal8Bit(PVOIDFROMMP<const char>(mp2)));
            return TRUE_;
          }
          return FALSE_;
        case LM_QUERYITEMTEXTLENGTH: {
          QListWidgetItem* item = list->item(index);
          // Counts bytes in the local encoding, not characters, and leaves out the closing zero,
          // for which a buffer needs one more byte.
          return answer(item ? static_cast<int>(item->text().toLocal8Bit().size()) : LIT_ERROR);
        }
        case LM_QUERYITEMTEXT: {
          auto* buffer = PVOIDFROMMP<char>(mp2);
          // The limit includes the closing zero: "hello" with a limit of 4 gives "hel" and the
          // answer 3.
          const int max = SHORT2FROMMP(mp1);
          QListWidgetItem* item = list->item(index);
          if (!buffer || max <= 0) return 0;
          // Cleared before the item is checked, so a wrong index leaves an empty string and not
          // the buffer's old content.
          buffer[0] = '\0';
          if (!item) return 0;
          const QByteArray text = item->text().toLocal8Bit();
          const int length = std::min(static_cast<int>(text.size()), max - 1);
          std::memcpy(buffer, text.constData(), static_cast<size_t>(length));
          buffer[length] = '\0';
          return answer(length);
        }
        case LM_SEARCHSTRING: {
          const QString text = QString::fromLocal8Bit(PVOIDFROMMP<const char>(mp2));
          for (int row = 0; row < list->count(); ++row) {
            // Matches the whole text without regard to case, searching from the top whatever index
            // was passed.
            if (list->item(row)->text().compare(text, Qt::CaseInsensitive) == 0) return answer(row);
          }
          return answer(LIT_NONE);
        }
        default:
          break;
      }
      break;
    }
    default:
      break;
  }
  return WinDefWindowProc(window, message, mp1, mp2);
}

}  // namespace

HWND WinLoadDlg(HWND, HWND owner, PFNWP procedure, HMODULE, USHORT id, void* createParams) {
  return LoadDialog(owner, procedure, id, createParams, true);
}

// Returns the result that WinDismissDlg stored, not what exec returns. A dialog dismissed during
// WM_INITDLG gives its result at once, without a loop. The dialog still exists afterwards, so its
// controls can be read until the caller destroys it.
USHORT WinProcessDlg(HWND dialog) {
  WindowRecord* record = Find(dialog);
  if (!record || record->kind != WindowKind::Frame) return DID_ERROR;
  if (!record->dismissed && record->widget) {
    QPointer<QDialog> box = static_cast<QDialog*>(record->widget.data());
    record->inModalLoop = true;
    // Qt takes a new modality only when a window is next shown, so a dialog that WinLoadDlg has
    // already shown must be hidden first.
    box->hide();
    box->setWindowModality(Qt::ApplicationModal);
    box->exec();
    record = Find(dialog);
    // The procedure may have destroyed the dialog while the loop ran, and then there is no result
    // left to read.
    if (!record) return DID_ERROR;
    record->inModalLoop = false;
  }
  return record->result;
}

USHORT WinDlgBox(HWND, HWND owner, PFNWP procedure, HMODULE, USHORT id, void* createParams) {
  const HWND dialog = LoadDialog(owner, procedure, id, createParams, false);
  if (!dialog) return DID_ERROR;
  const USHORT result = WinProcessDlg(dialog);
  WinDestroyWindow(dialog);
  // Needed where the procedure did not pass WM_DESTROY on to WinDefDlgProc; otherwise the record
  // is already gone and this does nothing.
  DestroyFrame(dialog);
  return result;
}

// Ends the dialog but destroys nothing. Inside WinProcessDlg it makes exec return; before that, or
// for a modeless dialog, it just hides the window, and the stored flag keeps LoadDialog from
// showing it and WinProcessDlg from starting a loop.
BOOL WinDismissDlg(HWND dialog, USHORT result) {
  WindowRecord* record = Find(dialog);
  if (!record || record->kind != WindowKind::Frame) return FALSE_;
  record->dismissed = true;
  record->result = result;
  if (auto* box = static_cast<QDialog*>(record->widget.data())) {
    if (record->inModalLoop) {
      box->done(result);
    } else {
      box->hide();
    }
  }
  return TRUE_;
}

MRESULT WinDefDlgProc(HWND dialog, ULONG message, MPARAM mp1, MPARAM mp2) {
  switch (message) {
    case WM_INITDLG:
      return FALSE_;
    case WM_COMMAND:
      // Whatever the command, its id becomes the result: a button with id 5 ends the dialog with 5
      // unless the procedure handles it first.
      WinDismissDlg(dialog, SHORT1FROMMP(mp1));
      return 0;
    case WM_CLOSE:
      // Sent as a command instead of dismissing directly, so a procedure that treats DID_CANCEL
      // itself also catches the closing of the window.
      WinSendMsg(dialog, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, 0));
      return 0;
    case WM_SETICON:
      WinSetIcon(dialog, static_cast<HPOINTER>(mp1));
      return 0;
    case WM_DESTROY:
      DestroyFrame(dialog);
      return 0;
    case WM_CONTROL:
    case WM_HELP:
    case WM_SAVEAPPLICATION:
    case WM_MINMAXFRAME:
    case WM_WINDOWPOSCHANGED:
      return 0;
    default:
      return WinDefWindowProc(dialog, message, mp1, mp2);
  }
}

HWND WinWindowFromID(HWND parent, USHORT id) {
  WindowRecord* frame = Find(parent);
  if (!frame || frame->kind != WindowKind::Frame) return NULLHANDLE;
  if (id == FID_TITLEBAR) return frame->titleBar;
  if (id == FID_SYSMENU) return frame->systemMenu;
  // Panes are searched along with controls, in creation order, and the first match wins where an
  // id occurs twice. Controls whose template id is -1 are stored with 0xFFFF.
  for (HWND child : frame->children) {
    WindowRecord* record = Find(child);
    if (record && record->id == id) return child;
  }
  return NULLHANDLE;
}

MRESULT WinSendDlgItemMsg(HWND dialog, USHORT id, ULONG message, MPARAM mp1, MPARAM mp2) {
  const HWND control = WinWindowFromID(dialog, id);
  return control ? WinSendMsg(control, message, mp1, mp2) : 0;
}

BOOL WinSetDlgItemText(HWND dialog, USHORT id, const char* text) {
  return WinSetWindowText(WinWindowFromID(dialog, id), text);
}

USHORT WinQueryDlgItemText(HWND dialog, USHORT id, SHORT max, char* buffer) {
  return static_cast<USHORT>(WinQueryWindowText(WinWindowFromID(dialog, id), max, buffer));
}

// The array needs last - first + 1 places. An id that is not found leaves NULLHANDLE in its place
// and is not counted.
USHORT WinMultWindowFromIDs(HWND parent, HWND* handles, USHORT first, USHORT last) {
  USHORT found = 0;
  for (USHORT id = first; id <= last; ++id) {
    handles[id - first] = WinWindowFromID(parent, id);
    if (handles[id - first]) ++found;
  }
  return found;
}

// Converts in place: units to pixels when calc is set, pixels to units otherwise. Both ways round,
// so a point sent there and back may differ slightly.
BOOL WinMapDlgPoints(HWND, POINTL* points, ULONG count, BOOL calc) {
  for (ULONG i = 0; i < count; ++i) {
    if (calc) {
      points[i] = POINTL{XFromUnits(points[i].x), YFromUnits(points[i].y)};
    } else {
      points[i] = POINTL{qRound(UnitsFromX(points[i].x)), qRound(UnitsFromY(points[i].y))};
    }
  }
  return TRUE_;
}

// Adds a pane to an existing frame. Unlike a template's controls it is placed in pixels, still
// counted from the bottom: in a client 200 high, y 10 and cy 30 give a top of 160.
HWND WinCreateChildWindow(HWND parent, const char* className, const char* text, ULONG style, LONG x,
                          LONG y, LONG cx, LONG cy, HWND owner, USHORT id) {
  WindowRecord* frame = Find(parent);
  if (!frame || frame->kind != WindowKind::Frame) return NULLHANDLE;
  const HWND hwnd = WinCreateWindow(parent, className, text, style, x, y, cx, cy, owner, NULLHANDLE,
                                    id, nullptr, nullptr);
  if (!hwnd) return NULLHANDLE;
  // The class's procedure ran for WM_CREATE in between, so the frame is looked up afresh.
  frame = Find(parent);
  WindowRecord& pane = Add(hwnd);
  pane.kind = WindowKind::Pane;
  pane.parent = parent;
  pane.id = id;
  pane.style = style;
  pane.indexInFrame = static_cast<int>(frame->children.size());
  QWidget* widget = CreatePaneWidget(hwnd, frame->client);
  pane.widget = widget;
  widget->setGeometry(x, frame->client->height() - y - cy, cx, cy);
  widget->setVisible(style & WS_VISIBLE);
  // Puts the pane above the controls that were created before it.
  widget->raise();
  frame->children.push_back(hwnd);
  return hwnd;
}

// Answers FALSE for a frame built without a system menu, since the note's label lives in the menu
// strip.
BOOL WinSetFrameNote(HWND frame, const char* text) {
  WindowRecord* record = Find(frame);
  if (!record || !record->widget) return FALSE_;
  auto* note = record->widget->findChild<QLabel*>(kFrameNoteName);
  if (!note) return FALSE_;
  const QString full = QString::fromUtf8(text ? text : "");
  // Shortened to the label's present width; the full text stays available as tool tip and
  // accessible name.
  note->setText(note->fontMetrics().elidedText(full, Qt::ElideRight, note->width()));
  note->setToolTip(full);
  note->setAccessibleName(full);
  return TRUE_;
}
