// Start of the desktop layer, its event-loop hook and the window bookkeeping.
#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QWindow>
#include <atomic>
#include <unordered_map>

#include "windowing/qt/desktop_internal.h"

namespace desktop {
namespace {

// Joins the queue core to Qt's event loop and keeps a record for each window handle the layer
// knows. WinStartDesktop comes first: it stores the resources, makes sure a QApplication exists,
// measures the font behind the dialog-unit conversions and installs Wake as the queue's hook. From
// then on a post goes through Wake to a Dispatcher event and on to WinDrainQueue, which hands
// messages to their procedures, also inside nested Qt loops. WinRunDesktop runs that loop until
// WM_QUIT sets gQuitTaken. The placement helpers reckon with boxes that include the window
// manager's frame.
std::unordered_map<HWND, WindowRecord*>& Registry() {
  static auto* registry = new std::unordered_map<HWND, WindowRecord*>;
  return *registry;
}

// The font and the two averages every unit conversion divides or multiplies by. The defaults hold
// until WinStartDesktop measures the real font, so a layout computed before that call would not
// match later ones.
struct FontUnits {
  QFont font;
  double averageWidth = 6.0;
  double height = 14.0;
};
FontUnits& Units() {
  static FontUnits units;
  return units;
}

const ResourceTable* gResources = nullptr;
HAB gHab = 0;
bool gQuitTaken = false;

// Posted messages reach Qt's loop through one pending event at a time; the handler clears the
// flag before it drains, so a post that races with the drain always brings a new event.
class Dispatcher : public QObject {
 public:
  static QEvent::Type WakeType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  std::atomic<bool> pending{false};

  bool event(QEvent* e) override {
    if (e->type() != WakeType()) return QObject::event(e);
    pending.store(false);
    WinDrainQueue();
    return true;
  }
};
Dispatcher* gDispatcher = nullptr;

// Runs on the posting thread, where QCoreApplication::postEvent is allowed. The exchange returns
// the old flag, so of several posts in a row just the first creates an event; Qt owns and deletes
// it.
void Wake(void* context) {
  auto* dispatcher = static_cast<Dispatcher*>(context);
  if (!dispatcher->pending.exchange(true)) {
    QCoreApplication::postEvent(dispatcher, new QEvent(Dispatcher::WakeType()));
  }
}

void SaveApplications() {
  // Collects the handles before sending, because a procedure may add or remove windows while it
  // saves, and that would invalidate an iterator over the map.
  std::vector<HWND> frames;
  for (auto& [hwnd, record] : Registry()) {
    if (record->kind == WindowKind::Frame && record->widget) frames.push_back(hwnd);
  }
  for (HWND frame : frames) WinSendMsg(frame, WM_SAVEAPPLICATION, 0, 0);
}

}  // namespace

// The pointer is good until Remove is called for the handle. Since a sent message can end in that,
// callers look the record up again after sending.
WindowRecord* Find(HWND window) {
  auto it = Registry().find(window);
  return it == Registry().end() ? nullptr : it->second;
}

WindowRecord* FindByWidget(const QWidget* widget) {
  for (auto& [hwnd, record] : Registry()) {
    if (record->widget == widget) return record;
  }
  return nullptr;
}

// Returns the existing record when there is one. Records live on the heap, so a reference stays
// valid when the map grows and rehashes.
WindowRecord& Add(HWND window) {
  auto*& slot = Registry()[window];
  if (!slot) slot = new WindowRecord;
  slot->hwnd = window;
  return *slot;
}

// Frees the record but not the widget, which the record merely watches through a QPointer. An
// unknown handle is ignored.
void Remove(HWND window) {
  auto it = Registry().find(window);
  if (it == Registry().end()) return;
  delete it->second;
  Registry().erase(it);
}

const QFont& SystemFont() {
  return Units().font;
}
// Four horizontal units make one average character width: at a width of 6.0, 10 units are 10 * 6 /
// 4 = 15 pixels.
int XFromUnits(double units) {
  return qRound(units * Units().averageWidth / 4.0);
}
// Eight vertical units make one font height: at a height of 14.0, 10 units are 17.5, rounded to 18
// pixels.
int YFromUnits(double units) {
  return qRound(units * Units().height / 8.0);
}
// Left unrounded, so the caller decides when to lose precision: 15 pixels at a width of 6.0 give
// 10.0 units.
double UnitsFromX(int pixels) {
  return pixels * 4.0 / Units().averageWidth;
}
double UnitsFromY(int pixels) {
  return pixels * 8.0 / Units().height;
}

// "~Save & exit" becomes "&Save && exit". Without the doubling Qt would take the lone & as a
// mnemonic marker. Null gives an empty string, and bytes are read as Latin-1.
QString MnemonicText(const char* text) {
  QString out;
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == '~') {
      out += '&';
    } else if (*p == '&') {
      out += "&&";
    } else {
      out += QChar::fromLatin1(*p);
    }
  }
  return out;
}

QString PlainText(const char* text) {
  QString out;
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p != '~') out += QChar::fromLatin1(*p);
  }
  return out;
}

QColor ColorOf(COLOR color) {
  const QPalette palette = QApplication::palette();
  switch (color) {
    case SYSCLR_DIALOGBACKGROUND:
    case CLR_BACKGROUND:
      return palette.color(QPalette::Window);
    case SYSCLR_WINDOW:
      return palette.color(QPalette::Base);
    case SYSCLR_WINDOWTEXT:
      return palette.color(QPalette::Text);
    case CLR_WHITE:
      return Qt::white;
    case CLR_BLACK:
      return Qt::black;
    case CLR_DEFAULT:
    case CLR_NEUTRAL:
    default:
      return palette.color(QPalette::WindowText);
  }
}

QIcon ProgramIcon() {
  QIcon icon;
  if (!gResources || gResources->icon.empty()) return icon;
  for (int side : {16, 32, 48, 64}) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Shapes are given on a 32-pixel grid: for side 16 the scale is 0.5, so a shape at x 8 with
    // width 16 is drawn at 4 with width 8.
    const double scale = side / 32.0;
    for (const IconShape& shape : gResources->icon) {
      painter.setBrush(QColor::fromRgb(shape.rgb));
      const QRectF box(shape.x * scale, shape.y * scale, shape.cx * scale, shape.cy * scale);
      if (shape.kind == IconShape::Kind::Ellipse) {
        painter.drawEllipse(box);
      } else {
        painter.drawRect(box);
      }
    }
    // The painter must let go of the pixmap before the icon takes a copy of it.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

// Asked of the window itself: the widget's own copy is renewed only at its next move, and the
// window manager may add its frame after that.
QMargins FrameMargins(const QWidget* frame) {
  // A widget has no window handle until its native window is created; it then counts as having no
  // margins.
  QWindow* window = frame->windowHandle();
  return window ? window->frameMargins() : QMargins();
}

QRect FrameBox(const QWidget* frame) {
  return frame->geometry().marginsAdded(FrameMargins(frame));
}

void MoveFrame(QWidget* frame, QPoint corner) {
  const QMargins margins = FrameMargins(frame);
  if (margins.isNull()) {
    frame->move(corner);  // the window manager puts the frame's corner there
  } else {
    // setGeometry places the area inside the frame, so the margins are added: corner (100, 50)
    // with left 4 and top 30 puts that area at (104, 80).
    frame->setGeometry(QRect(corner + QPoint(margins.left(), margins.top()), frame->size()));
  }
}

namespace {

// The strip a user grabs to move a frame: the window manager's title bar, or our own menu strip
// at the top when no frame is known.
QRect TitleBand(const QRect& box, int titleHeight) {
  const int height = titleHeight > 0 ? titleHeight : std::min(kTitleStripHeight, box.height());
  return QRect(box.left(), box.top(), box.width(), std::max(height, 1));
}

// One screen must show the band's full height and up to 100 pixels of its width. Of a 300-pixel
// band 120 visible pixels are enough and 80 are not; a 60-pixel band must show whole.
bool TitleReachable(const QRect& band) {
  const int wanted = std::min(band.width(), kReachableTitleWidth);
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect seen = band.intersected(screen->availableGeometry());
    if (seen.height() == band.height() && seen.width() >= wanted) return true;
  }
  return false;
}

bool WhollyOnAScreen(const QRect& box) {
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen->availableGeometry().contains(box)) return true;
  }
  return false;
}

// The largest overlap wins and the distance between centres breaks ties. For a box outside all
// screens each overlap is 0, so distance alone decides. Null comes back only when there are no
// screens.
QScreen* NearestScreen(const QRect& box) {
  QScreen* nearest = nullptr;
  qint64 bestOverlap = -1;
  int bestDistance = 0;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect area = screen->availableGeometry();
    const QRect overlap = area.intersected(box);
    const qint64 size = overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
    const int distance = (area.center() - box.center()).manhattanLength();
    if (!nearest || size > bestOverlap || (size == bestOverlap && distance < bestDistance)) {
      nearest = screen;
      bestOverlap = size;
      bestDistance = distance;
    }
  }
  return nearest;
}

}  // namespace

// The corner for a frame's box (the window manager's frame counted): its own when the placement
// lets it stay, else inside the screen it is most on (whole where it fits, else with its top left
// corner showing).
QPoint KeptCorner(const QRect& box, int titleHeight, Placement placement) {
  if (placement == Placement::Free) return box.topLeft();
  if (placement == Placement::TitleReachable ? TitleReachable(TitleBand(box, titleHeight))
                                             : WhollyOnAScreen(box)) {
    return box.topLeft();
  }
  QScreen* nearest = NearestScreen(box);
  if (!nearest) return box.topLeft();
  const QRect area = nearest->availableGeometry();
  // The inner max covers a box too big for the area, where clamp would otherwise get a lower bound
  // above its upper one. In an area of 0 to 1919 a 400-pixel box may start at 1520 at most, while
  // a 2000-pixel box starts at 0.
  const int x =
      std::clamp(box.x(), area.left(), std::max(area.left(), area.right() + 1 - box.width()));
  const int y =
      std::clamp(box.y(), area.top(), std::max(area.top(), area.bottom() + 1 - box.height()));
  return QPoint(x, y);
}

void KeepOnScreen(QWidget* frame, Placement placement) {
  const QRect box = FrameBox(frame);
  const QPoint corner = KeptCorner(box, FrameMargins(frame).top(), placement);
  if (corner != box.topLeft()) MoveFrame(frame, corner);
}

const ResourceTable* Resources() {
  return gResources;
}

}  // namespace desktop

using namespace desktop;

BOOL WinStartDesktop(HAB hab, int* argc, char** argv, const ResourceTable* resources) {
  gHab = hab;
  gResources = resources;
  if (!QCoreApplication::instance()) {
    // QApplication keeps references to argc and argv for its whole life, hence static storage
    // here. A caller's own argc and argv must last as long.
    static int fallbackArgc = 1;
    static char fallbackName[] = "trelvan";
    static char* fallbackArgv[] = {fallbackName, nullptr};
    new QApplication(argc ? *argc : fallbackArgc, argc ? argv : fallbackArgv);
  }
  // One pinned system font: dialog units, and so every layout, follow from it.
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPointSize(9);
  font.setStyleHint(QFont::SansSerif);
  QApplication::setFont(font);
  Units().font = font;
  const QFontMetricsF metrics(font);
  Units().averageWidth = metrics.averageCharWidth();
  Units().height = metrics.height();
  // Dialogs are hidden and shown all the time; the program ends on WM_QUIT and not when its last
  // window closes.
  QApplication::setQuitOnLastWindowClosed(false);
  // Done once, so that a second start-up does not connect the session handler again and save
  // twice.
  if (!gDispatcher) {
    gDispatcher = new Dispatcher;
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, gDispatcher,
                     [](QSessionManager&) { SaveApplications(); });
  }
  WinSetQueueWakeHook(Wake, gDispatcher);
  if (QIcon icon = ProgramIcon(); !icon.isNull()) QApplication::setWindowIcon(icon);
  return TRUE_;
}

// Takes messages until the queue is empty or WM_QUIT turns up. Once gQuitTaken is set, later and
// outer drains stop at once and leave the remaining messages queued.
void WinDrainQueue() {
  QMSG message;
  while (!gQuitTaken && WinPeekMsg(gHab, &message, NULLHANDLE, 0, 0, PM_REMOVE)) {
    if (message.msg == WM_QUIT) {
      gQuitTaken = true;
      QCoreApplication::exit(0);
      return;
    }
    WinDispatchMsg(gHab, &message);
  }
}

BOOL WinRunDesktop(HAB) {
  // Messages posted before the wake hook was set brought no event, so they are drained by hand
  // first. If WM_QUIT is among them, exec must be skipped: exit() has no effect on a loop that has
  // not started.
  WinDrainQueue();
  if (!gQuitTaken) QApplication::exec();
  gQuitTaken = false;
  return FALSE_;
}

// Tests and a second start-up take the next WM_QUIT anew.
void WinResetQuit() {
  gQuitTaken = false;
}

// Copies at most max - 1 characters, always terminates the buffer and returns the length without
// the terminator. With max 5, "Cancel" arrives as "Canc" and 4 is returned. An unknown id leaves
// an empty string and returns 0.
LONG WinLoadString(HAB, HMODULE, USHORT id, LONG max, char* buffer) {
  if (!buffer || max <= 0) return 0;
  buffer[0] = '\0';
  if (!gResources) return 0;
  for (const StringResource& entry : gResources->strings) {
    if (entry.id != id) continue;
    LONG length = 0;
    while (entry.text[length] && length < max - 1) {
      buffer[length] = entry.text[length];
      ++length;
    }
    buffer[length] = '\0';
    return length;
  }
  return 0;
}

// The result points into the resource table given to WinStartDesktop and must not outlive it.
const DialogTemplate* WinFindDialogTemplate(USHORT id) {
  if (!gResources) return nullptr;
  for (const DialogTemplate& dialog : gResources->dialogs) {
    if (dialog.id == id) return &dialog;
  }
  return nullptr;
}

HPOINTER WinLoadPointer(HWND, HMODULE, USHORT id) {
  return id == 1 && gResources && !gResources->icon.empty() ? 1 : 0;
}

// Also null when the record exists but its widget has been deleted, since the QPointer clears
// itself.
QWidget* WinQueryWidget(HWND window) {
  WindowRecord* record = Find(window);
  return record ? record->widget.data() : nullptr;
}

HWND WinQueryHwnd(const QWidget* widget) {
  WindowRecord* record = FindByWidget(widget);
  return record ? record->hwnd : NULLHANDLE;
}
