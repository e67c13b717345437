/*
 * Ties three recovery helpers to a running call: one restarts ICE per peer, one reacts to network
 * changes, one watches the quality of connected audio. _buildRecovery gives each helper a set of
 * callbacks over the shared session state, the WebRTC service, the peer connections and the audio,
 * so the helpers hold no call logic of their own here. Phase changes then start and stop the
 * watches, and clearing a call resets what the helpers remember without destroying them. The short
 * methods at the end pass requests on, and before the helpers are built they do nothing or give a
 * neutral answer.
 */
#include "calls/audio/call_audio_manager.h"
#include "calls/core/call_service.h"
#include "calls/core/call_webrtc_path.h"
#include "calls/encryption/call_encryption_status.h"
#include "calls/encryption/call_key_exchange.h"
#include "calls/keys/call_encryption_manager.h"
#include "calls/qos/call_qos_controller.h"
#include "calls/qos/call_startup_window.h"
#include "calls/quic_call/quic_media_service.h"
#include "calls/recovery/call_ice_recovery.h"
#include "calls/recovery/call_network_handover.h"
#include "calls/recovery/call_quality_watch.h"
#include "calls/signaling/i_call_signaling_service.h"
#include "calls/transport/call_group_quic_promotion.h"
#include "calls/transport/call_transport.h"
#include "calls/transport/call_transport_negotiator.h"
#include "calls/transport/call_transport_peers.h"
#include "calls/webrtc/webrtc_service.h"
#include "calls/webrtc_session/call_ice_server_resolver.h"
#include "calls/webrtc_session/call_peer_connections.h"
#include "calls/webrtc_session/call_startup_audio_probe.h"
#include "core/clock.h"

namespace tamrix {

namespace {

// An already finished task. Ports that must return a task give this one when their collaborator is
// missing, so the helper can await the result without a special case.
QCoro::Task<void> nothingToDo() { co_return; }

// Gives -1 when the figure is unknown: the service is gone, the summary is no object, or neither
// key holds a number. That keeps "not measured" apart from a real 0, which says that no peer lacks
// inbound RTP.
QCoro::Task<int> noInboundRtpPeersOf(QPointer<WebRTCService> webrtc) {
  if (!webrtc) co_return -1;
  auto collecting = webrtc->collectNetworkTelemetrySummary();
  const Json summary = co_await collecting;
  // The summary may carry the figure under either spelling; the first one that holds a number
  // wins. It is read as a double and cut to an int, so a 2.0 in the JSON becomes 2.
  for (const char* key : {"no_inbound_rtp_peers", "noInboundRtpPeers"})
    if (summary.is_object() && summary.contains(key) && summary[key].is_number()) {
      const int value = int(summary[key].get<double>());
      co_return value;
    }
  co_return -1;
}

// The inbound audio packets each peer connection has received so far (0 before its first).
QCoro::Task<std::map<int64_t, int64_t>> inboundPacketsOf(QPointer<WebRTCService> webrtc) {
  std::map<int64_t, int64_t> packets;
  if (!webrtc) co_return packets;
  // The ids are taken once, before the first suspension, because peers can come and go while the
  // metrics are read. A peer that joins during the loop is therefore absent from the result.
  const std::vector<int> peers = webrtc->peerUserIds();
  for (const int peer : peers) {
    // The service can be destroyed during the await of the previous round. The loop then stops and
    // the counts read so far are returned, so a caller may get fewer peers than there were at the
    // start.
    if (!webrtc) break;
    auto reading = webrtc->getInboundAudioMetricsForPeer(peer);
    const std::optional<InboundAudioMetrics> metrics = co_await reading;
    packets[peer] = metrics ? metrics->packetsReceived : 0;
  }
  co_return packets;
}

// The restart offer the WebRTC side made, as its SDP. The restart makes the connection anew, so
// until the new one reports, the peer's ICE state is the new connection's own ("new"), not the
// old one's "connected": else a restart whose offer is lost looks recovered to the fallbacks.
QCoro::Task<std::optional<QString>> restartOfferOf(QPointer<WebRTCService> webrtc, QPointer<CallPeerConnections> peers,
                                                   int64_t peer) {
  if (!webrtc) co_return std::nullopt;
  auto restarting = webrtc->restartIceForPeer(int(peer));
  const std::optional<WebRtcSessionDescription> offer = co_await restarting;
  // Without an offer the peer's ICE state is left as it is, since no new connection took the old
  // one's place.
  if (!offer) co_return std::nullopt;
  // The peers object is tested only here, after the await, because it could have gone while the
  // offer was being made. The offer is still returned in that case.
  if (peers) peers->forgetPeerIceState(peer);
  const QString sdp = offer->sdp;
  co_return sdp;
}

// Replaces a peer's connection with a new one under the same configuration. The pointers are taken
// by value and tested again after the await, as either object can be destroyed while the
// connection is being made.
QCoro::Task<void> recreatePeerOf(QPointer<WebRTCService> webrtc, QPointer<CallPeerConnections> peers, int64_t peer,
                                 QString ownId) {
  // Tested before anything is closed: without a stored configuration no new connection could be
  // made, and the peer would lose the old one for nothing.
  if (!webrtc || !peers || !peers->peerConnectionConfig()) co_return;
  // The configuration is copied, so the creation does not depend on the peers object, which may be
  // gone before the task ends.
  const Json configuration = *peers->peerConnectionConfig();
  webrtc->closePeerConnection(int(peer));
  auto creating = webrtc->createPeerConnectionForPeer(int(peer), configuration);
  co_await creating;
  // The state remembered for this peer describes the closed connection, so it is dropped once the
  // new one exists. Otherwise an old "connected" could pass for the new connection's state.
  if (peers) peers->forgetPeerIceState(peer);
  // With no local stream the new connection stays in place, but nothing of ours is attached to it
  // here.
  if (!webrtc || !webrtc->localStream()) co_return;
  webrtc->attachLocalStreamForPeer(ownId, int(peer), *webrtc->localStream());
}

// Gives no value when the service is already gone, which is not the same as a level of 0. The
// pointer is a parameter by value, so it lives in the coroutine's own frame until the reading
// ends.
QCoro::Task<std::optional<double>> inboundLevelOf(QPointer<WebRTCService> webrtc, int64_t peer) {
  if (!webrtc) co_return std::nullopt;
  auto reading = webrtc->getInboundAudioLevelForPeer(int(peer));
  const std::optional<double> level = co_await reading;
  co_return level;
}

QCoro::Task<std::optional<InboundAudioMetrics>> inboundMetricsOf(QPointer<WebRTCService> webrtc, int64_t peer) {
  if (!webrtc) co_return std::nullopt;
  auto reading = webrtc->getInboundAudioMetricsForPeer(int(peer));
  const std::optional<InboundAudioMetrics> metrics = co_await reading;
  co_return metrics;
}

}  // namespace

// No value means that no QUIC media is running, while a set of zeros means that it runs but has
// counted nothing yet. The accessor itself may be unset, so it is tested before it is called.
std::optional<CallStartupAudioProbe::QuicCounters> CallWebRtcPath::_activeQuicMediaCounters() const {
  QuicMediaService* quic = _s.quicMedia ? _s.quicMedia() : nullptr;
  if (!quic || !quic->isActive()) return std::nullopt;
  const QuicMediaStats stats = quic->stats();
  return CallStartupAudioProbe::QuicCounters{
      {QStringLiteral("rxCount"), stats.rxCount},
      {QStringLiteral("playbackWrites"), stats.playbackWrites},
      {QStringLiteral("conferenceMixedFrames"), stats.conferenceMixedFrames},
      {QStringLiteral("conferenceActiveSenders"), stats.conferenceActiveSenders},
      {QStringLiteral("conferenceSenderPlayedFrames"), stats.conferenceSenderPlayedFrames},
      {QStringLiteral("sendErrors"), stats.sendErrors},
      {QStringLiteral("capabilityErrors"), stats.capabilityErrors}};
}

// Builds the helpers in a fixed order: ICE recovery first, then the handover, which is handed the
// ICE recovery, then the quality watch, whose callbacks use the handover. The callbacks keep plain
// references or pointers to the state, the call service, the clock, the audio, the keys and the
// probe, so those must outlive the helpers.
void CallWebRtcPath::_buildRecovery() {
  CallSessionState& state = _s.state;
  CallService& calls = _s.calls;
  CallAudioManager* audio = _s.audio;
  CallEncryptionManager* keys = _s.encryption;
  // The WebRTC service and the peers are held through QPointer, which turns null when the object
  // is destroyed. Callbacks that use them therefore test them on each call and fall back to an
  // empty answer.
  QPointer<WebRTCService> webrtc(_s.webrtc);
  QPointer<CallPeerConnections> peers(_peers.get());
  CallStartupAudioProbe* probe = _probe.get();
  Clock& clock = _s.clock;
  // The state keeps the start of reconnecting as a monotonic time, while the helpers want a date.
  // The elapsed time is subtracted from the current date: with the monotonic clock at 50000 and a
  // start of 42000, the result lies 8000 ms before now. A change of the system time during the
  // reconnect does not distort the elapsed part.
  const auto reconnectingSince = [&state, &clock]() -> std::optional<QDateTime> {
    if (!state.reconnectingSinceMs) return std::nullopt;
    return clock.nowUtc().addMSecs(-(clock.monotonicMs() - *state.reconnectingSinceMs));
  };
  // Looks a peer up in one of the probe's maps of dated marks. A peer without an entry gives no
  // value, so "never happened" is not mistaken for some early date.
  const auto mark = [](const std::map<int64_t, QDateTime>& marks, int64_t peer) -> std::optional<QDateTime> {
    const auto it = marks.find(peer);
    if (it == marks.end()) return std::nullopt;
    return it->second;
  };

  CallIceRecovery::Ports r;
  r.disposed = [] { return false; };
  r.hasActiveCall = [&calls] { return calls.hasActiveCall(); };
  r.phase = [&state] { return state.phase; };
  r.setPhase = [&calls](CallPhase to, QString reason) { calls.setPhase(to, reason); };
  r.isGroupCall = [&state] { return state.isGroupCall; };
  // An empty string stands for an unknown state, both for a peer with no entry and when the peers
  // object is gone.
  r.iceState = [peers](int64_t peer) {
    if (!peers) return QString();
    const auto it = peers->iceStateByPeer().find(peer);
    return it == peers->iceStateByPeer().end() ? QString() : it->second;
  };
  r.signalingState = [webrtc](int64_t peer) {
    return webrtc ? webrtc->getSignalingStateForPeer(int(peer)).value_or(QString()) : QString();
  };
  r.iceProblemSince = [peers](int64_t peer) { return peers ? peers->iceProblemSince(peer) : std::nullopt; };
  r.setIceProblemSince = [peers](int64_t peer, std::optional<QDateTime> since) {
    if (peers) peers->setIceProblemSince(peer, since);
  };
  r.fastFailoverUntil = [peers](int64_t peer) { return peers ? peers->fastFailoverUntil(peer) : std::nullopt; };
  r.setFastFailoverUntil = [peers](int64_t peer, QDateTime until) {
    if (peers) peers->setFastFailoverUntil(peer, until);
  };
  r.localHandoverEpoch = [peers](int64_t peer) { return peers ? peers->localHandoverEpoch(peer) : 0; };
  r.inboundAudioMetrics = [webrtc](int64_t peer) { return inboundMetricsOf(webrtc, peer); };
  // The quality watch does not exist yet when this callback is made, so the member is read at the
  // time of the call. Until the watch is built the answer is false.
  r.hasRecentVoiceProblem = [this](int64_t peer) { return _quality && _quality->hasRecentVoiceProblemSignal(peer); };
  r.hasRecentAudibleInbound = [this](int64_t peer) { return _quality && _quality->hasRecentAudibleInbound(peer); };
  r.clearVoiceProblemMarks = [probe](int64_t peer) { probe->clearVoiceProblemMarks(peer); };
  // The probe is told which reader is asking. The quality watch asks the same question below under
  // its own reader value, so keep the two apart when changing either.
  r.quicInboundLive = [probe] {
    return probe->hasLiveQuicInboundMedia(CallStartupAudioProbe::QuicLivenessReader::iceRecovery);
  };
  r.noInboundRtpPeers = [webrtc] { return noInboundRtpPeersOf(webrtc); };
  r.playConnectionLost = [audio] { return audio ? audio->playConnectionLost() : nothingToDo(); };
  r.playConnectionRestored = [audio] { return audio ? audio->playConnectionRestored() : nothingToDo(); };
  r.stopReconnectingTone = [audio](QString reason) {
    if (audio) audio->stopReconnectingTone(reason);
  };
  // The microphone and video flags are read when the recovery runs, not when the callback is
  // built, so a mute or a camera switch made during the call is respected.
  r.recoverAfterReconnect = [audio, &state] {
    return audio ? audio->recoverAfterReconnect(state.microphoneEnabled, state.withVideo) : nothingToDo();
  };
  // The frame keys go in again: the own sender key, then the peer's receiver key on its tracks.
  r.resyncKeys = [this, &calls, keys, webrtc](int64_t peer) -> QCoro::Task<void> {
    // This callback is a plain function and no coroutine: the keys are set by the time it returns,
    // and the task it gives back is already finished. It does nothing unless frame encryption is
    // both enabled in the WebRTC service and in effect for the call.
    if (!webrtc || !webrtc->frameEncryptionEnabled() || !calls.effectiveValue(CallProtection::mediaFrameE2ee))
      return nothingToDo();
    _log(QStringLiteral("🔐 Пересинхронизация ключей после ICE restart (peer=%1)...").arg(peer));
    // An error while setting keys is logged and goes no further, so it does not break off the
    // recovery that asked for the resync. Steps after the failing one are skipped.
    try {
      const std::optional<int64_t> own = calls.currentUserId();
      const std::map<int64_t, CallKeyRecord> records = keys ? keys->keyRecords() : std::map<int64_t, CallKeyRecord>();
      // The own sender key goes in only if keys were published and a record exists for the current
      // user. The peer's part below does not depend on this.
      if (keys && keys->hasPublishedKeys() && own && records.count(*own)) {
        const CallKeyRecord& mine = records.at(*own);
        webrtc->setSenderKey(QString::number(*own), mine.audioKey, mine.videoKey);
        _log(QStringLiteral("🔐 Sender key переустановлен после ICE restart"));
      }
      if (records.count(peer)) {
        // Tracks still waiting for an owner are bound to the peer before its receiver key is set,
        // so that the key finds them under the right participant id.
        const auto pending = _tracks->pendingTrackIdsByParticipant().find(peer);
        if (pending != _tracks->pendingTrackIdsByParticipant().end())
          for (const QString& track : pending->second)
            webrtc->updateParticipantIdForTrack(track, QString::number(peer));
        webrtc->setReceiverKey(QString::number(peer), records.at(peer).audioKey, records.at(peer).videoKey);
        _log(QStringLiteral("🔐 Receiver key для %1 переустановлен").arg(peer));
      }
      // The QUIC side takes its frame encryptor again too, whether or not a record was found for
      // the user or the peer.
      calls.keyExchange().applyQuicFrameEncryptor();
      _log(QStringLiteral("✅ Ключи пересинхронизированы после ICE restart (peer=%1)").arg(peer));
    } catch (const std::exception& e) {
      _log(QStringLiteral("⚠️ Ошибка пересинхронизации ключей (peer=%1): %2")
               .arg(peer)
               .arg(QString::fromUtf8(e.what())));
    }
    return nothingToDo();
  };
  r.restartIce = [webrtc, peers](int64_t peer) { return restartOfferOf(webrtc, peers, peer); };
  r.localFingerprint = [webrtc](int64_t peer) {
    return webrtc ? webrtc->getLocalCertificateFingerprintForPeer(int(peer)) : std::nullopt;
  };
  r.sendSignaling = [&calls](Json message, int64_t peer) {
    return calls.signaling().sendSignaling(std::move(message), peer);
  };
  // Asks for the parts a rebuild uses: the own id and the local stream for attaching, and the
  // configuration for the new connection. If one is missing the answer is false.
  r.canRebuild = [&calls, webrtc, peers] {
    return calls.currentUserId() && webrtc && webrtc->localStream() && peers && peers->peerConnectionConfig();
  };
  r.recreatePeerConnection = [&calls, webrtc, peers](int64_t peer) {
    // The id falls back to 0 when no user is known, a case in which canRebuild above answers
    // false.
    return recreatePeerOf(webrtc, peers, peer, QString::number(calls.currentUserId().value_or(0)));
  };
  r.sendFreshOffer = [peers](int64_t peer, Json extra) {
    if (peers) peers->createAndSendOfferToPeer(peer, std::move(extra));
  };
  r.closePeerConnection = [webrtc](int64_t peer) {
    if (webrtc) webrtc->closePeerConnection(int(peer));
    return nothingToDo();
  };
  r.removeRemoteParticipant = [&calls](int64_t peer) {
    calls.membership().removeRemoteParticipant(peer, QStringLiteral("ice_restart_exhausted"));
  };
  r.directPeerLeftGracePeer = [&calls] { return calls.membership().directPeerLeftGracePeer(); };
  r.cancelDirectPeerLeftGrace = [&calls](QString reason) { calls.membership().cancelDirectPeerLeftGrace(reason); };
  // A group call restored by an ICE restart brings its mesh back in line with the members.
  r.reconcileGroupMesh = [&calls](QString reason) {
    calls.transport().promotion().reconcileGroupMeshPeers(std::move(reason));
  };
  // The restart's start and its offer are start-up metrics, timed as the start-up's others are.
  r.markStartupMetric = [&calls](QString kind) {
    CallStartupWindow& window = calls.qos().window();
    window.markStartupMetric(window.startupElapsedMsNow(), kind);
  };
  // The handover is built after the ICE recovery that receives this callback, so it is looked up
  // through the member at call time and may still be absent.
  r.cancelHandoverFallbacks = [this] {
    if (_handover) _handover->cancelFallbacks();
  };
  r.reconnectingSince = reconnectingSince;
  r.log = [this](const QString& line) { _log(line); };
  _iceRecovery = std::make_unique<CallIceRecovery>(clock, std::move(r));

  CallNetworkHandover::Ports n;
  n.disposed = [] { return false; };
  n.hasActiveCall = [&calls] { return calls.hasActiveCall(); };
  n.phase = [&state] { return state.phase; };
  n.isGroupCall = [&state] { return state.isGroupCall; };
  n.callId = [&state] { return state.effectiveCallIdForLogs(); };
  n.webRtcPeers = [webrtc] {
    std::vector<int64_t> ids;
    if (webrtc)
      for (const int id : webrtc->peerUserIds()) ids.push_back(id);
    return ids;
  };
  // Goes through this class's own peerIceState, whereas the ICE recovery above reads the peers'
  // map directly.
  n.iceState = [this](int64_t peer) { return peerIceState(peer); };
  n.setLocalHandoverEpoch = [peers](int64_t peer, int epoch) {
    if (peers) peers->setLocalHandoverEpoch(peer, epoch);
  };
  n.setFastFailoverUntil = [peers](int64_t peer, QDateTime until) {
    if (peers) peers->setFastFailoverUntil(peer, until);
  };
  n.flushHangups = [&calls] { calls.onNetworkRestored(); };
  n.clearTurnLatencyCache = [this] {
    if (_ice) _ice->clearLatencyCache();
  };
  // Only offers and answers are named here, as they describe a connection from before the network
  // change. Pending messages of other types are not part of the request.
  n.dropPendingOfferAnswer = [&calls] {
    return calls.signaling().dropPendingOfTypes({QStringLiteral("offer"), QStringLiteral("answer")});
  };
  n.forceSignalingReconnect = [&calls](QString reason) { calls.signaling().active().forceReconnect(reason); };
  n.remote = [this](QString message, Json fields, int level) { _remote(message, fields, level); };
  n.log = [this](const QString& line) { _log(line); };
  // Needs the ICE recovery to exist already, since the handover is given the object itself. Keep
  // this after the ICE recovery is made, and let that one live at least as long.
  _handover = std::make_unique<CallNetworkHandover>(clock, *_iceRecovery, std::move(n));

  CallQualityWatch::Ports q;
  q.disposed = [] { return false; };
  q.hasActiveCall = [&calls] { return calls.hasActiveCall(); };
  q.phase = [&state] { return state.phase; };
  q.setPhase = [&calls](CallPhase to, QString reason) { calls.setPhase(to, reason); };
  q.callId = [&state] { return state.effectiveCallIdForLogs(); };
  q.currentUserId = [&calls] { return calls.currentUserId(); };
  // The call's start-up window holds the proactive check back while it is open.
  q.startupWindowActive = [&calls] { return calls.qos().window().isStartupWindowActive(); };
  q.reconnectingSince = reconnectingSince;
  // The call's transport summary: a QUIC-only call's figures are its QUIC media's.
  q.telemetrySummary = [&calls] { return calls.qos().collectTransportTelemetrySummary(); };
  q.quicInboundLive = [probe] {
    return probe->hasLiveQuicInboundMedia(CallStartupAudioProbe::QuicLivenessReader::qualityWatch);
  };
  // The counters of the call's QUIC media, while it runs; its negotiation is the QUIC side's.
  q.quicCounters = [this] { return _activeQuicMediaCounters(); };
  // The same test as in _activeQuicMediaCounters, without reading the statistics.
  q.quicMediaStarted = [this] {
    QuicMediaService* quic = _s.quicMedia ? _s.quicMedia() : nullptr;
    return quic && quic->isActive();
  };
  q.quicNativeAudioStarted = [] { return false; };
  // Each peer's transport as the negotiation agreed it, and the last selection sent and received.
  q.quicNegotiated = [&calls](int64_t peer) { return calls.transport().negotiator().peers().negotiated.count(peer) > 0; };
  // Gives the last selection sent to this peer, or an empty string if none was sent. The callback
  // below does the same for selections received.
  q.transportSent = [&calls](int64_t peer) {
    const auto& sent = calls.transport().negotiator().peers().localSelections;
    const auto it = sent.find(peer);
    return it == sent.end() ? QString() : it->second;
  };
  q.transportReceived = [&calls](int64_t peer) {
    const auto& received = calls.transport().negotiator().peers().remoteSelections;
    const auto it = received.find(peer);
    return it == received.end() ? QString() : it->second;
  };
  q.webRtcPeers = n.webRtcPeers;
  q.iceState = [this](int64_t peer) { return peerIceState(peer); };
  q.hasRemoteStream = [this](int64_t peer) { return _tracks->remoteStreams().count(peer) > 0; };
  q.hasRtpProgress = [probe](int64_t peer) { return probe->guard().hasRtpProgressForPeer(peer); };
  q.stopReconnectingTone = r.stopReconnectingTone;
  // Uses the handover without a test, which holds because it is built before the quality watch
  // that calls this.
  q.triggerNetworkRecovery = [this](std::chrono::milliseconds window, QString description,
                                    std::chrono::milliseconds cooldown, QString trigger) {
    _handover->triggerNetworkRecovery(window, description, cooldown, trigger);
  };
  q.scheduleIceRestart = [this](int64_t peer, QString reason) { scheduleIceRestart(peer, reason); };
  q.audioRouteSnapshot = [&calls](QString label, int64_t peer) {
    return calls.readout().logAudioRouteSnapshot(std::move(label), peer);
  };
  // Both branches must have the same type, so the case without audio calls a small coroutine on
  // the spot that yields false: nothing was recovered. It captures nothing, so it does not matter
  // that the lambda is gone right after the call.
  q.recoverSilentPlayout = [audio, &state](bool force, QString reason) {
    return audio ? audio->recoverSilentPlayout(force, std::move(reason), state.withVideo)
                 : []() -> QCoro::Task<bool> { co_return false; }();
  };
  q.inboundPacketsByPeer = [webrtc] { return inboundPacketsOf(webrtc); };
  // Without a peers object this side counts as the offerer.
  q.isOffererForPeer = [peers](int64_t peer) { return !peers || peers->isOffererForPeer(peer); };
  q.cleanupFailed = [&calls] { return calls.cleanupInternal(CallPhase::failed); };
  q.lastAudibleInboundAt = [probe, mark](int64_t peer) { return mark(probe->lastAudibleInboundAtByPeer(), peer); };
  q.oneWayAudioAt = [probe, mark](int64_t peer) { return mark(probe->oneWayAudioAtByPeer(), peer); };
  q.playoutStallAt = [probe, mark](int64_t peer) { return mark(probe->playoutStallAtByPeer(), peer); };
  q.noInboundRtpAt = [probe, mark](int64_t peer) { return mark(probe->noInboundRtpAtByPeer(), peer); };
  // These are the keys of the participant map, so the local user's id is among them once the call
  // has entered it there.
  q.participantIds = [&state] {
    std::vector<int64_t> ids;
    for (const auto& [id, map] : state.participants) ids.push_back(id);
    return ids;
  };
  q.peerConnected = [&calls](int64_t peer) {
    return calls.readout().getPeerPresence(peer) == CallPeerPresence::connected;
  };
  q.inboundAudioLevel = [webrtc](int64_t peer) { return inboundLevelOf(webrtc, peer); };
  q.callScreenVisible = [&calls] { return calls.surfaces().isCallScreenVisible(); };
  q.panelShown = [&calls] { return calls.panel().shown(); };
  q.syncPanel = [&calls, &state] { calls.panel().sync(state.phase); };
  // The speaking flags are what the screens and the panel read of the call.
  q.notify = [this, &state] {
    // The flags are copied into the state before the notification, so listeners read the new
    // values. The watch is used untested, so it must not notify from its own constructor, when the
    // member is not yet set.
    state.voiceActivity = _quality->speakingByPeer();
    _notify();
  };
  q.keyRecordUserIds = [keys] {
    std::set<int64_t> ids;
    if (keys)
      for (const auto& [id, record] : keys->keyRecords()) ids.insert(id);
    return ids;
  };
  q.pendingParticipants = [&calls] {
    std::vector<int64_t> ids;
    for (const auto& [id, status] : calls.encryptionStatus().participantEncryptionStatus())
      if (status == EncryptionStatus::pending) ids.push_back(id);
    return ids;
  };
  q.hasPublishedKeys = [keys] { return keys && keys->hasPublishedKeys(); };
  q.event = [&calls](QString tag, Json fields) { calls.log().event(tag, fields); };
  q.remote = [this](QString message, Json fields, int level) { _remote(message, fields, level); };
  q.log = [this](const QString& line) { _log(line); };
  _quality = std::make_unique<CallQualityWatch>(clock, std::move(q));
}

// Brings the watches in line with the call's phase and acts only when the phase has changed. Going
// from connected to reconnecting stops the heartbeat but keeps the quality probe going; going on
// to ended stops the probe as well.
void CallWebRtcPath::_syncRecoveryWatches(const QString& reason) {
  if (!_quality) return;
  const CallPhase phase = _s.state.phase;
  // An unset watched phase equals no phase, so the first call after building or clearing takes
  // effect whatever the phase is.
  if (_watchedPhase == phase) return;
  const std::optional<CallPhase> before = _watchedPhase;
  // Recorded before the watches are touched, so a nested call with the same phase ends at the test
  // above instead of starting them twice.
  _watchedPhase = phase;
  if (phase == CallPhase::connected) {
    _quality->startConnectedHeartbeat();
    if (before != CallPhase::connected) _quality->startKeyDiagnosticTimer();
  } else {
    _quality->stopConnectedHeartbeat();
  }
  // Reconnecting is included because the probe is still of use while the media is being recovered.
  // One poll is asked for at once, in addition to starting the probe.
  if (phase == CallPhase::connected || phase == CallPhase::reconnecting) {
    _quality->startProactiveQualityProbe(reason);
    _quality->pollProactiveQualityProbeOnce();
  } else {
    _quality->stopProactiveQualityProbe(QStringLiteral("phase_") + callPhaseName(phase));
  }
}

// Forgets the call but keeps the helpers for the next one. Resetting the watched phase matters: if
// the next call's first phase equalled the last one seen, the watches would otherwise not be set.
// The speaking flags are cleared without a notification.
void CallWebRtcPath::_clearRecovery() {
  _watchedPhase.reset();
  if (_iceRecovery) _iceRecovery->clearCallState();
  if (_handover) _handover->clearCallState();
  if (_quality) _quality->clearCallState();
  _s.state.voiceActivity.clear();
}

// Has no effect before the helpers are built, and the provider is not remembered for later, so
// attach it after _buildRecovery.
void CallWebRtcPath::attachConnectivity(ConnectivityProvider* connectivity) {
  if (_handover) _handover->attach(connectivity);
}

// Stopping also clears the speaking flags, as nothing would update them any more and a participant
// could stay shown as speaking. Listeners are told only if there were flags to clear.
void CallWebRtcPath::runVoiceActivityMonitor(bool run) {
  if (!_quality) return;
  if (run) {
    _quality->startVoiceActivityMonitor();
    return;
  }
  _quality->stopVoiceActivityMonitor();
  if (!_s.state.voiceActivity.empty()) {
    _s.state.voiceActivity.clear();
    _notify();
  }
}

void CallWebRtcPath::scheduleIceRestart(int64_t peer, const QString& trigger) {
  if (_iceRecovery) _iceRecovery->scheduleIceRestartForPeer(peer, trigger);
}

// Hands back the recovery's own task instead of wrapping it in another coroutine. Before the
// recovery is built, the caller gets a finished task and can await it all the same.
QCoro::Task<void> CallWebRtcPath::handleConnectionFailedForPeer(int64_t peer, QString trigger) {
  if (!_iceRecovery) return nothingToDo();
  return _iceRecovery->handleConnectionFailedForPeer(peer, std::move(trigger));
}

// False also when no recovery has been built, so a caller cannot tell that case from a peer
// without a restart under way.
bool CallWebRtcPath::iceRestartInFlight(int64_t peer) const { return _iceRecovery && _iceRecovery->inFlight(peer); }

void CallWebRtcPath::cancelPeerRecoveryTimers(int64_t peer) {
  if (_iceRecovery) _iceRecovery->cancelPeerTimers(peer);
}

void CallWebRtcPath::restorePeer(int64_t peer) {
  if (_iceRecovery) _iceRecovery->handleConnectionRestoredForPeer(peer);
}

void CallWebRtcPath::softReconnectHint(int64_t peer, const QString& reason) {
  if (_iceRecovery) _iceRecovery->enterSoftReconnectFromRemoteHint(peer, reason);
}

// The entry for the reconnect watchdog, with a fixed window of 30 seconds and a cooldown of 2
// seconds. The quality watch reaches the same handover method through its port but chooses its own
// times.
void CallWebRtcPath::triggerNetworkRecovery(const QString& trigger) {
  if (!_handover) return;
  _handover->triggerNetworkRecovery(std::chrono::seconds(30), QStringLiteral("reconnect watchdog stage1"),
                                    std::chrono::seconds(2), trigger);
}

void CallWebRtcPath::maybeAutoVoiceRecovery(int64_t peer, const QString& reason) {
  if (_quality) _quality->maybeTriggerAutoVoiceRecovery(peer, reason);
}

void CallWebRtcPath::maybeSilentPlayoutRecovery(int64_t peer, const QString& reason) {
  if (_quality) _quality->maybeTriggerSilentPlayoutRecovery(peer, reason);
}

}  // namespace tamrix
