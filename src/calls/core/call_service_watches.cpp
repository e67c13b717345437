/*
 * Wires a status poller and a phase watchdog to the call service and owns both. The work is done
 * by hooks: lambdas that look up the shared call state, the key exchange and the WebRTC path at
 * the moment they are called. The poller is built first, because the watchdog passes its status
 * check on to it. Both can end the call through the same `cleanupInternal`, the poller with the
 * ended phase and the watchdog with the phase it picks. The hooks hold references and raw
 * pointers, so the service and the state must outlive this object.
 */
#include "calls/core/call_service_watches.h"

#include "calls/core/call_service.h"
#include "calls/core/call_service_encryption.h"
#include "calls/core/call_webrtc_path.h"
#include "calls/core/flows/call_incoming_flow.h"
#include "calls/core/flows/call_phase_watchdog.h"
#include "calls/core/flows/call_status_poller.h"
#include "calls/encryption/call_key_exchange.h"
#include "calls/keys/call_encryption_manager.h"
#include "calls/webrtc/webrtc_service.h"
#include "calls/webrtc_session/call_startup_audio_probe.h"

#include <QPointer>

namespace tamrix {

namespace {

// The WebRTC side's network summary; empty without the service.
QCoro::Task<Json> callWatchWebRtcSummary(QPointer<WebRTCService> webrtc) {
  if (!webrtc) co_return Json::object();
  auto collecting = webrtc->collectNetworkTelemetrySummary();
  const Json summary = co_await collecting;
  co_return summary;
}

}  // namespace

// `calls` must already be able to hand out `rest()` and `webrtcPath()`, because the two builders
// ask for them during construction and not on first use.
CallServiceWatches::CallServiceWatches(Services services, QObject* parent) : QObject(parent), _s(std::move(services)) {
  _buildStatusPoller();
  _buildWatchdog();
}

// Defined here because `unique_ptr` needs the full poller and watchdog types to delete them, and
// the header only forward-declares both. Members go in reverse order, so the watchdog goes before
// the poller its hook uses.
CallServiceWatches::~CallServiceWatches() = default;

void CallServiceWatches::_buildStatusPoller() {
  CallService& calls = _s.calls;
  CallServiceEncryption& keys = _s.keys;
  CallStatusPoller::Hooks polling;
  polling.encryptionSecure = [&calls] { return calls.encryptionStatusState() == CallEncryptionState::secure; };
  // The key exchange is looked up on each call and may be absent. An already finished task is
  // returned then, so the caller can await the result either way.
  polling.fetchPeerCallKeys = [&keys]() -> QCoro::Task<void> {
    if (CallKeyExchange* exchange = keys.keyExchange()) return exchange->fetchPeerCallKeys();
    return []() -> QCoro::Task<void> { co_return; }();
  };
  polling.participantsToEncryptFor = [&keys] {
    CallKeyExchange* exchange = keys.keyExchange();
    return exchange ? exchange->participantsToEncryptFor() : std::set<int64_t>{};
  };
  polling.publishCallKeyBundle = [&keys](std::set<int64_t> targets) {
    if (CallKeyExchange* exchange = keys.keyExchange()) exchange->publishCallKeyBundle(std::move(targets));
  };
  CallEncryptionManager* encryption = _s.encryption;
  // Without an encryption manager this hook and the next answer false.
  polling.keyFetchInFlight = [encryption] { return encryption && encryption->isFetchingKeys(); };
  polling.ownKeysPublishedOrPublishing = [encryption] {
    return encryption && (encryption->hasPublishedKeys() || encryption->isPublishingKeys());
  };
  polling.dropPendingInvite = [this] {
    _s.state.pendingInvite.reset();
    if (CallIncomingFlow* incoming = _s.incoming()) incoming->cancelRingTimer();
  };
  polling.notifyListeners = [&calls] { calls.notifyListeners(); };
  polling.endCall = [&calls]() { return calls.cleanupInternal(CallPhase::ended); };
  _poller = std::make_unique<CallStatusPoller>(_s.state, calls.rest(), _s.clock, _s.log, std::move(polling));
}

void CallServiceWatches::_buildWatchdog() {
  CallService& calls = _s.calls;
  CallWebRtcPath& webrtcPath = calls.webrtcPath();
  CallPhaseWatchdog::Hooks watch;
  // `disposed` is a reference to the owner's flag, so each call sees its current value and not the
  // one at construction.
  watch.disposed = [this] { return _s.disposed; };
  watch.checkCallStatus = [this](QString callId) { return _poller->checkCallStatus(std::move(callId)); };
  watch.cleanup = [&calls](CallPhase to) { return calls.cleanupInternal(to); };
  watch.cancelUnanswered = [this, &calls] {
    // The text says that the other side did not answer. It is set first, so it is already in the
    // state when the cancel starts.
    _s.state.endText = QStringLiteral("Собеседник не ответил");
    return calls.cancelCall();
  };
  watch.setPhase = [&calls](CallPhase to, QString reason) { calls.setPhase(to, reason); };
  watch.hasMediaReadyPeer = [this, &webrtcPath] {
    return webrtcPath.available() ? webrtcPath.hasMediaReadyPeerForConnectedPhase()
                                  : _hasMediaReadyPeerForConnectedPhase();
  };
  watch.transitionToConnected = [&calls, &webrtcPath](QString reason) {
    // The path's own transition does nothing without a probe, so without WebRTC the phase has to
    // be set directly.
    if (webrtcPath.available())
      webrtcPath.transitionToConnectedPhase(reason);
    else
      calls.setPhase(CallPhase::connected, reason);
  };
  // A QUIC call whose datagrams still arrive, or WebRTC peers whose RTP still flows, are back.
  watch.hasLiveQuicInboundMedia = [&webrtcPath] {
    CallStartupAudioProbe* probe = webrtcPath.probe();
    return probe && probe->hasLiveQuicInboundMedia(CallStartupAudioProbe::QuicLivenessReader::phaseWatchdog);
  };
  watch.networkTelemetrySummary = [this] { return callWatchWebRtcSummary(QPointer<WebRTCService>(_s.webrtc)); };
  watch.webRtcPeers = [this] { return _s.webRtcPeers(); };
  watch.peerIceState = [this](int64_t peer) { return _s.media.peerIceState ? _s.media.peerIceState(peer) : QString(); };
  watch.stopReconnectingTone = [this](QString reason) {
    if (_s.media.stopReconnectingTone) _s.media.stopReconnectingTone(reason);
  };
  watch.triggerNetworkRecovery = [&webrtcPath](QString trigger) { webrtcPath.triggerNetworkRecovery(trigger); };
  // The returned task is dropped, so the watchdog does not wait for the recovery to finish.
  watch.handleConnectionFailedForPeer = [&webrtcPath](int64_t peer, QString reason) {
    webrtcPath.handleConnectionFailedForPeer(peer, reason);
  };
  _watchdog = std::make_unique<CallPhaseWatchdog>(_s.state, _s.clock, _s.log, std::move(watch));
}

// One healthy peer is enough: if peers 7 and 9 are listed and only 9 is healthy, the answer is
// true. An empty list gives false.
bool CallServiceWatches::_hasMediaReadyPeerForConnectedPhase() const {
  for (int64_t peer : _s.webRtcPeers()) {
    if (CallPhaseWatchdog::isIceHealthyState(_s.media.peerIceState(peer))) return true;
  }
  return false;
}

}  // namespace tamrix
