// The call service's side of its media transport: it builds `CallTransport` over the call's state
// and its WebRTC path, and hands its operations to the dispatcher, the controls and the
// membership.
#include "calls/core/call_service.h"

#include "calls/controls/call_controls.h"
#include "calls/core/call_webrtc_path.h"
#include "calls/encryption/call_key_exchange.h"
#include "calls/keys/call_encryption_manager.h"
#include "calls/quic_call/quic_media_service.h"
#include "calls/signaling/quic_call_signaling_service.h"
#include "calls/transport/call_transport.h"
#include "calls/transport/call_transport_coordinator.h"
#include "calls/webrtc/webrtc_service.h"
#include "calls/webrtc_session/call_peer_connections.h"
#include "calls/webrtc_session/call_remote_tracks.h"
#include "calls/webrtc_session/call_startup_audio_probe.h"
#include "config/api_config.h"

namespace tamrix {

bool CallService::isQuicMediaActive() const { return _transport && _transport->isQuicMediaActive(); }

bool CallService::shouldSkipWebRtcForQuicMedia(int64_t peer) const {
  return _transport && _transport->negotiator().shouldSkipWebRTCForQuicMedia(peer);
}

std::optional<QString> CallService::micRecoveryUserHint() const {
  return _transport ? _transport->pipeline().micRecoveryUserHint() : std::nullopt;
}

void CallService::clearMicRecoveryUserHint() {
  if (_transport) _transport->pipeline().clearMicRecoveryUserHint();
}

void CallService::_buildTransport() {
  CallQuicPermission::Facts facts;
  facts.withVideo = [this] { return _state.withVideo; };
  facts.isGroupCall = [this] { return _state.isGroupCall; };
  facts.hasVpnInPath = [this] { return _c.vpnInPath && _c.vpnInPath(); };
  facts.quicSignalingConnected = [this] {
    return _sender && _sender->activeIsQuic() && _sender->active().isConnected();
  };
  facts.callIdForLogs = [this] { return _state.effectiveCallIdForLogs(); };
  facts.phaseName = [this] { return callPhaseName(_state.phase); };
  facts.emitTransportState = [this](QString tag, Json fields) {
    _transport->negotiator().emitCallTransportState(tag, fields);
  };

  auto context = [this](CallQuicPermission& permission) {
    CallTransportContext c{_state, *_log, _c.clock, permission};
    c.disposed = [this] { return _disposed; };
    c.currentUserId = [this] { return currentUserId(); };
    c.hasActiveCall = [this] { return hasActiveCall(); };
    c.routingSessionHost = [] { return ApiConfig::callOwnerHost(); };
    c.hasRemoteStream = [this](int64_t peer) { return _webrtcPath->tracks().remoteStreams().count(peer) > 0; };
    c.remoteStreamCount = [this] { return int(_webrtcPath->tracks().remoteStreams().size()); };
    c.remoteAudioTracks = [this] { return int(_webrtcPath->tracks().remoteStreams().size()); };
    WebRTCService* webrtc = _c.webrtc;
    c.webRtcPeers = [webrtc] {
      std::set<int64_t> ids;
      if (webrtc)
        for (int id : webrtc->peerUserIds()) ids.insert(id);
      return ids;
    };
    c.send = [this](Json message, std::optional<int64_t> target) {
      _sender->sendSignalingMessage(std::move(message), target);
    };
    c.signalingIsQuic = [this] { return _sender && _sender->activeIsQuic(); };
    if (CallPeerConnections* peers = _webrtcPath->peers()) {
      c.ensurePeerConnection = [peers](int64_t peer) { return peers->ensurePeerConnectionForPeer(peer); };
      c.prepareWebRtc = [peers](int64_t peer, QString trigger) {
        return peers->preparePeerTransportForSignaling(peer, std::move(trigger));
      };
      c.createAndSendOffer = [peers](int64_t peer) { return peers->createAndSendOfferToPeer(peer); };
      c.isOfferer = [peers](int64_t peer) { return peers->isOffererForPeer(peer); };
      c.initialOfferSent = [peers](int64_t peer) { return peers->initialOfferSentPeers().count(peer) > 0; };
      c.forgetInitialOffer = [peers](int64_t peer) { peers->forgetInitialOffer(peer); };
      c.offerInFlight = [peers](int64_t peer) { return peers->offerInFlight(peer); };
    }
    if (webrtc) {
      c.signalingState = [webrtc](int64_t peer) { return webrtc->getSignalingStateForPeer(int(peer)); };
      c.closePeerConnection = [webrtc](int64_t peer) -> QCoro::Task<void> {
        webrtc->closePeerConnection(int(peer));
        co_return;
      };
    }
    return c;
  };

  CallQuicMediaPipeline::Media media;
  media.create = _c.makeQuicMedia;
  media.quicSignaling = [this]() -> QuicCallSignalingService* {
    if (!_sender || !_sender->activeIsQuic()) return nullptr;
    return dynamic_cast<QuicCallSignalingService*>(&_sender->active());
  };
  media.cloneConnection = [this]() -> std::optional<QuicConnectionHandle> {
    if (!_sender || !_sender->activeIsQuic()) return std::nullopt;
    auto* quic = dynamic_cast<QuicCallSignalingService*>(&_sender->active());
    if (!quic) return std::nullopt;
    return quic->cloneConnectionForMedia();
  };
  NativeAudioBridge* bridge = _c.quicAudioBridge;
  media.audioBridge = [bridge] { return bridge; };
  media.applyFrameEncryptor = [this](QuicMediaService&) {
    if (_keyExchange) _keyExchange->applyQuicFrameEncryptor();
  };
  media.frameEncryptionActive = [this] { return isQuicE2EEActive(); };
  media.setConnected = [this](QString reason) {
    setPhase(CallPhase::connected, reason);
    _phases->startDurationTimer();
  };
  media.startupProbeRunning = [this] { return _webrtcPath->probe() && _webrtcPath->probe()->running(); };
  media.startStartupProbe = [this](QString reason) {
    if (_webrtcPath->probe()) _webrtcPath->probe()->startStartupAudioProbe(reason);
  };
  media.forceReconnectSignaling = [this](QString reason) { _sender->active().forceReconnect(reason); };
  media.dropQuicVideo = [this] {
    if (_controls) _controls->dropQuicVideo();
  };
  media.preferences = _c.preferences;
  media.remote = _c.remote;
  _transport = std::make_unique<CallTransport>(std::move(context), std::move(facts), std::move(media));
  // The switches and the probe's time-outs are the loaded settings' (at start and on each reload).
  if (!_c.quicMedia) _c.quicMedia = [this] { return _transport->pipeline().media(); };
  // Why policy keeps a call off QUIC also keeps its signaling off it (rebuilds, fallbacks, probes).
  if (!_c.transport.quicRestriction) {
    _c.transport.quicRestriction = [this] {
      return _transport->permission().quicTransportRestrictionReasonForCurrentCall();
    };
  }
  // A call whose route is QUIC starts, is accepted and stays on the QUIC channel.
  if (!_c.transport.keepQuic) {
    _c.transport.keepQuic = [this] {
      return CallTransportCoordinator::shouldStartOnQuic(_c.preferences,
                                                         _transport->permission().isQuicAllowedForCurrentCall());
    };
  }
  connect(_transport.get(), &CallTransport::mediaTransportChanged, this, &CallService::mediaTransportChanged);
  connect(&_transport->pipeline(), &CallQuicMediaPipeline::micRecoveryUserHintChanged, this,
          &CallService::micRecoveryUserHintChanged);
  // The pipeline knows the call's members, so that peers sharing a 16-bit sender id are found.
  connect(this, &CallService::participantsChanged, this, [this] { _transport->pipeline().syncParticipants(); });
}

void CallService::_onQuicConnectionChanged(const QString& state) {
  if (state != QLatin1String("present") || _state.phase != CallPhase::connecting) return;
  CallQuicMediaPipeline& pipeline = _transport->pipeline();
  const std::set<int64_t> eligible = _transport->negotiator().eligibleQuicMediaPeers();
  if (eligible.empty() || pipeline.isActive() || pipeline.startInFlight()) return;
  for (int64_t peer : eligible) pipeline.cancelQuicMediaBootstrapTimeout(peer);
  pipeline.ensureQuicMediaPipelineReady(QStringLiteral("quic_connection_available"));
}

void CallService::_onAcceptedMediaReady(const QString& reason) {
  if (!_transport->negotiator().shouldSkipWebRTCForQuicMedia()) return;
  _transport->pipeline().ensureQuicMediaPipelineReady(reason);
}

void CallService::_fillTransportDispatch(CallSignalingDispatcher::Hooks& dispatch) {
  if (_webrtcPath->available()) {
    dispatch.preparePeerTransport = [this](int64_t peer, QString reason) {
      return _transport->negotiator().preparePeerTransportForSignaling(peer, std::move(reason));
    };
  }
  dispatch.handlePeerTransport = [this](QString type, Json message, int64_t sender) {
    if (type == QLatin1String("transport-capabilities")) {
      _transport->negotiator().handlePeerTransportCapabilities(sender, message);
      // Whether the peer reads the v2 bundle decides the format published for it.
      if (_keyExchange)
        _keyExchange->setRemotePfsBundleV2Capable(sender, CallTransportNegotiator::readPfsBundleV2(message));
    } else
      _transport->negotiator().handlePeerTransportSelected(sender, message);
  };
  dispatch.handleSessionTransport = [this](QString type, Json payload) {
    if (type == QLatin1String("session_transport_prepare"))
      _transport->sync().handleSessionTransportPrepare(payload);
    else if (type == QLatin1String("session_transport_commit"))
      _transport->sync().handleSessionTransportCommit(payload);
    else
      _transport->sync().handleSessionTransportAbort(payload);
  };
  dispatch.reconcileGroupMesh = [this](QString reason) {
    return _transport->promotion().reconcileGroupMeshPeers(std::move(reason));
  };
  dispatch.handleP2PSignaling = [this](const Json& message) {
    _transport->pipeline().handleP2PSignalingMessage(message);
  };
  dispatch.promotePendingGroupQuic = [this](QString reason) {
    return _transport->promotion().maybePromotePendingGroupQuicConference(std::move(reason));
  };
}

void CallService::_fillTransportControls(CallControls::Ports& controls) {
  controls.quicMedia = [this] { return _transport->pipeline().media(); };
  controls.quicMediaActive = [this] { return _transport->isQuicMediaActive(); };
  NativeAudioBridge* bridge = _c.quicAudioBridge;
  controls.quicAudioBridge = [bridge] { return bridge; };
  controls.quicNegotiationEnabled = [this] {
    return _transport->permission().isQuicMediaNegotiationEnabledForCurrentCall();
  };
  controls.migrateQuicPeersToWebRtc = [this](QString reason) -> QCoro::Task<std::vector<int64_t>> {
    QPointer<CallService> self(this);
    std::set<int64_t> moved = co_await _transport->negotiator().migrateQuicPeersToWebRtcForCurrentCall(reason);
    std::vector<int64_t> ids(moved.begin(), moved.end());
    co_return ids;
  };
}

void CallService::_fillTransportMembership(CallMembership::Hooks& members) {
  // A removed participant's capability probe goes with it.
  const auto drop = members.dropPeerState;
  members.dropPeerState = [this, drop](int64_t peer) {
    if (drop) drop(peer);
    _transport->negotiator().cancelQuicCapabilityTimeout(peer);
    _transport->pipeline().cancelQuicMediaBootstrapTimeout(peer);
  };
  if (_webrtcPath->peers()) {
    members.preparePeerTransportForSignaling = [this](int64_t peer, QString reason) {
      return _transport->negotiator().preparePeerTransportForSignaling(peer, std::move(reason));
    };
  }
  QPointer<CallService> self(this);
  members.reconcileGroupMesh = [self](QString reason) {
    if (!self) return;
    self->_transport->promotion().reconcileGroupMeshPeers(std::move(reason));
  };
  members.markGroupQuicPromotionPending = [self](QString reason) {
    if (self) self->_transport->promotion().markGroupQuicPromotionPending(reason);
  };
  members.allowedParticipantsChanged = [self] {
    if (self) self->_transport->pipeline().syncParticipants();
  };
}

}  // namespace tamrix
