// What screen readers learn of the painted windows (the panes): the texts and the value of a
// bar that their procedures give, offered through Qt's accessibility interfaces.
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

#include "windowing/qt/desktop_internal.h"

using namespace desktop;

namespace {

// Stores a pane's accessible name, description and bar values as dynamic properties on its widget
// and serves them to Qt's accessibility on request. MakeAccessiblePane marks the widget, the
// factory gives marked widgets a PaneAccessible, and that object reads the properties afresh at
// each query, so it holds no copy that could go stale. WinSetAccessibleText writes the properties
// first and announces the change after, so a screen reader that asks back on the event gets the
// new values.
constexpr const char* kPane = "trelvanPane";
constexpr const char* kName = "trelvanAccessibleName";
constexpr const char* kDescription = "trelvanAccessibleDescription";
constexpr const char* kCurrent = "trelvanAccessibleCurrent";
constexpr const char* kMaximum = "trelvanAccessibleMaximum";

// A pane with a maximum is a bar (a progress bar with its value), else a text.
class PaneAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit PaneAccessible(QWidget* pane) : QAccessibleWidget(pane, QAccessible::StaticText) {}

  QAccessible::Role role() const override {
    // Worked out at each call, so a pane turns from text to bar as soon as its maximum goes above
    // 0.
    return Maximum() > 0 ? QAccessible::ProgressBar : QAccessible::StaticText;
  }
  QString text(QAccessible::Text kind) const override {
    switch (kind) {
      case QAccessible::Name:
        return widget()->property(kName).toString();
      case QAccessible::Description:
        return widget()->property(kDescription).toString();
      case QAccessible::Value:
        return Maximum() > 0 ? QString::number(Current()) : QString();
      default:
        return QAccessibleWidget::text(kind);
    }
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    // The cast matters: the value interface is the second base, and a plain this returned as void*
    // would point at the wrong subobject.
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QVariant currentValue() const override { return QVariant::fromValue(Current()); }
  void setCurrentValue(const QVariant&) override {}  // shown, not set by the user
  QVariant maximumValue() const override { return QVariant::fromValue(Maximum()); }
  QVariant minimumValue() const override { return QVariant::fromValue(0); }
  QVariant minimumStepSize() const override { return QVariant::fromValue(1); }

 private:
  int Current() const { return widget()->property(kCurrent).toInt(); }
  int Maximum() const { return widget()->property(kMaximum).toInt(); }
};

QAccessibleInterface* PaneFactory(const QString&, QObject* object) {
  // A null answer leaves the object to Qt's other factories, so unmarked widgets keep their usual
  // interface.
  if (!object || !object->isWidgetType() || !object->property(kPane).toBool()) return nullptr;
  return new PaneAccessible(static_cast<QWidget*>(object));
}

}  // namespace

namespace desktop {
void MakeAccessiblePane(QWidget* pane) {
  // The static's initialiser runs once, so the factory is installed once however many panes are
  // made.
  static const bool installed = [] {
    QAccessible::installFactory(PaneFactory);
    return true;
  }();
  (void)installed;
  pane->setProperty(kPane, true);
}
}  // namespace desktop

BOOL WinSetAccessibleText(HWND window, const char* name, const char* description, LONG current,
                          LONG maximum) {
  WindowRecord* record = Find(window);
  if (!record || !record->widget) return FALSE_;
  QWidget* pane = record->widget;
  const QString newName = QString::fromUtf8(name ? name : "");
  // Both comparisons must come before the properties are overwritten. An unset number reads as 0,
  // so a first call with 0 and 0 counts as no change of value.
  const bool nameChanged = pane->property(kName).toString() != newName;
  const bool valueChanged =
      pane->property(kCurrent).toInt() != current || pane->property(kMaximum).toInt() != maximum;
  pane->setProperty(kName, newName);
  pane->setProperty(kDescription, QString::fromUtf8(description ? description : ""));
  pane->setProperty(kCurrent, static_cast<int>(current));
  pane->setProperty(kMaximum, static_cast<int>(maximum));
  if (nameChanged) {
    QAccessibleEvent event(pane, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  }
  // A value is announced for a bar only; with a maximum of 0 the pane is a text and has none.
  if (valueChanged && maximum > 0) {
    QAccessibleValueChangeEvent event(pane, QVariant::fromValue(static_cast<int>(current)));
    QAccessible::updateAccessibility(&event);
  }
  return TRUE_;
}
