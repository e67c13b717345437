/*
 * Registers one channel handler that minimises a window through a replaceable function and turns a
 * false answer from it into a host error.
 */
#include "platform/linux/linux_lifecycle_host.h"

#include "platform/host_channel.h"

#include <QGuiApplication>
#include <QWindow>

namespace tamrix::platform {

bool LinuxLifecycleHost::minimizeActiveWindow() {
  QWindow* window = QGuiApplication::focusWindow();
  if (!window) {
    for (QWindow* candidate : QGuiApplication::topLevelWindows()) {
      // Dialogs, popups and tool windows are passed over here: their type is not plain Qt::Window.
      if (candidate->isVisible() && candidate->type() == Qt::Window) {
        window = candidate;
        break;
      }
    }
  }
  if (!window) return false;
  window->showMinimized();
  return true;
}

LinuxLifecycleHost::LinuxLifecycleHost(HostChannel& channel, Minimizer minimize) {
  if (!minimize) minimize = &LinuxLifecycleHost::minimizeActiveWindow;
  // The handler keeps its own copy of `minimize`, so it does not depend on this object.
  channel.setHandler(
      QLatin1String(kChannel), QStringLiteral("moveToBackground"), [minimize](QVariant) -> QCoro::Task<QVariant> {
        if (!minimize())
          throw HostChannelException(QStringLiteral("NO_WINDOW"), QStringLiteral("no window to minimise"));
        co_return QVariant();
      });
}

}  // namespace tamrix::platform
