/*
 * Timers, signals and socket events all end in `_evaluate`, which re-reads the current state and
 * then cancels the reconnect plan, asks for one, or switches the assist. At most one plan exists
 * at a time: `_scheduleWsReconnect` arms it and `_onReconnectTimer` spends it by connecting. The
 * socket handlers record the drop streak and the times of the last connect and drop, from which
 * the assist decisions are made. Evaluations do nothing before `start()` or after `dispose()`.
 */
#include "services/connectivity/connection_autopilot_service.h"

#include "core/clock.h"
#include "services/network/connectivity_state.h"
#include "services/policy/call_activity.h"
#include "services/realtime/realtime_channel.h"
#include "services/realtime/realtime_session.h"
#include "services/realtime/sse_assist_control.h"

#include <algorithm>

namespace tamrix {

ConnectionAutopilotService::ConnectionAutopilotService(RealtimeSession& auth, CallActivity& calls,
                                                       RealtimeChannel& channel, ConnectivityState& connectivity,
                                                       SseAssistControl& notifications, Clock& clock, QObject* parent)
    : QObject(parent),
      _auth(auth),
      _calls(calls),
      _channel(channel),
      _connectivity(connectivity),
      _notifications(notifications),
      _clock(clock) {
  // The handlers hold a weak pointer instead of `this`, so an event delivered after the service is
  // destroyed does nothing.
  QPointer<ConnectionAutopilotService> guard(this);
  _wsConnectedHandler = makeRealtimeHandler([guard](const Json&) {
    if (guard) guard->_onWsConnected();
  });
  _wsDisconnectedHandler = makeRealtimeHandler([guard](const Json&) {
    if (guard) guard->_onWsDisconnected();
  });
  _reconnectTimer = _clock.createTimer(this);
  _reconnectTimer->setSingleShot(true);
  QObject::connect(_reconnectTimer, &ClockTimer::timeout, this, &ConnectionAutopilotService::_onReconnectTimer);
  _connectivityDebounceTimer = _clock.createTimer(this);
  _connectivityDebounceTimer->setSingleShot(true);
  QObject::connect(_connectivityDebounceTimer, &ClockTimer::timeout, this, [this] {
    // Judges only the last change before the 800 ms of quiet. Going offline and back within that
    // time leaves before=false and now=true, which counts as restored.
    if (!_debounceBefore && _debounceNow) {
      // Reset here as well, because the call below returns before its own reset when a plan is
      // already pending.
      _reconnectStep = 0;
      _scheduleWsReconnect(QStringLiteral("network_restored"), true, true);
      _calls.triggerIncomingPollFast(QStringLiteral("autopilot_network_restore"));
    }
    _evaluateDetached(QStringLiteral("connectivity_changed"));
  });
  _tickTimer = _clock.createTimer(this);
  _tickTimer->setSingleShot(false);
  QObject::connect(_tickTimer, &ClockTimer::timeout, this,
                   [this] { _evaluateDetached(QStringLiteral("periodic_tick")); });
}

ConnectionAutopilotService::~ConnectionAutopilotService() {
  // Cuts the signals while the members still exist; the QObject base would do so only after they
  // are destroyed. Unlike `dispose()`, this leaves the assist as it is.
  for (const auto& c : _subscriptions) QObject::disconnect(c);
  if (_started) {
    _channel.offWebSocketEvent(QStringLiteral("connected"), _wsConnectedHandler);
    _channel.offWebSocketEvent(QStringLiteral("disconnected"), _wsDisconnectedHandler);
  }
}

void ConnectionAutopilotService::start() {
  // A second call must not get through, or every signal would be connected twice.
  if (_started) return;
  _started = true;
  _subscriptions.push_back(QObject::connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this,
                                            &ConnectionAutopilotService::didChangeAppLifecycleState));
  _subscriptions.push_back(QObject::connect(&_auth, &RealtimeSession::changed, this,
                                            [this] { _evaluateDetached(QStringLiteral("auth_changed")); }));
  _subscriptions.push_back(QObject::connect(&_connectivity, &ConnectivityState::changed, this,
                                            &ConnectionAutopilotService::_onConnectivityChanged));
  _subscriptions.push_back(QObject::connect(&_calls, &CallActivity::changed, this,
                                            [this] { _evaluateDetached(QStringLiteral("call_state_changed")); }));
  _channel.onWebSocketEvent(QStringLiteral("connected"), _wsConnectedHandler);
  _channel.onWebSocketEvent(QStringLiteral("disconnected"), _wsDisconnectedHandler);
  // Taken before any change arrives, as it is the "before" side of the first one: a start without
  // network lets the first regained network count as restored.
  _hadNetwork = _connectivity.hasNetwork();
  _wsConnected = _channel.isWebSocketConnected();
  _lifecycleState = AppLifecycle::instance().state();
  _tickTimer->stop();
  _tickTimer->start(kTickInterval);
  _evaluateDetached(QStringLiteral("startup"));
}

void ConnectionAutopilotService::didChangeAppLifecycleState(AppLifecycleState state) {
  _lifecycleState = state;
  _evaluateDetached(QStringLiteral("lifecycle_") + appLifecycleStateName(state));
}

QCoro::Task<void> ConnectionAutopilotService::dispose() {
  if (!_started) co_return;
  // Cleared first, so that an evaluation or reconnect that still comes in stops at its own check.
  _started = false;
  for (const auto& c : _subscriptions) QObject::disconnect(c);
  _subscriptions.clear();
  _channel.offWebSocketEvent(QStringLiteral("connected"), _wsConnectedHandler);
  _channel.offWebSocketEvent(QStringLiteral("disconnected"), _wsDisconnectedHandler);
  _tickTimer->stop();
  _connectivityDebounceTimer->stop();
  _cancelWsReconnectPlan(QStringLiteral("dispose"));
  if (_notifications.adaptiveSseAssistEnabled()) {
    // The awaited call works from locals and no member is touched after it, so the service may be
    // destroyed while the switch is still running.
    SseAssistControl* notifications = &_notifications;
    const QString reason = QStringLiteral("autopilot_dispose");
    auto switching = notifications->setAdaptiveSseAssist(false, reason);
    co_await switching;
  }
}

bool ConnectionAutopilotService::_hasAuthToken() const {
  const auto token = _auth.sessionToken();
  return token && !token->trimmed().isEmpty();
}

// Drops at 0 s and 30 s make a streak of 2 and a storm up to and including 75 s. A connect sets
// the streak to 0 and ends the storm at once.
bool ConnectionAutopilotService::isDisconnectStorm() const {
  return _lastWsDisconnectedAt && _disconnectStreak >= 2 && _clock.nowMs() - *_lastWsDisconnectedAt <= kStormWindowMs;
}

std::chrono::milliseconds ConnectionAutopilotService::reconnectRemaining() const {
  return _reconnectScheduled ? _reconnectTimer->remaining() : std::chrono::milliseconds(0);
}

void ConnectionAutopilotService::_evaluateDetached(const QString& reason) {
  // The coroutine starts immediately and runs to its first suspension, so a reconnect it asks for
  // is already planned when this returns.
  auto evaluation = _evaluate(QPointer<ConnectionAutopilotService>(this), reason);
  (void)evaluation;  // runs on by itself; each evaluation re-reads what it needs
}

// Static, with its arguments taken by value: they live in the coroutine frame, whereas `this` and
// the caller's string may be gone after a suspension.
QCoro::Task<void> ConnectionAutopilotService::_evaluate(QPointer<ConnectionAutopilotService> self, QString reason) {
  if (!self || !self->_started) co_return;
  self->_wsConnected = self->_channel.isWebSocketConnected();
  if (!self->_hasAuthToken()) {
    self->_cancelWsReconnectPlan(reason);
    if (self->_notifications.adaptiveSseAssistEnabled()) {
      const QString assistReason = QStringLiteral("no_auth:") + reason;
      auto switching = _setAdaptiveSseAssist(self, false, assistReason);
      co_await switching;
    }
    co_return;
  }
  // Without a network only the plan is dropped and the assist keeps its state; without a token it
  // is switched off too.
  if (!self->_connectivity.hasNetwork()) {
    self->_cancelWsReconnectPlan(reason);
    co_return;
  }
  // A pending plan makes this a no-op, so the periodic ticks do not keep pushing the reconnect
  // back.
  if (!self->_wsConnected) self->_scheduleWsReconnect(reason);
  // On is tested first and wins. When neither test holds, the assist stays as it is, which keeps
  // it from flapping between the two sets of conditions.
  if (self->_shouldAssistBeOn())
    co_await _setAdaptiveSseAssist(self, true, reason);
  else if (self->_shouldAssistBeOff())
    co_await _setAdaptiveSseAssist(self, false, reason);
}

QCoro::Task<void> ConnectionAutopilotService::_setAdaptiveSseAssist(QPointer<ConnectionAutopilotService> self,
                                                                    bool enabled, QString reason) {
  // Leaving early when nothing changes also preserves `_assistEnabledAt`; otherwise each
  // evaluation would restart the minimum on-time.
  if (!self || self->_notifications.adaptiveSseAssistEnabled() == enabled) co_return;
  SseAssistControl* notifications = &self->_notifications;
  co_await notifications->setAdaptiveSseAssist(enabled, reason);
  // The service may have been destroyed during the await, so the pointer is checked again before
  // the time is written.
  if (!self) co_return;
  if (enabled)
    self->_assistEnabledAt = self->_clock.nowMs();
  else
    self->_assistEnabledAt.reset();
}

bool ConnectionAutopilotService::_shouldAssistBeOn() const {
  if (!_hasAuthToken() || !_connectivity.hasNetwork()) return false;
  if (isDisconnectStorm()) return true;
  if (_calls.isCallCritical() && !_wsConnected) return true;
  // An unreachable server alone counts only in the foreground; a storm or a critical call without
  // a socket counts in any lifecycle state.
  return _connectivity.isServerUnreachable() && _lifecycleState == AppLifecycleState::resumed;
}

// Needs both a minimum on-time and a stable socket. With the assist on at 0 s and a connect at 30
// s, it may go off from 150 s, at the next evaluation. An assist this service did not switch on
// has no start time, so only the connection's age counts.
bool ConnectionAutopilotService::_shouldAssistBeOff() const {
  if (!_notifications.adaptiveSseAssistEnabled()) return false;
  if (_calls.isCallCritical() || !_wsConnected || isDisconnectStorm()) return false;
  const int64_t now = _clock.nowMs();
  if (_assistEnabledAt && now - *_assistEnabledAt < kAssistMinOnMs) return false;
  return _lastWsConnectedAt && now - *_lastWsConnectedAt >= kStableConnectionMs;
}

void ConnectionAutopilotService::_scheduleWsReconnect(const QString& reason, bool warmup, bool resetBackoff,
                                                      bool whileSigningIn) {
  (void)reason;
  // The first plan wins: while one is pending, later requests change neither its delay nor the
  // ladder step.
  if (!_started || !_hasAuthToken() || !_connectivity.hasNetwork() || (_auth.isSigningIn() && !whileSigningIn) ||
      _channel.isWebSocketConnected() || _channel.isWebSocketConnecting() || _reconnectScheduled)
    return;
  if (resetBackoff) _reconnectStep = 0;
  std::chrono::milliseconds delay;
  // The warm-up ignores the ladder and waits 800 to 1500 ms.
  if (warmup) {
    delay = std::chrono::milliseconds(800 + std::uniform_int_distribution<int>(0, 700)(_random));
  } else {
    // Step 2 gives 4000 to 4349 ms. The step is only read here; it climbs when a connect is
    // actually tried.
    const int step = std::clamp(_reconnectStep, 0, static_cast<int>(kLadderSeconds.size()) - 1);
    delay =
        std::chrono::milliseconds(kLadderSeconds[step] * 1000 + std::uniform_int_distribution<int>(0, 349)(_random));
  }
  _reconnectScheduled = true;
  _reconnectTimer->stop();
  _reconnectTimer->start(delay);
}

// The ladder step is kept, so a plan made after a cancellation goes on from the same delay.
void ConnectionAutopilotService::_cancelWsReconnectPlan(const QString& reason) {
  (void)reason;
  _reconnectTimer->stop();
  _reconnectScheduled = false;
}

void ConnectionAutopilotService::_onReconnectTimer() {
  // Must be cleared before the retry below, which would otherwise be refused as already planned.
  _reconnectScheduled = false;
  if (!_started || !_hasAuthToken() || !_connectivity.hasNetwork()) return;
  // Waits again on the same step, since no connect was tried.
  if (_auth.isSigningIn()) {
    _scheduleWsReconnect(QStringLiteral("auth_loading_retry"), false, false, true);
    return;
  }
  if (_channel.isWebSocketConnected() || _channel.isWebSocketConnecting()) return;
  _channel.connectWebSocket();
  // From step 0 the waits are 1, 2, 4, 8, 15, 30 and then 60 s for every further attempt.
  _reconnectStep = std::min(_reconnectStep + 1, static_cast<int>(kLadderSeconds.size()) - 1);
}

void ConnectionAutopilotService::_onConnectivityChanged() {
  const bool before = _hadNetwork;
  const bool now = _connectivity.hasNetwork();
  _hadNetwork = now;
  // Losing the network acts at once; only the reaction to its return waits for the debounce.
  if (!now) _cancelWsReconnectPlan(QStringLiteral("connectivity_lost"));
  _debounceBefore = before;
  _debounceNow = now;
  _connectivityDebounceTimer->stop();
  _connectivityDebounceTimer->start(kDebounce);
}

void ConnectionAutopilotService::_onWsDisconnected() {
  // A drop reported when the channel is already connected again must not count towards the streak.
  if (_channel.isWebSocketConnected()) return;
  _wsConnected = false;
  const int64_t now = _clock.nowMs();
  // The window runs from the previous drop, not the first: drops at 0, 40 and 80 s give a streak
  // of 3.
  if (!_lastWsDisconnectedAt || now - *_lastWsDisconnectedAt > kStormWindowMs)
    _disconnectStreak = 1;
  else
    ++_disconnectStreak;
  _lastWsDisconnectedAt = now;
  _connectivity.reportConnecting();
  _scheduleWsReconnect(QStringLiteral("ws_disconnected"));
  _evaluateDetached(QStringLiteral("ws_disconnected"));
}

void ConnectionAutopilotService::_onWsConnected() {
  _wsConnected = true;
  _cancelWsReconnectPlan(QStringLiteral("ws_connected"));
  _disconnectStreak = 0;
  _reconnectStep = 0;
  // Starts the 120 s the connection must last before the assist may go off.
  _lastWsConnectedAt = _clock.nowMs();
  _connectivity.reportOnline();
  _evaluateDetached(QStringLiteral("ws_connected"));
}

}  // namespace tamrix
