#pragma once

#include <QObject>
#include <QString>

namespace tamrix {

// The application's lifecycle states as the services react to them.
enum class AppLifecycleState { resumed, inactive, paused, hidden, detached };

// "resumed", "inactive", "paused", "hidden", "detached".
QString appLifecycleStateName(AppLifecycleState state);

// The process-wide source of lifecycle changes. The program feeds it from the GUI application's
// state (`followApplicationState`); services observe `stateChanged`.
class AppLifecycle : public QObject {
  Q_OBJECT
public:
  static AppLifecycle& instance();

  AppLifecycleState state() const { return _state; }
  // Records the state and notifies observers when it changed.
  void setState(AppLifecycleState state);
  // Follows `QGuiApplication::applicationStateChanged` from now on.
  void followApplicationState();

Q_SIGNALS:
  void stateChanged(tamrix::AppLifecycleState state);

private:
  AppLifecycle() = default;
  AppLifecycleState _state = AppLifecycleState::resumed;
  bool _following = false;
};

}  // namespace tamrix
