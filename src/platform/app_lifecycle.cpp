/*
 * Holds one current state and signals its changes, translating Qt's application states into the
 * program's own once following has begun.
 */
#include "platform/app_lifecycle.h"

#include <QGuiApplication>

namespace tamrix {

QString appLifecycleStateName(AppLifecycleState state) {
  switch (state) {
    case AppLifecycleState::resumed:
      return QStringLiteral("resumed");
    case AppLifecycleState::inactive:
      return QStringLiteral("inactive");
    case AppLifecycleState::paused:
      return QStringLiteral("paused");
    case AppLifecycleState::hidden:
      return QStringLiteral("hidden");
    case AppLifecycleState::detached:
      return QStringLiteral("detached");
  }
  return QStringLiteral("resumed");
}

AppLifecycle& AppLifecycle::instance() {
  static AppLifecycle lifecycle;
  return lifecycle;
}

void AppLifecycle::setState(AppLifecycleState state) {
  if (state == _state) return;
  // Stored before the signal, so an observer that reads `state()` or calls `setState` again
  // already meets the new value.
  _state = state;
  Q_EMIT stateChanged(state);
}

void AppLifecycle::followApplicationState() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  // Without a GUI application nothing is marked, so a later call can still connect; once
  // connected, further calls do not add a second connection.
  if (!app || _following) return;
  _following = true;
  // Only changes arrive here; the state at the time of connecting is not read. `detached` has no
  // Qt counterpart in this mapping.
  QObject::connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    switch (state) {
      case Qt::ApplicationActive:
        setState(AppLifecycleState::resumed);
        break;
      case Qt::ApplicationInactive:
        setState(AppLifecycleState::inactive);
        break;
      case Qt::ApplicationHidden:
        setState(AppLifecycleState::hidden);
        break;
      case Qt::ApplicationSuspended:
        setState(AppLifecycleState::paused);
        break;
    }
  });
}

}  // namespace tamrix
