#pragma once

#include "calls/webrtc_session/call_remote_tracks.h"
#include "core/json.h"
#include "services/call_events/call_phase.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace tamrix {

class CallParticipantRegistry;
class Clock;
class ClockTimer;
class WebRTCService;
struct CallInvite;
struct WebRtcIceCandidate;

// The call's side of its WebRTC peer connections, one per remote user: it takes every event of
// `WebRTCService` into the call's state, logs and phase, makes a peer's connection on demand,
// offers to the peers this side offers to, answers theirs (with the glare rule, the re-entry
// guard, hand-over epochs and the DTLS fingerprint each side announces), hands out its own ICE
// candidates, watches ICE gathering for 10 s and fetches the TURN credentials while an invite
// rings. A peer whose announced fingerprint does not match its description is cut off before the
// description is applied.
class CallPeerConnections : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kGatheringTimeout{10000};
  static constexpr std::chrono::milliseconds kOfferGatherWait{200};
  static constexpr std::chrono::milliseconds kFastFailoverWindow{45000};
  static constexpr std::chrono::milliseconds kFastFailoverHold{40000};

  static inline const QString kIceConnected = QStringLiteral("RTCIceConnectionState.RTCIceConnectionStateConnected");
  static inline const QString kIceCompleted = QStringLiteral("RTCIceConnectionState.RTCIceConnectionStateCompleted");
  static inline const QString kIceFailed = QStringLiteral("RTCIceConnectionState.RTCIceConnectionStateFailed");
  static inline const QString kIceDisconnected =
      QStringLiteral("RTCIceConnectionState.RTCIceConnectionStateDisconnected");
  static inline const QString kPcConnected = QStringLiteral("RTCPeerConnectionState.RTCPeerConnectionStateConnected");
  static inline const QString kPcFailed = QStringLiteral("RTCPeerConnectionState.RTCPeerConnectionStateFailed");

  struct Hooks {
    std::function<bool()> disposed;
    std::function<bool()> hasActiveCall;
    std::function<std::optional<int64_t>()> currentUserId;
    std::function<QString()> callId;
    std::function<std::optional<int64_t>()> chatId;
    std::function<CallPhase()> phase;
    std::function<bool()> isGroupCall;
    std::function<bool()> isHost;
    std::function<std::optional<int64_t>()> hostUserId;
    std::function<bool()> withVideo;
    std::function<void()> markVideoCall;  // a remote video track turned the call into a video call
    std::function<bool()> frontCamera;
    std::function<bool()> mediaFrameE2ee;
    std::function<bool()> strictE2ee;
    std::function<bool(int64_t peer)> hasKeyForParticipant;
    std::function<void()> fetchPeerCallKeys;  // started, not awaited
    // A peer whose media runs over QUIC media; none of them while no QUIC media is negotiated.
    std::function<bool(int64_t peer)> shouldSkipWebRtcForQuicMedia;
    std::function<bool(int64_t peer)> iceRestartInFlight;
    std::function<QCoro::Task<void>(Json message, int64_t peer)> sendSignaling;
    std::function<QCoro::Task<void>(QString reason)> ensureLocalStream;
    std::function<QString(int64_t peer)> deviceIdOf;  // the peer's device as signaling names it
    std::function<void(QString reason)> ensureConnectedPhase;
    std::function<void(QString reason)> ensureConnectingPhase;
    std::function<void(int64_t peer)> handleConnectionRestored;
    // A connected ICE state of the peer, in any phase: its pending restart and follow-up check go.
    std::function<void(int64_t peer)> iceConnectedAgain;
    std::function<void(int64_t peer, QString trigger)> scheduleIceRestart;
    std::function<void(int64_t peer, QString reason)> enterSoftReconnectFromRemoteHint;
    std::function<void(QString reason)> syncDisplayWakelock;
    std::function<void(int64_t peer)> raiseFingerprintMismatch;  // the key manager's warning
    std::function<QCoro::Task<void>()> endCallFailed;
    // The start-up audio side: a remote stream while connecting, and the prime of its playout.
    // A start-up milestone of the call at the elapsed start-up time ("remote_track_added").
    std::function<void(QString kind)> markStartupMetric;
    std::function<bool()> startupProbeRunning;
    std::function<void(QString reason)> startStartupProbe;
    std::function<QCoro::Task<void>(int64_t peer, QString reason, CallRemoteStream stream)> primeAudio;
    std::function<QCoro::Task<void>(bool withVideo)> enableSpeakerForRemoteAudio;
    std::function<QCoro::Task<void>(QString reason, int64_t peer)> logAudioRouteSnapshot;
    std::function<QCoro::Task<void>()> refreshAudioDevices;
    std::function<QString()> mediaDiagnostics;  // route, speaker and microphone of the audio side
    std::function<void()> notify;
    std::function<void(const QString&)> log;
    std::function<void(QString tag, Json fields, bool warning)> event;    // standard fields added
    std::function<void(QString message, Json fields, int level)> remote;  // 800 info, 900 warning, 1000 error
  };

  CallPeerConnections(WebRTCService& webrtc, CallRemoteTracks& tracks, Clock& clock, Hooks hooks,
                      QObject* parent = nullptr);

  // The WebRTC service's hooks, set once.
  void initServices();
  Json buildPeerConnectionConfiguration(const Json& iceServers, bool forceRelay, bool startupRelayBiased = false,
                                        std::optional<QString> qosProfile = std::nullopt) const;
  void setPeerConnectionConfig(std::optional<Json> configuration) { _peerConnectionConfig = std::move(configuration); }
  const std::optional<Json>& peerConnectionConfig() const { return _peerConnectionConfig; }

  bool isOffererForPeer(int64_t peer);
  QCoro::Task<void> ensurePeerConnectionForPeer(int64_t peer);
  QCoro::Task<void> createAndSendOfferToPeer(int64_t peer, Json extra = Json());
  // Offers to the peer when this side is its offerer; the other side offers otherwise.
  QCoro::Task<void> preparePeerTransportForSignaling(int64_t peer, QString reason);

  // Incoming negotiation of a peer (`payload` is the message's payload, `sender` its `userId`).
  QCoro::Task<void> handleOffer(Json payload, std::optional<int64_t> sender);
  QCoro::Task<void> handleAnswer(Json payload, std::optional<int64_t> sender);
  QCoro::Task<void> handleIceCandidate(Json payload, std::optional<int64_t> sender);

  QCoro::Task<void> preWarmIceGathering(CallInvite invite, std::function<QCoro::Task<Json>(int64_t chatId)> credentials,
                                        std::function<std::optional<QString>()> ringingCallId);
  void clearPreWarmedData();
  const std::optional<Json>& prewarmedTurnServer() const { return _prewarmedTurnServer; }

  QString getPeerIceState(int64_t peer) const;
  // The peer's connection was made anew: the state last reported belonged to the old one.
  void forgetPeerIceState(int64_t peer) { _iceStateByPeer.erase(peer); }
  static bool isIceHealthyState(const std::optional<QString>& state);
  const std::map<int64_t, QString>& iceStateByPeer() const { return _iceStateByPeer; }
  const std::set<int64_t>& peersSeenConnected() const { return _peersSeenConnected; }
  const std::set<int64_t>& initialOfferSentPeers() const { return _initialOfferSentPeers; }
  // A fallback to WebRTC sends its offer as a fresh initial one.
  void forgetInitialOffer(int64_t peer) { _initialOfferSentPeers.erase(peer); }
  // A peer that joins again while the first offer made to it still waits for its answer gets the
  // offer again: it never answers the one it missed. Whether an offer went.
  bool reofferStuckInitialOffer(int64_t peer);
  bool offerInFlight(int64_t peer) const {
    const auto it = _offerInFlightByPeer.find(peer);
    return it != _offerInFlightByPeer.end() && it->second;
  }
  bool gatheringForced(int64_t peer) const;
  bool shouldUseVideoFastFailover(int64_t peer) const;
  std::optional<QDateTime> fastFailoverUntil(int64_t peer) const;
  void setFastFailoverUntil(int64_t peer, QDateTime until) { _fastFailoverUntilByPeer[peer] = until; }
  // Since when the peer's ICE is broken; none while it is healthy.
  std::optional<QDateTime> iceProblemSince(int64_t peer) const;
  void setIceProblemSince(int64_t peer, std::optional<QDateTime> since);
  int localHandoverEpoch(int64_t peer) const;
  // The epoch this side stamps on what it sends a peer after a hand-over.
  void setLocalHandoverEpoch(int64_t peer, int epoch) { _localHandoverEpochByPeer[peer] = epoch; }
  std::optional<int> remoteHandoverEpoch(int64_t peer) const;
  static std::optional<int> extractHandoverEpoch(const Json& payload);

  void cancelIceTimers();
  // Everything of one call goes; the pre-warm has its own clean-up.
  void clearCallState();

  // The WebRTC service's events, as its hooks deliver them.
  void onLocalIceCandidate(int64_t peer, const WebRtcIceCandidate& candidate);
  void onIceConnectionState(int64_t peer, const QString& state);
  void onConnectionState(int64_t peer, const QString& state);
  void onIceGatheringState(int64_t peer, const QString& state);
  void handleIceGatheringTimeout(int64_t peer);
  QCoro::Task<void> onRemoteTrack(int64_t peer, QString streamId, QString trackId);
  void onParticipantKeyReady(const QString& participantId);
  void onFingerprintMismatch(const QString& participantId, const QString& reason);
  void logMediaDiagnostics(const QString& reason);

private:
  CallRemoteStream _remoteStreamOf(int64_t peer, const QString& streamId) const;
  void _reportRemoteTrack(int64_t peer, const QString& trackId, const CallRemoteStream& stream);
  QString _pendingKeyOf(const QString& trackId) const;
  std::optional<QString> _deviceOf(int64_t peer) const;
  QString _peerStateText(int64_t peer) const;
  void _log(const QString& line) const {
    if (_h.log) _h.log(line);
  }
  // The announced fingerprint against the description, before it is applied: false drops it.
  QCoro::Task<bool> _fingerprintMatches(int64_t peer, QString sdp, bool announced);

  WebRTCService& _webrtc;
  CallRemoteTracks& _tracks;
  Clock& _clock;
  Hooks _h;
  std::optional<Json> _peerConnectionConfig;
  std::map<int64_t, QString> _iceStateByPeer;
  std::map<int64_t, QDateTime> _iceProblemSinceByPeer;
  std::set<int64_t> _peersSeenConnected;
  std::map<int64_t, QDateTime> _iceGatheringStartedAtByPeer;
  std::map<int64_t, QPointer<ClockTimer>> _iceGatheringTimerByPeer;
  std::map<int64_t, bool> _iceGatheringForcedByPeer;
  std::map<int64_t, QDateTime> _iceGatheringTimeoutAtByPeer;
  std::map<int64_t, QDateTime> _fastFailoverUntilByPeer;
  std::map<int64_t, bool> _offerInFlightByPeer;
  std::set<int64_t> _initialOfferSentPeers;
  std::map<int64_t, int> _localHandoverEpochByPeer;
  std::map<int64_t, int> _remoteHandoverEpochByPeer;
  std::set<int64_t> _incomingOfferInProgressPeers;
  bool _icePrewarmInFlight = false;
  std::optional<QString> _prewarmedCallId;
  std::optional<Json> _prewarmedTurnServer;
  // Every session the peer connections of the call may still answer to.
  uint64_t _epoch = 1;
};

}  // namespace tamrix
