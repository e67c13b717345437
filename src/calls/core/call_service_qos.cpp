/*
 * Gives the QoS controller its view of the call as a set of small callbacks over the REST helpers,
 * signaling, WebRTC, QUIC media, encryption keys and connectivity. The constructor fills the ports
 * and then hands them over, so the controller itself needs no knowledge of the call service. Later
 * the phase starts and stops its telemetry collector, and an accepted call has its policy read
 * again. Ports whose service is absent are left unset or return a neutral value.
 */
#include "calls/core/call_service_qos.h"

#include "calls/controls/call_controls.h"
#include "calls/core/call_service.h"
#include "calls/core/call_service_encryption.h"
#include "calls/core/call_webrtc_path.h"
#include "calls/core/flows/call_accept_flow.h"
#include "calls/core/flows/call_join_flow.h"
#include "calls/core/flows/call_rest_client.h"
#include "calls/core/flows/call_signaling_sender.h"
#include "calls/core/state/call_log.h"
#include "calls/core/state/call_session_readout.h"
#include "calls/encryption/call_key_exchange.h"
#include "calls/keys/call_encryption_manager.h"
#include "calls/qos/call_qos_controller.h"
#include "calls/qos/call_qos_telemetry_service.h"
#include "calls/quic_call/quic_media_service.h"
#include "calls/quic_video/quic_video_media_service.h"
#include "calls/recovery/call_quality_watch.h"
#include "calls/signaling/i_call_signaling_service.h"
#include "calls/webrtc/call_warmup_service.h"
#include "calls/webrtc/webrtc_service.h"
#include "calls/webrtc_session/call_peer_connections.h"
#include "calls/webrtc_session/call_startup_audio_probe.h"
#include "core/clock.h"
#include "providers/connectivity_provider.h"
#include "services/api/api_service.h"

namespace tamrix {

namespace {

// A missing provider is reported as "other", not "offline", since nothing is then known about the
// network. The switch has no default, so a compiler can point out a newly added network type; the
// last return covers values outside the enumerators.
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

// Some sources are looked up on each call (REST, signaling, controls, accepts), others are
// captured here as plain pointers (WebRTC, peer connections, probe, quality watch). The captured
// ones must exist before this constructor runs and live as long as the controller; one created
// later would not be noticed.
CallServiceQos::CallServiceQos(Services services, QObject* parent) : QObject(parent), _s(std::move(services)) {
  CallService& calls = _s.calls;
  CallSessionState& state = _s.state;
  CallQosController::Ports p;
  // The services hold a reference to the flag, so this reads its present value rather than the one
  // at construction.
  p.disposed = [this] { return _s.disposed; };
  p.hasActiveCall = [&calls] { return calls.hasActiveCall(); };
  p.currentUserId = [&calls] { return calls.currentUserId(); };
  p.ensureBoundInviteAccount = [&calls](const QString& callId, const QString& stage) {
    calls.joinFlow().ensureBoundInviteAccountContextOrThrow(callId, stage);
  };
  p.get = [&calls](QString path) { return calls.rest().get(std::move(path), false); };
  p.post = [&calls](QString path, Json body) { return calls.rest().post(std::move(path), std::move(body)); };
  ApiService* api = &_s.api;
  // Batches go straight to the API service instead of through the call's REST helpers, with their
  // own limits: 8 seconds per attempt, a retry after a timeout, and no renewed sign-in on their
  // account.
  p.postBatch = [api](QString path, Json body) {
    ApiPostOptions options;
    options.timeout = std::chrono::seconds(8);
    options.retryOnTimeout = true;
    options.allowReauth = false;
    return api->post(std::move(path), std::move(body), options);
  };
  p.endCall = [&calls] { return calls.cleanupInternal(CallPhase::ended); };
  p.sendSignaling = [&calls](Json message) { calls.signaling().active().send(message); };
  WebRTCService* webrtc = _s.webrtc;
  if (webrtc) {
    p.applyVoiceProfile = [webrtc](std::optional<int> kbps, QString profile) {
      webrtc->applyVoiceResilienceProfile(kbps, profile);
    };
    p.enableStatsLogging = [webrtc](std::chrono::milliseconds interval) { webrtc->enableStatsLogging(true, interval); };
    p.webRtcSummary = [webrtc] { return webrtc->collectNetworkTelemetrySummary(); };
    // Peers without a signature, or with an empty one, are left out, so the list can be shorter
    // than the peer list: three peers of which one has none give two entries. An entry's position
    // therefore does not identify its peer.
    p.selectedPairSignatures = [webrtc] {
      std::vector<QString> signatures;
      for (const int peer : webrtc->peerUserIds())
        if (const std::optional<QString> signature = webrtc->lastSelectedCandidatePairSignature(peer);
            signature && !signature->isEmpty())
          signatures.push_back(*signature);
      return signatures;
    };
  }
  CallWebRtcPath& webrtcPath = calls.webrtcPath();
  if (CallPeerConnections* peers = webrtcPath.peers()) {
    p.peerConnectionConfig = [peers] { return peers->peerConnectionConfig(); };
    p.setPeerConnectionConfig = [peers](Json configuration) {
      peers->setPeerConnectionConfig(std::move(configuration));
    };
  }
  p.routingForcesRelay = [&calls] { return calls.rest().forceRelay(); };
  p.frameEncryption = [&calls] { return calls.effectiveValue(CallProtection::mediaFrameE2ee); };
  CallServiceEncryption& keys = _s.keys;
  // The key exchange is looked up at the time of the request, and without one the request does
  // nothing.
  p.publishCallKeysForced = [&keys] {
    if (CallKeyExchange* exchange = keys.keyExchange()) exchange->maybePublishCallKeys(true);
  };
  ConnectivityProvider* connectivity = _s.connectivity;
  p.networkType = [connectivity] { return telemetryNetworkType(connectivity); };
  // A VPN counts either when it lies in the path or when it is the network type itself; without a
  // provider the answer is no.
  p.vpnPresent = [connectivity] {
    return connectivity && (connectivity->hasVpnInPath() || connectivity->networkType() == NetworkType::vpn);
  };
  // Which transport carries the call is the transport side's to say.
  p.quicMediaActive = [&calls] { return calls.isQuicMediaActive(); };
  // Both the getter and the service it returns may be missing, so both are checked on every use.
  // The three QUIC readings then differ in their fallback: an empty object here, a default Json
  // for the stats and 0.0 for the round-trip time.
  p.quicSummary = [this](int remote) {
    QuicMediaService* media = _s.quicMedia ? _s.quicMedia() : nullptr;
    return media ? media->buildTransportTelemetrySummary(remote) : Json::object();
  };
  p.quicStats = [this] {
    QuicMediaService* media = _s.quicMedia ? _s.quicMedia() : nullptr;
    return media ? media->stats().toJson() : Json();
  };
  p.quicRttMs = [this] {
    QuicMediaService* media = _s.quicMedia ? _s.quicMedia() : nullptr;
    return media ? double(media->connectionRttMs()) : 0.0;
  };
  // Without a video service the result is empty, which keeps "no video" apart from a service whose
  // counters are all zero.
  p.quicVideo = [&calls]() -> std::optional<CallQosReport::VideoFacts> {
    QuicVideoMediaService* video = calls.controls().quicVideo();
    if (!video) return std::nullopt;
    return CallQosReport::VideoFacts{video->bitrateKbps(),   video->qualityIndex(), video->txVideoFrames(),
                                     video->rxVideoFrames(), video->isActive(),     video->telemetry()};
  };
  p.quicVideoEnabled = [&calls] { return calls.controls().isQuicVideoActive(); };
  p.warmupApplied = [] { return CallWarmupService::instance().applied(); };
  p.audioRouteSnapshot = [&calls] { return calls.readout().collectAudioRouteSnapshot(false); };
  // Adds up the tracks of all remote streams: two peers with one and two audio tracks give 3.
  p.remoteAudioTracks = [&calls] {
    int tracks = 0;
    for (const auto& [peer, stream] : calls.remoteStreams()) tracks += int(stream.audioTracks.size());
    return tracks;
  };
  CallQualityWatch* quality = webrtcPath.qualityWatch();
  if (CallStartupAudioProbe* probe = webrtcPath.probe()) {
    // These are pointers into the maps held by the probe and the quality watch, not copies, so the
    // controller sees later changes and must not use them beyond the life of their owners. Without
    // a quality watch the two recovery entries keep their defaults.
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
  p.counters = [&calls, quality] {
    CallQosController::Counters counters;
    counters.shortRetryStarted = calls.accepts().shortRetryCyclesStarted();
    counters.shortRetryRestored = calls.accepts().shortRetryCyclesRestored();
    if (quality) counters.proactiveQualityRecoveries = quality->proactiveQualityRecoveries();
    return counters;
  };
  // The grace, the retry cycles and the token's issue time and lifetime are reset together; a
  // leftover lifetime or count would otherwise be applied to a different token.
  p.resetTokenState = [&calls, &state] {
    calls.accepts().clearTokenGrace();
    calls.accepts().resetShortRetryCycles();
    state.tokenIssuedAt.reset();
    state.tokenLifetimeSeconds.reset();
  };
  Clock* clock = &_s.clock;
  // Turns a monotonic start into a wall-clock time by going back from now by the elapsed time.
  // With a start of 5000 ms and a monotonic clock at 8000 ms, the offset is -3000, so the result
  // is three seconds ago. A change of the system clock during the wait does not distort that span.
  p.connectingSince = [&state, clock]() -> std::optional<QDateTime> {
    if (!state.connectingSinceMs) return std::nullopt;
    return clock->nowUtc().addMSecs(*state.connectingSinceMs - clock->monotonicMs());
  };
  p.log = [this](const QString& line) { _s.log.add(line); };
  p.event = [this](const QString& name, const Json& fields) { _s.log.event(name, fields); };
  p.remote = [this](const QString& tag, const Json& fields, bool warning) { _s.log.remote(tag, fields, warning); };
  // The controller has this object as its Qt parent and is also held by the unique pointer. The
  // pointer is destroyed first, as a member, and the controller then leaves the parent's child
  // list, so it is deleted once. The ports are moved from here on.
  _qos = std::make_unique<CallQosController>(_s.state, _s.clock, std::move(p), this);

  // A refused signature is reported to the server as the call's other security events are.
  if (_s.encryption)
    connect(_s.encryption, &CallEncryptionManager::securityEvent, this, [this](QString event, Json details) {
      _qos->reportSecurityEvent(std::move(details), std::move(event), QStringLiteral("warning"));
    });
}

CallServiceQos::~CallServiceQos() = default;

// Phases not named here leave the collector as it is, so a connected call that starts reconnecting
// keeps its snapshots running.
void CallServiceQos::syncTelemetry(CallPhase phase) {
  if (phase == CallPhase::connected)
    _qos->startQosTelemetryCollector();
  else if (phase == CallPhase::ended || phase == CallPhase::failed || phase == CallPhase::idle)
    _qos->stopQosTelemetryCollector();
}

// The task is not awaited: a QCoro task starts at once and carries on after its handle is dropped.
// That is why the coroutine is static and holds a guarded pointer instead of relying on this
// object.
void CallServiceQos::bootstrapAfterSignaling() { _bootstrapAfterSignaling(QPointer<CallServiceQos>(this)); }

QCoro::Task<void> CallServiceQos::_bootstrapAfterSignaling(QPointer<CallServiceQos> self) {
  if (!self) co_return;
  // Copied before the first suspension, to tell afterwards whether the same call is still the
  // current one.
  const QString callId = self->_s.state.currentCallId();
  try {
    co_await self->_qos->bootstrapQosPolicy(QStringLiteral("accept_post_connect"), false);
  } catch (...) {
    // Not fatal for an accepted call: the bootstrap logged why.
  }
  // During the wait this object may have been destroyed, or the call may have ended and another
  // begun; the routing of that other call must not be touched on behalf of the first.
  if (!self || self->_s.state.currentCallId() != callId) co_return;
  // A policy may be absent after a failed bootstrap, and the routing then stays as it was.
  if (self->_qos->policy()) self->_qos->syncHybridRoutingFromPolicy(*self->_qos->policy());
}

}  // namespace tamrix
