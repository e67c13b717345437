// The call's QoS policy, quality reports and snapshots, and its start-up window: built once with
// the service over the call's state, its REST helpers, signaling channel and media services.
#include "calls/core/call_service.h"

#include "calls/core/call_webrtc_path.h"
#include "calls/core/flows/call_accept_flow.h"
#include "calls/core/flows/call_join_flow.h"
#include "calls/encryption/call_key_exchange.h"
#include "calls/keys/call_encryption_manager.h"
#include "calls/signaling/i_call_signaling_service.h"
#include "calls/qos/call_qos_controller.h"
#include "calls/qos/call_qos_telemetry_service.h"
#include "calls/quic_call/quic_media_service.h"
#include "calls/recovery/call_quality_watch.h"
#include "calls/quic_video/quic_video_media_service.h"
#include "calls/webrtc/call_warmup_service.h"
#include "calls/webrtc/webrtc_service.h"
#include "calls/webrtc_session/call_peer_connections.h"
#include "calls/webrtc_session/call_startup_audio_probe.h"
#include "core/clock.h"
#include "providers/connectivity_provider.h"
#include "services/api/api_service.h"

namespace tamrix {

namespace {

QString telemetryNetworkType(const ConnectivityProvider* connectivity) {
  if (!connectivity) return QStringLiteral("other");
  switch (connectivity->networkType()) {
    case NetworkType::wifi:
      return QStringLiteral("wifi");
    case NetworkType::mobile:
      return QStringLiteral("cellular");
    case NetworkType::ethernet:
      return QStringLiteral("ethernet");
    case NetworkType::vpn:
      return QStringLiteral("vpn");
    case NetworkType::bluetooth:
      return QStringLiteral("bluetooth");
    case NetworkType::other:
      return QStringLiteral("other");
    case NetworkType::none:
      return QStringLiteral("offline");
  }
  return QStringLiteral("other");
}

}  // namespace

void CallService::_buildQos() {
  CallQosController::Ports p;
  p.disposed = [this] { return _disposed; };
  p.hasActiveCall = [this] { return hasActiveCall(); };
  p.currentUserId = [this] { return currentUserId(); };
  p.ensureBoundInviteAccount = [this](const QString& callId, const QString& stage) {
    _joinFlow->ensureBoundInviteAccountContextOrThrow(callId, stage);
  };
  p.get = [this](QString path) { return _rest->get(std::move(path), false); };
  p.post = [this](QString path, Json body) { return _rest->post(std::move(path), std::move(body)); };
  ApiService* api = &_c.api;
  p.postBatch = [api](QString path, Json body) {
    ApiPostOptions options;
    options.timeout = std::chrono::seconds(8);
    options.retryOnTimeout = true;
    options.allowReauth = false;
    return api->post(std::move(path), std::move(body), options);
  };
  p.endCall = [this] { return cleanupInternal(CallPhase::ended); };
  p.sendSignaling = [this](Json message) { _sender->active().send(message); };
  WebRTCService* webrtc = _c.webrtc;
  if (webrtc) {
    p.applyVoiceProfile = [webrtc](std::optional<int> kbps, QString profile) {
      webrtc->applyVoiceResilienceProfile(kbps, profile);
    };
    p.enableStatsLogging = [webrtc](std::chrono::milliseconds interval) { webrtc->enableStatsLogging(true, interval); };
    p.webRtcSummary = [webrtc] { return webrtc->collectNetworkTelemetrySummary(); };
    p.selectedPairSignatures = [webrtc] {
      std::vector<QString> signatures;
      for (const int peer : webrtc->peerUserIds())
        if (const std::optional<QString> signature = webrtc->lastSelectedCandidatePairSignature(peer);
            signature && !signature->isEmpty())
          signatures.push_back(*signature);
      return signatures;
    };
  }
  if (CallPeerConnections* peers = _webrtcPath->peers()) {
    p.peerConnectionConfig = [peers] { return peers->peerConnectionConfig(); };
    p.setPeerConnectionConfig = [peers](Json configuration) {
      peers->setPeerConnectionConfig(std::move(configuration));
    };
  }
  p.routingForcesRelay = [this] { return _rest->forceRelay(); };
  p.frameEncryption = [this] { return _security.value(CallProtection::mediaFrameE2ee); };
  p.publishCallKeysForced = [this] {
    if (_keyExchange) _keyExchange->maybePublishCallKeys(true);
  };
  ConnectivityProvider* connectivity = _c.connectivity;
  p.networkType = [connectivity] { return telemetryNetworkType(connectivity); };
  p.vpnPresent = [connectivity] {
    return connectivity && (connectivity->hasVpnInPath() || connectivity->networkType() == NetworkType::vpn);
  };
  // Which transport carries the call is the transport side's to say.
  p.quicMediaActive = [this] { return isQuicMediaActive(); };
  p.quicSummary = [this](int remote) {
    QuicMediaService* media = _c.quicMedia ? _c.quicMedia() : nullptr;
    return media ? media->buildTransportTelemetrySummary(remote) : Json::object();
  };
  p.quicStats = [this] {
    QuicMediaService* media = _c.quicMedia ? _c.quicMedia() : nullptr;
    return media ? media->stats().toJson() : Json();
  };
  p.quicRttMs = [this] {
    QuicMediaService* media = _c.quicMedia ? _c.quicMedia() : nullptr;
    return media ? double(media->connectionRttMs()) : 0.0;
  };
  p.quicVideo = [this]() -> std::optional<CallQosReport::VideoFacts> {
    QuicVideoMediaService* video = _controls->quicVideo();
    if (!video) return std::nullopt;
    return CallQosReport::VideoFacts{video->bitrateKbps(),   video->qualityIndex(), video->txVideoFrames(),
                                     video->rxVideoFrames(), video->isActive(),     video->telemetry()};
  };
  p.quicVideoEnabled = [this] { return _controls->isQuicVideoActive(); };
  p.warmupApplied = [] { return CallWarmupService::instance().applied(); };
  p.audioRouteSnapshot = [this] { return _readout->collectAudioRouteSnapshot(false); };
  p.remoteAudioTracks = [this] {
    int tracks = 0;
    for (const auto& [peer, stream] : remoteStreams()) tracks += int(stream.audioTracks.size());
    return tracks;
  };
  CallQualityWatch* quality = _webrtcPath->qualityWatch();
  if (CallStartupAudioProbe* probe = _webrtcPath->probe()) {
    p.signalMaps = [probe, quality] {
      CallQosController::SignalSources maps;
      maps.oneWayAudio = &probe->oneWayAudioAtByPeer();
      maps.playoutStall = &probe->playoutStallAtByPeer();
      maps.noInboundRtp = &probe->noInboundRtpAtByPeer();
      maps.statsBlindConnected = &probe->statsBlindConnectedAtByPeer();
      maps.lastAudibleInbound = &probe->lastAudibleInboundAtByPeer();
      if (quality) {
        maps.autoVoiceRecovery = &quality->autoVoiceRecoveryAtByPeer();
        maps.silentPlayoutRecovery = &quality->silentPlayoutRecoveryAtByPeer();
      }
      return maps;
    };
    // The start-up metrics count from the probe's start, as the probe measures them.
    p.probeStartedAt = [probe] { return probe->startedAt(); };
  }
  p.counters = [this, quality] {
    CallQosController::Counters counters;
    if (_accept) {
      counters.shortRetryStarted = _accept->shortRetryCyclesStarted();
      counters.shortRetryRestored = _accept->shortRetryCyclesRestored();
    }
    if (quality) counters.proactiveQualityRecoveries = quality->proactiveQualityRecoveries();
    return counters;
  };
  p.resetTokenState = [this] {
    if (_accept) {
      _accept->clearTokenGrace();
      _accept->resetShortRetryCycles();
    }
    _state.tokenIssuedAt.reset();
    _state.tokenLifetimeSeconds.reset();
  };
  Clock* clock = &_c.clock;
  p.connectingSince = [this, clock]() -> std::optional<QDateTime> {
    if (!_state.connectingSinceMs) return std::nullopt;
    return clock->nowUtc().addMSecs(*_state.connectingSinceMs - clock->monotonicMs());
  };
  p.log = [this](const QString& line) { _log->add(line); };
  p.event = [this](const QString& name, const Json& fields) { _log->event(name, fields); };
  p.remote = [this](const QString& tag, const Json& fields, bool warning) { _log->remote(tag, fields, warning); };
  _qos = std::make_unique<CallQosController>(_state, _c.clock, std::move(p), this);
}

void CallService::_syncQosTelemetry(CallPhase phase) {
  if (!_qos) return;
  if (phase == CallPhase::connected)
    _qos->startQosTelemetryCollector();
  else if (phase == CallPhase::ended || phase == CallPhase::failed || phase == CallPhase::idle)
    _qos->stopQosTelemetryCollector();
}

QCoro::Task<void> CallService::_bootstrapQosAfterSignaling(QPointer<CallService> self) {
  if (!self || !self->_qos) co_return;
  const QString callId = self->_state.currentCallId();
  try {
    co_await self->_qos->bootstrapQosPolicy(QStringLiteral("accept_post_connect"), false);
  } catch (...) {
    // Not fatal for an accepted call: the bootstrap logged why.
  }
  if (!self || self->_state.currentCallId() != callId) co_return;
  if (self->_qos->policy()) self->_qos->syncHybridRoutingFromPolicy(*self->_qos->policy());
}

}  // namespace tamrix
