// Helpers of the desktop tests: answering modal boxes from a timer, settling the event loop,
// reading painted pixels.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "windowing/qt/pmwin.h"

namespace gui {

// What the helper saw in the box it answered.
struct SeenBox {
  bool seen = false;
  QString title, text;
  QStringList buttons;  // in display order
  QString defaultButton;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// The visible buttons of a box, left to right.
inline QStringList ButtonTexts(QWidget* box) {
  QList<QAbstractButton*> list = box->findChildren<QAbstractButton*>();
  std::sort(list.begin(), list.end(),
            [](QAbstractButton* a, QAbstractButton* b) { return a->x() < b->x(); });
  QStringList texts;
  for (QAbstractButton* b : list) {
    if (b->isVisible()) texts << b->text().remove('&');
  }
  return texts;
}

// Once a modal widget is up, runs act on it. Gives up after five seconds so that a failing check
// cannot hang the test.
inline void WhenModal(std::function<void(QWidget*)> act) {
  auto* timer = new QTimer(qApp);
  QElapsedTimer clock;
  clock.start();
  QObject::connect(timer, &QTimer::timeout, timer, [timer, clock, act] {
    QWidget* modal = QApplication::activeModalWidget();
    const bool ready = modal && modal->isVisible();
    if (ready || clock.elapsed() > 5000) {
      timer->stop();
      timer->deleteLater();
    }
    if (ready) act(modal);
  });
  timer->start(10);
}

// Clicks the button whose text (without mnemonic) is answer in the next message box.
inline std::shared_ptr<SeenBox> AnswerBox(const QString& answer) {
  auto seen = std::make_shared<SeenBox>();
  WhenModal([seen, answer](QWidget* widget) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (!box) return;
    seen->seen = true;
    seen->title = box->windowTitle();
    seen->text = box->text();
    seen->buttons = ButtonTexts(box);
    seen->icon = box->icon();
    if (QAbstractButton* d = box->defaultButton()) seen->defaultButton = d->text().remove('&');
    for (QAbstractButton* b : box->buttons()) {
      if (b->text().remove('&') == answer) {
        b->click();
        return;
      }
    }
  });
  return seen;
}

// Lets posted messages and Qt events run for a while.
inline void Settle(int milliseconds = 0) {
  QElapsedTimer timer;
  timer.start();
  do {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    WinDrainQueue();
  } while (timer.elapsed() < milliseconds);
}

// Runs the loop until done() holds or the time is up.
inline bool WaitFor(const std::function<bool()>& done, int milliseconds = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > milliseconds) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    WinDrainQueue();
  }
  return true;
}

// The picture of a window's widget; pixel (x, y) in the window's own lower-left coordinates.
struct Picture {
  QImage image;
  QRgb At(int x, int y) const { return image.pixel(x, image.height() - 1 - y); }
};
inline Picture Grab(HWND window) {
  QWidget* widget = WinQueryWidget(window);
  return Picture{widget ? widget->grab().toImage().convertToFormat(QImage::Format_RGB32)
                        : QImage()};
}

}  // namespace gui

namespace gui {

// Answers every message box that comes while it lives with the first of the buttons named
// that it has, and keeps what the boxes said.
class AutoAnswer {
 public:
  explicit AutoAnswer(QStringList answers) : answers_(std::move(answers)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    timer_.start(20);
  }
  const QStringList& texts() const { return texts_; }

 private:
  void Tick() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    for (const QString& answer : answers_) {
      for (QAbstractButton* b : box->buttons()) {
        if (b->text().remove('&') == answer) {
          texts_ << box->text();
          b->click();
          return;
        }
      }
    }
  }
  QStringList answers_;
  QStringList texts_;
  QTimer timer_;
};

}  // namespace gui
