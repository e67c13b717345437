#pragma once

#include "calls/webrtc/webrtc_stats_report.h"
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

class Clock;
class ClockTimer;

// The repair of one peer's broken WebRTC transport: every trigger waits out its grace, is
// debounced and rate-limited per peer, is checked at the last moment against a peer that came
// back or still delivers audio, and then restarts ICE with a restart offer and a follow-up check.
// After four attempts a direct call rebuilds the connection and a group call drops the peer; in
// the 20 s after a hand-over a direct call's second failure goes straight to one rebuild. The
// restore of a peer that came back and the soft reconnect a peer's offer hints at live here too.
class CallIceRecovery : public QObject {
  Q_OBJECT
public:
  static constexpr int kMaxAttempts = 4;
  static constexpr std::chrono::milliseconds kHandoverWindow{20000};
  static constexpr std::chrono::milliseconds kSoftReconnectHint{8000};
  static constexpr std::chrono::milliseconds kRestoredCueAfter{3000};
  static constexpr std::chrono::milliseconds kRecentRestore{20000};

  struct Ports {
    std::function<bool()> disposed;
    std::function<bool()> hasActiveCall;
    std::function<CallPhase()> phase;
    std::function<void(CallPhase to, QString reason)> setPhase;
    std::function<bool()> isGroupCall;
    // The last ICE state the peer reported (empty: none), and the peer connection's own.
    std::function<QString(int64_t peer)> iceState;
    std::function<QString(int64_t peer)> signalingState;
    // Since when the peer's ICE is broken (none: healthy); the failure events set it.
    std::function<std::optional<QDateTime>(int64_t peer)> iceProblemSince;
    std::function<void(int64_t peer, std::optional<QDateTime> since)> setIceProblemSince;
    std::function<std::optional<QDateTime>(int64_t peer)> fastFailoverUntil;
    std::function<void(int64_t peer, QDateTime until)> setFastFailoverUntil;
    std::function<int(int64_t peer)> localHandoverEpoch;
    std::function<QCoro::Task<std::optional<InboundAudioMetrics>>(int64_t peer)> inboundAudioMetrics;
    std::function<bool(int64_t peer)> hasRecentVoiceProblem;
    std::function<bool(int64_t peer)> hasRecentAudibleInbound;
    std::function<void(int64_t peer)> clearVoiceProblemMarks;
    std::function<bool()> quicInboundLive;
    // `no_inbound_rtp_peers` of the WebRTC telemetry summary, -1 when it has none.
    std::function<QCoro::Task<int>()> noInboundRtpPeers;
    std::function<QCoro::Task<void>()> playConnectionLost;
    std::function<QCoro::Task<void>()> playConnectionRestored;
    std::function<void(QString reason)> stopReconnectingTone;
    std::function<QCoro::Task<void>()> recoverAfterReconnect;
    std::function<QCoro::Task<void>(int64_t peer)> resyncKeys;
    // The restart offer (already the local description), none when the WebRTC side refused.
    std::function<QCoro::Task<std::optional<QString>>(int64_t peer)> restartIce;
    std::function<std::optional<QString>(int64_t peer)> localFingerprint;
    std::function<QCoro::Task<void>(Json message, int64_t peer)> sendSignaling;
    // A rebuild: whether the own id, the local stream and the configuration exist; then a fresh
    // connection with the local stream, and a fresh offer (not awaited).
    std::function<bool()> canRebuild;
    std::function<QCoro::Task<void>(int64_t peer)> recreatePeerConnection;
    std::function<void(int64_t peer, Json extra)> sendFreshOffer;
    std::function<QCoro::Task<void>(int64_t peer)> closePeerConnection;
    std::function<void(int64_t peer)> removeRemoteParticipant;
    std::function<std::optional<int64_t>()> directPeerLeftGracePeer;
    std::function<void(QString reason)> cancelDirectPeerLeftGrace;
    std::function<void(QString reason)> reconcileGroupMesh;
    std::function<void()> cancelHandoverFallbacks;
    std::function<std::optional<QDateTime>()> reconnectingSince;
    std::function<void(QString name)> markStartupMetric;
    std::function<void(const QString&)> log;
  };

  CallIceRecovery(Clock& clock, Ports ports, QObject* parent = nullptr);
  ~CallIceRecovery() override;

  // The rules of the trigger table.
  static bool isFastIceRecoveryTrigger(const QString& trigger);
  static bool isStartupTrigger(const QString& trigger);
  static bool isNetworkTrigger(const QString& trigger);
  static bool isHandoverSensitiveTrigger(const QString& trigger);
  static int iceRestartDebounceMsForTrigger(bool startup, bool videoFastPath, const QString& trigger);
  static int fastRecoveryCooldownSecondsForTrigger(const QString& trigger);
  static int stabilizeMsForTrigger(const QString& trigger);
  std::chrono::milliseconds iceRestartGraceWindowForPeer(int64_t peer, const QString& trigger) const;
  bool isInRecentHandoverRecoveryWindow(int64_t peer) const;
  int cooldownSecondsFor(int64_t peer, const QString& trigger) const;
  std::chrono::milliseconds followUpCheckFor(int64_t peer, const QString& trigger) const;

  void scheduleIceRestartForPeer(int64_t peer, const QString& trigger);
  QCoro::Task<void> handleConnectionFailedForPeer(int64_t peer, QString trigger);
  QCoro::Task<void> rebuildPeerConnectionForPeer(int64_t peer, QString phaseReason, QString reconnectMode);
  QCoro::Task<void> handleConnectionRestoredForPeer(int64_t peer);
  QCoro::Task<void> enterSoftReconnectFromRemoteHint(int64_t peer, QString reason);
  static bool isReconnectWatchdogRemoteHintReason(const QString& reason);
  // A connected state of the peer: its pending restart and follow-up check go.
  void cancelPeerTimers(int64_t peer);

  // What the hand-over reads and resets of a peer.
  bool inFlight(int64_t peer) const { return _inFlight.count(peer) > 0; }
  bool anyInFlight() const { return !_inFlight.empty(); }
  int attempts(int64_t peer) const;
  void resetAttempts(int64_t peer);
  void markHandoverRecovery(int64_t peer) { _handoverRecoveryAt[peer] = _now(); }
  bool handoverRebuildDone() const { return _handoverRebuildDone; }
  void setHandoverRebuildDone() { _handoverRebuildDone = true; }
  bool restartTimerArmed(int64_t peer) const;
  bool followUpArmed(int64_t peer) const;
  std::optional<QDateTime> restoredAt(int64_t peer) const;

  void clearCallState();

private:
  QDateTime _now() const;
  void _log(const QString& line) const {
    if (_p.log) _p.log(line);
  }
  bool _callGone(bool endedOnly) const;
  bool _inCooldown(int64_t peer, const QString& trigger, int* elapsedSeconds = nullptr) const;
  void _armRestartTimer(int64_t peer, std::chrono::milliseconds delay, QString trigger, bool grace);
  void _armFollowUp(int64_t peer, std::chrono::milliseconds delay);
  void _dropTimer(std::map<int64_t, QPointer<ClockTimer>>& timers, int64_t peer);
  bool _stableRtp(const std::optional<InboundAudioMetrics>& metrics) const;
  static QCoro::Task<void> _restartTimerFired(QPointer<CallIceRecovery> self, int64_t peer, QString trigger,
                                              uint64_t epoch);
  static QCoro::Task<void> _followUpFired(QPointer<CallIceRecovery> self, int64_t peer, uint64_t epoch);
  QCoro::Task<void> _attempt(int64_t peer, QString trigger, int attempts);
  void _softHintTimeout(int64_t peer);

  Clock& _clock;
  Ports _p;
  std::set<int64_t> _inFlight;
  std::map<int64_t, QPointer<ClockTimer>> _restartTimer;
  std::map<int64_t, QPointer<ClockTimer>> _followUp;
  std::map<int64_t, QDateTime> _lastRestartAt;
  std::map<int64_t, int> _attempts;
  std::map<int64_t, QDateTime> _handoverRecoveryAt;
  bool _handoverRebuildDone = false;
  std::map<int64_t, QDateTime> _restoredAt;
  std::set<int64_t> _restoring;
  QPointer<ClockTimer> _softHintTimer;
  // Late timers and awaits of an earlier call do nothing.
  uint64_t _epoch = 1;
};

}  // namespace tamrix
