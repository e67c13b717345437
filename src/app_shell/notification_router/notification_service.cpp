/*
 * Builds the parts of the notification router and connects them to their event sources: the
 * server-sent stream, the realtime channel, the application lifecycle, the call service and the
 * runtime policy. Both event sources feed the same handlers, which receive "sse" or "ws" where the
 * origin matters. The setters may run before `initialize`, so each one copes with collaborators or
 * state that are not there yet. Three flags, combined in `shouldKeepSseChannelActive`, decide
 * whether the stream should be connected.
 */
#include "app_shell/notification_router/notification_service.h"

#include "app_shell/notification_router/native_call_notification_service.h"
#include "logging/logger.h"
#include "platform/app_lifecycle.h"
#include "platform/preferences.h"
#include "providers/connectivity_provider.h"
#include "services/account/token_manager.h"
#include "services/api/api_service.h"
#include "services/call_events/call_service_port.h"
#include "services/policy/client_network_policy_service.h"
#include "services/policy/client_runtime_control_prefs.h"
#include "services/policy/client_runtime_control_service.h"
#include "services/realtime/realtime_channel.h"
#include "services/realtime/sse_notification_service.h"

#include <stdexcept>

namespace tamrix {
namespace {

// Names the stored value that `initialize` reads and `setForceSseForeground` writes; under another
// name the user's saved choice would no longer be found.
constexpr const char* kForceSseForegroundKey = "force_sse_foreground_v1";

// Runs inside the initializer list, so a null lifecycle throws before the event parts are built
// and before the constructor body connects to its signal.
AppLifecycle* requiredLifecycle(AppLifecycle* lifecycle) {
  if (!lifecycle) throw std::invalid_argument("NotificationService needs its lifecycle");
  return lifecycle;
}

}  // namespace

// Members are built in the order the class declares them, not the order written here: clock,
// memory, gates and arbiter must stay declared ahead of the parts that take them. Only single
// fields of `deps` are moved out, so its plain pointers remain readable. The parts are given
// `_session`, because `deps.session` is already empty by then. No call service or API service is
// set yet at this point.
NotificationService::NotificationService(Deps deps, QObject* parent)
    : QObject(parent),
      _prefs(deps.prefs),
      _clock(deps.clock ? *deps.clock : Clock::system()),
      _sse(deps.sse),
      _networkPolicy(deps.networkPolicy),
      _runtimeControl(deps.runtimeControl),
      _tokens(deps.tokens),
      _nativeCalls(deps.nativeCalls),
      _lifecycle(requiredLifecycle(deps.lifecycle)),
      _session(std::move(deps.session)),
      _memory(deps.prefs, _clock),
      _gates(_memory, _clock),
      _arbiter(_clock),
      _lastPush(deps.prefs, _clock),
      _accountGate(std::move(deps.activeAccounts), deps.prefs),
      _messages({.prefs = deps.prefs,
                 .clock = _clock,
                 .tokens = deps.tokens,
                 .unreadCounts = deps.unreadCounts,
                 .notifications = deps.notifications,
                 .accountGate = _accountGate,
                 .lastPush = _lastPush},
                {.systemNotificationsAllowed = [this] { return runtimeAllowsSystemNotifications(); }}),
      _sessionEvents({.prefs = deps.prefs,
                      .runtimeControl = deps.runtimeControl,
                      .accountProfiles = deps.accountProfiles,
                      .deviceIds = deps.deviceIds,
                      .session = _session,
                      .api = _apiService}),
      _callEvents({.clock = _clock,
                   .placeholderDomain = deps.placeholderDomain,
                   .memory = _memory,
                   .gates = _gates,
                   .arbiter = _arbiter,
                   .contacts = deps.contacts,
                   .deviceIds = deps.deviceIds,
                   .nativeCalls = deps.nativeCalls,
                   .calls = _callService,
                   .api = _apiService}),
      _navigator({.clock = _clock, .calls = _callService}, std::move(deps.callNavigation)),
      _hostCalls({.clock = _clock,
                  .memory = _memory,
                  .arbiter = _arbiter,
                  .callEvents = _callEvents,
                  .navigator = _navigator,
                  .nativeCalls = deps.nativeCalls,
                  .calls = _callService,
                  .api = _apiService}),
      _pendingWork({.clock = _clock,
                    .arbiter = _arbiter,
                    .callEvents = _callEvents,
                    .networkPolicy = deps.networkPolicy,
                    .calls = _callService}),
      _taps({.prefs = deps.prefs,
             .clock = _clock,
             .notifications = deps.notifications,
             .unreadCounts = deps.unreadCounts,
             .contacts = deps.contacts,
             .accountProfiles = deps.accountProfiles,
             .localCache = deps.localCache,
             .session = _session,
             .navigator = _navigator,
             .api = _apiService}) {
  // With `this` as context object, Qt drops the connection when the service is destroyed, so the
  // captured pointer is not used after that.
  QObject::connect(_lifecycle, &AppLifecycle::stateChanged, this,
                   [this](AppLifecycleState state) { didChangeAppLifecycleState(state); });

  if (_runtimeControl) {
    // The control service holds these callbacks and they capture a bare `this`. The weak pointer
    // tells them whether the service still lives: once the destructor resets `_alive`, `lock()`
    // yields null and the callback returns an already finished task.
    std::weak_ptr<bool> alive = _alive;
    _runtimeControl->onPolicyApplied = [this, alive](ClientRuntimeControlSnapshot snapshot,
                                                     QString reason) -> QCoro::Task<void> {
      // Not a coroutine itself: the member coroutine holds its arguments.
      if (!alive.lock()) return []() -> QCoro::Task<void> { co_return; }();
      return _handleRuntimePolicyApplied(std::move(snapshot), std::move(reason));
    };
    _runtimeControl->onReconnectNotifications = [this, alive](QString reason) -> QCoro::Task<void> {
      if (!alive.lock()) return []() -> QCoro::Task<void> { co_return; }();
      return _reconnectNotificationChannels(std::move(reason));
    };
  }
}

// Marks the service dead first, then clears what others hold of it. `_chatService` is a raw
// pointer and is used here, so the channel must outlive this service or be replaced through
// `setChatService` beforehand.
NotificationService::~NotificationService() {
  _alive.reset();
  if (_runtimeControl) {
    _runtimeControl->onPolicyApplied = nullptr;
    _runtimeControl->onReconnectNotifications = nullptr;
  }
  _unsubscribeFromWebSocketEvents(_chatService);
  if (_callServiceListener) QObject::disconnect(_callServiceListener);
}

// ---- wiring ----

void NotificationService::setApiService(ApiService* api) {
  _apiService = api;
  _messages.setApiService(api);
  if (_networkPolicy) _networkPolicy->setApiService(api);
  if (_runtimeControl) _runtimeControl->setApiService(api);
  initializeActionsHandler(api);
  if (_sse && api) {
    // An empty base URL is skipped, which keeps whatever address the stream already has. The token
    // is passed on even when absent, and both are set before the connection attempt further down.
    if (!api->baseUrl().isEmpty()) _sse->setBaseUrl(api->baseUrl());
    _sse->updateAuthToken(api->token());
  }
  if (_initialized) refreshTokenAndSendToServer(true, false);
  // With default flags nothing connects before `initialize`: fallback, forced foreground and
  // assist are all false until something sets them.
  if (shouldKeepSseChannelActive()) _connectSseFallback();
  // Not awaited. It looks the token up again with the stored fallbacks, so a token missing from
  // the API service can still reach the stream; `false` leaves an open stream connected as it is.
  _updateBackgroundServiceToken(false);
  if (api && api->token() && !api->token()->isEmpty())
    _refreshClientNetworkPolicyIfDue(QStringLiteral("api_service_set"), false);
}

void NotificationService::setConnectivityProvider(ConnectivityProvider* provider) {
  // A change of the network path needs nothing of this service on this platform.
  _connectivityProvider = provider;
}

void NotificationService::setCallService(CallServicePort* calls) {
  // The old listener goes before the pointer changes; otherwise a replaced call service would keep
  // triggering the pending work. Passing null just detaches.
  if (_callServiceListener) QObject::disconnect(_callServiceListener);
  _callService = calls;
  if (!calls) return;
  _callServiceListener =
      QObject::connect(calls, &CallServicePort::changed, this, [this] { _pendingWork.handleCallServiceStateChange(); });
  // What waited for the call service, in this order.
  _pendingWork.handleCallServiceStateChange();
  _pendingWork.processPendingIncomingInvite();
  _hostCalls.processPendingAcceptInvite();
  _pendingWork.processPendingNativeAudioSessionEvents(QStringLiteral("set_call_service"));
}

CallServicePort* NotificationService::callService() const { return _callService.data(); }

void NotificationService::setChatService(RealtimeChannel* chat) {
  // Must run while `_chatService` still names the old channel, since the stored handlers are
  // registered there. A null new channel ends with no subscriptions.
  _unsubscribeFromWebSocketEvents(_chatService);
  _chatService = chat;
  _listenToWebSocketEvents();
}

void NotificationService::initializeActionsHandler(ApiService*) {
  // Notification actions keep no state on this platform: no notification carries buttons.
}

// ---- lifecycle ----

QCoro::Task<void> NotificationService::initialize() {
  // `_initialized` is set only after the last step has succeeded, so a failed run is logged, not
  // thrown, and a later call goes through all the steps again.
  if (_initialized) co_return;
  QPointer<NotificationService> self(this);
  try {
    _forceSseForeground = _prefs ? _prefs->getBool(QString::fromLatin1(kForceSseForegroundKey)).value_or(false) : false;
    // Loads the last stored policy, so the forced-foreground and system-notification checks
    // already follow it before the first refresh. Without preferences there is no snapshot and the
    // defaults apply.
    if (_prefs) _runtimeControlSnapshot = ClientRuntimeControlPrefs::load(*_prefs);
    // From here `shouldKeepSseChannelActive` is true whatever the other two flags say. The stream
    // itself is left for a later step to connect.
    _sseFallbackEnabled = true;
    _initializeSse();
    // Calls that ended shortly before a restart stay ended: a replayed invite must not ring.
    _memory.restoreStored();
    auto initializing = _taps.initializeLocalNotifications();
    co_await initializing;
    // The service may have been deleted while the gateway initialised; touching a member before
    // this check would then use freed memory.
    if (!self) co_return;
    _initialized = true;
  } catch (const std::exception& error) {
    if (!self) co_return;
    AppLogger::instance().e(QStringLiteral("❌ Failed to initialize NotificationService"),
                            QString::fromUtf8(error.what()));
  }
}

// Clearing `_initialized` allows another `initialize`, which installs the stream callbacks again.
// It does not resubscribe to the realtime channel or the call service: that takes `setChatService`
// and `setCallService`.
void NotificationService::dispose() {
  _unsubscribeFromWebSocketEvents(_chatService);
  _callEvents.dispose();
  _pendingWork.dispose();
  if (_callServiceListener) QObject::disconnect(_callServiceListener);
  _callServiceListener = {};
  if (_sse) _sse->dispose();
  _initialized = false;
}

void NotificationService::didChangeAppLifecycleState(AppLifecycleState state) {
  _pendingWork.followLifecycle(state);
  // Only a return to the foreground asks for a refresh, and unforced, so the policy service
  // decides whether one is due.
  if (state == AppLifecycleState::resumed) _refreshClientNetworkPolicyIfDue(QStringLiteral("lifecycle_resumed"), false);
}

// ---- the stream ----

bool NotificationService::_effectiveForceSseForeground() const {
  // A snapshot has the last word and receives the local choice as input; without one the local
  // choice stands alone.
  if (_runtimeControlSnapshot) return _runtimeControlSnapshot->allowForceSseForeground(_forceSseForeground);
  return _forceSseForeground;
}

bool NotificationService::shouldKeepSseChannelActive() const {
  // One flag is enough: with fallback and forced foreground off and the assist on, the result is
  // true.
  return _sseFallbackEnabled || _effectiveForceSseForeground() || _adaptiveSseAssist;
}

bool NotificationService::runtimeAllowsSystemNotifications() const {
  // Without a policy snapshot, notifications are allowed; only a loaded policy can forbid them.
  return !_runtimeControlSnapshot || _runtimeControlSnapshot->allowSystemNotifications();
}

void NotificationService::_connectSseFallback() {
  // The connected check makes repeated calls harmless, so callers need not track the stream's
  // state.
  if (_sse && !_sse->isConnected()) _sse->connect();
}

QCoro::Task<void> NotificationService::setAdaptiveSseAssist(bool enabled, QString reason) {
  // Setting the same value again does nothing, not even a log line.
  if (enabled == _adaptiveSseAssist) co_return;
  _adaptiveSseAssist = enabled;
  AppLogger::instance().d(
      QStringLiteral("📡 SSE assist %1 (%2)").arg(enabled ? QStringLiteral("on") : QStringLiteral("off"), reason));
  // Before `initialize` the flag is only remembered. Switching the assist off clears the flag but
  // does not close an open stream.
  if (_initialized && enabled) {
    _initializeSse();
    _connectSseFallback();
  }
}

QCoro::Task<void> NotificationService::setForceSseForeground(bool value) {
  // Changes the flag and its stored value only; an effect on the connection waits for the next
  // caller that checks `shouldKeepSseChannelActive`.
  _forceSseForeground = value;
  if (_prefs) _prefs->setBool(QString::fromLatin1(kForceSseForegroundKey), value);
  co_return;
}

// Assigns every callback anew, so running it again replaces the earlier set and no event is
// handled twice.
void NotificationService::_initializeSse() {
  if (!_sse) return;
  try {
    QPointer<NotificationService> self(this);
    // The lambdas capture a guarded pointer, not `this`, because the stream can outlive the
    // service. The static call handlers are given that pointer as it is, while the member calls
    // below test it first.
    _sse->onCallInvite = [self](const Json& event) { _onCallInvite(self, event, QStringLiteral("sse")); };
    _sse->onCallCancel = [self](const Json& event) {
      _onCallTerminal(self, event, QStringLiteral("sse"), QStringLiteral("call_cancel"));
    };
    // Three event types share one terminal handler and differ only in the last argument: a
    // `call_ended` from the stream arrives as "sse" with "call_ended", the same event from the
    // realtime channel as "ws" with "call_ended".
    _sse->onCallEnded = [self](const Json& event) {
      _onCallTerminal(self, event, QStringLiteral("sse"), QStringLiteral("call_ended"));
    };
    _sse->onCallAnsweredElsewhere = [self](const Json& event) {
      _onCallTerminal(self, event, QStringLiteral("sse"), QStringLiteral("call_answered_elsewhere"));
    };
    // Chat messages are taken from the stream only; the realtime subscriptions below have none,
    // but add `call_updated` and `service_announcement`.
    _sse->onChatMessage = [self](const Json& event) {
      if (self) self->_messages.onNewMessage(event);
    };
    _sse->onSessionRevoked = [self](const Json& event) {
      if (self) self->_sessionEvents.handleSessionRevokedPayload(event, QStringLiteral("sse"));
    };
    _sse->onRuntimePolicyChanged = [self](const Json& event) {
      if (self) self->_sessionEvents.handleRuntimePolicyEvent(event, QStringLiteral("sse"));
    };
    _sse->onRuntimeAction = [self](const Json& event) {
      if (self) self->_sessionEvents.handleRuntimeActionEnvelope(event, QStringLiteral("sse"));
    };
    _sse->onConnected = [] {};
    _sse->onDisconnected = [](const std::optional<QString>& reason) {
      AppLogger::instance().w(QStringLiteral("⚠️ SSE: Disconnected (%1)").arg(reason.value_or(QString())));
    };
  } catch (const std::exception& error) {
    AppLogger::instance().e(QStringLiteral("❌ SSE initialization failed"), QString::fromUtf8(error.what()));
  }
}

void NotificationService::_listenToWebSocketEvents() {
  if (!_chatService) return;
  // Removes earlier registrations first, so a repeated call does not leave two handlers for one
  // type.
  _unsubscribeFromWebSocketEvents(_chatService);
  QPointer<NotificationService> self(this);
  auto on = [this](const char* type, RealtimeHandlerFn fn) {
    RealtimeHandler handler = makeRealtimeHandler(std::move(fn));
    // The very handler object that is registered is kept, because `offWebSocketEvent` needs it
    // back for removal. The map holds one per type: registering a type twice would overwrite the
    // first entry, and that handler could no longer be removed.
    _webSocketHandlers[QString::fromLatin1(type)] = handler;
    _chatService->onWebSocketEvent(QString::fromLatin1(type), handler);
  };
  on("call_invite", [self](const Json& data) { _onCallInvite(self, data, QStringLiteral("ws")); });
  on("call_cancel",
     [self](const Json& data) { _onCallTerminal(self, data, QStringLiteral("ws"), QStringLiteral("call_cancel")); });
  on("call_ended",
     [self](const Json& data) { _onCallTerminal(self, data, QStringLiteral("ws"), QStringLiteral("call_ended")); });
  on("call_answered_elsewhere", [self](const Json& data) {
    _onCallTerminal(self, data, QStringLiteral("ws"), QStringLiteral("call_answered_elsewhere"));
  });
  on("call_updated", [self](const Json& data) { _onCallUpdated(self, data); });
  on("session_revoked", [self](const Json& data) {
    if (self) self->_sessionEvents.handleSessionRevokedPayload(data, QStringLiteral("ws"));
  });
  on("client_runtime_policy_changed", [self](const Json& data) {
    if (self) self->_sessionEvents.handleRuntimePolicyEvent(data, QStringLiteral("ws"));
  });
  on("client_runtime_action", [self](const Json& data) {
    if (self) self->_sessionEvents.handleRuntimeActionEnvelope(data, QStringLiteral("ws"));
  });
  on("service_announcement", [self](const Json& data) {
    if (self) self->_sessionEvents.handleServiceAnnouncement(data);
  });
}

void NotificationService::_unsubscribeFromWebSocketEvents(RealtimeChannel* chat) {
  // Handlers are stored only while a channel is set, so with a null channel there is nothing to
  // remove.
  if (!chat) return;
  for (const auto& [type, handler] : _webSocketHandlers) chat->offWebSocketEvent(type, handler);
  _webSocketHandlers.clear();
}

QCoro::Task<std::optional<QString>> NotificationService::_resolveAuthToken() {
  // Sources are tried from the most current to the oldest: API service, token store, preferences.
  // A blank token counts as missing, so "  " falls through to the next source; an accepted token
  // is returned untrimmed.
  if (_apiService) {
    const auto token = _apiService->token();
    if (token && !token->trimmed().isEmpty()) co_return token;
  }
  if (_tokens) {
    try {
      const auto stored = co_await _tokens->getToken();
      if (stored && !stored->trimmed().isEmpty()) co_return stored;
    } catch (...) {
    }
  }
  if (_prefs) {
    // Legacy keys: `access_token` only counts when `auth_token` is absent.
    const auto legacy = _prefs->containsKey(QStringLiteral("auth_token"))
                            ? _prefs->getString(QStringLiteral("auth_token"))
                            : _prefs->getString(QStringLiteral("access_token"));
    // A blank `auth_token` therefore ends in no token, even when `access_token` holds one, because
    // the choice above goes by the key's presence.
    if (legacy && !legacy->trimmed().isEmpty()) co_return legacy;
  }
  co_return std::nullopt;
}

QCoro::Task<void> NotificationService::_updateBackgroundServiceToken(bool reconnectSseIfNeeded) {
  QPointer<NotificationService> self(this);
  try {
    const auto token = co_await _resolveAuthToken();
    if (!self || !_sse) co_return;
    // Passed on even when no token was found, so the stream does not keep an earlier one.
    _sse->updateAuthToken(token);
    // Only a stream that is already open is reconnected, to take up the new token. A closed one is
    // left to the caller, which follows with `_connectSseFallback`.
    if (token && !token->isEmpty() && reconnectSseIfNeeded && shouldKeepSseChannelActive() && _sse->isConnected()) {
      co_await _sse->reconnect();
    }
  } catch (const std::exception& error) {
    if (!self) co_return;
    AppLogger::instance().e(QStringLiteral("❌ Failed to update BackgroundService token"),
                            QString::fromUtf8(error.what()));
  }
}

QCoro::Task<void> NotificationService::onAuthReady() {
  QPointer<NotificationService> self(this);
  const QString reason = QStringLiteral("auth_ready");
  // The forced policy refresh comes first, since a new snapshot can change the flags read at the
  // end. Address and token then follow before any connection is made.
  auto refreshing = _refreshClientNetworkPolicyIfDue(reason, true);
  co_await refreshing;
  if (!self) co_return;
  if (_sse && _apiService && !_apiService->baseUrl().isEmpty()) _sse->setBaseUrl(_apiService->baseUrl());
  co_await _updateBackgroundServiceToken(true);
  if (!self) co_return;
  if (shouldKeepSseChannelActive()) _connectSseFallback();
}

QCoro::Task<void> NotificationService::unregisterCurrentSessionDeviceToken() {
  QPointer<NotificationService> self(this);
  auto unregistering = _sessionEvents.unregisterCurrentSessionDeviceToken();
  // The device is unregistered before the stream loses its connection and token. The guard matters
  // here because a logout may tear the service down during the wait.
  co_await unregistering;
  if (!self) co_return;
  // The stream of the ending session closes with it.
  if (_sse) {
    _sse->disconnect(QStringLiteral("logout"));
    _sse->updateAuthToken(std::nullopt);
  }
}

QCoro::Task<void> NotificationService::refreshTokenAndSendToServer(bool, bool) {
  // No push messaging service exists for this desktop: there is no token to register.
  co_return;
}

QCoro::Task<void> NotificationService::_refreshClientNetworkPolicyIfDue(QString reason, bool force) {
  // An overlapping request is dropped, not queued: a forced refresh that arrives while another
  // runs returns at once. Without a runtime control service the network policy is not asked
  // either.
  if (_runtimeControlSyncInFlight || !_runtimeControl) co_return;
  QPointer<NotificationService> self(this);
  _runtimeControlSyncInFlight = true;
  try {
    const ClientRuntimeControlRefreshResult runtime = co_await _runtimeControl->refreshIfDue(force, reason);
    if (!self) co_return;
    // The older network policy is asked only if runtime control brought nothing: not fetched with
    // 0 actions handled leads to a request with reason "legacy_fallback:auth_ready", while not
    // fetched with 2 handled does not.
    if (!runtime.fetched && runtime.pendingActionsHandled == 0 && _networkPolicy) {
      const QString fallbackReason = QStringLiteral("legacy_fallback:") + reason;
      auto refreshing = _networkPolicy->refreshIfDue(force, fallbackReason);
      co_await refreshing;
      if (!self) co_return;
    }
  } catch (const std::exception& error) {
    if (!self) co_return;
    // The flag must be cleared on this path as well as on the normal one; left set, it would block
    // every later refresh.
    _runtimeControlSyncInFlight = false;
    AppLogger::instance().w(
        QStringLiteral("⚠️ Policy refresh failed (%1): %2").arg(reason, QString::fromUtf8(error.what())));
    co_return;
  }
  _runtimeControlSyncInFlight = false;
}

QCoro::Task<void> NotificationService::_handleRuntimePolicyApplied(ClientRuntimeControlSnapshot snapshot, QString) {
  // Both values are read before the snapshot is replaced, because both depend on it; read
  // afterwards they would equal the new ones and no change would show.
  const bool keepBefore = shouldKeepSseChannelActive();
  const bool forceBefore = _effectiveForceSseForeground();
  _runtimeControlSnapshot = std::move(snapshot);
  // A policy that arrives before `initialize` is kept for later checks but does not touch the
  // stream.
  if (!_initialized) co_return;
  if (keepBefore != shouldKeepSseChannelActive() || forceBefore != _effectiveForceSseForeground())
    _connectSseFallback();
}

QCoro::Task<void> NotificationService::_reconnectNotificationChannels(QString) {
  QPointer<NotificationService> self(this);
  // This reconnects a stream that is open; the check after it connects one that is closed, so
  // either state ends in a connection attempt with the current token.
  co_await _updateBackgroundServiceToken(true);
  if (!self) co_return;
  if (shouldKeepSseChannelActive()) _connectSseFallback();
  if (_chatService) {
    // Disconnecting first makes the channel open a new connection instead of staying on the
    // current one.
    _chatService->disconnectWebSocket();
    _chatService->connectWebSocket();
  }
}

}  // namespace tamrix
