#pragma once

#include "core/json.h"
#include "services/account/device_link_session.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class Clock;
class ClockTimer;

// The new device's side of linking: starts a pairing, counts down to its expiry, polls every
// 2 seconds until the old device has approved, then opens and installs the account package and
// hands the window to the start-up check. Everything it reaches goes through its ports.
class DeviceLinkNewDeviceController : public QObject {
  Q_OBJECT
public:
  struct Ports {
    std::function<QCoro::Task<DeviceLinkSession>()> startSession;
    std::function<QCoro::Task<Json>(DeviceLinkSession session)> pull;
    // Opens the package with the secret, installs it and marks the onboarding done; throws on any
    // failure.
    std::function<QCoro::Task<void>(QString encryptedPackage, QString secret)> importPackage;
    std::function<std::optional<QString>()> currentSlot;
    std::function<QCoro::Task<std::vector<QString>>()> activeAccountSlots;
    // Replaces the current location.
    std::function<void(QString location)> go;
  };

  struct State {
    std::optional<DeviceLinkSession> session;
    bool loading = true;
    bool importing = false;
    std::optional<QString> error;
    std::optional<std::chrono::seconds> remaining;
    bool expired = false;
    int otherAccounts = 0;
  };

  static constexpr std::chrono::milliseconds kPollInterval{2000};
  static constexpr const char* kExpiredByClock = "QR истёк. Нажмите \"Сгенерировать новый QR\" и попробуйте ещё раз.";
  static constexpr const char* kExpiredByServer = "QR устарел или сессия истекла. Сгенерируйте новый QR и повторите.";

  DeviceLinkNewDeviceController(Ports ports, Clock& clock, QObject* parent = nullptr);

  const State& state() const { return _state; }
  // A pull is on its way: its answer has been read once this is false again.
  bool isPollInFlight() const { return _pollInFlight; }
  // Counts the other accounts and starts the first pairing.
  void begin();
  // A new pairing with a new id and secret; ignored while one is started or a package installed.
  void restart();
  // The account-access route for choosing another saved account.
  void chooseOtherAccount();
  // Stops both timers; nothing changes the state afterwards.
  void dispose();

  // "65:07": whole minutes (at least two digits) and seconds.
  static QString remainingText(std::chrono::seconds remaining);
  // "2025-03-04 05:06:07" in local time, or "—".
  static QString expiryText(const std::optional<QDateTime>& expiresAt);
  static bool readsAsExpiredPairing(const QString& failure);

Q_SIGNALS:
  void changed();

private:
  static QCoro::Task<void> _start(QPointer<DeviceLinkNewDeviceController> self, int epoch);
  static QCoro::Task<void> _countOthers(QPointer<DeviceLinkNewDeviceController> self);
  static QCoro::Task<void> _poll(QPointer<DeviceLinkNewDeviceController> self, int epoch);
  static QCoro::Task<void> _import(QPointer<DeviceLinkNewDeviceController> self, int epoch, QString package);
  void _startTimers();
  void _stopTimers();
  void _tick();
  void _markExpired(const QString& message);

  Ports _ports;
  Clock& _clock;
  State _state;
  ClockTimer* _pollTimer = nullptr;
  ClockTimer* _countdownTimer = nullptr;
  bool _pollInFlight = false;
  bool _disposed = false;
  int _epoch = 0;
};

}  // namespace tamrix
