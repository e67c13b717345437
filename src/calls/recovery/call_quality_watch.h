#pragma once

#include "calls/webrtc_session/call_startup_audio_probe.h"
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
#include <vector>

namespace tamrix {

class Clock;
class ClockTimer;

// The small watches of a running call: a proactive pass over the transport telemetry that
// restores a reconnecting call whose media is alive and starts a network recovery on a lasting
// drop; voice recovery by ICE restart of one peer (5 s apart) and the silent-playout recovery of
// the local output (12 s apart); the 15 s heartbeat that ends a call whose media stopped moving
// (and restarts the ICE of a WebRTC peer whose packets stopped coming);
// the speaking monitor; and the one key-installation check 5 s after the call connects.
class CallQualityWatch : public QObject {
  Q_OBJECT
public:
  using QuicCounters = CallStartupAudioProbe::QuicCounters;
  static constexpr std::chrono::milliseconds kHeartbeat{15000};
  static constexpr int kHeartbeatFailures = 3;
  static constexpr std::chrono::milliseconds kInboundStatsTimeout{3000};
  static constexpr std::chrono::milliseconds kVoiceRecoveryInterval{5000};
  static constexpr std::chrono::milliseconds kPlayoutRecoveryInterval{12000};
  static constexpr std::chrono::milliseconds kProactiveRecoveryInterval{12000};
  static constexpr std::chrono::milliseconds kRestoreAfterReconnecting{2000};
  static constexpr std::chrono::milliseconds kVoiceActivity{500};
  static constexpr std::chrono::milliseconds kSpeakingHold{650};
  static constexpr double kSpeakingLevel = 0.03;
  static constexpr std::chrono::milliseconds kKeyDiagnostic{5000};
  static constexpr std::chrono::milliseconds kVoiceProblemMemory{25000};
  static constexpr std::chrono::milliseconds kAudibleMemory{9000};

  struct Ports {
    std::function<bool()> disposed;
    std::function<bool()> hasActiveCall;
    std::function<CallPhase()> phase;
    std::function<void(CallPhase to, QString reason)> setPhase;
    std::function<QString()> callId;
    std::function<std::optional<int64_t>()> currentUserId;
    std::function<bool()> startupWindowActive;
    std::function<std::optional<QDateTime>()> reconnectingSince;
    std::function<QCoro::Task<Json>()> telemetrySummary;
    // Inbound QUIC media moved since the previous reading.
    std::function<bool()> quicInboundLive;
    std::function<std::optional<QuicCounters>()> quicCounters;
    std::function<bool()> quicMediaStarted;
    std::function<bool()> quicNativeAudioStarted;
    std::function<bool(int64_t peer)> quicNegotiated;
    std::function<QString(int64_t peer)> transportSent;
    std::function<QString(int64_t peer)> transportReceived;
    std::function<std::vector<int64_t>()> webRtcPeers;
    std::function<QString(int64_t peer)> iceState;  // last reported, else the connection's; empty: none
    std::function<bool(int64_t peer)> hasRemoteStream;
    std::function<bool(int64_t peer)> hasRtpProgress;
    std::function<void(QString reason)> stopReconnectingTone;
    std::function<void(std::chrono::milliseconds window, QString description, std::chrono::milliseconds cooldown,
                       QString trigger)>
        triggerNetworkRecovery;
    std::function<void(int64_t peer, QString reason)> scheduleIceRestart;
    std::function<QCoro::Task<void>(QString label, int64_t peer)> audioRouteSnapshot;
    std::function<QCoro::Task<bool>(bool forceRouteNudge, QString reason)> recoverSilentPlayout;
    // Whether this side makes the offers to the peer (none: it does): the heartbeat's restart of
    // a silent peer is the offerer's, so the two sides of one dead path do not restart at once.
    std::function<bool(int64_t peer)> isOffererForPeer;
    // The audio packets received so far from each WebRTC peer; throws when the statistics fail.
    std::function<QCoro::Task<std::map<int64_t, int64_t>>()> inboundPacketsByPeer;
    std::function<QCoro::Task<void>()> cleanupFailed;
    // The per-peer voice marks of the start-up probe.
    std::function<std::optional<QDateTime>(int64_t peer)> lastAudibleInboundAt;
    std::function<std::optional<QDateTime>(int64_t peer)> oneWayAudioAt;
    std::function<std::optional<QDateTime>(int64_t peer)> playoutStallAt;
    std::function<std::optional<QDateTime>(int64_t peer)> noInboundRtpAt;
    // The speaking monitor.
    std::function<std::vector<int64_t>()> participantIds;
    std::function<bool(int64_t peer)> peerConnected;
    std::function<QCoro::Task<std::optional<double>>(int64_t peer)> inboundAudioLevel;
    std::function<bool()> callScreenVisible;
    std::function<bool()> panelShown;
    std::function<void()> syncPanel;
    std::function<void()> notify;
    // The key diagnostic.
    std::function<std::set<int64_t>()> keyRecordUserIds;
    std::function<std::vector<int64_t>()> pendingParticipants;
    std::function<bool()> hasPublishedKeys;
    std::function<void(QString tag, Json fields)> event;
    std::function<void(QString message, Json fields, int level)> remote;
    std::function<void(const QString&)> log;
  };

  CallQualityWatch(Clock& clock, Ports ports, QObject* parent = nullptr);
  ~CallQualityWatch() override;

  // The proactive check: one pass per entry into connected or reconnecting.
  void startProactiveQualityProbe(const QString& reason);
  QCoro::Task<void> pollProactiveQualityProbeOnce();
  void stopProactiveQualityProbe(const QString& reason);
  bool hasHardReconnectSignalForProactiveQuality(int noRtp) const;
  static int summaryInt(const Json& summary, const char* key);
  static double summaryDouble(const Json& summary, const char* key);

  bool maybeTriggerAutoVoiceRecovery(int64_t peer, const QString& reason);
  bool shouldSuppressStartupNoRtpIceRecoveryForQuic(int64_t peer, const QString& reason);
  bool maybeTriggerSilentPlayoutRecovery(int64_t peer, const QString& reason);
  QCoro::Task<void> runSilentPlayoutRecovery(int64_t peer, QString reason, bool forceRouteNudge = true);

  void startConnectedHeartbeat();
  void stopConnectedHeartbeat();
  QCoro::Task<void> connectedHeartbeatTick();
  QCoro::Task<bool> isMediaChannelHealthy();
  bool heartbeatRunning() const;
  int heartbeatFailures() const { return _connectedHeartbeatFailures; }

  void startVoiceActivityMonitor();
  void stopVoiceActivityMonitor();
  QCoro::Task<void> pollVoiceActivityOnce();
  bool isPeerSpeaking(int64_t peer) const;
  const std::map<int64_t, bool>& speakingByPeer() const { return _speakingByPeer; }

  bool hasRecentVoiceProblemSignal(int64_t peer) const;
  bool hasRecentAudibleInbound(int64_t peer) const;

  void startKeyDiagnosticTimer();
  void checkKeyInstallationStatus();

  int proactiveQualityRecoveries() const { return _proactiveQualityRecoveries; }
  int warningStreak() const { return _proactiveWarningStreak; }
  int criticalStreak() const { return _proactiveCriticalStreak; }
  const std::map<int64_t, QDateTime>& autoVoiceRecoveryAtByPeer() const { return _autoVoiceRecoveryAtByPeer; }
  const std::map<int64_t, QDateTime>& silentPlayoutRecoveryAtByPeer() const { return _silentPlayoutRecoveryAtByPeer; }
  // The same maps for the quality report, which prunes what is older than it counts.
  std::map<int64_t, QDateTime>& autoVoiceRecoveryAtByPeer() { return _autoVoiceRecoveryAtByPeer; }
  std::map<int64_t, QDateTime>& silentPlayoutRecoveryAtByPeer() { return _silentPlayoutRecoveryAtByPeer; }

  void clearCallState();

private:
  bool _hasRemoteParticipant() const;
  QDateTime _now() const;
  void _log(const QString& line) const {
    if (_p.log) _p.log(line);
  }
  bool _recent(const std::function<std::optional<QDateTime>(int64_t)>& mark, int64_t peer,
               std::chrono::milliseconds within) const;
  static QCoro::Task<void> _heartbeatTick(QPointer<CallQualityWatch> self);
  static QCoro::Task<void> _voiceTick(QPointer<CallQualityWatch> self);

  Clock& _clock;
  Ports _p;
  int _proactiveWarningStreak = 0;
  int _proactiveCriticalStreak = 0;
  std::optional<QDateTime> _lastProactiveRecoveryAt;
  int _proactiveQualityRecoveries = 0;
  std::map<int64_t, QDateTime> _autoVoiceRecoveryAtByPeer;
  std::map<int64_t, QDateTime> _silentPlayoutRecoveryAtByPeer;
  QPointer<ClockTimer> _connectedHeartbeatTimer;
  int _connectedHeartbeatFailures = 0;
  // The QUIC counters and the WebRTC peers' packet counts the previous heartbeat read: only
  // counts that grew since are live media.
  std::optional<QuicCounters> _heartbeatCounters;
  std::optional<std::map<int64_t, int64_t>> _heartbeatPackets;
  QPointer<ClockTimer> _voiceActivityTimer;
  bool _voiceActivityInFlight = false;
  std::map<int64_t, QDateTime> _speakingUntilByPeer;
  std::map<int64_t, bool> _speakingByPeer;
  QPointer<ClockTimer> _keyDiagnosticTimer;
  uint64_t _epoch = 1;
};

}  // namespace tamrix
