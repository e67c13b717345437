#pragma once

#include "providers/session/session_notification_hooks.h"
#include "services/policy/call_policy_target.h"
#include "services/realtime/realtime_channel_control.h"
#include "services/realtime/sse_assist_control.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <memory>

namespace tamrix {

namespace platform {
class Preferences;
}
class ApiService;
class Clock;
class ClientNetworkPolicyService;
class ClientRuntimeControlService;
class PreferencesQuicRouteStore;
class RealtimeChannel;
class SseNotificationService;
class TokenManager;

// The notification channels of one window until the notification service comes: the server-sent
// event stream, the remote network policy (with its guard against switching call encryption off)
// and remote runtime control, over the REST client, the realtime channel and the QUIC routing
// preferences. The session tells it when it is signed in (`onAuthReady`): the policies are
// refreshed and the stream opens with the session's token. Runtime events of the stream go to
// runtime control. The network policy's call reloads reach the call service once it is set; a
// reload asked for before that waits for it.
class NotificationChannels : public SessionNotificationHooks {
public:
  NotificationChannels(ApiService& api, platform::Preferences& prefs, TokenManager& tokens, Clock& clock);
  ~NotificationChannels() override;

  // The realtime channel that a changed route or a runtime action takes down and up again.
  void setRealtimeChannel(RealtimeChannel* channel) { _channel = channel; }
  // The call service, which reloads its transport and security settings after the policy wrote
  // them (none: the reload waits).
  void setCallService(CallPolicyTarget* calls);

  QCoro::Task<void> refreshTokenAndSendToServer(bool syncAllActiveAccounts, bool scheduleBackgroundFullSync) override;
  QCoro::Task<void> onAuthReady() override;
  QCoro::Task<void> unregisterCurrentSessionDeviceToken() override;

  // Closes the stream for good.
  void dispose();

  SseNotificationService& sse() const { return *_sse; }
  // The stream as the connection autopilot will switch it on beside the realtime channel.
  SseAssistControl& sseAssist() { return _assist; }
  ClientNetworkPolicyService& networkPolicy() const { return *_networkPolicy; }
  ClientRuntimeControlService& runtimeControl() const { return *_runtimeControl; }

private:
  // The realtime channel as network policy sees it.
  class ChannelControl final : public RealtimeChannelControl {
  public:
    explicit ChannelControl(NotificationChannels& owner) : _owner(owner) {}
    void connectWebSocket() override;
    void disconnectWebSocket() override;

  private:
    NotificationChannels& _owner;
  };
  // Opens the stream when the assist is switched on; switching it off leaves the stream as it is.
  class StreamAssist final : public SseAssistControl {
  public:
    explicit StreamAssist(NotificationChannels& owner) : _owner(owner) {}
    bool adaptiveSseAssistEnabled() const override { return _enabled; }
    QCoro::Task<void> setAdaptiveSseAssist(bool enabled, QString reason) override;

  private:
    NotificationChannels& _owner;
    bool _enabled = false;
  };
  // Runtime control first; the network policy alone only when runtime control fetched nothing.
  QCoro::Task<void> _refreshPolicies(QString reason, bool force);
  // The stream with the REST client's server and token, opened unless it is.
  void _connectStream();
  QCoro::Task<void> _reconnectChannels(QString reason);

  ApiService& _api;
  RealtimeChannel* _channel = nullptr;
  bool _policySyncInFlight = false;
  std::unique_ptr<PreferencesQuicRouteStore> _routes;
  ChannelControl _channelControl{*this};
  StreamAssist _assist{*this};
  std::unique_ptr<SseNotificationService> _sse;
  std::unique_ptr<ClientNetworkPolicyService> _networkPolicy;
  std::unique_ptr<ClientRuntimeControlService> _runtimeControl;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace tamrix
