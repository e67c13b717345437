#include "calls/webrtc_session/call_peer_connections.h"

#include "calls/webrtc/webrtc_service.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "services/call_events/call_invite.h"

#include <exception>

namespace tamrix {

namespace {

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString peerConnectionsErrorText(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("unknown error"));
}

// Started without waiting; a failure is only logged.
QCoro::Task<void> detached(std::function<QCoro::Task<void>()> step, std::function<void(const QString&)> log,
                           QString prefix) {
  QString failure;
  try {
    auto running = step();
    co_await running;
  } catch (...) {
    failure = peerConnectionsErrorText(std::current_exception());
  }
  if (!failure.isEmpty() && log) log(prefix + failure);
}

Json textOrNull(const std::optional<QString>& text) {
  if (!text) return Json();
  return Json(toStd(*text));
}

}  // namespace

CallPeerConnections::CallPeerConnections(WebRTCService& webrtc, CallRemoteTracks& tracks, Clock& clock, Hooks hooks,
                                         QObject* parent)
    : QObject(parent), _webrtc(webrtc), _tracks(tracks), _clock(clock), _h(std::move(hooks)) {}

void CallPeerConnections::initServices() {
  WebRTCService::Callbacks& c = _webrtc.callbacks();
  QPointer<CallPeerConnections> self(this);
  c.onIceCandidate = [self](int peer, const WebRtcIceCandidate& candidate) {
    if (self) self->onLocalIceCandidate(peer, candidate);
  };
  c.onRemoteStream = [self](int peer, const QString& streamId, const QString& trackId) {
    if (self) self->onRemoteTrack(peer, streamId, trackId);
  };
  c.onIceConnectionState = [self](int peer, const QString& state) {
    if (self) self->onIceConnectionState(peer, state);
  };
  c.onConnectionState = [self](int peer, const QString& state) {
    if (self) self->onConnectionState(peer, state);
  };
  c.onIceGatheringState = [self](int peer, const QString& state) {
    if (self) self->onIceGatheringState(peer, state);
  };
  c.onSignalingState = [self](int peer, const QString& state) {
    if (self) self->_log(QStringLiteral("📡 Signaling[%1]: %2").arg(peer).arg(state));
  };
  c.onConnectionFailed = [self](int peer) {
    if (!self) return;
    if (!self->_iceProblemSinceByPeer.count(peer)) self->_iceProblemSinceByPeer[peer] = self->_clock.nowUtc();
    if (self->_h.scheduleIceRestart) self->_h.scheduleIceRestart(peer, QStringLiteral("onConnectionFailed"));
  };
  c.onConnectionRestored = [self](int peer) {
    if (self && self->_h.handleConnectionRestored) self->_h.handleConnectionRestored(peer);
  };
  c.onParticipantKeyReady = [self](const QString& participant) {
    if (self) self->onParticipantKeyReady(participant);
  };
  c.onSecurityWarning = [self](const QString& participant, const QString& reason) {
    if (self) self->onFingerprintMismatch(participant, reason);
  };
}

Json CallPeerConnections::buildPeerConnectionConfiguration(const Json& iceServers, bool forceRelay,
                                                           bool startupRelayBiased,
                                                           std::optional<QString> qosProfile) const {
  const QString profile = qosProfile.value_or(QStringLiteral("balanced"));
  const int pool = profile == QLatin1String("good") ? 4 : profile == QLatin1String("critical") ? 1 : 2;
  Json configuration{{"iceServers", iceServers.is_array() ? iceServers : Json::array()},
                     {"sdpSemantics", "unified-plan"},
                     {"iceCandidatePoolSize", pool}};
  if (forceRelay || startupRelayBiased) {
    configuration["iceTransportPolicy"] = "relay";
    _log(QStringLiteral("🧊 ICE policy: relay (%1)")
             .arg(forceRelay ? QStringLiteral("cross_dc_routing_hint") : QStringLiteral("qos/device")));
  }
  return configuration;
}

bool CallPeerConnections::isOffererForPeer(int64_t peer) {
  const std::optional<int64_t> own = _h.currentUserId ? _h.currentUserId() : std::nullopt;
  if (!own) return false;
  const bool host = _h.isHost && _h.isHost();
  const std::optional<int64_t> hostId = _h.hostUserId ? _h.hostUserId() : std::nullopt;
  const int64_t hostValue = hostId.value_or(0);
  _log(QStringLiteral("🎯 _isOffererForPeer: myUserId=%1, peerUserId=%2, _isHost=%3, _hostUserId=%4")
           .arg(*own)
           .arg(peer)
           .arg(boolText(host), hostId ? QString::number(hostValue) : QStringLiteral("null")));
  if (host) {
    _log(QStringLiteral("🎯 Result: offerer=true (Host)"));
    return true;
  }
  if (hostId && hostValue == peer) {
    _log(QStringLiteral("🎯 Result: offerer=false (peer is Host)"));
    return false;
  }
  const bool offerer = peer < *own;
  _log(QStringLiteral("🎯 Result: offerer=%1 (Guest vs Guest: %2 > %3)").arg(boolText(offerer)).arg(*own).arg(peer));
  return offerer;
}

QCoro::Task<void> CallPeerConnections::ensurePeerConnectionForPeer(int64_t peer) {
  const std::optional<int64_t> own = _h.currentUserId ? _h.currentUserId() : std::nullopt;
  if (!own || !_peerConnectionConfig || peer == *own) co_return;
  QPointer<CallPeerConnections> self(this);
  if (!_webrtc.localStream() && _h.ensureLocalStream) {
    auto ensuring = _h.ensureLocalStream(QStringLiteral("webrtc_peer_connection_%1").arg(peer));
    co_await ensuring;
    if (!self) co_return;
  }
  if (_webrtc.hasPeerConnectionForPeer(int(peer)) || !_peerConnectionConfig) co_return;
  const Json configuration = *_peerConnectionConfig;
  auto creating = _webrtc.createPeerConnectionForPeer(int(peer), configuration);
  co_await creating;
  if (!self || !_webrtc.localStream()) co_return;
  const WebRtcLocalStream stream = *_webrtc.localStream();
  _webrtc.attachLocalStreamForPeer(QString::number(*own), int(peer), stream);
}

QCoro::Task<void> CallPeerConnections::preparePeerTransportForSignaling(int64_t peer, QString reason) {
  // Every peer's media runs over its WebRTC connection until QUIC media is negotiated.
  if (!isOffererForPeer(peer)) {
    _log(QStringLiteral("⏳ Peer %1 (%2): ждём offer от собеседника").arg(peer).arg(reason));
    co_return;
  }
  QPointer<CallPeerConnections> self(this);
  std::function<QCoro::Task<void>()> offer = [self, peer]() {
    return self ? self->createAndSendOfferToPeer(peer) : []() -> QCoro::Task<void> { co_return; }();
  };
  detached(std::move(offer), _h.log, QStringLiteral("❌ Offer[%1] failed: ").arg(peer));
}

bool CallPeerConnections::reofferStuckInitialOffer(int64_t peer) {
  const std::optional<QString> state = _webrtc.getSignalingStateForPeer(int(peer));
  if (!_initialOfferSentPeers.count(peer) || !state || !state->contains(QLatin1String("HaveLocalOffer"))) return false;
  _initialOfferSentPeers.erase(peer);
  QPointer<CallPeerConnections> self(this);
  std::function<QCoro::Task<void>()> offer = [self, peer]() {
    return self ? self->createAndSendOfferToPeer(peer) : []() -> QCoro::Task<void> { co_return; }();
  };
  detached(std::move(offer), _h.log, QStringLiteral("❌ Offer[%1] failed: ").arg(peer));
  return true;
}

QCoro::Task<void> CallPeerConnections::createAndSendOfferToPeer(int64_t peer, Json extra) {
  const std::optional<int64_t> own = _h.currentUserId ? _h.currentUserId() : std::nullopt;
  if (!own || *own == peer) co_return;
  if (_h.shouldSkipWebRtcForQuicMedia && _h.shouldSkipWebRtcForQuicMedia(peer)) {
    _log(QStringLiteral("📡 Offer[%1]: skipped (QUIC media mode)").arg(peer));
    co_return;
  }
  QPointer<CallPeerConnections> self(this);
  co_await ensurePeerConnectionForPeer(peer);
  if (!self) co_return;
  const bool initial = extra.is_null() || (extra.is_object() && extra.empty());
  if (initial && _initialOfferSentPeers.count(peer)) {
    _log(QStringLiteral("🧯 Offer[%1]: пропускаем дубль initial-offer (уже отправлен)")
             .arg(peer));
    co_return;
  }
  if (_offerInFlightByPeer[peer]) {
    _log(QStringLiteral("🧯 Offer[%1]: уже создаётся/отправляется, пропускаем")
             .arg(peer));
    co_return;
  }
  const uint64_t epoch = _epoch;
  _offerInFlightByPeer[peer] = true;
  std::exception_ptr failure;
  try {
    _log(QStringLiteral("📤 Создание offer для пользователя %1...").arg(peer));
    auto creating = _webrtc.createOfferForPeer(int(peer), false);
    const WebRtcSessionDescription offer = co_await creating;
    if (!self) co_return;
    const auto local = _localHandoverEpochByPeer.find(peer);
    const int handover = local == _localHandoverEpochByPeer.end() ? 0 : local->second;
    const bool reconnecting = _h.phase && _h.phase() == CallPhase::reconnecting;
    const bool sendEpoch = handover >= 1 && (reconnecting || (extra.is_object() && extra.contains("reconnect")));
    _log(QStringLiteral("⏳ Ожидание ICE gathering (200ms)..."));
    co_await _clock.sleep(kOfferGatherWait);
    if (!self) co_return;
    const std::optional<QString> fingerprint = _webrtc.getLocalCertificateFingerprintForPeer(int(peer));
    Json message{{"type", "offer"}, {"sdp", toStd(offer.sdp)}};
    if (sendEpoch) message["handover_epoch"] = handover;
    message["certificate_fingerprint"] = textOrNull(fingerprint);
    if (extra.is_object())
      for (auto it = extra.begin(); it != extra.end(); ++it) message[it.key()] = it.value();
    if (_h.sendSignaling) {
      auto sending = _h.sendSignaling(message, peer);
      co_await sending;
    }
    if (!self) co_return;
    _log(QStringLiteral("✅ Offer отправлен пользователю %1").arg(peer));
    if (initial && epoch == _epoch) _initialOfferSentPeers.insert(peer);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (epoch == _epoch) _offerInFlightByPeer[peer] = false;
  if (failure) std::rethrow_exception(failure);
}

void CallPeerConnections::onLocalIceCandidate(int64_t peer, const WebRtcIceCandidate& candidate) {
  const bool reconnecting = _h.phase && _h.phase() == CallPhase::reconnecting;
  const auto local = _localHandoverEpochByPeer.find(peer);
  const int epoch = reconnecting && local != _localHandoverEpochByPeer.end() ? local->second : 0;
  Json message{{"type", "ice-candidate"},
               {"candidate", Json{{"candidate", toStd(candidate.candidate)},
                                  {"sdpMid", toStd(candidate.sdpMid)},
                                  {"sdpMLineIndex", candidate.sdpMLineIndex}}}};
  if (epoch > 0) message["handover_epoch"] = epoch;
  if (!_h.sendSignaling) return;
  std::function<QCoro::Task<void>(Json, int64_t)> send = _h.sendSignaling;
  std::function<QCoro::Task<void>()> step = [send, message, peer]() { return send(message, peer); };
  detached(std::move(step), _h.log, QStringLiteral("⚠️ ice-candidate send failed: "));
}

void CallPeerConnections::onIceGatheringState(int64_t peer, const QString& state) {
  _log(QStringLiteral("🧊 ICE Gathering[%1]: %2").arg(peer).arg(state));
  const auto cancelTimer = [this, peer] {
    if (const auto it = _iceGatheringTimerByPeer.find(peer); it != _iceGatheringTimerByPeer.end()) {
      if (it->second) {
        it->second->stop();
        it->second->deleteLater();
      }
      _iceGatheringTimerByPeer.erase(it);
    }
  };
  if (state.contains(QLatin1String("Gathering")) && !state.contains(QLatin1String("Complete")) &&
      !state.contains(QLatin1String("New"))) {
    _iceGatheringStartedAtByPeer[peer] = _clock.nowUtc();
    _iceGatheringForcedByPeer[peer] = false;
    cancelTimer();
    ClockTimer* timer = _clock.createTimer(this);
    timer->setSingleShot(true);
    const uint64_t epoch = _epoch;
    connect(timer, &ClockTimer::timeout, this, [this, peer, epoch] {
      if (epoch == _epoch) handleIceGatheringTimeout(peer);
    });
    _iceGatheringTimerByPeer[peer] = timer;
    timer->start(kGatheringTimeout);
  } else if (state.contains(QLatin1String("Complete")) || state.contains(QLatin1String("New"))) {
    cancelTimer();
    if (const auto it = _iceGatheringStartedAtByPeer.find(peer); it != _iceGatheringStartedAtByPeer.end()) {
      const qint64 ms = it->second.msecsTo(_clock.nowUtc());
      const bool forced = _iceGatheringForcedByPeer[peer];
      _log(QStringLiteral("🧊 ICE Gathering[%1] завершено за %2ms%3")
               .arg(peer)
               .arg(ms)
               .arg(forced ? QStringLiteral(" (forced)") : QString()));
      _iceGatheringStartedAtByPeer.erase(it);
      _iceGatheringForcedByPeer.erase(peer);
    }
  }
}

void CallPeerConnections::handleIceGatheringTimeout(int64_t peer) {
  if ((_h.disposed && _h.disposed()) || !(_h.hasActiveCall && _h.hasActiveCall())) return;
  const auto started = _iceGatheringStartedAtByPeer.find(peer);
  const qint64 elapsed = started == _iceGatheringStartedAtByPeer.end() ? 0 : started->second.msecsTo(_clock.nowUtc());
  _iceGatheringTimerByPeer.erase(peer);
  _log(QStringLiteral("⚡ ICE Gathering[%1] timeout 10s (elapsed=%2ms) — продолжаем с имеющимися кандидатами")
           .arg(peer)
           .arg(elapsed));
  _iceGatheringForcedByPeer[peer] = true;
  _iceGatheringTimeoutAtByPeer[peer] = _clock.nowUtc();
  if (_h.remote)
    _h.remote(QStringLiteral("ICE Gathering timeout"),
              Json{{"peerUserId", peer},
                   {"timeoutSec", 10},
                   {"elapsedMs", elapsed},
                   {"call_id", toStd(_h.callId ? _h.callId() : QString())}},
              900);
  _log(QStringLiteral("📊 ICE state[%1]: ice=%2, pc=%3")
           .arg(peer)
           .arg(_webrtc.getIceConnectionStateForPeer(int(peer)).value_or(QStringLiteral("null")),
                _webrtc.getConnectionStateForPeer(int(peer)).value_or(QStringLiteral("null"))));
  _log(QStringLiteral("ℹ️ ICE timeout[%1]: ждём устойчивый disconnected/failed перед restart")
           .arg(peer));
}

bool CallPeerConnections::gatheringForced(int64_t peer) const {
  const auto it = _iceGatheringForcedByPeer.find(peer);
  return it != _iceGatheringForcedByPeer.end() && it->second;
}

bool CallPeerConnections::shouldUseVideoFastFailover(int64_t peer) const {
  if (!(_h.withVideo && _h.withVideo())) return false;
  const auto it = _iceGatheringTimeoutAtByPeer.find(peer);
  return it != _iceGatheringTimeoutAtByPeer.end() && it->second.msecsTo(_clock.nowUtc()) <= kFastFailoverWindow.count();
}

std::optional<QDateTime> CallPeerConnections::fastFailoverUntil(int64_t peer) const {
  const auto it = _fastFailoverUntilByPeer.find(peer);
  if (it == _fastFailoverUntilByPeer.end()) return std::nullopt;
  return it->second;
}

std::optional<QDateTime> CallPeerConnections::iceProblemSince(int64_t peer) const {
  const auto it = _iceProblemSinceByPeer.find(peer);
  if (it == _iceProblemSinceByPeer.end()) return std::nullopt;
  return it->second;
}

void CallPeerConnections::setIceProblemSince(int64_t peer, std::optional<QDateTime> since) {
  if (since)
    _iceProblemSinceByPeer[peer] = *since;
  else
    _iceProblemSinceByPeer.erase(peer);
}

int CallPeerConnections::localHandoverEpoch(int64_t peer) const {
  const auto it = _localHandoverEpochByPeer.find(peer);
  return it == _localHandoverEpochByPeer.end() ? 0 : it->second;
}

bool CallPeerConnections::isIceHealthyState(const std::optional<QString>& state) {
  return state && (*state == kIceConnected || *state == kIceCompleted);
}

QString CallPeerConnections::getPeerIceState(int64_t peer) const {
  if (const auto it = _iceStateByPeer.find(peer); it != _iceStateByPeer.end()) return it->second;
  return _webrtc.getIceConnectionStateForPeer(int(peer)).value_or(QString());
}

QString CallPeerConnections::_peerStateText(int64_t peer) const {
  return _webrtc.getConnectionStateForPeer(int(peer)).value_or(QString());
}

void CallPeerConnections::onIceConnectionState(int64_t peer, const QString& state) {
  _iceStateByPeer[peer] = state;
  _log(QStringLiteral("🧊 ICE[%1]: %2").arg(peer).arg(state));
  if (_h.event)
    _h.event(
        QStringLiteral("CALL_PEERCONNECTION_STATE"),
        Json{{"user_id", peer}, {"state", toStd(_peerStateText(peer))}, {"ice_state", toStd(state)}, {"source", "ice"}},
        false);
  const bool reconnecting = _h.phase && _h.phase() == CallPhase::reconnecting;
  if (state == kIceConnected || state == kIceCompleted) {
    _iceProblemSinceByPeer.erase(peer);
    _peersSeenConnected.insert(peer);
    if (_h.iceConnectedAgain) _h.iceConnectedAgain(peer);
    logMediaDiagnostics(QStringLiteral("ICE connected"));
    if (reconnecting) {
      if (_h.handleConnectionRestored) _h.handleConnectionRestored(peer);
    } else if (_h.ensureConnectedPhase) {
      _h.ensureConnectedPhase(QStringLiteral("ice_connected"));
    }
    _iceGatheringTimeoutAtByPeer.erase(peer);
  } else if (state == kIceFailed || state == kIceDisconnected) {
    if (!_iceProblemSinceByPeer.count(peer)) _iceProblemSinceByPeer[peer] = _clock.nowUtc();
    logMediaDiagnostics(QStringLiteral("ICE problem"));
    if (shouldUseVideoFastFailover(peer)) {
      _fastFailoverUntilByPeer[peer] = _clock.nowUtc().addMSecs(kFastFailoverHold.count());
      const QString pair = _webrtc.lastSelectedCandidatePairSignature(int(peer)).value_or(QStringLiteral("none"));
      _log(QStringLiteral("🎥 ICE failover[%1]: video fast-path (after gather-timeout, pair=%2)").arg(peer).arg(pair));
      if (_h.remote)
        _h.remote(QStringLiteral("ICE video failover fast-path"),
                  Json{{"peerUserId", peer},
                       {"call_id", toStd(_h.callId ? _h.callId() : QString())},
                       {"state", toStd(state)},
                       {"withVideo", true},
                       {"selectedPairSignature", toStd(pair)}},
                  900);
      if (_h.scheduleIceRestart) _h.scheduleIceRestart(peer, QStringLiteral("video_timeout_failed_fastpath"));
    } else if (_h.scheduleIceRestart) {
      _h.scheduleIceRestart(peer, state);
    }
  }
}

void CallPeerConnections::onConnectionState(int64_t peer, const QString& state) {
  _log(QStringLiteral("🔗 PC[%1]: %2").arg(peer).arg(state));
  const auto ice = _iceStateByPeer.find(peer);
  if (_h.event)
    _h.event(QStringLiteral("CALL_PEERCONNECTION_STATE"),
             Json{{"user_id", peer},
                  {"state", toStd(state)},
                  {"ice_state", ice == _iceStateByPeer.end() ? Json() : Json(toStd(ice->second))},
                  {"source", "pc"}},
             false);
  if (state == kPcConnected) {
    logMediaDiagnostics(QStringLiteral("PC connected"));
    if (_h.phase && _h.phase() == CallPhase::reconnecting) {
      if (_h.handleConnectionRestored) _h.handleConnectionRestored(peer);
    } else if (_h.ensureConnectedPhase) {
      _h.ensureConnectedPhase(QStringLiteral("pc_connected"));
    }
  } else if (state == kPcFailed) {
    logMediaDiagnostics(QStringLiteral("PC failed"));
  }
}

CallRemoteStream CallPeerConnections::_remoteStreamOf(int64_t peer, const QString& streamId) const {
  CallRemoteStream stream;
  stream.id = streamId;
  for (const WebRtcRemoteTrack& track : _webrtc.remoteTracksForPeer(int(peer))) {
    (track.kind == QLatin1String("video") ? stream.videoTracks : stream.audioTracks).push_back({track.id});
  }
  return stream;
}

void CallPeerConnections::_reportRemoteTrack(int64_t peer, const QString& trackId, const CallRemoteStream& stream) {
  _log(QStringLiteral("📺 Получен удаленный поток от %1 (track: %2)").arg(peer).arg(trackId));
  const int audio = int(stream.audioTracks.size());
  const int video = int(stream.videoTracks.size());
  const char* kind = audio ? "audio" : video ? "video" : "unknown";
  if (_h.event)
    _h.event(QStringLiteral("CALL_REMOTE_TRACK_ADDED"),
             Json{{"user_id", peer},
                  {"track_id", textOrNull(trackId.isEmpty() ? std::nullopt : std::optional<QString>(trackId))},
                  {"track_kind", kind},
                  {"audio_tracks", audio},
                  {"video_tracks", video}},
             false);
  _log(QStringLiteral("🎧 Remote audio tracks: %1, video: %2").arg(audio).arg(video));
  if (audio > 0 && _h.markStartupMetric) _h.markStartupMetric(QStringLiteral("remote_track_added"));
  for (const CallRemoteTrack& track : stream.audioTracks)
    _log(QStringLiteral("🎧 Remote audio: id=%1, enabled=%2, muted=%3")
             .arg(track.id, boolText(track.enabled), boolText(track.muted)));
}

QString CallPeerConnections::_pendingKeyOf(const QString& trackId) const {
  if (!trackId.isEmpty()) return trackId;
  return QStringLiteral("remote_%1").arg(_clock.nowUtc().toMSecsSinceEpoch() * 1000);
}

QCoro::Task<void> CallPeerConnections::onRemoteTrack(int64_t peer, QString streamId, QString trackId) {
  QPointer<CallPeerConnections> self(this);
  _peersSeenConnected.insert(peer);
  CallRemoteStream stream = _remoteStreamOf(peer, streamId);
  _reportRemoteTrack(peer, trackId, stream);
  const int audio = int(stream.audioTracks.size());
  const int video = int(stream.videoTracks.size());
  bool changed = _tracks.promoteParticipantMediaStateFromRemoteStream(peer, stream);
  if (video > 0) {
    if (!(_h.withVideo && _h.withVideo())) {
      if (_h.markVideoCall) _h.markVideoCall();
      _log(QStringLiteral("🎥 Remote video detected — переключаем UI в режим видеозвонка"));
      if (_h.syncDisplayWakelock) _h.syncDisplayWakelock(QStringLiteral("remote_video_detected"));
    }
    changed = true;
  }
  const QString key = _pendingKeyOf(trackId);
  _tracks.enqueuePendingRemoteTrack(peer, stream, key);
  if (!trackId.isEmpty()) {
    auto binding = _tracks.bindParticipantToTrack(trackId, peer);
    co_await binding;
    if (!self) co_return;
    if (_h.mediaFrameE2ee && _h.mediaFrameE2ee() && !(_h.hasKeyForParticipant && _h.hasKeyForParticipant(peer))) {
      _log(QStringLiteral("🔑 Ключ для участника %1 не найден — запрашиваем ключи немедленно").arg(peer));
      if (_h.fetchPeerCallKeys) _h.fetchPeerCallKeys();
    }
  }
  for (const CallRemoteTrack& track : stream.audioTracks)
    _log(QStringLiteral("🎧 Remote audio track state: enabled=%1, muted=%2")
             .arg(boolText(track.enabled), boolText(track.muted)));
  if (audio > 0) {
    if (_h.primeAudio) {
      auto priming = _h.primeAudio(peer, QStringLiteral("remote_track_added"), stream);
      co_await priming;
    }
  } else if (_h.enableSpeakerForRemoteAudio) {
    auto enabling = _h.enableSpeakerForRemoteAudio(_h.withVideo && _h.withVideo());
    co_await enabling;
  }
  if (!self) co_return;
  if (_h.logAudioRouteSnapshot) {
    auto logging = _h.logAudioRouteSnapshot(QStringLiteral("remote_stream_route_applied"), peer);
    co_await logging;
  }
  if (!self) co_return;
  if (_h.refreshAudioDevices) {
    try {
      auto refreshing = _h.refreshAudioDevices();
      co_await refreshing;
    } catch (...) {
      if (self)
        _log(QStringLiteral("⚠️ Audio devices refresh failed: ") +
             peerConnectionsErrorText(std::current_exception()));
    }
    if (!self) co_return;
  }
  if (changed && _h.notify) _h.notify();
  if (_h.ensureConnectedPhase) _h.ensureConnectedPhase(QStringLiteral("remote_stream"));
  const bool connecting = _h.phase && _h.phase() == CallPhase::connecting;
  const bool group = _h.isGroupCall && _h.isGroupCall();
  const bool probing = _h.startupProbeRunning && _h.startupProbeRunning();
  if (connecting && (!group || !probing) && _h.startStartupProbe)
    _h.startStartupProbe(QStringLiteral("remote_stream_connecting"));
}

void CallPeerConnections::onParticipantKeyReady(const QString& participantId) {
  bool ok = false;
  const int64_t id = participantId.toLongLong(&ok);
  if (!ok) return;
  if (_tracks.encryptionStatus(id) == CallParticipantEncryption::fallback)
    _log(QStringLiteral("🔐 Получен ключ после fallback для участника %1 — возвращаем шифрование").arg(id));
  else
    _log(QStringLiteral("🔑 Ключ готов для участника %1 — активируем pending tracks").arg(id));
  _tracks.activatePendingTracks(id);
}

void CallPeerConnections::onFingerprintMismatch(const QString& participantId, const QString& reason) {
  _log(QStringLiteral("🚨 SECURITY WARNING: %1 для участника %2").arg(reason, participantId));
  if (_h.remote)
    _h.remote(QStringLiteral("SECURITY: Certificate fingerprint mismatch detected!"),
              Json{{"participant_id", toStd(participantId)},
                   {"reason", toStd(reason)},
                   {"call_id", toStd(_h.callId ? _h.callId() : QString())}},
              1000);
  bool ok = false;
  const int64_t id = participantId.toLongLong(&ok);
  if (ok && _h.raiseFingerprintMismatch) _h.raiseFingerprintMismatch(id);
  if (_h.notify) _h.notify();
}

void CallPeerConnections::logMediaDiagnostics(const QString& reason) {
  _log(QStringLiteral("🔎 Диагностика медиа (%1): %2, remoteStreams=%3, pendingTracks=%4")
           .arg(reason, _h.mediaDiagnostics ? _h.mediaDiagnostics() : QString())
           .arg(_tracks.remoteStreams().size())
           .arg(_tracks.pendingRemoteTracks().size()));
  try {
    _webrtc.logTrackStates();
  } catch (...) {
  }
}

QCoro::Task<void> CallPeerConnections::preWarmIceGathering(CallInvite invite,
                                                           std::function<QCoro::Task<Json>(int64_t chatId)> credentials,
                                                           std::function<std::optional<QString>()> ringingCallId) {
  if (_icePrewarmInFlight) co_return;
  if (!invite.callId.isEmpty() && _prewarmedCallId == invite.callId && _prewarmedTurnServer) co_return;
  if (!credentials) co_return;
  QPointer<CallPeerConnections> self(this);
  const std::function<void(const QString&)> log = _h.log;
  _icePrewarmInFlight = true;
  _log(QStringLiteral("🚀 Pre-warming ICE for incoming call %1").arg(invite.callId));
  QString failure;
  Json entry;
  try {
    auto fetch = credentials(invite.chatId);
    entry = co_await fetch;
  } catch (...) {
    failure = peerConnectionsErrorText(std::current_exception());
  }
  if (!self) co_return;
  _icePrewarmInFlight = false;
  if (!failure.isEmpty()) {
    _log(QStringLiteral("⚠️ Pre-warm ICE failed: ") + failure);
    co_return;
  }
  if (ringingCallId && ringingCallId() == invite.callId) {
    _prewarmedCallId = invite.callId;
    _prewarmedTurnServer = entry;
    const int urls = entry.contains("urls") && entry["urls"].is_array() ? int(entry["urls"].size()) : 0;
    _log(QStringLiteral("✅ Pre-warmed TURN credentials ready (%1 URLs)").arg(urls));
  }
}

void CallPeerConnections::clearPreWarmedData() {
  _prewarmedTurnServer.reset();
  _prewarmedCallId.reset();
  _icePrewarmInFlight = false;
}

std::optional<int> CallPeerConnections::remoteHandoverEpoch(int64_t peer) const {
  const auto it = _remoteHandoverEpochByPeer.find(peer);
  if (it == _remoteHandoverEpochByPeer.end()) return std::nullopt;
  return it->second;
}

void CallPeerConnections::cancelIceTimers() {
  for (auto& [peer, timer] : _iceGatheringTimerByPeer) {
    if (timer) {
      timer->stop();
      timer->deleteLater();
    }
  }
  _iceGatheringTimerByPeer.clear();
}

void CallPeerConnections::clearCallState() {
  // Late answers of the old call's coroutines find another epoch and leave the new state alone.
  ++_epoch;
  cancelIceTimers();
  _peerConnectionConfig.reset();
  _iceStateByPeer.clear();
  _iceProblemSinceByPeer.clear();
  _peersSeenConnected.clear();
  _iceGatheringStartedAtByPeer.clear();
  _iceGatheringForcedByPeer.clear();
  _iceGatheringTimeoutAtByPeer.clear();
  _fastFailoverUntilByPeer.clear();
  _offerInFlightByPeer.clear();
  _initialOfferSentPeers.clear();
  _localHandoverEpochByPeer.clear();
  _remoteHandoverEpochByPeer.clear();
  _incomingOfferInProgressPeers.clear();
}

}  // namespace tamrix
