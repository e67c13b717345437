#pragma once

#include <QCoroTask>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <functional>

namespace tamrix {

class Clock;
class StartupPermissionGateway;

// The media and notification permission check that runs some seconds after the first frame: on the
// first start it explains and asks for the permissions (and queues a banner when notifications stay
// off), on every start it audits them, warns about missing critical ones and points the user to the
// settings for those only the settings can grant. It runs once, and stops between two of its steps
// when the window has gone.
class StartupPermissionAudit : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kFirstFrameDelay{2000};
  static constexpr std::chrono::milliseconds kAuditDelay{8000};
  // A sheet or dialog of the audit opens only after this long without a press or a key, so that
  // it never lands under a click the user was aiming at something else.
  static constexpr std::chrono::milliseconds kQuietBeforeShowing{1500};

  struct Hooks {
    // Whether the root view is still shown.
    std::function<bool()> rootShown;
    // Whether the root navigator has a view to show sheets and dialogs on.
    std::function<bool()> hasNavigator;
    // The permission rationale sheet for the permissions it will ask about; empty: there is none
    // to show.
    std::function<QCoro::Task<void>(QStringList names)> showRationale;
    // Queues the banner "Уведомления выключены".
    std::function<void()> enqueueMissingBanner;
    // The dialog that leads to the system settings; empty: there is none to show.
    std::function<QCoro::Task<void>(QStringList names)> showMissingPermissionsDialog;
    // How long ago the user last pressed a button or key in the program (on the audit's clock);
    // empty: never waited for.
    std::function<std::chrono::milliseconds()> sinceLastInput;
  };

  StartupPermissionAudit(StartupPermissionGateway& gateway, Clock& clock, Hooks hooks, QObject* parent = nullptr);

  // The first-frame part: 2 s later, when the root view is still shown, `schedule`.
  void onFirstFrame();
  // Starts the audit once.
  void schedule();
  bool isScheduled() const { return _scheduled; }
  bool isFinished() const { return _finished; }

  // The audit itself (waits 8 s first).
  QCoro::Task<void> requestPermissionsIfNeeded();

  // "[a, b]".
  static QString listText(const QStringList& names);

private:
  bool _rootShown() const { return !_hooks.rootShown || _hooks.rootShown(); }
  bool _navigatorFor(const QString& label) const;
  // Waits until the user has been still for `kQuietBeforeShowing`.
  QCoro::Task<void> _untilQuiet();

  StartupPermissionGateway& _gateway;
  Clock& _clock;
  Hooks _hooks;
  bool _scheduled = false;
  bool _finished = false;
};

}  // namespace tamrix
