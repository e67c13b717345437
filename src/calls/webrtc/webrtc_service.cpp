/*
 * Joins the parts of a call behind one interface; most methods only forward to the part that does
 * the work, while the life of a connection is handled here. To open one, its record and bin are
 * built, the record enters the registry, its events are installed and the bin is started. To close
 * one, the record leaves the registry first, so that late reports find nothing, and is then taken
 * apart. Negotiation can ask for a connection to be made anew, which runs through the same two
 * paths and carries over what has to survive.
 */
#include "calls/webrtc/webrtc_service.h"

#include "calls/webrtc/webrtc_peer.h"
#include "core/clock.h"
#include "logging/leveled_logger.h"

namespace tamrix {
namespace {

const LeveledLogger& logger() {
  static const LeveledLogger log(QStringLiteral("WebRTCService"));
  return log;
}

}  // namespace

// Many members hold references to one another. C++ builds them in the order the class declares
// them, whatever the order of this list, so moving a declaration can hand a member to another
// before it is built.
WebRTCService::WebRTCService(CallMediaSources sources, Clock& clock, RemoteLoggerService& remote, QObject* parent)
    : QObject(parent),
      _clock(clock),
      _callPipeline(std::move(sources),
                    [this](int peer, quint64 generation, double linear, double seconds) {
                      // `_remoteMedia` comes later in this list than the pipeline holding this
                      // callback, so the callback must not run during construction.
                      _remoteMedia.recordLevel(peer, generation, linear, seconds);
                    }),
      _capture(_callPipeline),
      _encryption(_peers, clock, remote, _callbacks),
      _bins(_peers, _callPipeline, _capture, _tuner, _encryption),
      _remoteMedia(_peers, _callPipeline, _encryption, _callbacks),
      _statsReader(_peers, clock, remote),
      _events(_peers, _callbacks, _remoteMedia),
      _negotiation(_peers, _tuner, clock, [this](int peer) { return _recreateConnection(peer); }) {}

WebRTCService::~WebRTCService() {
  // The cryptors go first, while the connections still stand, and the pipeline stops last, once no
  // connection is left.
  _encryption.cryptors().disposeAll();
  while (!_peers.empty()) closePeerConnection(_peers.all().front()->userId);
  _capture.stop();
  _callPipeline.stop();
}

// The bin is lent and not owned by the caller; it must not be used after the peer's connection is
// closed.
GstElement* WebRTCService::pipelineOfPeer(int peer) const {
  Peer* p = _peers.find(peer);
  return p ? p->bin : nullptr;
}

Json WebRTCService::buildPeerConnectionConfiguration(const Json& configuration) const {
  // Anything that is not a JSON object, null included, counts as an empty configuration.
  Json built = configuration.is_object() ? configuration : Json::object();
  if (_encryption.enabled()) built["encodedInsertableStreams"] = true;
  auto pool = built.find("iceCandidatePoolSize");
  // A missing, non-numeric, zero or negative pool size becomes 10; a positive one such as 4 is
  // kept.
  if (pool == built.end() || !pool->is_number() || pool->get<double>() <= 0) built["iceCandidatePoolSize"] = 10;
  // These two replace whatever the caller asked for.
  built["bundlePolicy"] = "max-bundle";
  built["rtcpMuxPolicy"] = "require";
  return built;
}

bool WebRTCService::hasPeerConnectionForPeer(int peer) const { return _peers.find(peer) != nullptr; }

std::vector<int> WebRTCService::peerUserIds() const { return _peers.ids(); }

// The result is empty both when the peer has no connection and when its connection has no state
// recorded yet.
std::optional<QString> WebRTCService::getIceConnectionStateForPeer(int peer) const {
  Peer* p = _peers.find(peer);
  return p ? p->iceState : std::nullopt;
}
std::optional<QString> WebRTCService::getSignalingStateForPeer(int peer) const {
  Peer* p = _peers.find(peer);
  return p ? p->signalingState : std::nullopt;
}
std::optional<QString> WebRTCService::getConnectionStateForPeer(int peer) const {
  Peer* p = _peers.find(peer);
  return p ? p->connectionState : std::nullopt;
}

bool WebRTCService::hasRemoteDescriptionForPeer(int peer) const {
  Peer* p = _peers.find(peer);
  return p && p->remoteApplied;
}

std::vector<WebRtcRemoteTrack> WebRTCService::remoteTracksForPeer(int peer) const {
  std::vector<WebRtcRemoteTrack> tracks;
  if (Peer* p = _peers.find(peer))
    for (const auto& in : p->inbound) tracks.push_back({in.trackId, in.kind});
  return tracks;
}

QCoro::Task<void> WebRTCService::createPeerConnectionForPeer(int peer, Json configuration) {
  logger().info(QStringLiteral("🛠️[%1] Создание PeerConnection (E2EE: %2)...")
                    .arg(peer)
                    .arg(_encryption.enabled() ? QStringLiteral("true") : QStringLiteral("false")));
  // The registry's `add` does not look for duplicates, so the old connection has to go first to
  // keep one per user.
  closePeerConnection(peer);
  WebRtcCallPipeline::ensureGstreamer();
  const Json built = buildPeerConnectionConfiguration(configuration);
  auto p = std::make_unique<Peer>();
  p->userId = peer;
  // Set before the events are installed, because a report is matched to its connection by this
  // number.
  p->generation = _peers.nextGeneration();
  p->configuration = built;
  _callPipeline.started();
  // The record is not in the registry yet, so if the building throws, no half-made connection can
  // be found there.
  _bins.build(*p, built);
  p->createdAt = _clock.nowUtc();
  // `closePeerConnection` returns early for a peer without a connection, so the statistics are
  // forgotten here as well.
  _statsReader.forgetPeer(peer);
  p->restore.reset();
  Peer& added = _peers.add(std::move(p));
  // Installed before the start, so that the first state changes are not missed. `p` is empty after
  // the move, hence the use of `added`.
  _events.install(added);
  // A connection that fails to start is taken apart like any other before the exception goes to
  // whoever awaits the task.
  if (!_bins.start(added)) {
    closePeerConnection(peer);
    throw std::runtime_error("the peer connection did not start");
  }
  co_return;
}

void WebRTCService::closePeerConnection(int peerId) {
  // Out of the registry before anything else: from here a lookup by id or generation fails, while
  // this function alone owns the record until it returns. A second call for the same peer finds
  // nothing and does nothing.
  std::unique_ptr<Peer> peer = _peers.take(peerId);
  if (!peer) return;
  // The book forgets the peer here, which is why `_recreateConnection` copies it beforehand and
  // puts it back.
  _fingerprints.forgetPeer(peerId);
  _statsReader.forgetPeer(peerId);
  _remoteMedia.releaseVideoTexture(peerId);
  // The events are taken off while the bin still exists, and only then is the bin released.
  _events.uninstall(*peer);
  _bins.release(*peer);
}

// Ends the call but leaves the object alive. Closing a connection removes it from the registry, so
// the loop takes the front one until none is left instead of iterating over a vector that changes
// under it.
void WebRTCService::dispose() {
  _encryption.dispose();
  for (auto& peer : _peers.all()) peer->restore.reset();
  _fingerprints.clear();
  _capture.forgetStream();
  _statsReader.stop();
  // Mutes outlive single connections, so closing the peers would not clear them.
  _remoteMedia.forgetMutes();
  while (!_peers.empty()) closePeerConnection(_peers.all().front()->userId);
  // The captures go with the call: a real camera or microphone is closed until the next one.
  _capture.stop();
  _callPipeline.stop();
}

// The negotiation's own task is returned as it is. While it runs, the negotiation can call back
// into `_recreateConnection` through the function given to it in the constructor.
QCoro::Task<WebRtcSessionDescription> WebRTCService::createOfferForPeer(int peer, bool iceRestart) {
  return _negotiation.createOffer(peer, iceRestart);
}

QCoro::Task<WebRtcSessionDescription> WebRTCService::createAnswerForPeer(int peer) {
  return _negotiation.createAnswer(peer);
}

QCoro::Task<void> WebRTCService::setRemoteDescriptionForPeer(int peer, WebRtcSessionDescription description) {
  return _negotiation.setRemoteDescription(peer, std::move(description));
}

void WebRTCService::addCandidateForPeer(int peer, const WebRtcIceCandidate& candidate) {
  _negotiation.addCandidate(peer, candidate);
}

QCoro::Task<bool> WebRTCService::rollbackLocalDescriptionForPeer(int peer) {
  return _negotiation.rollbackLocalDescription(peer);
}

QCoro::Task<std::optional<WebRtcSessionDescription>> WebRTCService::restartIceForPeer(int peer) {
  return _negotiation.restartIce(peer);
}

QCoro::Task<bool> WebRTCService::_recreateConnection(int peerId) {
  Peer* peer = _peers.find(peerId);
  if (!peer) co_return false;
  // All of this is copied because the re-creation closes the old connection and destroys its
  // record; `peer` dangles after that. The stored configuration has already been through
  // `buildPeerConnectionConfiguration`, and a second pass keeps its pool size and policies.
  const Json configuration = peer->configuration;
  const QString ownParticipantId = peer->ownParticipantId;
  const bool attached = !peer->outbound.empty();
  const bool awaitingRestore = peer->restore.awaitingRestore();
  const DtlsFingerprintBook fingerprints = _fingerprints;
  // The service may be destroyed while the task is suspended. The pointer is then null, and no
  // member may be touched.
  QPointer<WebRTCService> self(this);
  co_await createPeerConnectionForPeer(peerId, configuration);
  if (!self) co_return false;
  // Looked up anew, since the peer may have been closed again before the task resumed; the
  // negotiation then learns that there is no connection.
  Peer* fresh = _peers.find(peerId);
  if (!fresh) co_return false;
  _fingerprints = fingerprints;
  if (awaitingRestore) fresh->restore.arm();
  // Tracks return only if the old connection was sending some and the capture still has a stream.
  // They come from the current stream, not from a list saved beforehand.
  if (attached && _capture.stream()) attachLocalStreamForPeer(ownParticipantId, peerId, *_capture.stream());
  co_return true;
}

void WebRTCService::applyVoiceResilienceProfile(std::optional<int> maxBitrateKbps, const QString& profile) {
  _tuner.applyVoiceResilienceProfile(maxBitrateKbps, profile);
}

std::optional<QString> WebRTCService::getLocalCertificateFingerprintForPeer(int peerId) const {
  Peer* peer = _peers.find(peerId);
  if (!peer) {
    logger().warning(
        QStringLiteral("⚠️ getLocalCertificateFingerprintForPeer(%1): PeerConnection null").arg(peerId));
    return std::nullopt;
  }
  // The fingerprint is read from the local SDP, so there is none before a local description
  // exists. The log gets its first 40 characters, the caller the whole text.
  if (auto fingerprint = DtlsFingerprintBook::firstFingerprintOf(peer->localSdp)) {
    logger().info(QStringLiteral("🔐[%1] Local certificate fingerprint: %2...").arg(peerId).arg(fingerprint->left(40)));
    return fingerprint;
  }
  logger().warning(
      QStringLiteral("⚠️[%1] Не удалось получить local certificate fingerprint").arg(peerId));
  return std::nullopt;
}

void WebRTCService::setExpectedRemoteFingerprintForPeer(int peer, const QString& fingerprint,
                                                        std::optional<QString> deviceId) {
  _fingerprints.setExpected(peer, fingerprint, deviceId);
}

bool WebRTCService::verifyRemoteCertificateFingerprintForPeer(int peer, const QString& remoteSdp,
                                                              std::optional<QString> deviceId) {
  const auto verdict = _fingerprints.verify(peer, remoteSdp, deviceId);
  // Only an actual mismatch warns the owner. Any other verdict short of `verified` returns false
  // without a warning, so the caller must not take silence for success.
  if (verdict == DtlsFingerprintBook::Verdict::mismatch && _callbacks.onSecurityWarning) {
    _callbacks.onSecurityWarning(QString::number(peer),
                                 QStringLiteral("Certificate fingerprint mismatch - possible MITM attack"));
  }
  return verdict == DtlsFingerprintBook::Verdict::verified;
}

void WebRTCService::clearFingerprints() { _fingerprints.clear(); }

std::optional<QString> WebRTCService::lastSelectedCandidatePairSignature(int peer) const {
  return _statsReader.lastSelectedPairSignature(peer);
}

WebRtcLocalStream WebRTCService::createLocalStream(bool usingFrontCamera, bool withVideo) {
  (void)usingFrontCamera;
  return _capture.createStream(withVideo);
}

void WebRTCService::attachLocalStreamForPeer(const QString& ownParticipantId, int peerId,
                                             const WebRtcLocalStream& stream) {
  Peer* peer = _peers.find(peerId);
  if (!peer) return;
  // Kept in the record so that a re-created connection can attach the stream under the same id.
  peer->ownParticipantId = ownParticipantId;
  for (const WebRtcLocalStream::Track& track : stream.tracks) {
    // Each track is tried by itself: if the video track throws, an audio track after it is still
    // added.
    try {
      _bins.addTrack(*peer, track, ownParticipantId);
    } catch (const std::exception& e) {
      logger().warning(QStringLiteral("⚠️[%1] Ошибка добавления трека: %2")
                           .arg(peerId)
                           .arg(QString::fromUtf8(e.what())));
    }
  }
}

std::optional<WebRtcLocalStream::Track> WebRTCService::addVideoTrack(const QString& ownParticipantId,
                                                                     bool usingFrontCamera) {
  (void)usingFrontCamera;
  // Video joins a stream that already exists; without one nothing is captured.
  if (!_capture.stream()) return std::nullopt;
  try {
    // The track is captured once and given to every open connection, so all peers are sent the
    // same one.
    const WebRtcLocalStream::Track track = _capture.addVideoTrack();
    for (const auto& peer : _peers.all())
      _bins.addTrack(*peer, track, ownParticipantId, WebRtcPeerBins::TrackOrigin::added);
    logger().info(QStringLiteral("✅ Видео трек добавлен"));
    return track;
  } catch (const std::exception& e) {
    logger().warning(QStringLiteral("❌ Ошибка добавления видео: %1").arg(QString::fromUtf8(e.what())));
    return std::nullopt;
  }
}

void WebRTCService::setAudioEnabled(bool enabled) {
  // The senders are switched only after the capture reports that it switched its tracks; otherwise
  // they keep their state.
  if (!_capture.setTracksEnabled(QStringLiteral("audio"), enabled)) return;
  _bins.setSendEnabled(QStringLiteral("audio"), enabled);
}

void WebRTCService::setVideoEnabled(bool enabled) {
  if (!_capture.setTracksEnabled(QStringLiteral("video"), enabled)) return;
  _bins.setSendEnabled(QStringLiteral("video"), enabled);
}

void WebRTCService::forceEnableAudio() {
  // Without a stream nothing is logged or switched; with one, this takes the same path as
  // `setAudioEnabled`.
  if (!_capture.stream()) return;
  _capture.logForcedAudio();
  setAudioEnabled(true);
}

Json WebRTCService::getAudioTrackState() const { return _capture.trackState("audio"); }
Json WebRTCService::getVideoTrackState() const { return _capture.trackState("video"); }

void WebRTCService::logTrackStates() const { _capture.logTrackStates(); }

// This also works for a peer without a connection: the choice is remembered and applied when a
// track arrives.
void WebRTCService::setRemoteAudioEnabledForPeer(int peer, bool enabled) {
  _remoteMedia.setAudioEnabledForPeer(peer, enabled);
}

bool WebRTCService::remoteAudioEnabledForPeer(int peer) const { return _remoteMedia.audioEnabledForPeer(peer); }

void WebRTCService::setVideoTextures(platform::VideoTextureRegistry* textures) {
  _callPipeline.setVideoTextures(textures);
}

std::optional<int> WebRTCService::videoTextureIdForPeer(int peer) const {
  return _remoteMedia.videoTextureIdForPeer(peer);
}

QCoro::Task<std::map<int, double>> WebRTCService::getCallQualityScores() { return _statsReader.qualityScores(); }

QCoro::Task<Json> WebRTCService::collectNetworkTelemetrySummary() { return _statsReader.telemetrySummary(); }

QCoro::Task<std::optional<InboundAudioMetrics>> WebRTCService::getInboundAudioMetricsForPeer(int peer) {
  return _statsReader.inboundAudioMetrics(peer);
}

QCoro::Task<std::optional<double>> WebRTCService::getInboundAudioLevelForPeer(int peer) {
  return _statsReader.inboundAudioLevel(peer);
}

void WebRTCService::enableStatsLogging(bool enabled, std::optional<std::chrono::milliseconds> interval) {
  _statsReader.enableLogging(enabled, interval);
}

QCoro::Task<WebRtcStatsReports> WebRTCService::statsReportsForPeer(int peer) {
  return _statsReader.reportsForPeer(peer);
}

QCoro::Task<void> WebRTCService::logStatsPass() { return _statsReader.logPass(); }

// The encryption state is read as each configuration is built, so a connection that already exists
// keeps the configuration it was made with.
void WebRTCService::initializeE2EE(bool enabled, std::optional<QByteArray> ratchetSalt) {
  _encryption.initialize(enabled, std::move(ratchetSalt));
}

void WebRTCService::setSenderKey(const QString& ownParticipantId, const QString& audioKeyBase64,
                                 std::optional<QString> videoKeyBase64) {
  _encryption.setSenderKey(ownParticipantId, audioKeyBase64, std::move(videoKeyBase64));
}

void WebRTCService::setReceiverKey(const QString& participantId, const QString& audioKeyBase64,
                                   std::optional<QString> videoKeyBase64) {
  _encryption.setReceiverKey(participantId, audioKeyBase64, std::move(videoKeyBase64));
}

void WebRTCService::updateParticipantIdForTrack(const QString& trackId, const QString& participantId) {
  _encryption.updateParticipantIdForTrack(trackId, participantId);
}

void WebRTCService::disableParticipantEncryption(const QString& participantId) {
  _encryption.disableParticipantEncryption(participantId);
}

}  // namespace tamrix
