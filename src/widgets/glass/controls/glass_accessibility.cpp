/*
 * Registers one process-wide factory through which Qt gets an accessible node for each widget that
 * is also a `PaintedControlHost`.
 */
#include "widgets/glass/controls/glass_accessibility.h"

#include "widgets/glass/controls/painted_control_host.h"
#include "widgets/glass/controls/painted_host_accessible.h"

#include <QAccessible>
#include <QWidget>

#include <mutex>

namespace tamrix {

namespace {

QAccessibleInterface* glassAccessibleFactory(const QString&, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  auto* host = dynamic_cast<PaintedControlHost*>(object);
  // Returning null leaves the object to Qt's other factories, so ordinary widgets keep their
  // standard accessible interface.
  if (!host) return nullptr;
  return new PaintedHostAccessible(static_cast<QWidget*>(object), host);
}

}  // namespace

void installGlassAccessibility() {
  static std::once_flag once;
  std::call_once(once, [] { QAccessible::installFactory(glassAccessibleFactory); });
}

}  // namespace tamrix
