#pragma once

#include "app_shell/notification_router/active_account_gate.h"
#include "app_shell/notification_router/call_event_gates.h"
#include "app_shell/notification_router/call_event_handlers.h"
#include "app_shell/notification_router/call_screen_navigator.h"
#include "app_shell/notification_router/call_suppression_memory.h"
#include "app_shell/notification_router/host_call_event_handlers.h"
#include "app_shell/notification_router/host_call_navigation.h"
#include "app_shell/notification_router/last_push_info.h"
#include "app_shell/notification_router/message_notifications.h"
#include "app_shell/notification_router/notification_tap_navigation.h"
#include "app_shell/notification_router/pending_call_work.h"
#include "app_shell/notification_router/session_event_handlers.h"
#include "app_shell/notification_router/session_event_hooks.h"
#include "core/clock.h"
#include "core/json.h"
#include "platform/app_lifecycle.h"
#include "providers/session/session_notification_hooks.h"
#include "services/call_events/call_phase.h"
#include "services/call_events/call_terminal_arbiter.h"
#include "services/policy/client_runtime_control_snapshot.h"
#include "services/realtime/realtime_handler.h"
#include "services/realtime/sse_assist_control.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tamrix {

namespace platform {
class Preferences;
}
class AccountProfilesService;
class ApiService;
class AppLifecycle;
class CallServicePort;
class ClientNetworkPolicyService;
class ClientRuntimeControlService;
class ConnectivityProvider;
class ContactsService;
class DeviceIdHelper;
class LocalCacheService;
class LocalNotificationsGateway;
class NativeCallNotificationService;
class RealtimeChannel;
class SseNotificationService;
class TokenManager;
class UnreadCountService;
class UpdateProvider;

// The router of server events. Events come from the server-sent event stream (whole event
// objects) and from the realtime channel (the event's `data` object); each type goes to its
// handler. Call events pass the account gate, the order and de-duplication gates and the terminal
// arbiter before the call service sees them; a chat message of the stream is receipted, recorded
// as the last push and counted, or shown as a system notification. The service also keeps the
// stream connected once initialised, refreshes the remote policies with the session, and installs
// the host call bridge's callbacks. Every collaborator but the clock and the preferences may be
// missing; the call service comes with the calls subsystem.
//
// It owns the parts that handle the events and routes each event to one: the account gate
// (`ActiveAccountGate`), the stream's chat messages (`MessageNotifications`), the session,
// runtime-control and announcement events (`SessionEventHandlers`), the server's call events and
// the pending invite (`CallEventHandlers`), the host call bridge's events (`HostCallEventHandlers`)
// with the call screen's opening and leaving (`CallScreenNavigator`), what waits for the call
// service and the follow-up of the call (`PendingCallWork`), and notification taps
// (`NotificationTapNavigation`). The call-event memories, gates and arbiter, and the last-push
// record, are shared by those parts and live here.
class NotificationService : public QObject, public SessionNotificationHooks, public SseAssistControl {
  Q_OBJECT
public:
  using ActiveAccountsLoader = ActiveAccountGate::ActiveAccountsLoader;

  static constexpr std::chrono::milliseconds kPendingInviteLife = CallEventHandlers::kPendingInviteLife;

  struct Deps {
    platform::Preferences* prefs = nullptr;
    Clock* clock = nullptr;  // the system clock when none
    SseNotificationService* sse = nullptr;
    ClientNetworkPolicyService* networkPolicy = nullptr;
    ClientRuntimeControlService* runtimeControl = nullptr;
    TokenManager* tokens = nullptr;
    // The saved accounts whose state is active (the account gate); none: no saved accounts.
    ActiveAccountsLoader activeAccounts;
    DeviceIdHelper* deviceIds = nullptr;
    UnreadCountService* unreadCounts = nullptr;
    LocalNotificationsGateway* notifications = nullptr;
    // The registry's contact book, read (never synced) to name callers.
    ContactsService* contacts = nullptr;
    NativeCallNotificationService* nativeCalls = nullptr;
    AppLifecycle* lifecycle = nullptr;  // required
    // The domain of placeholder account addresses (the deployment's when empty).
    QString placeholderDomain;
    // Saved accounts: a revoked session marks its account.
    AccountProfilesService* accountProfiles = nullptr;
    // The cached chat list and members that name a tapped notification's chat.
    LocalCacheService* localCache = nullptr;
    SessionEventHooks session;
    HostCallNavigation callNavigation;
  };

  // Throws `std::invalid_argument` naming a required collaborator that is missing.
  explicit NotificationService(Deps deps, QObject* parent = nullptr);
  ~NotificationService() override;

  // Wiring, in this order at start-up; a setter again replaces the collaborator and its listeners.
  void setApiService(ApiService* api);
  void setConnectivityProvider(ConnectivityProvider* provider);
  void setCallService(CallServicePort* calls);
  void setChatService(RealtimeChannel* chat);
  void initializeActionsHandler(ApiService* api);
  // The announcement banner, once the window's registry holds it.
  void setAnnouncementSink(std::function<void(const Json& data)> show) { _session.showAnnouncement = std::move(show); }
  // The self-updater that the "update_install" notification action installs through, once the
  // window's registry holds it; without one the action does nothing.
  void setUpdateProvider(QPointer<UpdateProvider> updates) { _taps.setUpdateProvider(std::move(updates)); }

  // Once (again after `dispose`): preferences, runtime snapshot, the stream's callbacks, the
  // stored terminal calls, the notification gateway. Does not connect the stream.
  QCoro::Task<void> initialize();
  bool isInitialized() const { return _initialized; }
  // Installs the host call bridge's callbacks once and hands them what waited.
  QCoro::Task<void> initializeNativeCallListenersEarly();

  // SessionNotificationHooks
  QCoro::Task<void> refreshTokenAndSendToServer(bool syncAllActiveAccounts, bool scheduleBackgroundFullSync) override;
  QCoro::Task<void> onAuthReady() override;
  QCoro::Task<void> unregisterCurrentSessionDeviceToken() override;

  // SseAssistControl
  bool adaptiveSseAssistEnabled() const override { return _adaptiveSseAssist; }
  QCoro::Task<void> setAdaptiveSseAssist(bool enabled, QString reason) override;

  QCoro::Task<void> setForceSseForeground(bool value);
  void dispose();

  // State, for diagnostics and tests.
  bool shouldKeepSseChannelActive() const;
  std::optional<Json> pendingInvitePayload() const { return _callEvents.pendingInvitePayload(); }
  CallServicePort* callService() const;
  std::optional<Json> readLastPushInfo() const { return _lastPush.read(); }
  CallSuppressionMemory& suppressionMemory() { return _memory; }
  CallTerminalArbiter& terminalArbiter() { return _arbiter; }
  CallEventGates& callEventGates() { return _gates; }
  bool runtimeAllowsSystemNotifications() const;

  static bool isLiveCallPhaseForNativeEndLeave(CallPhase phase) {
    return CallScreenNavigator::isLiveCallPhaseForNativeEndLeave(phase);
  }
  // Follows the application's lifecycle (connected to `AppLifecycle` at construction).
  void didChangeAppLifecycleState(AppLifecycleState state);
  static constexpr std::chrono::milliseconds kAudioReplayDelay = PendingCallWork::kAudioReplayDelay;
  static constexpr std::chrono::milliseconds kAudioEventLife = PendingCallWork::kAudioEventLife;
  static constexpr int kAudioEventsHeld = PendingCallWork::kAudioEventsHeld;
  static constexpr std::chrono::milliseconds kLifecycleRecheckDelay = PendingCallWork::kLifecycleRecheckDelay;

  // The account gate: whether the payload is for an active account of this installation.
  QCoro::Task<bool> isPayloadForActiveAccount(Json payload, QString label) {
    return _accountGate.isPayloadForActiveAccount(std::move(payload), std::move(label));
  }

  // Notification taps that could not be served yet: one target kept under
  // `pending_notification_nav_v1` (a new one replaces it), taken up by the main screen after its
  // first frame and dropped when older than 10 minutes.
  static constexpr const char* kPendingNavigationPref = NotificationTapNavigation::kPendingNavigationPref;
  static constexpr std::chrono::seconds kPendingNavigationLife = NotificationTapNavigation::kPendingNavigationLife;
  QCoro::Task<void> queueNavigationPayload(Json payload, QString reason) {
    return _taps.queueNavigationPayload(std::move(payload), std::move(reason));
  }
  QCoro::Task<void> tryHandlePendingNavigation() { return _taps.tryHandlePendingNavigation(); }
  QCoro::Task<void> clearPendingNavigation() { return _taps.clearPendingNavigation(); }
  std::optional<Json> pendingNavigationPayload() const { return _taps.pendingNavigationPayload(); }
  bool isNotificationAccountSwitching() const { return _taps.isNotificationAccountSwitching(); }

private:
  // ---- core ----
  bool _effectiveForceSseForeground() const;
  void _connectSseFallback();
  void _initializeSse();
  void _listenToWebSocketEvents();
  void _unsubscribeFromWebSocketEvents(RealtimeChannel* chat);
  QCoro::Task<std::optional<QString>> _resolveAuthToken();
  QCoro::Task<void> _updateBackgroundServiceToken(bool reconnectSseIfNeeded);
  QCoro::Task<void> _refreshClientNetworkPolicyIfDue(QString reason, bool force);
  QCoro::Task<void> _handleRuntimePolicyApplied(ClientRuntimeControlSnapshot snapshot, QString reason);
  QCoro::Task<void> _reconnectNotificationChannels(QString reason);
  // ---- server call events ----
  static QCoro::Task<void> _onCallInvite(QPointer<NotificationService> self, Json payload, QString channel);
  static QCoro::Task<void> _onCallTerminal(QPointer<NotificationService> self, Json payload, QString channel,
                                           QString eventType);
  static QCoro::Task<void> _onCallUpdated(QPointer<NotificationService> self, Json payload);
  bool _isInForeground() const;

  // ---- host call bridge ----
  void _installNativeCallCallbacks();

  platform::Preferences* _prefs;
  Clock& _clock;
  SseNotificationService* _sse;
  ClientNetworkPolicyService* _networkPolicy;
  ClientRuntimeControlService* _runtimeControl;
  TokenManager* _tokens;
  QPointer<NativeCallNotificationService> _nativeCalls;
  AppLifecycle* _lifecycle;
  SessionEventHooks _session;

  QPointer<ApiService> _apiService;
  QPointer<ConnectivityProvider> _connectivityProvider;
  QPointer<CallServicePort> _callService;
  QMetaObject::Connection _callServiceListener;
  RealtimeChannel* _chatService = nullptr;
  std::map<QString, RealtimeHandler> _webSocketHandlers;

  bool _initialized = false;
  bool _sseFallbackEnabled = false;
  bool _adaptiveSseAssist = false;
  bool _forceSseForeground = false;
  std::optional<ClientRuntimeControlSnapshot> _runtimeControlSnapshot;
  bool _runtimeControlSyncInFlight = false;
  bool _nativeCallListenersInstalled = false;

  // Shared by the parts below, which are built after them and go before them.
  CallSuppressionMemory _memory;
  CallEventGates _gates;
  CallTerminalArbiter _arbiter;
  LastPushInfo _lastPush;

  ActiveAccountGate _accountGate;
  MessageNotifications _messages;
  SessionEventHandlers _sessionEvents;
  CallEventHandlers _callEvents;
  CallScreenNavigator _navigator;
  HostCallEventHandlers _hostCalls;
  PendingCallWork _pendingWork;
  NotificationTapNavigation _taps;

  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace tamrix
