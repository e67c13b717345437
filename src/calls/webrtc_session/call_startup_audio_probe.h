#pragma once

#include "calls/webrtc_session/call_remote_tracks.h"
#include "calls/webrtc_session/call_startup_audio_guard.h"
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
#include <vector>

namespace tamrix {

class CallPeerConnections;
class Clock;
class ClockTimer;
class WebRTCService;

// From the moment a call's media starts, every 600 ms for at most 45 s: whether inbound audio
// arrives from each remote peer and is audible, which moves the call to connected, reports
// one-way audio, stalled playout or no RTP, and starts the first mild recoveries. The rule of
// when a call counts as connected lives here too: a connected transport with the remote media
// the call needs, never a phase that has already ended.
class CallStartupAudioProbe : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kInterval{600};
  static constexpr std::chrono::milliseconds kWindow{45000};
  static constexpr std::chrono::milliseconds kFastSilentWindow{800};
  static constexpr std::chrono::milliseconds kPrimeCooldown{900};
  static constexpr std::chrono::milliseconds kNoRtpThreshold{2000};
  static constexpr std::chrono::milliseconds kNoRtpThresholdForcedRelay{1200};

  // The QUIC media's cumulative counters (`rxCount`, `playbackWrites`, `conferenceMixedFrames`,
  // `conferenceActiveSenders`, `conferenceSenderPlayedFrames`, `sendErrors`, `capabilityErrors`).
  using QuicCounters = std::map<QString, int64_t>;

  struct Hooks {
    std::function<bool()> disposed;
    std::function<bool()> hasActiveCall;
    std::function<CallPhase()> phase;
    std::function<QString()> callId;
    std::function<bool()> isGroupCall;
    std::function<bool()> withVideo;
    std::function<bool()> microphoneEnabled;
    std::function<bool()> forceRelay;
    std::function<std::optional<int64_t>()> currentUserId;
    std::function<std::vector<int64_t>()> participantIds;
    std::function<std::optional<QuicCounters>()> readActiveQuicMediaCounters;  // none without QUIC media
    std::function<bool()> quicMediaStarted;
    std::function<bool()> quicMediaNegotiationEnabled;
    std::function<void(QString reason)> setConnectedPhase;
    std::function<void()> startDurationTimer;
    std::function<void(QString name, int64_t ms)> markStartupMetric;
    std::function<std::optional<int64_t>()> startupElapsedMs;
    std::function<void(int64_t peer, QString reason)> silentPlayoutRecovery;
    std::function<void(int64_t peer, QString reason)> autoVoiceRecovery;
    std::function<void()> recoverAfterReconnect;
    std::function<QCoro::Task<bool>(QString reason)> primeRemoteAudioPlayout;
    std::function<QCoro::Task<void>(QString reason, int64_t peer)> logAudioRouteSnapshot;
    std::function<void(const QString&)> log;
    std::function<void(QString message, Json fields, int level)> remote;
  };

  CallStartupAudioProbe(WebRTCService& webrtc, CallRemoteTracks& tracks, CallPeerConnections& peers, Clock& clock,
                        Hooks hooks, QObject* parent = nullptr);
  ~CallStartupAudioProbe() override;

  void startStartupAudioProbe(const QString& reason);
  void stopStartupAudioProbe(const QString& reason, bool log = true);
  // How long a peer may send no RTP, after the probe started and after the peer was first seen,
  // before the call starts mending its path; none: `kNoRtpThreshold` (`kNoRtpThresholdForcedRelay`
  // for a direct audio call over a forced relay) and the guard's `kNoRtp`. Raised where the whole
  // program runs slower than the media it carries.
  void setNoRtpThreshold(std::optional<std::chrono::milliseconds> threshold);
  QCoro::Task<void> pollStartupAudioProbeOnce();
  bool running() const { return _timer != nullptr || _startedAt.has_value(); }

  std::vector<int64_t> collectRemotePeerIdsForStartupProbe() const;
  bool hasMediaReadyPeerForConnectedPhase();
  bool hasAnyConnectedIcePeer() const;
  bool hasConnectedWebRtcTransportForPeer(int64_t peer) const;
  // Who reads the liveness of inbound QUIC media: each keeps the counters of its own previous
  // reading, so one reader's look does not make the next reader's, a moment later, see dead media.
  enum class QuicLivenessReader { startupProbe, iceRecovery, qualityWatch, phaseWatchdog };
  bool hasLiveQuicInboundMedia(QuicLivenessReader reader = QuicLivenessReader::startupProbe);
  void ensureConnectedPhase(const QString& reason);
  void transitionToConnectedPhase(const QString& reason);
  QCoro::Task<void> primeWebRtcAudioStartup(int64_t peer, QString reason,
                                            std::optional<CallRemoteStream> remoteStream = std::nullopt);
  // Live QUIC media is media that moved since the previous reading: a counter that only stands
  // where it stood (at any height) is dead media.
  static bool debugEvalLiveQuicCounters(const std::optional<QuicCounters>& previous,
                                        const std::optional<QuicCounters>& current);

  CallStartupAudioGuard& guard() { return _guard; }
  const std::map<int64_t, QDateTime>& lastAudibleInboundAtByPeer() const { return _lastAudible; }
  const std::map<int64_t, QDateTime>& noInboundRtpAtByPeer() const { return _noRtp; }
  const std::map<int64_t, QDateTime>& oneWayAudioAtByPeer() const { return _oneWay; }
  const std::map<int64_t, QDateTime>& playoutStallAtByPeer() const { return _stall; }
  const std::map<int64_t, QDateTime>& statsBlindConnectedAtByPeer() const { return _statsBlind; }
  // The same maps for the quality report, which prunes what is older than it counts.
  std::map<int64_t, QDateTime>& lastAudibleInboundAtByPeer() { return _lastAudible; }
  std::map<int64_t, QDateTime>& noInboundRtpAtByPeer() { return _noRtp; }
  std::map<int64_t, QDateTime>& oneWayAudioAtByPeer() { return _oneWay; }
  std::map<int64_t, QDateTime>& playoutStallAtByPeer() { return _stall; }
  std::map<int64_t, QDateTime>& statsBlindConnectedAtByPeer() { return _statsBlind; }
  // When the running probe started; none while none runs.
  const std::optional<QDateTime>& startedAt() const { return _startedAt; }
  // A restored peer starts again without its one-way, stall and no-RTP marks.
  void clearVoiceProblemMarks(int64_t peer) {
    _noRtp.erase(peer);
    _oneWay.erase(peer);
    _stall.erase(peer);
  }
  void clearCallState();

private:
  bool _live() const;
  std::string _callIdStd() const;
  CallPhase _phase() const;
  void _reportPrime(int64_t peer, const QString& reason, int64_t elapsed, int streams, int audioTracks,
                    CallPhase phase);
  bool _requireRemoteStream() const;
  bool _streamHasMedia(int64_t peer) const;
  void _rememberInboundAudioActivity(int64_t peer, std::optional<double> level);
  std::optional<QString> _statsBlindPairSignature(int64_t peer, int64_t elapsedMs) const;
  bool _maybePromoteConnectedForStatsBlindSpot(int64_t peer, int64_t elapsedMs);
  int64_t _noRtpThresholdMs() const;
  void _metric(const QString& name);
  static QCoro::Task<void> _tick(QPointer<CallStartupAudioProbe> self);
  void _logLine(const QString& line) const {
    if (_h.log) _h.log(line);
  }

  WebRTCService& _webrtc;
  CallRemoteTracks& _tracks;
  CallPeerConnections& _peers;
  Clock& _clock;
  Hooks _h;
  CallStartupAudioGuard _guard{kFastSilentWindow};
  ClockTimer* _timer = nullptr;
  std::optional<QDateTime> _startedAt;
  std::optional<std::chrono::milliseconds> _noRtpThreshold;
  bool _inFlight = false;
  std::map<QuicLivenessReader, QuicCounters> _lastQuicCounters;
  std::map<int64_t, QDateTime> _lastAudible;
  std::map<int64_t, QDateTime> _oneWay;
  std::map<int64_t, QDateTime> _stall;
  std::map<int64_t, QDateTime> _noRtp;
  std::map<int64_t, QDateTime> _statsBlind;
  std::map<int64_t, QDateTime> _softRecoveryAt;
  std::map<int64_t, QDateTime> _audioPrimeAt;
};

}  // namespace tamrix
