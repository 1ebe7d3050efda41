// Message boxes with the original's button sets, order and results; alarms; the task list.
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <array>
#include <vector>

#include "windowing/qt/desktop_internal.h"

using namespace desktop;

namespace {

// Runs modal message boxes through Qt, counts and sounds alarms, and puts task-list titles on
// windows. For a box, the style bits pick a button table, an icon and a default button; an event
// filter then governs Esc and closing while the box runs, and the clicked button is mapped back to
// its result code. Alarm counts are the only state kept between calls.
struct ButtonSpec {
  const char* text;
  USHORT result;
};

// The low four bits select one set, and an unlisted value falls back to a lone OK. The list is
// therefore never empty, which WinMessageBox needs when it reads the first element.
std::vector<ButtonSpec> ButtonsOf(ULONG style) {
  switch (style & 0x000F) {
    case MB_OKCANCEL:
      return {{"OK", MBID_OK}, {"Cancel", MBID_CANCEL}};
    case MB_RETRYCANCEL:
      return {{"~Retry", MBID_RETRY}, {"Cancel", MBID_CANCEL}};
    case MB_ABORTRETRYIGNORE:
      return {{"~Abort", MBID_ABORT}, {"~Retry", MBID_RETRY}, {"~Ignore", MBID_IGNORE}};
    case MB_YESNO:
      return {{"~Yes", MBID_YES}, {"~No", MBID_NO}};
    case MB_YESNOCANCEL:
      return {{"~Yes", MBID_YES}, {"~No", MBID_NO}, {"Cancel", MBID_CANCEL}};
    case MB_CANCEL:
      return {{"Cancel", MBID_CANCEL}};
    case MB_ENTER:
      return {{"~Enter", MBID_ENTER}};
    case MB_ENTERCANCEL:
      return {{"~Enter", MBID_ENTER}, {"Cancel", MBID_CANCEL}};
    case MB_OK:
    default:
      return {{"OK", MBID_OK}};
  }
}

QMessageBox::Icon IconOf(ULONG style) {
  switch (style & 0x00F0) {
    case MB_ICONQUESTION:
      return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
      return QMessageBox::Warning;
    case MB_ICONASTERISK:
      return QMessageBox::Information;
    case MB_ICONHAND:
      return QMessageBox::Critical;
    default:
      return QMessageBox::NoIcon;
  }
}

// Esc answers only where the original box has an answer for it.
class EscapeFilter : public QObject {
 public:
  EscapeFilter(QMessageBox* box, QAbstractButton* escape) : box_(box), escape_(escape) {}
  // Returning true stops the event here, so QMessageBox's own Esc and close handling never sees
  // it.
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      if (escape_) escape_->click();
      return true;
    }
    // With no escape button, as for Yes/No, closing is refused until a button has been clicked.
    if (event->type() == QEvent::Close && object == box_ && !escape_ && !box_->clickedButton()) {
      event->ignore();
      return true;
    }
    return QObject::eventFilter(object, event);
  }

 private:
  QMessageBox* box_;
  QAbstractButton* escape_;
};

std::array<ULONG, 3> gAlarms{};

}  // namespace

USHORT WinMessageBox(HWND, HWND owner, const char* text, const char* caption, USHORT, ULONG style) {
  WindowRecord* ownerRecord = Find(owner);
  QWidget* parent = ownerRecord ? ownerRecord->widget.data() : nullptr;
  QMessageBox box(parent);
  box.setIcon(IconOf(style));
  box.setWindowTitle(caption ? QString::fromLocal8Bit(caption) : QStringLiteral("Error"));
  box.setText(QString::fromLocal8Bit(text ? text : ""));
  // Without this Qt guesses the format, and text that resembles markup would be rendered instead
  // of shown literally.
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  const std::vector<ButtonSpec> wanted = ButtonsOf(style);
  std::vector<QPushButton*> buttons;
  QAbstractButton* escape = nullptr;
  for (const ButtonSpec& want : wanted) {
    // One role for all keeps them in the original's order.
    QPushButton* button = box.addButton(MnemonicText(want.text), QMessageBox::AcceptRole);
    button->setAutoDefault(false);
    buttons.push_back(button);
    if (want.result == MBID_CANCEL) escape = button;
  }
  // A lone OK also answers Esc; in other sets only Cancel does.
  if (wanted.size() == 1 && wanted[0].result == MBID_OK) escape = buttons[0];
  size_t defaultIndex = 0;
  if (style & MB_DEFBUTTON2) defaultIndex = 1;
  if (style & MB_DEFBUTTON3) defaultIndex = 2;
  // A default beyond the set falls back to the first button: MB_DEFBUTTON3 with Yes/No gives index
  // 2 of 2, so 0.
  if (defaultIndex >= buttons.size()) defaultIndex = 0;
  buttons[defaultIndex]->setAutoDefault(true);
  box.setDefaultButton(buttons[defaultIndex]);
  EscapeFilter filter(&box, escape);
  box.installEventFilter(&filter);
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  // Both vectors were filled in the same order, so one index serves button and result.
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (buttons[i] == clicked) return wanted[i].result;
  }
  // Reached when the box ended without a click on one of its buttons: a lone OK reports OK, sets
  // with Cancel report Cancel, the rest an error.
  return escape ? (escape == buttons[0] && wanted[0].result == MBID_OK ? MBID_OK : MBID_CANCEL)
                : MBID_ERROR;
}

BOOL WinAlarm(HWND, USHORT style) {
  // Styles of 3 and above still beep but are not counted.
  if (style < gAlarms.size()) ++gAlarms[style];
  QApplication::beep();
  return TRUE_;
}

ULONG WinQueryAlarmCount(USHORT style) {
  return style < gAlarms.size() ? gAlarms[style] : 0;
}

HSWITCH WinAddSwitchEntry(const SWCNTRL* entry) {
  if (!entry) return 0;
  // The icon text only: X11 would append an application display name to every window title,
  // and the title bar is to show exactly the window's own text.
  const QString title = QString::fromLocal8Bit(entry->szSwtitle);
  // An unknown window is skipped, yet the call still returns 1; only a null entry gives 0.
  if (WindowRecord* record = Find(entry->hwnd); record && record->widget) {
    record->widget->setWindowIconText(title);
  }
  return 1;
}
