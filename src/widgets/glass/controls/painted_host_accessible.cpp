/*
 * Presents a self-painting widget to assistive tools as one node: the first children stand for its
 * painted controls, the later ones are the nodes of its real child widgets. Lookups by index,
 * node, point and focus try the painted controls first, then fall back to QAccessibleWidget,
 * shifting indices by the painted count where needed. Once built, the node checks the shared alive
 * flag before it asks the host, since queries can still arrive while the widget is torn down.
 */
#include "widgets/glass/controls/painted_host_accessible.h"

#include "widgets/glass/controls/painted_control_accessible.h"
#include "widgets/glass/controls/painted_control_host.h"

namespace tamrix {

PaintedHostAccessible::PaintedHostAccessible(QWidget* widget, PaintedControlHost* host)
    : QAccessibleWidget(widget, host->paintedHostRole()), _host(host), _alive(host->paintedHostAlive()) {}

int PaintedHostAccessible::_paintedCount() const { return *_alive ? _host->paintedControlCount() : 0; }

PaintedHostAccessible::~PaintedHostAccessible() {
  // The ids were registered by `child`, so this node has to take them out of Qt's accessibility
  // registry again.
  for (QAccessible::Id id : _children) QAccessible::deleteAccessibleInterface(id);
}

QAccessible::Role PaintedHostAccessible::role() const {
  return *_alive ? _host->paintedHostRole() : QAccessibleWidget::role();
}

QString PaintedHostAccessible::text(QAccessible::Text t) const {
  if (t == QAccessible::Name && *_alive) {
    const QString name = _host->paintedHostName();
    if (!name.isEmpty()) return name;
  }
  return QAccessibleWidget::text(t);
}

int PaintedHostAccessible::childCount() const { return _paintedCount() + QAccessibleWidget::childCount(); }

QAccessibleInterface* PaintedHostAccessible::child(int index) const {
  const int painted = _paintedCount();
  if (index < 0) return nullptr;
  // With 3 painted controls, index 4 is real child 1.
  if (index >= painted) return QAccessibleWidget::child(index - painted);
  // Nodes are created in order up to `index`, so that slot i stands for control i: asking first
  // for 2 creates 0, 1 and 2.
  while (int(_children.size()) <= index) {
    auto* node = new PaintedControlAccessible(widget(), _host, int(_children.size()));
    _children.push_back(QAccessible::registerAccessibleInterface(node));
  }
  return QAccessible::accessibleInterface(_children[size_t(index)]);
}

int PaintedHostAccessible::indexOfChild(const QAccessibleInterface* node) const {
  for (size_t i = 0; i < _children.size(); ++i) {
    // Nodes outlive a drop in the control count; one past the current count is no longer matched.
    if (int(i) < _paintedCount() && QAccessible::accessibleInterface(_children[i]) == node) return int(i);
  }
  const int real = QAccessibleWidget::indexOfChild(node);
  return real < 0 ? -1 : real + _paintedCount();
}

QAccessibleInterface* PaintedHostAccessible::childAt(int x, int y) const {
  const QPoint local = widget()->mapFromGlobal(QPoint(x, y));
  // Controls may lie inside others (a row's avatar inside the row): the innermost one is hit.
  int hit = -1;
  // The smallest area wins: a 40x40 avatar (1600) beats its 300x60 row (18000). On equal areas the
  // lower index stays.
  double hitArea = 0;
  for (int i = 0; i < _paintedCount(); ++i) {
    if (!*_alive) break;
    const QRectF rect = _host->paintedControl(i).rect;
    if (!rect.contains(local)) continue;
    const double area = rect.width() * rect.height();
    if (hit < 0 || area < hitArea) {
      hit = i;
      hitArea = area;
    }
  }
  if (hit >= 0) return child(hit);
  return QAccessibleWidget::childAt(x, y);
}

QAccessibleInterface* PaintedHostAccessible::focusChild() const {
  const int focused = *_alive && widget()->hasFocus() ? _host->focusedPaintedControl() : -1;
  if (focused >= 0) return child(focused);
  return QAccessibleWidget::focusChild();
}

QStringList PaintedHostAccessible::actionNames() const {
  QStringList names = QAccessibleWidget::actionNames();
  if (*_alive && _host->isPressableHost() && widget()->isEnabled()) names.prepend(pressAction());
  return names;
}

void PaintedHostAccessible::doAction(const QString& actionName) {
  if (actionName == pressAction() && *_alive && _host->isPressableHost() && widget()->isEnabled()) {
    _host->pressHost();
    return;
  }
  QAccessibleWidget::doAction(actionName);
}

}  // namespace tamrix
