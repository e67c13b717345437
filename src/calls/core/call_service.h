#pragma once

#include "calls/controls/call_controls.h"
#include "calls/core/call_membership.h"
#include "calls/core/call_service_devices.h"
#include "calls/core/call_service_encryption.h"
#include "calls/core/call_service_in_call.h"
#include "calls/core/call_service_incoming.h"
#include "calls/core/call_service_phases.h"
#include "calls/core/call_service_qos.h"
#include "calls/core/call_service_signaling.h"
#include "calls/core/call_service_starts_and_endings.h"
#include "calls/core/call_service_transport.h"
#include "calls/core/call_service_watches.h"
#include "calls/core/flows/call_join_flow.h"
#include "calls/core/flows/call_media_access.h"
#include "calls/core/flows/call_panel_sync.h"
#include "calls/core/flows/call_phase_runner.h"
#include "calls/core/flows/call_rest_client.h"
#include "calls/core/flows/call_signaling_dispatcher.h"
#include "calls/core/flows/call_signaling_sender.h"
#include "calls/core/flows/call_status_poller.h"
#include "calls/core/state/call_log.h"
#include "calls/core/state/call_media_ports.h"
#include "calls/core/state/call_phase_transition_log.h"
#include "calls/core/state/call_security_prefs.h"
#include "calls/core/state/call_session_readout.h"
#include "calls/core/state/call_session_state.h"
#include "calls/core/state/call_state_machine_shadow.h"
#include "calls/core/state/call_status_ui.h"
#include "calls/encryption/call_encryption_state.h"
#include "calls/encryption/direct_key_exchange.h"
#include "calls/history/call_history_manager.h"
#include "calls/history/call_summary_sender.h"
#include "calls/models/call_chat_sync.h"
#include "calls/models/call_participant.h"
#include "calls/surfaces/call_surfaces.h"
#include "calls/webrtc_session/call_remote_tracks.h"
#include "models/contact.h"
#include "navigation/call_navigation_port.h"
#include "navigation/navigation_context.h"
#include "providers/call_security_control.h"
#include "router/call_route_guard.h"
#include "services/policy/call_policy_target.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace tamrix {

namespace platform {
class BoxStore;
class Preferences;
}  // namespace platform
class ActiveSlot;
class ApiService;
class CallEncryptionManager;
class CallAcceptFlow;
class CallEncryptionStatus;
class CallKeyExchange;
class CallAudioManager;
class CallWebRtcPath;
class CallQosController;
class ConnectivityProvider;
class CallHangupFlow;
class CallIncomingFlow;
class CallIncomingPoller;
class CallServiceActivity;
class CallServiceRouterPort;
class CallStartFlow;
class CallTransport;
class PendingHangupQueue;
class CallListenerNotifier;
class CallPhaseWatchdog;
class CallSignalingDispatcher;
class Clock;
class ClockTimer;
class DeviceIdHelper;
class HealthProbe;
class ICallSignalingService;
class NativeAudioBridge;
class QuicMediaService;
class RemoteLoggerService;
class WebRTCService;

// The call stream the chat list follows: whether a call is under way and the clean-ups of calls
// that had an id (`clearActiveCall`).
class CallChatSyncStream final : public ChatListCallState {
  Q_OBJECT
public:
  using ChatListCallState::ChatListCallState;
  bool callInProgress() const override { return _inProgress; }
  void setCallInProgress(bool inProgress) { _inProgress = inProgress; }

private:
  bool _inProgress = false;
};

// The one call of the process: it holds the call's state, its UI log, REST helpers, token and
// join, security settings and history, and owns the parts that act on the call, each wiring its
// own flows: the keys and encryption status, the WebRTC path, the transport, the signaling, the
// watches, the phase, the in-call controls and surfaces, the starts and endings, the incoming
// calls, the QoS and the host's devices. It is what the call security settings, the network
// policy and the call route read of calls. Listeners hear of a change at most every 80 ms, never
// in the middle of a frame.
class CallService : public CallSecurityControl, public CallPolicyTarget, public CallNavigationPort {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kAudioSessionRecoveryDelay{900};

  struct Collaborators {
    ApiService& api;
    DeviceIdHelper& deviceIds;
    HealthProbe& healthProbe;
    Clock& clock;
    // The WebSocket channel built with the service; every call starts on it. A channel handed in
    // with a message listener of its own keeps it; otherwise the service's dispatcher listens.
    ICallSignalingService& webSocketSignaling;
    CallEncryptionManager* encryption = nullptr;  // the call key manager of the signed-in account
    RemoteLoggerService* remote = nullptr;
    CallJoinFlow::Account account{};
    CallRestClient::AuthToken authToken{};
    CallMediaPorts media{};
    CallSignalingSender::Transport transport{};
    // Overrides of the loaded call security settings for end-to-end signaling and its strict form.
    std::function<bool()> e2eSignalingEnabled{};
    std::function<bool()> strictE2eSignaling{};
    // Where the call security and transport switches are stored; none: their defaults.
    platform::Preferences* preferences = nullptr;
    // Holds the display awake (true) or lets it sleep; none: this platform has no such lock.
    std::function<QCoro::Task<void>(bool on)> displayWakeLock{};
    // The capture, permissions and local stream of a call; empty ports: no media on this build.
    CallMediaAccess::Ports localMedia{};
    // The host shell whose floating call window follows the call; none: no such window.
    platform::HostChannel* host = nullptr;
    // The saved accounts an invite may be addressed to: the slot holding a user and the switch to
    // a slot; none: the accept goes on only under the active account.
    std::function<QCoro::Task<std::optional<QString>>(int64_t userId)> resolveActiveSlotByUserId{};
    std::function<QCoro::Task<bool>(QString slotId)> switchToAccount{};
    // The local cache's avatar of a slot; none: no cache.
    std::function<std::optional<QString>(const QString& slot)> cachedAvatarForSlot{};
    // A chat as the chat list last stored it; none: no list stored (a group invite then rings
    // under what it names itself).
    std::function<QCoro::Task<std::optional<Json>>(int64_t chatId)> cachedChat{};
    // The call's WebRTC media (its cryptors take the frame keys), the own keys and the contacts'
    // key stores of the direct key exchange, and the QUIC media service of the running call (none
    // while QUIC media does not run). Empty: no media, or no frame keys there.
    WebRTCService* webrtc = nullptr;
    DirectKeyExchange::Keys keyStores{};
    std::function<QuicMediaService*()> quicMedia{};
    // The call's audio side; none: calls connect no media on this build (nor without `webrtc`).
    CallAudioManager* audio = nullptr;
    // The signed-in account's stored contacts (no sync) and its own profile map, for names.
    std::function<QCoro::Task<std::vector<Contact>>()> loadStoredContacts{};
    std::function<Json()> currentUserProfile{};
    // The network the call's QoS reads (its type, a VPN in the path); none: "other", no VPN.
    ConnectivityProvider* connectivity = nullptr;
    // Builds the QUIC media pipeline of a call (its mode and 16-bit sender id) and names the
    // audio bridge it plays through; none: calls never run QUIC media on this build.
    std::function<std::unique_ptr<QuicMediaService>(bool conference, uint16_t senderId)> makeQuicMedia{};
    NativeAudioBridge* quicAudioBridge = nullptr;
    // A VPN is on the network path now; none: never.
    std::function<bool()> vpnInPath{};
    // The window whose router the call screen is opened on (its router none before the window
    // has one); none: the call screen is never opened from here.
    std::function<NavigationContext()> navigation{};
  };

  explicit CallService(Collaborators collaborators, QObject* parent = nullptr);
  ~CallService() override;

  const CallSessionState& state() const { return _state; }
  CallLog& log() { return *_log; }
  CallRestClient& rest() { return *_rest; }
  CallJoinFlow& joinFlow() { return *_joinFlow; }
  CallStatusPoller& statusPoller() { return _watches->statusPoller(); }
  CallPhaseRunner& phases() { return _phases->runner(); }
  CallSignalingSender& signaling() { return _signaling->sender(); }
  CallSignalingDispatcher& dispatcher() { return _signaling->dispatcher(); }
  CallPhaseWatchdog& watchdog() { return _watches->watchdog(); }
  CallChatSyncStream& chatSyncEvents() { return _phases->chatSync(); }
  CallMediaAccess& mediaAccess() { return _startsAndEndings->mediaAccess(); }
  CallStartFlow& starts() { return _startsAndEndings->starts(); }
  CallHangupFlow& endings() { return _startsAndEndings->endings(); }
  PendingHangupQueue& hangupQueue() { return _startsAndEndings->hangupQueue(); }
  // The host's floating call window; the graph fills the controls the service does not hold.
  CallPanelSync& panel() { return _inCall->panel(); }
  // What the call screen and the panel read of the call, and the audio route snapshot.
  CallSessionReadout& readout() { return *_readout; }
  // The signed-in account's call history; its changes are the service's too.
  calls::CallHistoryManager& history() { return *_history; }
  // Where the call history lives (the box store, null until storage is ready) and the signed-in
  // slot it follows; until then the history is kept in memory only.
  void attachHistoryStorage(std::function<platform::BoxStore*()> boxes, ActiveSlot* activeSlot);
  const CallStateMachineShadow& phaseGuard() const { return _phaseGuard; }
  const CallSecurityPrefs& securityPrefs() const { return _security; }
  // The status the call screens follow; `statusChanged` publishes each change.
  const CallStatusUi& callStatus() const { return _phases->status(); }

  // The call-session facts the start and the invite intake set (their flows are elsewhere).
  void beginOutgoingCall(const QString& callId, int64_t chatId, bool isGroupCall);
  // An invite of `callerUserId` accepted here: the caller hosts the call and is, in a direct call,
  // its other party.
  void beginAcceptedCall(const QString& callId, int64_t chatId, bool isGroupCall, int64_t callerUserId);
  // An invite that rang here unanswered (timed out, or withdrawn by its caller) goes into the
  // history as missed.
  void recordMissedInvite(const CallInvite& invite, calls::CallResult result = calls::CallResult::missed);
  void setPhase(CallPhase target, const QString& reason = {}) { phases().setPhase(target, reason); }
  QCoro::Task<void> cleanupInternal(CallPhase setPhaseTo = CallPhase::idle);
  QCoro::Task<void> softCleanup();
  // The call's signaling channel joins the call's relay.
  QCoro::Task<void> connectSignaling();
  // Every message of the call's signaling channel, and the replays of held ones.
  QCoro::Task<void> handleSignalingMessage(Json message);

  // The user ends the call: leaves it, withdraws it while it rings out, refuses an invite. None
  // raises; each cleans up whatever the network does.
  QCoro::Task<void> hangup();
  QCoro::Task<void> cancelCall();
  // How long a call rings, on either side, before it ends unanswered (60 s by default).
  void setRingTimeout(std::chrono::seconds timeout);
  QCoro::Task<void> declineInvite(std::optional<QString> callId = std::nullopt, bool isTimeout = false,
                                  QString reason = QStringLiteral("declined"), bool sendToServer = true);
  // The network came back: hang-ups the server has not confirmed go out at once.
  void onNetworkRestored();

  // The host's audio session for the call went up or down (its description: `sampleRate`,
  // `inputChannels`, `outputChannels`, `routeInputs`, `routeOutputs`, each may be missing).
  QCoro::Task<void> handleNativeAudioSessionActivated(QString nativeCallId, Json session);
  void handleNativeAudioSessionDeactivated(const QString& nativeCallId, const Json& session);

  // What the call screen tells of itself; the wake lock follows it. Gives the visibility's
  // generation, which the screen hands back when it goes.
  int setCallScreenVisible(bool visible, const QString& reason = {});
  bool clearCallScreenVisibleIfGeneration(std::optional<int> generation);
  // The user left the call's screen for the rest of the program while the call goes on.
  void setUserMinimizedCallScreen(bool minimised, const QString& reason = {});
  void syncDisplayWakelock(const QString& reason, bool forceDisable = false);
  bool displayWakelockEnabled() const { return _devices->displayWakelockEnabled(); }

  // A change for the listeners (throttled).
  void notifyListeners();
  // The call audio manager changed: the listeners and the wake lock follow.
  void handleAudioManagerChanged();
  // A line of the call's UI log.
  void addUiLog(const QString& text) { _log->add(text); }

  std::optional<int64_t> currentUserId() const;
  std::optional<QString> currentSlotId() const;

  // --- call security settings ---
  bool effectiveValue(CallProtection protection) const override { return _security.value(protection); }
  CallConstraintPolicyMode policyMode(CallProtection protection) const override { return _security.mode(protection); }
  bool hasActiveCall() const override;
  bool canUseStrictCallStateMachine() const override;
  QString encryptionStatusDescription() const override;
  void reloadCallSecurityPrefs() override;
  // --- network policy ---
  QCoro::Task<bool> reloadTransportPrefsFromPolicy(QString reason) override;
  // --- call route ---
  bool isQuicVideoMediaActive() const override { return _inCall->controls().isQuicVideoActive(); }
  bool hasPendingVideoInvite() const override;
  bool isVideoCall() const override { return _state.withVideo; }
  bool isVideoEnabled() const override { return _state.localVideoEnabled; }
  // --- navigation intents ---
  void setSplitLayoutFlag(bool isSplit) override { _splitLayout = isSplit; }
  void setReturnPath(const QString& path) override { _returnPath = path; }
  bool openedInSplitLayout() const { return _splitLayout; }
  const QString& returnPath() const { return _returnPath; }
  std::optional<QString> consumeReturnPath();
  // Places the call in the background; its outcome is the call's phase and end text.
  void startCallFromChat(int64_t chatId, const QString& title, const Json& members, bool withVideo,
                         const QString& chatType) override;

  // --- incoming calls ---
  CallIncomingFlow& incoming() { return _incoming->incoming(); }
  CallAcceptFlow& accepts() { return _incoming->accepts(); }
  CallIncomingPoller& incomingPoll() { return _incoming->poller(); }
  // What the notification router and the connection autopilot hold of the service.
  CallServiceRouterPort& routerPort() { return *_routerPort; }
  CallServiceActivity& activity() { return *_activity; }
  void receiveIncomingInvite(const CallInvite& invite);
  bool isInviteOwnedByCurrentAccount(const CallInvite& invite) const;
  // Raises for an empty call id and when the invite's account cannot be made the active one.
  QCoro::Task<void> acceptInvite(CallInvite invite, bool withVideo);
  bool isLocalAcceptInFlightForCall(const QString& callId) const;
  QCoro::Task<void> handleRemoteCancel(QString callId, std::optional<QString> reason);
  QCoro::Task<void> handleAnsweredElsewhere(QString callId);
  void handleCallUpdatedPayload(const Json& payload);
  QCoro::Task<void> declineInviteById(QString callId);
  // Active, or an invite not yet answered.
  bool isCallCritical() const;
  void triggerIncomingPollFast(const QString& reason);

  void dispose();

  // --- call keys and encryption status ---
  CallKeyExchange& keyExchange() { return *_encryption->keyExchange(); }
  DirectKeyExchange& directKeys() { return _encryption->directKeys(); }
  CallEncryptionStatus& encryptionStatus() { return _encryption->status(); }
  CallEncryptionState encryptionStatusState() const;
  bool isE2EVerified() const;
  int verifiedParticipantCount() const;
  bool allKeysQrVerified() const;
  bool isQuicE2EEActive() const;
  bool hasKeyMismatchWarning() const;
  bool hasFingerprintMismatchWarning() const;
  QString mediaFrameE2EEPolicyLabel() const { return policyLabel(CallProtection::mediaFrameE2ee); }
  QString e2ESignalingPolicyLabel() const { return policyLabel(CallProtection::e2eSignaling); }
  QString strictE2ESignalingPolicyLabel() const { return policyLabel(CallProtection::strictE2eSignaling); }
  QString pfsPolicyLabel() const { return policyLabel(CallProtection::pfs); }
  QString strictE2EECallsPolicyLabel() const { return policyLabel(CallProtection::strictE2eeCalls); }
  QString quicFrameE2EEPolicyLabel() const { return policyLabel(CallProtection::quicFrameE2ee); }
  // The plaintext fallback request the call screen asks the user about.
  bool pendingFallbackConfirmation() const;
  std::optional<int64_t> pendingFallbackParticipantId() const;
  std::optional<QString> pendingFallbackReason() const;
  QCoro::Task<void> confirmFallbackToPlain();
  QCoro::Task<void> denyFallbackAndEndCall();
  // A remote participant's media status, as its tracks wait, go live or go live unencrypted.
  bool setParticipantEncryptionStatus(int64_t userId, EncryptionStatus status);

  // --- WebRTC media path ---
  CallWebRtcPath& webrtcPath() { return *_webrtcPath; }
  // --- QoS policy, quality reports and snapshots, start-up window ---
  CallQosController& qos() { return _qos->controller(); }
  // Who takes part in the call, and the remote media released to the screens per participant.
  std::vector<CallParticipant> participants() const;
  const std::map<int64_t, CallRemoteStream>& remoteStreams() const;
  // --- in-call controls, group membership, call surfaces and the chat summary ---
  CallControls& controls() { return _inCall->controls(); }
  CallMembership& membership() { return _inCall->membership(); }
  CallSurfaces& surfaces() { return _inCall->surfaces(); }
  CallSummarySender& summaries() { return _inCall->summaries(); }
  QCoro::Task<void> toggleAudio() { return _inCall->controls().toggleAudio(); }
  QCoro::Task<void> toggleMute() { return _inCall->controls().toggleMute(); }
  QCoro::Task<void> setMicrophoneMuted(bool muted) { return _inCall->controls().setMicrophoneMuted(muted); }
  QCoro::Task<void> toggleSpeaker() { return _inCall->controls().toggleSpeaker(); }
  QCoro::Task<void> setSpeakerphoneOn(bool on) { return _inCall->controls().setSpeakerphoneOn(on); }
  QCoro::Task<void> setAudioRouteOption(CallAudioDevice device) {
    return _inCall->controls().setAudioRouteOption(device);
  }
  QCoro::Task<void> toggleAudioOutput() { return _inCall->controls().toggleAudioOutput(); }
  QCoro::Task<void> switchCamera() { return _inCall->controls().switchCamera(); }
  QCoro::Task<void> toggleVideo() { return _inCall->controls().toggleVideo(); }
  QCoro::Task<bool> enableVideoInCall() { return _inCall->controls().enableVideoInCall(); }
  void setPeerLocallyMuted(int64_t userId, bool muted) { _inCall->controls().setPeerLocallyMuted(userId, muted); }
  bool isPeerLocallyMuted(int64_t userId) const { return _inCall->controls().isPeerLocallyMuted(userId); }
  QCoro::Task<void> inviteParticipantsToCall(std::vector<int64_t> userIds, std::vector<QString> slotIds = {}) {
    return _inCall->membership().inviteParticipantsToCall(std::move(userIds), std::move(slotIds));
  }
  QCoro::Task<std::vector<int64_t>> reinviteParticipantsInCall(std::vector<int64_t> userIds) {
    return _inCall->membership().reinviteParticipantsInCall(std::move(userIds));
  }
  QCoro::Task<void> removeParticipantFromCall(int64_t userId) {
    return _inCall->membership().removeParticipantFromCall(userId);
  }
  std::set<QString> allowedParticipantSlotIds() const { return _inCall->membership().allowedParticipantSlotIds(); }
  bool isCallOverlayShowing() const { return _inCall->surfaces().isCallOverlayShowing(); }
  const std::vector<calls::CallHistoryEntry>& callHistory() const { return _history->history(); }
  QCoro::Task<bool> deleteCallHistoryEntry(QString callId) { return _history->deleteEntry(std::move(callId)); }
  // Posts the summary of the call as it stands (the host only, once per call).
  void sendCallMessageToChat(CallPhase phase, std::optional<QString> overrideResult = std::nullopt,
                             std::optional<QString> resultDetailOverride = std::nullopt);

  // --- media transport ---
  // Which transport carries the call: the QUIC permission, the per-peer negotiation, the QUIC
  // media pipeline, the session sync and the group promotion.
  CallTransport& transport() { return _transport->transport(); }
  bool isQuicMediaActive() const;
  // The WebRTC gate: QUIC media serves this peer.
  bool shouldSkipWebRtcForQuicMedia(int64_t peer) const;
  // A hint for the user the call screen shows once (the QUIC microphone stopped recovering);
  // `micRecoveryUserHintChanged` tells of a new one.
  std::optional<QString> micRecoveryUserHint() const;
  void clearMicRecoveryUserHint();

Q_SIGNALS:
  // QUIC media of the call went active (true) or stopped.
  void mediaTransportChanged(bool quicMediaActive);
  void micRecoveryUserHintChanged();
  void statusChanged(const tamrix::CallStatusUi& status);
  // The call-level encryption state or the fallback request changed.
  void encryptionStatusChanged();
  void participantsChanged();
  void remoteTracksChanged();

private:
  void _buildWebRtcPath();
  // What the phase change and the clean-ups ask of the media side, with the parts that follow
  // them: the watchdog, the wake lock, the QoS snapshots, the history and the summary.
  CallMediaPorts _phaseMediaPorts();
  // Every part's memory of the call that ended goes.
  void _resetCallState();
  void _loadCallSecurityPrefs();
  Json _standardEventFields() const;
  std::vector<int64_t> _webRtcPeers() const;

  Collaborators _c;
  CallSessionState _state;
  bool _disposed = false;
  CallSecurityPrefs _security;
  CallStateMachineShadow _phaseGuard;
  std::unique_ptr<CallLog> _log;
  std::unique_ptr<CallPhaseTransitionLog> _transitions;
  std::unique_ptr<CallRestClient> _rest;
  std::unique_ptr<CallJoinFlow> _joinFlow;
  std::unique_ptr<CallListenerNotifier> _notifier;
  std::unique_ptr<CallSessionReadout> _readout;
  std::unique_ptr<calls::CallHistoryManager> _history;
  bool _splitLayout = false;
  QString _returnPath;
  // The parts, in the order they are built; the destructor takes them down as it says.
  std::unique_ptr<CallServiceDevices> _devices;
  std::unique_ptr<CallServiceEncryption> _encryption;
  std::unique_ptr<CallWebRtcPath> _webrtcPath;
  std::unique_ptr<CallServiceTransport> _transport;
  std::unique_ptr<CallServiceSignaling> _signaling;
  std::unique_ptr<CallServiceWatches> _watches;
  std::unique_ptr<CallServicePhases> _phases;
  std::unique_ptr<CallServiceInCall> _inCall;
  std::unique_ptr<CallServiceStartsAndEndings> _startsAndEndings;
  std::unique_ptr<CallServiceIncoming> _incoming;
  std::unique_ptr<CallServiceRouterPort> _routerPort;
  std::unique_ptr<CallServiceActivity> _activity;
  std::unique_ptr<CallServiceQos> _qos;
};

}  // namespace tamrix
