/*
 * Decorates clickable widgets with a hand cursor and a tooltip on desktop platforms, with the
 * platform itself chosen at compile time.
 */
#include "widgets/desktop_affordance.h"

#include <QWidget>

namespace tamrix {

DesktopAffordance::Platform DesktopAffordance::currentPlatform() {
#if defined(Q_OS_MACOS)
  return Platform::macOS;
#elif defined(Q_OS_WIN)
  return Platform::windows;
#elif defined(Q_OS_ANDROID)
  return Platform::android;
#elif defined(Q_OS_IOS)
  return Platform::iOS;
#else
  // Any system not matched above lands here, not Linux alone; `fuchsia` is never returned.
  return Platform::linuxDesktop;
#endif
}

bool DesktopAffordance::isDesktop(Platform platform) {
  return platform == Platform::macOS || platform == Platform::windows || platform == Platform::linuxDesktop;
}

std::optional<QString> DesktopAffordance::tooltipText(const QString& tooltip) {
  const QString trimmed = tooltip.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

QWidget* DesktopAffordance::apply(QWidget* child, const QString& tooltip, Platform platform) {
  if (!child || !isDesktop(platform)) return child;
  child->setCursor(Qt::PointingHandCursor);
  // A blank tooltip leaves the one the widget already has.
  if (const auto text = tooltipText(tooltip)) child->setToolTip(*text);
  return child;
}

}  // namespace tamrix
