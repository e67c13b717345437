/*
 * Builds the call's transport and feeds it facts about the call, the signaling channel, WebRTC
 * peers and media through lambdas. It then works the other way as well: the fill methods put
 * transport operations into the hook structs of the signaling sender, the dispatcher, the controls
 * and the membership. The sender and the controls are looked up on each use, because they may not
 * exist yet when the transport is built. QUIC media starts either when a connection appears during
 * connecting or when accepted media is ready.
 */
#include "calls/core/call_service_transport.h"

#include "calls/controls/call_controls.h"
#include "calls/core/call_service.h"
#include "calls/core/call_service_encryption.h"
#include "calls/core/call_webrtc_path.h"
#include "calls/core/flows/call_phase_runner.h"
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

CallServiceTransport::CallServiceTransport(Services services, QObject* parent)
    : QObject(parent), _s(std::move(services)) {
  CallService& calls = _s.calls;
  CallSessionState& callState = _s.state;
  CallQuicPermission::Facts facts;
  facts.withVideo = [&callState] { return callState.withVideo; };
  facts.isGroupCall = [&callState] { return callState.isGroupCall; };
  // Without a VPN check the path counts as having no VPN.
  facts.hasVpnInPath = [this] { return _s.vpnInPath && _s.vpnInPath(); };
  // True only when the current channel is QUIC and also connected; a call whose signaling runs
  // over WebSocket gives false even if that channel is up.
  facts.quicSignalingConnected = [this] {
    CallSignalingSender* sender = _s.sender();
    return sender && sender->activeIsQuic() && sender->active().isConnected();
  };
  facts.callIdForLogs = [&callState] { return callState.effectiveCallIdForLogs(); };
  facts.phaseName = [&callState] { return callPhaseName(callState.phase); };
  facts.emitTransportState = [this](QString tag, Json fields) {
    // The transport is assigned at the end of this constructor, so this fact may only be called
    // after that. The same holds for the other lambdas that use it.
    _transport->negotiator().emitCallTransportState(tag, fields);
  };

  // Passed on as a factory and not as a finished context, because the context needs a reference to
  // the QUIC permission, which does not exist in this constructor.
  auto context = [this, &calls](CallQuicPermission& permission) {
    CallTransportContext c{_s.state, _s.log, _s.clock, permission};
    c.disposed = [this] { return _s.disposed; };
    c.currentUserId = [&calls] { return calls.currentUserId(); };
    c.hasActiveCall = [&calls] { return calls.hasActiveCall(); };
    c.routingSessionHost = [] { return ApiConfig::callOwnerHost(); };
    c.hasRemoteStream = [&calls](int64_t peer) { return calls.webrtcPath().tracks().remoteStreams().count(peer) > 0; };
    c.remoteStreamCount = [&calls] { return int(calls.webrtcPath().tracks().remoteStreams().size()); };
    c.remoteAudioTracks = [&calls] { return int(calls.webrtcPath().tracks().remoteStreams().size()); };
    WebRTCService* webrtc = _s.webrtc;
    // Gathers the peer ids into a set widened to 64 bits, which drops duplicates and sorts them.
    // Without a WebRTC service the set is empty.
    c.webRtcPeers = [webrtc] {
      std::set<int64_t> ids;
      if (webrtc)
        for (int id : webrtc->peerUserIds()) ids.insert(id);
      return ids;
    };
    c.send = [this](Json message, std::optional<int64_t> target) {
      // The sender is used without a null check, so nothing may be sent through the context before
      // signaling is built.
      _s.sender()->sendSignalingMessage(std::move(message), target);
    };
    c.signalingIsQuic = [this] {
      CallSignalingSender* sender = _s.sender();
      return sender && sender->activeIsQuic();
    };
    // Tested once, when the factory runs. Without peer connections these hooks keep their
    // defaults; with them the raw pointer is captured, so that object must outlive the context.
    if (CallPeerConnections* peers = calls.webrtcPath().peers()) {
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
      // Wraps a synchronous close in a task so that callers can await it. The body has no
      // suspension point, so the captured pointer is not needed after the call returns.
      c.closePeerConnection = [webrtc](int64_t peer) -> QCoro::Task<void> {
        webrtc->closePeerConnection(int(peer));
        co_return;
      };
    }
    return c;
  };

  CallQuicMediaPipeline::Media media;
  media.create = _s.makeQuicMedia;
  // Gives the signaling service only while the active channel is QUIC. The cast can still yield
  // null if the channel is another implementation, so callers must handle null in both cases.
  media.quicSignaling = [this]() -> QuicCallSignalingService* {
    CallSignalingSender* sender = _s.sender();
    if (!sender || !sender->activeIsQuic()) return nullptr;
    return dynamic_cast<QuicCallSignalingService*>(&sender->active());
  };
  // Makes the same checks as above before it asks for a connection handle; no sender, a non-QUIC
  // channel or a failed cast all end in no value.
  media.cloneConnection = [this]() -> std::optional<QuicConnectionHandle> {
    CallSignalingSender* sender = _s.sender();
    if (!sender || !sender->activeIsQuic()) return std::nullopt;
    auto* quic = dynamic_cast<QuicCallSignalingService*>(&sender->active());
    if (!quic) return std::nullopt;
    return quic->cloneConnectionForMedia();
  };
  NativeAudioBridge* bridge = _s.quicAudioBridge;
  media.audioBridge = [bridge] { return bridge; };
  CallServiceEncryption& keys = _s.keys;
  // The service argument is ignored: the key exchange applies the encryptor itself, and without a
  // key exchange nothing is applied.
  media.applyFrameEncryptor = [&keys](QuicMediaService&) {
    if (CallKeyExchange* exchange = keys.keyExchange()) exchange->applyQuicFrameEncryptor();
  };
  media.frameEncryptionActive = [&calls] { return calls.isQuicE2EEActive(); };
  // The phase becomes connected first and the duration timer starts after it.
  media.setConnected = [&calls](QString reason) {
    calls.setPhase(CallPhase::connected, reason);
    calls.phases().startDurationTimer();
  };
  media.startupProbeRunning = [&calls] { return calls.webrtcPath().probe() && calls.webrtcPath().probe()->running(); };
  media.startStartupProbe = [&calls](QString reason) {
    if (calls.webrtcPath().probe()) calls.webrtcPath().probe()->startStartupAudioProbe(reason);
  };
  media.forceReconnectSignaling = [this](QString reason) { _s.sender()->active().forceReconnect(reason); };
  media.dropQuicVideo = [this] {
    if (CallControls* controls = _s.controls()) controls->dropQuicVideo();
  };
  media.preferences = _s.preferences;
  media.remote = _s.remote;
  // Must come before the connects below, which need the transport and its pipeline as signal
  // sources.
  _transport = std::make_unique<CallTransport>(std::move(context), std::move(facts), std::move(media));
  connect(_transport.get(), &CallTransport::mediaTransportChanged, this, &CallServiceTransport::mediaTransportChanged);
  connect(&_transport->pipeline(), &CallQuicMediaPipeline::micRecoveryUserHintChanged, this,
          &CallServiceTransport::micRecoveryUserHintChanged);
  // The pipeline knows the call's members, so that peers sharing a 16-bit sender id are found.
  connect(&calls, &CallService::participantsChanged, this, [this] { _transport->pipeline().syncParticipants(); });
}

CallServiceTransport::~CallServiceTransport() = default;

// Fills only the fields the caller left empty, so overrides set beforehand win. The lambdas
// capture this object, which therefore has to outlive the sender that uses them.
void CallServiceTransport::fillSignalingTransport(CallSignalingSender::Transport& transport) {
  // Why policy keeps a call off QUIC also keeps its signaling off it (rebuilds, fallbacks, probes).
  if (!transport.quicRestriction) {
    transport.quicRestriction = [this] {
      return _transport->permission().quicTransportRestrictionReasonForCurrentCall();
    };
  }
  // A call whose route is QUIC starts, is accepted and stays on the QUIC channel.
  if (!transport.keepQuic) {
    // Asked anew each time, so both the stored preference and the current permission for QUIC
    // count at that moment.
    transport.keepQuic = [this] {
      return CallTransportCoordinator::shouldStartOnQuic(_s.preferences,
                                                         _transport->permission().isQuicAllowedForCurrentCall());
    };
  }
}

// Reacts only to a connection that becomes "present" while the call is connecting; in any other
// phase or state it returns at once.
void CallServiceTransport::onQuicConnectionChanged(const QString& state) {
  if (state != QLatin1String("present") || _s.state.phase != CallPhase::connecting) return;
  CallQuicMediaPipeline& pipeline = _transport->pipeline();
  const std::set<int64_t> eligible = _transport->negotiator().eligibleQuicMediaPeers();
  // Nothing is started without an eligible peer, nor when the pipeline already runs or is
  // starting, so repeated notices do not start it twice.
  if (eligible.empty() || pipeline.isActive() || pipeline.startInFlight()) return;
  // The bootstrap timeouts of all eligible peers are cancelled before the start, so they do not
  // expire while the pipeline is being brought up.
  for (int64_t peer : eligible) pipeline.cancelQuicMediaBootstrapTimeout(peer);
  pipeline.ensureQuicMediaPipelineReady(QStringLiteral("quic_connection_available"));
}

void CallServiceTransport::onAcceptedMediaReady(const QString& reason) {
  // A call that still needs WebRTC for its media does not start the QUIC pipeline here.
  if (!_transport->negotiator().shouldSkipWebRTCForQuicMedia()) return;
  _transport->pipeline().ensureQuicMediaPipelineReady(reason);
}

// Called while the dispatcher's hooks are being assembled, before they are moved into it. It
// overwrites the entries it sets, so its place after the caller's own assignments matters.
void CallServiceTransport::fillDispatch(CallSignalingDispatcher::Hooks& dispatch) {
  if (_s.calls.webrtcPath().available()) {
    dispatch.preparePeerTransport = [this](int64_t peer, QString reason) {
      return _transport->negotiator().preparePeerTransportForSignaling(peer, std::move(reason));
    };
  }
  dispatch.handlePeerTransport = [this](QString type, Json message, int64_t sender) {
    // Only "transport-capabilities" is recognized by name; any other type is handled as the peer's
    // selected transport. The dispatcher must therefore send nothing but these two kinds of
    // message here.
    if (type == QLatin1String("transport-capabilities")) {
      _transport->negotiator().handlePeerTransportCapabilities(sender, message);
      // Whether the peer reads the v2 bundle decides the format published for it.
      if (CallKeyExchange* exchange = _s.keys.keyExchange())
        exchange->setRemotePfsBundleV2Capable(sender, CallTransportNegotiator::readPfsBundleV2(message));
    } else
      _transport->negotiator().handlePeerTransportSelected(sender, message);
  };
  // Prepare and commit are matched by name and everything else is an abort. For example,
  // "session_transport_commit" reaches the commit handler, while an unknown type would abort the
  // session's transport change.
  dispatch.handleSessionTransport = [this](QString type, Json payload) {
    if (type == QLatin1String("session_transport_prepare"))
      _transport->sync().handleSessionTransportPrepare(payload);
    else if (type == QLatin1String("session_transport_commit"))
      _transport->sync().handleSessionTransportCommit(payload);
    else
      _transport->sync().handleSessionTransportAbort(payload);
  };
  // The result is returned so that the dispatcher can wait for it, whereas the membership hook of
  // the same name drops it.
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

void CallServiceTransport::fillControls(CallControls::Ports& controls) {
  controls.quicMedia = [this] { return _transport->pipeline().media(); };
  controls.quicMediaActive = [this] { return _transport->isQuicMediaActive(); };
  NativeAudioBridge* bridge = _s.quicAudioBridge;
  controls.quicAudioBridge = [bridge] { return bridge; };
  controls.quicNegotiationEnabled = [this] {
    return _transport->permission().isQuicMediaNegotiationEnabledForCurrentCall();
  };
  // The moved peers come out of a set, so the vector is in ascending order without duplicates:
  // peers 9 and 3 give 3, 9. After the await only local values are used.
  controls.migrateQuicPeersToWebRtc = [this](QString reason) -> QCoro::Task<std::vector<int64_t>> {
    QPointer<CallServiceTransport> self(this);
    std::set<int64_t> moved = co_await _transport->negotiator().migrateQuicPeersToWebRtcForCurrentCall(reason);
    std::vector<int64_t> ids(moved.begin(), moved.end());
    co_return ids;
  };
}

// Adds the transport's part to the membership hooks. Call it after the membership's own
// dropPeerState is set and only once per struct, since each call wraps the hook found there again.
void CallServiceTransport::fillMembership(CallMembership::Hooks& members) {
  // A removed participant's capability probe goes with it.
  const auto drop = members.dropPeerState;
  // The earlier hook is kept in a copy made before the assignment and runs first. After it both
  // timers of the removed peer are cancelled, so neither fires for someone who has left.
  members.dropPeerState = [this, drop](int64_t peer) {
    if (drop) drop(peer);
    _transport->negotiator().cancelQuicCapabilityTimeout(peer);
    _transport->pipeline().cancelQuicMediaBootstrapTimeout(peer);
  };
  // Set only when peer connections exist; otherwise the hook keeps what the caller put there.
  if (_s.calls.webrtcPath().peers()) {
    members.preparePeerTransportForSignaling = [this](int64_t peer, QString reason) {
      return _transport->negotiator().preparePeerTransportForSignaling(peer, std::move(reason));
    };
  }
  QPointer<CallServiceTransport> self(this);
  // This hook and the two below hold a QPointer, so a call that comes after this object is
  // destroyed does nothing.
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
