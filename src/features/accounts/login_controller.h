#pragma once

#include "core/guarded_run.h"
#include "core/json.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace tamrix {

namespace platform {
class Preferences;
}
class QrSessionApi;
class Clock;
class ClockTimer;
class DeviceLinkService;
class QrSignInSession;
class SavedAccounts;

// What the sign-in screen draws.
struct LoginViewState {
  bool loading = true;
  bool legacyBackend = false;
  std::optional<QString> qrPayload;
  std::optional<QString> errorText;
  int savedAccountCount = 0;
  bool operator==(const LoginViewState&) const = default;
};

// The sign-in screen without its window: opens a QR sign-in session at the server, polls it every
// 2 s on the injected clock, and once another device approved it signs in from the account package
// that device sent (or from the token the server issued), then asks for "/".
class LoginController : public QObject {
  Q_OBJECT
public:
  struct Deps {
    QrSessionApi& qrSessions;
    QrSignInSession& session;
    SavedAccounts& accounts;
    DeviceLinkService& deviceLink;
    platform::Preferences& preferences;
    Clock& clock;
    std::function<QCoro::Task<QString>()> deviceName;
    std::function<void(const QString&)> copyText;
    std::function<void(const QString&)> showSuccess;
  };
  static constexpr std::chrono::milliseconds kPollInterval{2000};
  // How long a fallback sign-in waits for the session's deferred setup before it opens "/".
  static constexpr std::chrono::milliseconds kSetupLimit{15000};

  explicit LoginController(Deps deps, QObject* parent = nullptr);
  ~LoginController() override;

  const LoginViewState& state() const { return _state; }
  const std::optional<QString>& sessionId() const { return _sessionId; }
  bool isPolling() const;
  bool isPollInFlight() const { return _pollInFlight; }
  // Polls the ticks started: a poll's request reaches the server some turns after it started.
  int pollsStarted() const { return _pollsStarted; }

  // Reads the saved accounts and opens the first session.
  void start();
  // A fresh QR session; the old one is no longer polled.
  void createQrSession();
  void copyQrPayload();
  void openOnboarding() { Q_EMIT pushRequested(QStringLiteral("/onboarding")); }
  void openSavedAccounts() { Q_EMIT pushRequested(QStringLiteral("/account-access?reason=session_missing")); }
  void openServerChoice() { Q_EMIT pushRequested(QStringLiteral("/server")); }

  // The "tamrix://qr-login?" text for a session, form-encoded.
  static QString buildQrPayload(const QString& sessionId, const QString& secret, const QString& server,
                                const QString& deviceName = {});
  static bool isTransientPollingError(const std::exception_ptr& error);
  static QString humanizePollingError(const std::exception_ptr& error, bool approvalSeen, bool legacyBackend);

Q_SIGNALS:
  void changed();
  // Replaces the location (the signed-in session opens "/").
  void navigateRequested(const QString& location);
  // Opens a location on top of this one.
  void pushRequested(const QString& location);

private:
  static QCoro::Task<void> _createRun(GuardedRun<LoginController> run);
  static QCoro::Task<void> _pollRun(GuardedRun<LoginController> run);
  static QCoro::Task<void> _applyPackage(GuardedRun<LoginController> run, QString encryptedPackage, QString secret,
                                         QString token, std::optional<Json> user);
  void _refreshSavedAccounts();
  void _startPolling();
  void _stopPolling();
  void _onTick();
  void _fail(const QString& text);
  void _finish();

  Deps _deps;
  LoginViewState _state;
  RunEpoch _epoch;
  ClockTimer* _pollTimer = nullptr;
  bool _pollInFlight = false;
  int _pollsStarted = 0;
  bool _approvalSeen = false;
  std::optional<QString> _sessionId;
  std::optional<QString> _secret;
  std::optional<QString> _server;
  std::optional<QDateTime> _expiry;
};

}  // namespace tamrix
