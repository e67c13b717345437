/*
 * Owns the server event stream and the two policy services, and ties them to the session's life.
 * After sign-in the policies are refreshed first and the stream is opened next; at logout the
 * stream is closed and its token dropped. Policy events from the stream go to the runtime control
 * service, which can ask for a reconnect in return. Callbacks and coroutines hold a weak reference
 * to `_alive` and check it before touching the object again.
 */
#include "app_shell/notification_channels.h"

#include "logging/logger.h"
#include "logging/logger_service.h"
#include "services/api/api_service.h"
#include "services/policy/client_network_policy_service.h"
#include "services/policy/client_runtime_control_service.h"
#include "services/quic/preferences_quic_route_store.h"
#include "services/realtime/realtime_channel.h"
#include "services/realtime/sse_notification_service.h"

namespace tamrix {

// The route store goes into the network policy, and that into the runtime control. Members are
// initialised in the order of their declaration, so the class must declare them in this order too.
NotificationChannels::NotificationChannels(ApiService& api, platform::Preferences& prefs, TokenManager& tokens,
                                           Clock& clock)
    : _api(api),
      _routes(std::make_unique<PreferencesQuicRouteStore>(prefs)),
      _sse(std::make_unique<SseNotificationService>(clock)),
      _networkPolicy(std::make_unique<ClientNetworkPolicyService>(prefs, *_routes, clock)),
      _runtimeControl(std::make_unique<ClientRuntimeControlService>(*_networkPolicy, prefs, clock)) {
  _sse->setPreferences(&prefs);
  _sse->setTokenManager(&tokens);
  _networkPolicy->setApiService(&api);
  // The policy service gets the forwarding object, not the channel itself, so it can be wired
  // before a channel exists.
  _networkPolicy->setRealtimeChannel(&_channelControl);
  _runtimeControl->setApiService(&api);

  // Runtime events of the stream; the handlers never throw.
  std::weak_ptr<bool> alive = _alive;
  ClientRuntimeControlService* runtime = _runtimeControl.get();
  _sse->onRuntimePolicyChanged = [runtime, alive](const Json& event) {
    if (alive.lock()) runtime->handlePolicyChangedEvent(event, QStringLiteral("sse"));
  };
  _sse->onRuntimeAction = [runtime, alive](const Json& event) {
    if (!alive.lock()) return;
    const auto action = event.find("action");
    // The action may be wrapped, as in {"action": {...}}, or be the event itself; the inner object
    // is used when there is one.
    runtime->handleActionEvent(action != event.end() && action->is_object() ? *action : event, QStringLiteral("sse"));
  };
  _sse->onDisconnected = [](const std::optional<QString>& reason) {
    AppLogger::instance().w(QStringLiteral("⚠️ SSE: Disconnected (%1)").arg(reason.value_or(QString())));
  };
  // When the owner is gone the caller still gets a task, one that finishes without doing anything,
  // so it can await the result in either case.
  _runtimeControl->onReconnectNotifications = [this, alive](QString reason) -> QCoro::Task<void> {
    // Not a coroutine itself: it only starts the member coroutine, which holds its arguments.
    if (!alive.lock()) return []() -> QCoro::Task<void> { co_return; }();
    return _reconnectChannels(std::move(reason));
  };
}

NotificationChannels::~NotificationChannels() {
  // Dropped before the stream is closed, so a runtime event or reconnect request arriving during
  // the disconnect is ignored.
  _alive.reset();
  dispose();
}

void NotificationChannels::dispose() {
  if (_sse) _sse->disconnect(QStringLiteral("dispose"));
}

QCoro::Task<void> NotificationChannels::refreshTokenAndSendToServer(bool, bool) {
  // This desktop has no push service: there is no device token to register.
  co_return;
}

QCoro::Task<void> NotificationChannels::onAuthReady() {
  std::weak_ptr<bool> alive = _alive;
  const QString reason = QStringLiteral("auth_ready");
  auto refreshing = _refreshPolicies(reason, true);
  co_await refreshing;
  // The object may have been destroyed during the refresh, and connecting would then use freed
  // members.
  if (!alive.lock()) co_return;
  _connectStream();
}

QCoro::Task<void> NotificationChannels::unregisterCurrentSessionDeviceToken() {
  // No push token to drop; the stream of the ending session closes.
  _sse->disconnect(QStringLiteral("logout"));
  _sse->updateAuthToken(std::nullopt);
  co_return;
}

QCoro::Task<void> NotificationChannels::_refreshPolicies(QString reason, bool force) {
  // One refresh runs at a time. A second call returns at once, without waiting for the first and
  // without passing on its `force`.
  if (_policySyncInFlight) co_return;
  std::weak_ptr<bool> alive = _alive;
  _policySyncInFlight = true;
  try {
    const ClientRuntimeControlRefreshResult runtime = co_await _runtimeControl->refreshIfDue(force, reason);
    // With the owner gone even the flag must not be reset, because it is a member.
    if (!alive.lock()) co_return;
    // The network policy is refreshed on its own only if the runtime control neither fetched
    // anything nor handled an action. With nothing fetched and 0 actions the reason becomes
    // "legacy_fallback:auth_ready" after sign-in; with 1 action this step is skipped.
    if (!runtime.fetched && runtime.pendingActionsHandled == 0) {
      const QString fallbackReason = QStringLiteral("legacy_fallback:") + reason;
      auto refreshing = _networkPolicy->refreshIfDue(force, fallbackReason);
      co_await refreshing;
      if (!alive.lock()) co_return;
    }
  } catch (const std::exception& error) {
    if (!alive.lock()) co_return;
    // A failed refresh is logged and goes no further, so `onAuthReady` still opens the stream.
    AppLogger::instance().w(
        QStringLiteral("⚠️ Policy refresh failed (%1): %2").arg(reason, QString::fromUtf8(error.what())));
  }
  _policySyncInFlight = false;
}

void NotificationChannels::_connectStream() {
  if (!_api.baseUrl().isEmpty()) _sse->setBaseUrl(_api.baseUrl());
  // The address and token are set before connecting, so that the stream opens with the session's
  // present values. An empty address leaves the earlier one in place.
  _sse->updateAuthToken(_api.token());
  if (!_sse->isConnected()) _sse->connect();
}

QCoro::Task<void> NotificationChannels::_reconnectChannels(QString) {
  std::weak_ptr<bool> alive = _alive;
  // The token is renewed first, so the reconnect does not go out with the old one.
  _sse->updateAuthToken(_api.token());
  if (_sse->isConnected()) {
    co_await _sse->reconnect();
    if (!alive.lock()) co_return;
  } else {
    _connectStream();
  }
  // The channel is optional. Closing it before connecting forces a new connection.
  if (_channel) {
    _channel->disconnectWebSocket();
    _channel->connectWebSocket();
  }
}

void NotificationChannels::ChannelControl::connectWebSocket() {
  // Looked up on each call; without a channel the request is dropped, not kept for later.
  if (_owner._channel) _owner._channel->connectWebSocket();
}

void NotificationChannels::ChannelControl::disconnectWebSocket() {
  if (_owner._channel) _owner._channel->disconnectWebSocket();
}

QCoro::Task<void> NotificationChannels::StreamAssist::setAdaptiveSseAssist(bool enabled, QString reason) {
  // Repeating the present state neither logs nor connects. Switching off changes only the flag and
  // the log, and leaves an open stream as it is.
  if (enabled == _enabled) co_return;
  _enabled = enabled;
  LoggerService::instance().info(
      QStringLiteral("📡 SSE assist %1 (%2)").arg(enabled ? QStringLiteral("on") : QStringLiteral("off"), reason));
  // Only a session with a token has a stream to open.
  if (enabled && _owner._api.token()) _owner._connectStream();
}

void NotificationChannels::setCallService(CallPolicyTarget* calls) {
  // The target is set before the held-back reload is tried, as the reload needs it. Passing null
  // removes the target and tries nothing.
  _networkPolicy->setCallService(calls);
  // A reload the policy held back for want of a call service runs now.
  if (calls) _networkPolicy->tryApplyDeferredCallTransportReload();
}

}  // namespace tamrix
