#pragma once

#include "calls/models/call_media_sources.h"
#include "calls/webrtc/dtls_fingerprint_book.h"
#include "calls/webrtc/e2ee_state_manager.h"
#include "calls/webrtc/opus_fmtp_tuner.h"
#include "calls/webrtc/webrtc_call_pipeline.h"
#include "calls/webrtc/webrtc_callbacks.h"
#include "calls/webrtc/webrtc_frame_encryption.h"
#include "calls/webrtc/webrtc_local_capture.h"
#include "calls/webrtc/webrtc_media_types.h"
#include "calls/webrtc/webrtc_negotiation.h"
#include "calls/webrtc/webrtc_peer_bins.h"
#include "calls/webrtc/webrtc_peer_events.h"
#include "calls/webrtc/webrtc_peer_registry.h"
#include "calls/webrtc/webrtc_remote_media.h"
#include "calls/webrtc/webrtc_stats_reader.h"
#include "core/json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <map>
#include <optional>
#include <vector>

typedef struct _GstElement GstElement;

namespace tamrix {

class Clock;
class RemoteLoggerService;
struct WebRtcPeer;

namespace platform {
class VideoTextureRegistry;
}

// The media of a call over WebRTC: one webrtcbin per remote user (a mesh), offers and answers,
// early candidates queued until the remote description, ICE restarts with a 3 s cooldown, the
// call's frame encryption on encoded frames (our own layer: webrtcbin has none), SDP tuning,
// DTLS fingerprint checks and statistics. Signaling is the owner's: it passes descriptions and
// candidates in and sends what the callbacks hand out.
//
// A call is one pipeline. Each local track is captured once (a real microphone or camera opens
// once): source → capture constraints (the microphone through `webrtcdsp`) → a tee, with one
// branch per peer: encoder → frame cryptor → payloader → that peer's webrtcbin. Each peer's
// received audio: webrtcbin → depayloader → frame cryptor → decoder → level → the call's playback
// mixer → echo probe (what `webrtcdsp` cancels from the microphone) → speaker. Received video:
// webrtcbin → depayloader → frame cryptor → decoder → an appsink whose frames become a texture of
// the call's video registry (one per peer); the camera's tee feeds one more appsink, the own
// preview's texture. The tiles paint those textures.
//
// It owns the parts that do the work and wires them: the connections (`WebRtcPeerRegistry`), the
// call pipeline and its bus (`WebRtcCallPipeline`), the local stream's captures
// (`WebRtcLocalCapture`), each peer's bin and send branches (`WebRtcPeerBins`), the received
// media and its local mute (`WebRtcRemoteMedia`), webrtcbin's events (`WebRtcPeerEvents`), the
// descriptions and candidates (`WebRtcNegotiation`), frame encryption (`WebRtcFrameEncryption`)
// and statistics (`WebRtcStatsReader`). It keeps a connection's life (made, made anew, closed),
// the SDP tuning settings and the expected fingerprints.
class WebRTCService : public QObject {
  Q_OBJECT
public:
  using Callbacks = WebRtcCallbacks;

  static constexpr std::chrono::milliseconds kIceRestartCooldown = WebRtcNegotiation::kIceRestartCooldown;
  static constexpr std::chrono::milliseconds kDefaultStatsInterval = WebRtcStatsReader::kDefaultInterval;

  WebRTCService(CallMediaSources sources, Clock& clock, RemoteLoggerService& remote, QObject* parent = nullptr);
  ~WebRTCService() override;

  Callbacks& callbacks() { return _callbacks; }
  E2EEStateManager& cryptorManager() { return _encryption.cryptors(); }
  const CallMediaSources& mediaSources() const { return _callPipeline.sources(); }
  void setMediaSources(CallMediaSources sources) { _callPipeline.setSources(std::move(sources)); }

  // Connections.
  Json buildPeerConnectionConfiguration(const Json& configuration) const;
  QCoro::Task<void> createPeerConnectionForPeer(int peer, Json configuration);
  bool hasPeerConnectionForPeer(int peer) const;
  std::vector<int> peerUserIds() const;
  std::optional<QString> getIceConnectionStateForPeer(int peer) const;
  std::optional<QString> getSignalingStateForPeer(int peer) const;
  std::optional<QString> getConnectionStateForPeer(int peer) const;
  // Whether the peer's own description (its offer, or its answer to ours) has been applied: until
  // then the connection can carry none of the peer's media.
  bool hasRemoteDescriptionForPeer(int peer) const;
  // The tracks received from the peer so far, in arrival order.
  std::vector<WebRtcRemoteTrack> remoteTracksForPeer(int peer) const;
  void closePeerConnection(int peer);
  void dispose();

  // Video frames go to `textures` (the registry the call screen's tiles read); none keeps them
  // off the screen. Set before a call starts.
  void setVideoTextures(platform::VideoTextureRegistry* textures);
  // The texture of the own camera while it captures.
  std::optional<int> localVideoTextureId() const { return _capture.localVideoTextureId(); }
  // The texture of the peer's decoded video, once its video track arrived.
  std::optional<int> videoTextureIdForPeer(int peer) const;

  // Local media.
  WebRtcLocalStream createLocalStream(bool usingFrontCamera, bool withVideo);
  // The call's local stream once made; none before the first and after `dispose`.
  const std::optional<WebRtcLocalStream>& localStream() const { return _capture.stream(); }
  void attachLocalStreamForPeer(const QString& ownParticipantId, int peer, const WebRtcLocalStream& stream);
  // A camera track joins the local stream and every connection (in creation order); negotiating
  // it with each peer is the owner's. None without a local stream or when the camera fails.
  std::optional<WebRtcLocalStream::Track> addVideoTrack(const QString& ownParticipantId, bool usingFrontCamera);
  void setAudioEnabled(bool enabled);
  void setVideoEnabled(bool enabled);
  void forceEnableAudio();
  // The peer's received audio in the call's playback (true), or held out of it: a mute of the
  // peer on this device alone, nothing sent to the peer. It holds for the peer's tracks that
  // arrive later and its connections made anew, until the call is disposed.
  void setRemoteAudioEnabledForPeer(int peer, bool enabled);
  bool remoteAudioEnabledForPeer(int peer) const;
  bool switchCamera() { return false; }  // one camera on the desktop
  Json getAudioTrackState() const;
  Json getVideoTrackState() const;
  void logTrackStates() const;

  // Descriptions and candidates.
  QCoro::Task<WebRtcSessionDescription> createOfferForPeer(int peer, bool iceRestart);
  QCoro::Task<WebRtcSessionDescription> createAnswerForPeer(int peer);
  QCoro::Task<void> setRemoteDescriptionForPeer(int peer, WebRtcSessionDescription description);
  void addCandidateForPeer(int peer, const WebRtcIceCandidate& candidate);
  QCoro::Task<bool> rollbackLocalDescriptionForPeer(int peer);
  QCoro::Task<std::optional<WebRtcSessionDescription>> restartIceForPeer(int peer);

  // SDP tuning and fingerprints.
  void applyVoiceResilienceProfile(std::optional<int> maxBitrateKbps, const QString& profile);
  const OpusFmtpTuner& opusTuning() const { return _tuner; }
  std::optional<QString> getLocalCertificateFingerprintForPeer(int peer) const;
  void setExpectedRemoteFingerprintForPeer(int peer, const QString& fingerprint, std::optional<QString> deviceId);
  bool verifyRemoteCertificateFingerprintForPeer(int peer, const QString& remoteSdp, std::optional<QString> deviceId);
  void clearFingerprints();

  // Frame encryption.
  void initializeE2EE(bool enabled, std::optional<QByteArray> ratchetSalt = std::nullopt);
  bool frameEncryptionEnabled() const { return _encryption.enabled(); }
  void setSenderKey(const QString& ownParticipantId, const QString& audioKeyBase64,
                    std::optional<QString> videoKeyBase64 = std::nullopt);
  void setReceiverKey(const QString& participantId, const QString& audioKeyBase64,
                      std::optional<QString> videoKeyBase64 = std::nullopt);
  void updateParticipantIdForTrack(const QString& trackId, const QString& participantId);
  void disableParticipantEncryption(const QString& participantId);

  // Statistics.
  QCoro::Task<std::map<int, double>> getCallQualityScores();
  QCoro::Task<Json> collectNetworkTelemetrySummary();
  QCoro::Task<std::optional<InboundAudioMetrics>> getInboundAudioMetricsForPeer(int peer);
  QCoro::Task<std::optional<double>> getInboundAudioLevelForPeer(int peer);
  void enableStatsLogging(bool enabled, std::optional<std::chrono::milliseconds> interval = std::nullopt);
  std::chrono::milliseconds statsInterval() const { return _statsReader.interval(); }
  std::optional<QString> lastSelectedCandidatePairSignature(int peer) const;
  // The peer's W3C statistics reports, from webrtcbin's own (names in the W3C form) with the
  // inbound audio level, energy and duration measured after decoding.
  QCoro::Task<WebRtcStatsReports> statsReportsForPeer(int peer);
  QCoro::Task<void> logStatsPass();

  // The peer's bin in the call pipeline, for diagnostics (graph dumps, probes); null without a
  // connection.
  GstElement* pipelineOfPeer(int peer) const;
  // The call pipeline (captures, playback, the peers' bins), for diagnostics; null while no
  // media runs.
  GstElement* callPipeline() const { return _callPipeline.pipeline(); }

  using Peer = WebRtcPeer;

private:
  // The peer's connection made anew with its configuration, local tracks, expected fingerprints
  // and awaiting-restore mark; false when the peer has no connection.
  QCoro::Task<bool> _recreateConnection(int peer);

  Clock& _clock;
  Callbacks _callbacks;
  OpusFmtpTuner _tuner;
  DtlsFingerprintBook _fingerprints;

  WebRtcPeerRegistry _peers;
  WebRtcCallPipeline _callPipeline;
  WebRtcLocalCapture _capture;
  WebRtcFrameEncryption _encryption;
  WebRtcPeerBins _bins;
  WebRtcRemoteMedia _remoteMedia;
  WebRtcStatsReader _statsReader;
  WebRtcPeerEvents _events;
  WebRtcNegotiation _negotiation;
};

}  // namespace tamrix
