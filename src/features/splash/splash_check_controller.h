#pragma once

#include "logging/log_type.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class Clock;
class ClockTimer;
class HealthProbe;
class SplashAccounts;
class SplashServerSelection;
class SplashSession;

// The start-up check of the splash screen: it lets the server selection run for a moment, loads
// the device keys while it pings the server, looks up the saved state of the slot, verifies the
// session or signs in again, may switch to another saved account by itself, and then asks for
// exactly one of `/`, `/login`, `/account-access?reason=…` or `/device-link/new`. A 10 s watchdog
// bounds every run. Each run has an epoch: work of a run that the watchdog overtook, or that a
// retry replaced, checks it after every wait and does nothing more.
//
// A signed-in start (keys, a slot whose saved state is active, a token and a user held) shows the
// stored list at once, as soon as the keys are read, and goes on checking behind it: the server's
// answers take round trips a person should not stare at a splash for. What the check then
// decides still holds: a refused session that cannot be renewed leads to sign-in from the list.
// Such a check outlives its screen (`continuesBehindHome`, then `finished` once it has nothing
// more to do) and stops by itself when the session it checks is gone or a newer check opened.
class SplashCheckController : public QObject {
  Q_OBJECT
public:
  static constexpr int kWatchdogMs = 10'000;
  static constexpr int kServerSelectionWaitMs = 2'000;
  static constexpr int kPingLimitMs = 3'000;
  static constexpr int kSignInLimitMs = 20'000;
  static constexpr int kFlushDelayMs = 200;
  static constexpr int kErrorPauseMs = 1'000;

  struct Services {
    SplashSession& session;
    SplashServerSelection& servers;
    SplashAccounts& accounts;
    HealthProbe& health;
    Clock& clock;
    // Runs work after the current frame; the frame scheduler when not set.
    std::function<void(std::function<void()>)> postFrame = {};
    // The installed version for the greeting line; the application's when empty.
    QString appVersion = {};
  };

  SplashCheckController(Services services, bool accountSwitch, QObject* parent = nullptr);
  ~SplashCheckController() override;

  // Opening: the two greeting lines, then the check.
  void open();
  // The retry button.
  void retry();
  // The screen closed: timers stop, pending lines are dropped, late work does nothing.
  void close();

  bool isAccountSwitch() const { return _accountSwitch; }
  const QString& statusKey() const { return _statusKey; }
  bool isBusy() const { return _busy; }
  bool isFailed() const { return _failed; }
  const std::vector<SplashLogEntry>& shownLog() const { return _shownLog; }
  const std::vector<SplashLogEntry>& pendingLog() const { return _pendingLog; }
  std::optional<SplashLogEntry> latestEntry() const { return latestSplashLogEntry(_pendingLog, _shownLog); }
  int runEpoch() const { return _epoch; }
  bool hasNavigated() const { return _navigated; }
  // Whether the stored list was shown before the check ended.
  bool isHomeShownAhead() const { return _homeShown; }

  static bool isTransientAuthError(const QString& errorText);
  static QString resolveAuthFailureReason(const QString& errorText);
  static QString accountAccessRoute(const QString& reason);
  // The text a log line shows for an error.
  static QString errorText(std::exception_ptr error);

Q_SIGNALS:
  void changed();
  // Replace the splash route by `location`.
  void navigateRequested(const QString& location);
  // The stored list is being shown while the check goes on: its owner keeps it past the screen.
  void continuesBehindHome();
  // A check that went on behind the list has nothing more to do.
  void finished();

private:
  void _performStartupCheck();
  QCoro::Task<void> _performCheck(int epoch);
  QCoro::Task<void> _performCheckSteps(int epoch);
  void _onWatchdog(int epoch);
  QCoro::Task<void> _recoverAfterWatchdog(int epoch, QString error);
  QCoro::Task<bool> _pingServer(int epoch);
  QCoro::Task<std::optional<QString>> _resolveAccountState(QString slot);
  QCoro::Task<QList<QString>> _loadAlternativeActiveAccounts(QString excludedSlot);
  QCoro::Task<bool> _trySwitchToAnotherAccount(int epoch, std::optional<QString> excludedSlot, QString reason);
  QCoro::Task<void> _navigateToEntryPointOrAccountAccess(int epoch, QString reason,
                                                         std::optional<QString> excludedSlot = std::nullopt);
  QCoro::Task<void> _navigateToDeviceLinkOrAccountAccess(int epoch, std::optional<QString> excludedSlot);
  QCoro::Task<void> _signIn(int epoch, QString slot);
  // How reading the keys ended (QCoro keeps results beside an exception, so it is wrapped).
  struct KeysRead {
    std::exception_ptr failure;
  };
  QCoro::Task<KeysRead> _loadKeysAhead(int epoch);
  void _showHomeAhead(int epoch, const QString& slot);
  void _runEnded(int epoch);
  void _stop();
  bool _hasUsableSession() const;
  bool _alive(int epoch) const;
  void _navigateToHome(int epoch);
  void _go(int epoch, const QString& location);
  void _addLog(const QString& message, LogType level);
  void _scheduleFlushLogs();
  void _stopWatchdog();
  void _setStatus(const QString& key);

  SplashSession& _session;
  SplashServerSelection& _servers;
  SplashAccounts& _accounts;
  HealthProbe& _health;
  Clock& _clock;
  std::function<void(std::function<void()>)> _postFrame;
  QString _appVersion;
  bool _accountSwitch;

  bool _shown = true;
  bool _navigated = false;
  // The stored list is shown and the check goes on behind it; once the screen closed, detached.
  bool _homeShown = false;
  bool _detached = false;
  bool _wentElsewhere = false;
  bool _running = false;
  QString _checkedSlot;
  // Which check opened last, in the whole program: an older one behind the list stops.
  int _serial = 0;
  static inline int s_latestSerial = 0;
  int _epoch = 0;
  QString _statusKey = QStringLiteral("splash_starting");
  bool _busy = true;
  bool _failed = false;
  std::vector<SplashLogEntry> _shownLog;
  std::vector<SplashLogEntry> _pendingLog;
  ClockTimer* _flushTimer = nullptr;
  ClockTimer* _watchdog = nullptr;
};

}  // namespace tamrix
