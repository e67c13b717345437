/*
 * Builds the three flows that bring a call in and connects them to the call service: the intake of
 * invites, the accept flow and the poller that asks the server for missed ones. An invite found by
 * polling enters through the service's receiveIncomingInvite, and the accept flow works on top of
 * the intake. They share the session state and the status poller's record of suppressed calls,
 * which keeps a finished call from ringing again. The accept flow also supplies new call tokens
 * when the signaling channel reconnects.
 */
#include "calls/core/call_service_incoming.h"

#include "calls/audio/call_audio_manager.h"
#include "calls/core/call_service.h"
#include "calls/core/call_service_encryption.h"
#include "calls/core/call_service_phases.h"
#include "calls/core/call_service_transport.h"
#include "calls/core/call_webrtc_path.h"
#include "calls/core/flows/call_accept_flow.h"
#include "calls/core/flows/call_hangup_flow.h"
#include "calls/core/flows/call_incoming_flow.h"
#include "calls/core/flows/call_incoming_poller.h"
#include "calls/core/flows/call_panel_sync.h"
#include "calls/core/flows/call_phase_runner.h"
#include "calls/core/flows/call_signaling_dispatcher.h"
#include "calls/core/flows/call_status_poller.h"
#include "calls/core/state/call_log.h"
#include "calls/core/state/pending_hangup_queue.h"
#include "calls/history/call_history_manager.h"
#include "calls/qos/call_qos_controller.h"
#include "calls/qos/call_startup_window.h"
#include "calls/signaling/i_call_signaling_service.h"
#include "calls/webrtc_session/call_participant_registry.h"
#include "config/api_config.h"
#include "config/quic_routing_config.h"
#include "platform/app_lifecycle.h"
#include "services/api/api_service.h"

namespace tamrix {

CallServiceIncoming::CallServiceIncoming(Services services, QObject* parent)
    : QObject(parent), _s(std::move(services)) {
  // The order matters: the accept flow is given the intake by reference, so the intake must exist
  // first, and the poller starts working as soon as it is built, so it comes last.
  _buildIntake();
  _buildAccept();
  _buildPoller();
}

CallServiceIncoming::~CallServiceIncoming() = default;

// Answers false while the accept flow has not been built yet, so a question asked during
// construction is harmless.
bool CallServiceIncoming::isLocalAcceptInFlightForCall(const QString& callId) const {
  return _accept && _accept->isLocalAcceptInFlightForCall(callId);
}

void CallServiceIncoming::_buildIntake() {
  CallService& calls = _s.calls;
  CallIncomingFlow::Hooks in;
  in.disposed = [this] { return _s.disposed; };
  in.currentUserId = [&calls] { return calls.currentUserId(); };
  in.currentSlotId = [&calls] { return calls.currentSlotId(); };
  in.hasActiveCall = [&calls] { return calls.hasActiveCall(); };
  in.isLocalAcceptInFlight = [&calls](const QString& callId) { return calls.isLocalAcceptInFlightForCall(callId); };
  in.setPhase = [&calls](CallPhase to, QString reason) { calls.setPhase(to, reason); };
  in.beginCallSession = [&calls] { calls.phases().beginCallSession(); };
  in.cleanup = [&calls](CallPhase to) { return calls.cleanupInternal(to); };
  in.declineInvite = [&calls](QString callId, bool isTimeout, QString reason, bool sendToServer) {
    return calls.declineInvite(std::move(callId), isTimeout, std::move(reason), sendToServer);
  };
  // Suppression lives in the status poller and is keyed by call id. The intake reads and marks it,
  // the accept flow marks it and the incoming poller reads it, so these hooks must all keep
  // pointing to the same record; otherwise a call ended in one flow could be announced again by
  // another.
  in.isTerminalSuppressed = [&calls](const QString& callId) {
    return calls.statusPoller().isIncomingCallSuppressed(callId);
  };
  in.markTerminalSuppressed = [&calls](const QString& callId, const QString& reason) {
    calls.statusPoller().markIncomingCallTerminalSuppressed(callId, reason);
  };
  in.isGroupSuppressed = [&calls](const QString& callId) { return calls.endings().isGroupIncomingSuppressed(callId); };
  in.dropQueuedHangups = [&calls](const QString& callId) { calls.hangupQueue().dropForCall(callId); };
  in.recordMissedCall = [&calls](const CallInvite& invite) { calls.recordMissedInvite(invite); };
  // This port is taken over as it stands now and not looked up on each use, so it has to be filled
  // before this object is built.
  in.clearPrewarmedData = _s.media.forgetPrewarmedIce;
  in.probeMicrophone = [&calls] { return calls.mediaAccess().probeMediaAccess(true, false); };
  if (_s.localMedia.requestPermissions) {
    auto request = _s.localMedia.requestPermissions;
    // The hook is set only when local media can ask for permissions; otherwise it stays empty. The
    // request function is copied into the lambda, which therefore does not depend on this object.
    in.requestMicrophonePermission = [request]() -> QCoro::Task<void> { return _askMicrophone(request); };
  }
  in.cachedAvatarForSlot = _s.cachedAvatarForSlot;
  in.cachedChat = _s.cachedChat;
  in.resolveActiveSlotByUserId = _s.resolveActiveSlotByUserId;
  in.switchToAccount = _s.switchToAccount;
  // Slot and user may each be absent. The decision is left to the join flow, so the intake and the
  // join flow judge the recipient by the same rule.
  in.currentAccountMatchesRecipient = [&calls](const std::optional<QString>& slot, const std::optional<int64_t>& user) {
    return calls.joinFlow().doesCurrentAccountMatchInviteRecipient(slot, user);
  };
  in.askServerMembership = [&calls] { calls.dispatcher().requestServerMembership(); };
  in.sendCallSummary = [&calls](CallPhase phase, QString result) { calls.sendCallMessageToChat(phase, result); };
  in.logRoutingDiag = [&calls](const QString& callId, const QString& stage, const QString& cause,
                               const std::optional<QString>& ownerHost) {
    calls.rest().logRoutingDiag(callId, stage, cause, ownerHost);
  };
  in.notifyListeners = [&calls] { calls.notifyListeners(); };
  in.preWarmIce = [&calls](CallInvite invite) {
    // The contacts index is requested before the ICE warm-up starts, and the accept flow later
    // reads contact names and avatars from that same registry.
    calls.webrtcPath().registry().ensureContactsIndexLoaded();
    calls.webrtcPath().preWarmIceGathering(invite);
  };
  _incoming = std::make_unique<CallIncomingFlow>(_s.state, _s.clock, _s.log, std::move(in));
}

void CallServiceIncoming::_buildAccept() {
  CallService& calls = _s.calls;
  CallAcceptFlow::Hooks accept;
  accept.disposed = [this] { return _s.disposed; };
  accept.hasActiveCall = [&calls] { return calls.hasActiveCall(); };
  accept.currentUserId = [&calls] { return calls.currentUserId(); };
  accept.setPhase = [&calls](CallPhase to, QString reason) { calls.setPhase(to, reason); };
  CallServicePhases& phases = _s.phases;
  // The detail text goes to the phases part directly, while phase changes go through the call
  // service. Passing nullopt hands on the absence of a text.
  accept.setDetailStatus = [&phases](std::optional<QString> text) { phases.setDetailStatus(text); };
  accept.softCleanup = [&calls] { return calls.softCleanup(); };
  accept.cleanup = [&calls](CallPhase to) { return calls.cleanupInternal(to); };
  accept.beginAcceptedCall = [&calls](QString callId, int64_t chatId, bool group, int64_t caller) {
    calls.beginAcceptedCall(callId, chatId, group, caller);
  };
  accept.markPanelAcceptTransition = [&calls](QString callId) { calls.panel().markAcceptTransition(callId); };
  accept.clearPanelAcceptTransition = [&calls](QString callId) { calls.panel().clearAcceptTransition(callId); };
  ApiService* api = &_s.api;
  // The host is worked out from the resolved base URL at each call, so a change of server address
  // is reflected in the next accept.
  accept.baseUrlHost = [api] { return ApiConfig::hostOf(api->resolvedBaseUrl()); };
  accept.resetHistoryCapture = [&calls] { calls.history().resetCaptureState(); };
  accept.clearUiLog = [this] { _s.log.clearLines(); };
  accept.mediaFrameE2ee = [&calls] { return calls.effectiveValue(CallProtection::mediaFrameE2ee); };
  CallServiceEncryption& keys = _s.keys;
  accept.prepareCallKeys = [&keys](QString callId) { return keys.prepareCallKeys(std::move(callId)); };
  // An override, when supplied, decides alone: if it returns false, the result is false even with
  // the protection setting on. Without one the effective setting is used.
  accept.e2eSignalingEnabled = [this, &calls] {
    return _s.e2eSignalingEnabled ? _s.e2eSignalingEnabled() : calls.effectiveValue(CallProtection::e2eSignaling);
  };
  accept.syncDisplayWakelock = [&calls](QString reason) { calls.syncDisplayWakelock(reason); };
  CallServiceTransport& transport = _s.transport;
  // Reports to the transport that the accepted call's media is ready; the transport must therefore
  // stay alive as long as the accept flow.
  accept.mediaReady = [&transport](QString reason) { transport.onAcceptedMediaReady(reason); };
  accept.markTerminalSuppressed = [&calls](const QString& callId, const QString& reason) {
    calls.statusPoller().markIncomingCallTerminalSuppressed(callId, reason);
  };
  accept.cachedAvatarForSlot = _s.cachedAvatarForSlot;
  accept.logRoutingDiag = [&calls](const QString& callId, const QString& stage, const QString& cause,
                                   const std::optional<QString>& ownerHost) {
    calls.rest().logRoutingDiag(callId, stage, cause, ownerHost);
  };
  accept.notifyListeners = [&calls] { calls.notifyListeners(); };
  // The relay requirement is read when the configuration is prepared and not at construction, so
  // each accepted call uses the value in force at that time.
  accept.prepareIceConfiguration = [&calls] {
    return calls.webrtcPath().prepareIceConfiguration(calls.rest().forceRelay());
  };
  accept.startStartupWindow = [&calls](QString entry) { calls.qos().window().startStartupWindow(entry); };
  accept.refreshStartupMode = [&calls](QString reason) { calls.qos().window().refreshStartupMode(reason); };
  accept.bootstrapQos = [&calls](QString source, bool fatal) {
    return calls.qos().bootstrapQosPolicy(std::move(source), fatal);
  };
  accept.bootstrapQosAfterSignaling = _s.bootstrapQosAfterSignaling;
  accept.contactNames = [&calls] { return calls.webrtcPath().registry().contactNames(); };
  accept.contactAvatarBySlot = [&calls](const QString& slot) {
    return calls.webrtcPath().registry().contactAvatarBySlot(slot);
  };
  accept.contactAvatarByUserId = [&calls](int64_t id) {
    return calls.webrtcPath().registry().contactAvatarByUserId(id);
  };
  // Dereferences _incoming, which is why _buildIntake has to run before this method. The hooks are
  // moved in, so none can be added afterwards.
  _accept =
      std::make_unique<CallAcceptFlow>(_s.state, *_incoming, calls.rest(), calls.joinFlow(), calls.mediaAccess(),
                                       calls.signaling(), calls.dispatcher(), _s.clock, _s.log, std::move(accept));

  // Every reconnect of the call's channel asks for a fresh call token first.
  CallSignalingCallbacks& callbacks = _s.webSocket.callbacks();
  // A handler that is already installed is kept. The callbacks belong to the web socket, which can
  // outlive the accept flow, so the handler holds a QPointer: it turns null when the flow is
  // destroyed, and a late reconnect gets no token instead of reaching a dead object.
  if (!callbacks.onRefreshToken) {
    QPointer<CallAcceptFlow> accepts(_accept.get());
    callbacks.onRefreshToken = [accepts](QString reason) { return _refreshToken(accepts, std::move(reason)); };
  }
}

void CallServiceIncoming::_buildPoller() {
  CallService& calls = _s.calls;
  CallSessionState& state = _s.state;
  CallIncomingPoller::Hooks poll;
  poll.disposed = [this] { return _s.disposed; };
  poll.hasActiveCall = [&calls] { return calls.hasActiveCall(); };
  poll.hasPendingInvite = [&state] { return state.pendingInvite.has_value(); };
  // A missing provider, a missing token and a token of blanks only all count as not signed in: "
  // " is trimmed to an empty text and gives false.
  poll.hasAuthToken = [this] {
    const std::optional<QString> token = _s.authToken ? _s.authToken() : std::nullopt;
    return token && !token->trimmed().isEmpty();
  };
  poll.realtimeHealthy = [] { return QuicRoutingConfig::isRealtimeTransportHealthy(); };
  poll.get = [&calls](QString path) { return calls.rest().get(std::move(path)); };
  poll.isTerminalSuppressed = [&calls](const QString& callId) {
    return calls.statusPoller().isIncomingCallSuppressed(callId);
  };
  poll.receiveIncomingInvite = [&calls](const CallInvite& invite) { calls.receiveIncomingInvite(invite); };
  poll.syncDevices = [&calls](QString reason) { calls.syncDisplayWakelock(reason); };
  // Needs both a way to ask for the current stream and a stream in the answer; the first test
  // protects the call to an empty function.
  poll.hasLocalStream = [this] { return _s.localMedia.currentStream && _s.localMedia.currentStream().has_value(); };
  // Back in the foreground the call's audio session and tracks are applied again.
  poll.recoverAudio = [this, &state] {
    // Uses the microphone and video flags as they are at the time of recovery, so a mute made
    // before the app went to the background is kept. Without an audio manager nothing happens.
    if (_s.audio) _s.audio->recoverAfterReconnect(state.microphoneEnabled, state.withVideo);
  };
  poll.event = [this](QString name, Json fields) { _s.log.event(name, fields); };
  poll.phaseName = [&state] { return callPhaseName(state.phase); };
  poll.callId = [&state] { return state.currentCallId(); };
  _poll = std::make_unique<CallIncomingPoller>(_s.clock, _s.log, std::move(poll));
  // Connected only after _poll exists, because the handler uses it unchecked. With this object as
  // the context, the connection ends when the object is destroyed.
  connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this,
          [this](AppLifecycleState lifecycle) { _poll->didChangeAppLifecycleState(lifecycle); });
  // The signal reports changes only, so the state the app is already in has to be handed over
  // once. This comes before start, so that the poller knows from its first step whether the app is
  // in the foreground.
  _poll->adoptLifecycleState(AppLifecycle::instance().state());
  _poll->start();
}

// Takes the function by value, so the coroutine owns a copy that stays valid while it is
// suspended, even if the hook that started it is gone. The resulting statuses are dropped: the
// intake learns that the request has finished, not how the user answered.
QCoro::Task<void> CallServiceIncoming::_askMicrophone(std::function<QCoro::Task<PermissionStatuses>(bool)> request) {
  co_await request(false);
}

QCoro::Task<std::optional<QString>> CallServiceIncoming::_refreshToken(QPointer<CallAcceptFlow> accepts,
                                                                       QString reason) {
  // The flow is tested before its first use, and a destroyed one gives nullopt, meaning no new
  // token. After the await only the local token is touched, so nothing here relies on the flow
  // still existing by then.
  if (!accepts) co_return std::nullopt;
  const std::optional<QString> token = co_await accepts->refreshCallTokenForSignalingReconnect(std::move(reason));
  co_return token;
}

}  // namespace tamrix
