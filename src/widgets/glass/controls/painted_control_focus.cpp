/*
 * Gives a self-painted widget a keyboard focus that moves between its elements. The widget holds
 * the real Qt focus and `_current` remembers the element; an event filter picks an element on
 * focus-in, moves it on Tab and arrow keys, and passes Enter and Space to the host. Each move
 * through `setCurrent` repaints the widget and announces the new element to screen readers.
 */
#include "widgets/glass/controls/painted_control_focus.h"

#include "logging/logger.h"
#include "widgets/glass/controls/glass_accessibility.h"
#include "widgets/glass/controls/glass_focus_ring.h"
#include "widgets/glass/controls/painted_control_host.h"

#include <QAccessible>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QWidget>

namespace tamrix {

PaintedControlFocus::PaintedControlFocus(QWidget* widget, PaintedControlHost* host)
    : QObject(widget), _widget(widget), _host(host), _alive(host->paintedHostAlive()) {
  installGlassAccessibility();
  refreshFocusPolicy();
  widget->installEventFilter(this);
}

// The policy depends on the host's elements at the time of the call, so it has to be called again
// when they become pressable or stop being so.
void PaintedControlFocus::refreshFocusPolicy() {
  // A host with nothing to press is no Tab stop: Tab would land on nothing.
  _widget->setFocusPolicy(_step(-1, 1) >= 0 ? Qt::TabFocus : Qt::NoFocus);
}

void PaintedControlFocus::setDismiss(std::function<void()> dismiss) { _dismiss = std::move(dismiss); }

void PaintedControlFocus::setNeighbour(std::function<int(int, int)> neighbour) { _neighbour = std::move(neighbour); }

// `_current` can outlive the focus or point at an element that has since been disabled, so other
// code should ask here instead of reading it directly. -1 means that no element is active.
int PaintedControlFocus::current() const { return _widget->hasFocus() && _focusable(_current) ? _current : -1; }

bool PaintedControlFocus::_focusable(int index) const {
  if (!*_alive || index < 0 || index >= _host->paintedControlCount()) return false;
  const PaintedControl c = _host->paintedControl(index);
  return c.pressable && c.enabled;
}

// Looks for the next focusable element beyond `from`, without wrapping. Passing -1 or the count
// starts just outside either end: with three elements and the first disabled, `_step(-1, 1)`
// returns 1 and `_step(3, -1)` returns 2.
int PaintedControlFocus::_step(int from, int delta) const {
  const int count = _host->paintedControlCount();
  for (int i = from + delta; i >= 0 && i < count; i += delta) {
    if (_focusable(i)) return i;
  }
  return -1;
}

void PaintedControlFocus::setCurrent(int index) {
  if (!_focusable(index)) return;
  _current = index;
  _widget->update();
  _announce();
}

void PaintedControlFocus::_announce() {
  if (!_widget->hasFocus() || _current < 0) return;
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(_widget);
  if (!iface) return;
  if (QAccessibleInterface* child = iface->child(_current)) {
    QAccessibleEvent event(child, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
  }
}

void PaintedControlFocus::paintRing(QPainter& painter, const ColorTokens& colors, bool dark) const {
  const int index = current();
  if (index < 0) return;
  const PaintedControl c = _host->paintedControl(index);
  GlassFocusRing::paint(painter, c.rect, c.radius, colors, dark);
}

bool PaintedControlFocus::eventFilter(QObject* watched, QEvent* event) {
  if (watched != _widget || !*_alive) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::FocusIn: {
      const auto reason = static_cast<QFocusEvent*>(event)->reason();
      // In this mode focus that arrives by other means than Tab selects no element; the first Tab
      // press afterwards enters the host.
      if (_keyboardEntryOnly && reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason) {
        _current = -1;
      } else if (reason == Qt::BacktabFocusReason) {
        _current = _step(_host->paintedControlCount(), -1);
      } else if (reason == Qt::TabFocusReason || !_focusable(_current)) {
        _current = _step(-1, 1);
      }
      _widget->update();
      // The widget's own focus event goes first; the control inside it follows.
      QMetaObject::invokeMethod(
          this, [this] { _announce(); }, Qt::QueuedConnection);
      return false;
    }
    case QEvent::FocusOut:
      _widget->update();
      return false;
    case QEvent::ShortcutOverride: {
      auto* key = static_cast<QKeyEvent*>(event);
      // Accepting the override makes Qt deliver Escape as a normal key press to this widget
      // instead of letting a shortcut take it. It is claimed only if there is something to
      // dismiss.
      if (key->key() == Qt::Key_Escape && _dismiss) event->accept();
      return false;
    }
    case QEvent::KeyPress:
      break;
    default:
      return false;
  }
  auto* key = static_cast<QKeyEvent*>(event);
  const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
  const bool forward = key->key() == Qt::Key_Tab && mods == Qt::NoModifier;
  const bool backward = key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && mods == Qt::ShiftModifier);
  if (forward || backward) {
    // Inside the host first; past its ends the key goes on to the window's focus chain.
    const bool entering = current() < 0 && _keyboardEntryOnly && _widget->hasFocus();
    // With three enabled elements, Tab on element 1 goes to 2, and Tab on 2 finds nothing and
    // leaves the host. When entering, backward starts from the count and reaches the last element,
    // while forward starts from -1 and reaches the first.
    const int from = entering && !forward ? _host->paintedControlCount() : current();
    const int next = _step(from, forward ? 1 : -1);
    if ((current() < 0 && !entering) || next < 0) return false;
    setCurrent(next);
    return true;
  }
  if (mods != Qt::NoModifier) return false;
  switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: {
      const int index = current();
      if (index < 0) return false;
      // Auto-repeat is swallowed without activating, so a held key presses the element once.
      // Exceptions are caught because they must not travel through Qt's event delivery.
      if (!key->isAutoRepeat()) {
        try {
          _host->activatePaintedControl(index);
        } catch (const std::exception& e) {
          AppLogger::instance().e(QStringLiteral("❌ keyboard activation failed"), QString::fromUtf8(e.what()));
        }
      }
      return true;
    }
    case Qt::Key_Escape:
      if (!_dismiss) return false;
      _dismiss();
      return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: {
      if (!_neighbour || current() < 0) return false;
      const int next = _neighbour(current(), key->key());
      // The callback may return an index that cannot take focus, such as -1 at an edge. The
      // current element then stays, and the arrow key is still consumed.
      if (_focusable(next)) setCurrent(next);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace tamrix
