#pragma once

#include "platform/app_lifecycle.h"
#include "services/realtime/realtime_handler.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>

namespace tamrix {

class CallActivity;
class Clock;
class ClockTimer;
class ConnectivityState;
class RealtimeChannel;
class RealtimeSession;
class SseAssistControl;

// Keeps the realtime channel up: evaluates the situation on sign-in changes, connectivity
// changes, call changes, lifecycle changes, the channel's own connects and drops and every 20 s;
// reconnects along a back-off ladder with jitter; and turns the notification router's
// server-sent-event assist on while the realtime channel cannot be relied on.
class ConnectionAutopilotService : public QObject {
  Q_OBJECT
public:
  static constexpr std::array<int, 7> kLadderSeconds = {1, 2, 4, 8, 15, 30, 60};
  static constexpr std::chrono::milliseconds kTickInterval{20'000};
  static constexpr std::chrono::milliseconds kDebounce{800};
  static constexpr int64_t kStormWindowMs = 45'000;
  static constexpr int64_t kAssistMinOnMs = 120'000;
  static constexpr int64_t kStableConnectionMs = 120'000;

  ConnectionAutopilotService(RealtimeSession& auth, CallActivity& calls, RealtimeChannel& channel,
                             ConnectivityState& connectivity, SseAssistControl& notifications, Clock& clock,
                             QObject* parent = nullptr);
  ~ConnectionAutopilotService() override;

  void start();
  QCoro::Task<void> dispose();
  void didChangeAppLifecycleState(AppLifecycleState state);

  // Seeds the jitter (tests).
  void seedJitter(uint32_t seed) { _random.seed(seed); }

  // State, for diagnostics and tests.
  bool isStarted() const { return _started; }
  bool isReconnectScheduled() const { return _reconnectScheduled; }
  int reconnectStep() const { return _reconnectStep; }
  std::chrono::milliseconds reconnectRemaining() const;
  int disconnectStreak() const { return _disconnectStreak; }
  bool isDisconnectStorm() const;

private:
  static QCoro::Task<void> _evaluate(QPointer<ConnectionAutopilotService> self, QString reason);
  static QCoro::Task<void> _setAdaptiveSseAssist(QPointer<ConnectionAutopilotService> self, bool enabled,
                                                 QString reason);
  void _evaluateDetached(const QString& reason);
  // `whileSigningIn`: the timer's own retry during a sign-in, which must not be refused by it.
  void _scheduleWsReconnect(const QString& reason, bool warmup = false, bool resetBackoff = false,
                            bool whileSigningIn = false);
  void _cancelWsReconnectPlan(const QString& reason);
  void _onReconnectTimer();
  void _onConnectivityChanged();
  void _onWsConnected();
  void _onWsDisconnected();
  bool _hasAuthToken() const;
  bool _shouldAssistBeOn() const;
  bool _shouldAssistBeOff() const;

  RealtimeSession& _auth;
  CallActivity& _calls;
  RealtimeChannel& _channel;
  ConnectivityState& _connectivity;
  SseAssistControl& _notifications;
  Clock& _clock;

  bool _started = false;
  ClockTimer* _tickTimer = nullptr;
  ClockTimer* _connectivityDebounceTimer = nullptr;
  ClockTimer* _reconnectTimer = nullptr;
  bool _reconnectScheduled = false;
  int _reconnectStep = 0;
  bool _wsConnected = false;
  int _disconnectStreak = 0;
  std::optional<int64_t> _lastWsConnectedAt;
  std::optional<int64_t> _lastWsDisconnectedAt;
  std::optional<int64_t> _assistEnabledAt;
  bool _hadNetwork = true;
  bool _debounceBefore = true;
  bool _debounceNow = true;
  AppLifecycleState _lifecycleState = AppLifecycleState::resumed;
  std::mt19937 _random{std::random_device{}()};
  RealtimeHandler _wsConnectedHandler;
  RealtimeHandler _wsDisconnectedHandler;
  std::vector<QMetaObject::Connection> _subscriptions;
};

}  // namespace tamrix
