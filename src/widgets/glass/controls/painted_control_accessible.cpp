/*
 * Answers screen reader queries for one painted element, identified by its index in the host.
 * Nothing is cached: each query first checks `isValid` and then asks the host for a fresh
 * `PaintedControl`. An action goes back to the host through `activatePaintedControl`.
 */
#include "widgets/glass/controls/painted_control_accessible.h"

#include "widgets/glass/controls/painted_control_host.h"

#include <QWindow>

namespace tamrix {

PaintedControlAccessible::PaintedControlAccessible(QWidget* widget, PaintedControlHost* host, int index)
    : _widget(widget), _host(host), _alive(host->paintedHostAlive()), _index(index) {}

// The order matters: `_host` is a raw pointer, so it may be called only after the widget pointer
// and the shared alive flag have both been checked. The index is compared each time because the
// host's element count can shrink below it.
bool PaintedControlAccessible::isValid() const { return _widget && *_alive && _index < _host->paintedControlCount(); }

QWindow* PaintedControlAccessible::window() const {
  if (!_widget) return nullptr;
  QWidget* top = _widget->window();
  return top ? top->windowHandle() : nullptr;
}

QAccessibleInterface* PaintedControlAccessible::parent() const {
  return _widget ? QAccessible::queryAccessibleInterface(_widget.data()) : nullptr;
}

QString PaintedControlAccessible::text(QAccessible::Text t) const {
  if (!isValid()) return {};
  const PaintedControl c = _host->paintedControl(_index);
  switch (t) {
    case QAccessible::Name:
      return c.name;
    case QAccessible::Description:
      return c.description;
    default:
      return {};
  }
}

QRect PaintedControlAccessible::rect() const {
  if (!isValid()) return {};
  const QRect local = _host->paintedControl(_index).rect.toAlignedRect();
  return QRect(_widget->mapToGlobal(local.topLeft()), local.size());
}

QAccessible::Role PaintedControlAccessible::role() const {
  return isValid() ? _host->paintedControl(_index).role : QAccessible::NoRole;
}

QAccessible::State PaintedControlAccessible::state() const {
  QAccessible::State s;
  if (!isValid()) {
    s.invalid = true;
    return s;
  }
  const PaintedControl c = _host->paintedControl(_index);
  s.invisible = !_widget->isVisible();
  s.disabled = !c.enabled || !_widget->isEnabled();
  s.focusable = c.pressable && !s.disabled;
  // Keyboard focus belongs to the widget, so an element counts as focused only while the widget
  // has focus and the host names this index as the current one.
  s.focused = s.focusable && _widget->hasFocus() && _host->focusedPaintedControl() == _index;
  s.checkable = c.checkable;
  s.checked = c.checked;
  s.selected = c.selected;
  return s;
}

void* PaintedControlAccessible::interface_cast(QAccessible::InterfaceType type) {
  // The explicit cast is required: the result travels as `void*`, and with two base classes the
  // action interface lies at a different address from `this`.
  if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
  return nullptr;
}

QStringList PaintedControlAccessible::actionNames() const {
  if (!isValid()) return {};
  const PaintedControl c = _host->paintedControl(_index);
  if (!c.pressable || !c.enabled || !_widget->isEnabled()) return {};
  return {pressAction()};
}

void PaintedControlAccessible::doAction(const QString& actionName) {
  // Asking `actionNames` again applies the current state, so a press requested before the element
  // was disabled or removed does nothing.
  if (actionName != pressAction() || !actionNames().contains(actionName)) return;
  _host->activatePaintedControl(_index);
}

}  // namespace tamrix
