#include "ui/placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace {

QRect SlidOnto(QRect outer, const QRect& room) {
  outer.moveLeft(std::clamp(outer.left(), room.left(), room.right() - outer.width() + 1));
  outer.moveTop(std::clamp(outer.top(), room.top(), room.bottom() - outer.height() + 1));
  return outer;
}

// The window manager's frame is only known once the window is shown, and may be taller than
// the main window's: then the window is slid back once more.
class SlideOnceFramed : public QObject {
 public:
  SlideOnceFramed(QWidget* window, QRect room) : QObject(window), room_(room) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* window = static_cast<QWidget*>(watched);
    // Openbox neither moves a window of static gravity nor says so: the first event after the
    // frame is known (its activation) does.
    if (event->type() != QEvent::Hide && window->isVisible() &&
        window->frameGeometry() != window->geometry()) {
      const QRect outer = window->frameGeometry();
      const QRect slid = SlidOnto(outer, room_);
      window->removeEventFilter(this);
      deleteLater();
      if (slid != outer) window->move(slid.topLeft());
    }
    return false;
  }

 private:
  QRect room_;
};

}  // namespace

void PlaceBesideMain(QWidget* window, QWidget* main) {
  QScreen* screen = main->screen() ? main->screen() : QGuiApplication::primaryScreen();
  const QRect room = screen->availableGeometry();
  const QRect beside = main->frameGeometry();
  // Until the window is framed, its frame is taken to be as wide as the main window's.
  const QMargins frame(
      main->geometry().left() - beside.left(), main->geometry().top() - beside.top(),
      beside.right() - main->geometry().right(), beside.bottom() - main->geometry().bottom());
  QRect outer(beside.topRight() + QPoint(8, 0), window->size().grownBy(frame));
  outer.setWidth(std::min(outer.width(), room.width()));
  outer.setHeight(std::min(outer.height(), room.height() - 40));
  if (outer.right() > room.right()) outer.moveRight(beside.left() - 8);
  window->setGeometry(SlidOnto(outer, room).marginsRemoved(frame));
  if (!window->isVisible()) window->installEventFilter(new SlideOnceFramed(window, room));
}
