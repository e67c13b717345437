/*
 * Assembles the outgoing start flow and the hang-up flow of a call and connects them to the call
 * service through hooks. Media access and the persistent hang-up queue are created first, because
 * the flows take references to them. The flows keep no route of their own to phases, cleanup or
 * notifications: those requests go back to the call service through the hooks. An invite that
 * crosses an outgoing start is accepted in a detached coroutine that survives the destruction of
 * this object.
 */
#include "calls/core/call_service_starts_and_endings.h"

#include "calls/core/call_service.h"
#include "calls/core/call_service_encryption.h"
#include "calls/core/call_service_phases.h"
#include "calls/core/call_webrtc_path.h"
#include "calls/core/flows/call_hangup_flow.h"
#include "calls/core/flows/call_phase_runner.h"
#include "calls/core/flows/call_start_flow.h"
#include "calls/core/flows/call_status_poller.h"
#include "calls/core/state/call_log.h"
#include "calls/core/state/call_state_machine_shadow.h"
#include "calls/core/state/pending_hangup_queue.h"
#include "calls/history/call_history_manager.h"
#include "calls/qos/call_qos_controller.h"
#include "config/api_config.h"
#include "services/api/api_service.h"

namespace tamrix {

CallServiceStartsAndEndings::CallServiceStartsAndEndings(Services services, QObject* parent)
    : QObject(parent), _s(std::move(services)) {
  _mediaAccess = std::make_unique<CallMediaAccess>(_s.state, _s.log, _s.localMedia);
  _hangupQueue = std::make_unique<PendingHangupQueue>(_s.preferences, _s.clock);
  // The queue gets its API service before the hang-up flow receives the queue.
  _hangupQueue->bindApiService(&_s.api);
  _buildStart();
  _buildHangup();
}

// Defined here because the header only forward-declares the queue and both flows, and the
// unique_ptr members need complete types to delete them.
CallServiceStartsAndEndings::~CallServiceStartsAndEndings() = default;

void CallServiceStartsAndEndings::_buildStart() {
  CallService& calls = _s.calls;
  CallSessionState& state = _s.state;
  CallStartFlow::Hooks start;
  // The flag is a reference to the owner's bool, so each call sees its current value.
  start.disposed = [this] { return _s.disposed; };
  start.currentUserId = [&calls] { return calls.currentUserId(); };
  start.setPhase = [&calls](CallPhase to, QString reason) { calls.setPhase(to, reason); };
  CallServicePhases& phases = _s.phases;
  start.setDetailStatus = [&phases](std::optional<QString> text) { phases.setDetailStatus(text); };
  start.softCleanup = [&calls] { return calls.softCleanup(); };
  CallStateMachineShadow& phaseGuard = _s.phaseGuard;
  // Moves the guard's expected phase to whatever the state holds at the moment of the call, not at
  // wiring time.
  start.phaseGuardFollows = [&phaseGuard, &state] { phaseGuard.setExpectedPhase(state.phase); };
  start.cleanup = [&calls](CallPhase to) { return calls.cleanupInternal(to); };
  start.beginOutgoingCall = [&calls](QString callId, int64_t chatId, bool group) {
    calls.beginOutgoingCall(callId, chatId, group);
  };
  // The history records each outgoing call afresh.
  start.resetHistoryCapture = [&calls] { calls.history().resetCaptureState(); };
  start.clearUiLog = [this] { _s.log.clearLines(); };
  // Copied once at construction, unlike peerIceState further down, so this port must be set before
  // the object is built.
  start.applyTones = _s.media.applyTones;
  start.mediaFrameE2ee = [&calls] { return calls.effectiveValue(CallProtection::mediaFrameE2ee); };
  CallServiceEncryption& keys = _s.keys;
  start.prepareCallKeys = [&keys](QString callId) { return keys.prepareCallKeys(std::move(callId)); };
  ApiService* api = &_s.api;
  // The base URL is resolved on each call, so the host follows a change of server address.
  start.baseUrlHost = [api] { return ApiConfig::hostOf(api->resolvedBaseUrl()); };
  start.connectSignaling = [&calls] { return calls.connectSignaling(); };
  start.startStatusPolling = [&calls](QString callId) { calls.statusPoller().start(callId); };
  start.notifyListeners = [&calls] { calls.notifyListeners(); };
  // The returned task is dropped on purpose: a QCoro coroutine runs on without its task object.
  // Errors would then reach nobody, so the coroutine logs them itself.
  start.acceptCrossingInvite = [this](CallInvite invite, bool withVideo) {
    _runAccept(QPointer<CallServiceStartsAndEndings>(this), std::move(invite), withVideo);
  };
  start.prepareIceConfiguration = [&calls] {
    return calls.webrtcPath().prepareIceConfiguration(calls.rest().forceRelay());
  };
  start.startStartupWindow = [&calls](QString entry) { calls.qos().window().startStartupWindow(entry); };
  start.refreshStartupMode = [&calls](QString reason) { calls.qos().window().refreshStartupMode(reason); };
  start.bootstrapQos = [&calls](QString source, bool fatal) {
    return calls.qos().bootstrapQosPolicy(std::move(source), fatal);
  };
  start.syncHybridRouting = [&calls] {
    // Before a policy has been loaded there is nothing to sync, and the call does nothing.
    if (calls.qos().policy()) calls.qos().syncHybridRoutingFromPolicy(*calls.qos().policy());
  };
  start.logRoutingDiag = [&calls](QString callId, QString stage, std::optional<QString> ownerHost) {
    calls.rest().logClassifiedRoutingDiag(callId, stage, ownerHost);
  };
  // The REST and join objects are fetched from the call service right here, so the service must
  // have created them before it builds this object.
  _start = std::make_unique<CallStartFlow>(_s.state, calls.rest(), calls.joinFlow(), *_mediaAccess, _s.log,
                                           std::move(start));
}

void CallServiceStartsAndEndings::_buildHangup() {
  CallService& calls = _s.calls;
  CallHangupFlow::Hooks end;
  end.currentUserId = [&calls] { return calls.currentUserId(); };
  end.sendSignalingHangup = [&calls] { calls.signaling().sendSignalingMessage(Json{{"type", "hangup"}}); };
  end.cleanup = [&calls](CallPhase to) { return calls.cleanupInternal(to); };
  end.setPhase = [&calls](CallPhase to, QString reason) { calls.setPhase(to, reason); };
  end.clearPrewarmedData = _s.media.forgetPrewarmedIce;
  end.notifyListeners = [&calls] { calls.notifyListeners(); };
  end.recordMissedCall = [&calls](const CallInvite& invite) { calls.recordMissedInvite(invite); };
  end.recordDeclinedCall = [&calls](const CallInvite& invite) {
    // A declined invite goes through the same recorder as a missed one and differs only in the
    // result passed along.
    calls.recordMissedInvite(invite, calls::CallResult::declined);
  };
  const CallMediaPorts& media = _s.media;
  // A peer counts as having WebRTC when its ICE state is not empty: "checking" gives true, an
  // empty string false. If the port is not set, the answer is false for every peer.
  end.hasWebRtcPeer = [&media](int64_t peer) { return media.peerIceState && !media.peerIceState(peer).isEmpty(); };
  _hangup =
      std::make_unique<CallHangupFlow>(_s.state, calls.rest(), _s.api, *_hangupQueue, _s.clock, _s.log, std::move(end));
}

// Static, with the object passed as a QPointer by value, so the coroutine frame holds no bare this
// that could dangle while the accept is suspended.
QCoro::Task<void> CallServiceStartsAndEndings::_runAccept(QPointer<CallServiceStartsAndEndings> self, CallInvite invite,
                                                          bool withVideo) {
  if (!self) co_return;
  QString failure;
  try {
    co_await self->_s.calls.acceptInvite(std::move(invite), withVideo);
  } catch (const std::exception& error) {
    // The text is copied because the exception object is gone after the catch block. Only
    // exceptions derived from std::exception are handled here.
    failure = QString::fromUtf8(error.what());
  }
  // The pointer is tested again, since the object may have been destroyed during the await. An
  // exception with an empty message leaves no log line.
  if (self && !failure.isEmpty()) self->_s.log.add(QStringLiteral("❌ Ошибка приема: ") + failure);
}

}  // namespace tamrix
