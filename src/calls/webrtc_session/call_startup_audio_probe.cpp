/*
 * Polls the inbound audio of the remote peers while a call starts, moves the call to connected
 * once media is there, and asks for recovery when audio is silent or missing. A timer drives the
 * passes. Each pass looks at the QUIC counters first and, if they show nothing, reads WebRTC
 * statistics peer by peer and lets the guard judge them. What the verdicts lead to goes out
 * through the hooks, and most hooks may be unset. Passes suspend while they wait, so after a wait
 * they check that the probe still exists and still runs.
 */
#include "calls/webrtc_session/call_startup_audio_probe.h"

#include "calls/webrtc/webrtc_service.h"
#include "calls/webrtc_session/call_peer_connections.h"
#include "core/clock.h"

#include <cmath>
#include <set>

namespace tamrix {

namespace {

// A counter that is not in the map reads as 0, so a reader that does not report it looks the same
// as one with no activity.
int64_t counter(const CallStartupAudioProbe::QuicCounters& counters, const char* name) {
  const auto it = counters.find(QString::fromLatin1(name));
  return it == counters.end() ? 0 : it->second;
}

// For log lines only: a missing level is written as 0.000, while levelJson keeps it apart from a
// measured 0 by sending null.
QString levelText(std::optional<double> level) {
  const double value = level.value_or(0.0);
  return std::isnan(value) ? QStringLiteral("NaN") : QString::number(value, 'f', 3);
}

Json levelJson(std::optional<double> level) {
  if (!level) return Json();
  return Json(*level);
}

QString softMode(bool fastSilent) {
  if (fastSilent) return QStringLiteral("fast_silent_rtp");
  return QStringLiteral("classic_suspect");
}

QString softReason(bool fastSilent) {
  if (fastSilent) return QStringLiteral("fast_silent_rtp");
  return QStringLiteral("startup_soft_recovery");
}

QString noRtpReason(CallPhase phase) {
  if (phase == CallPhase::connecting) return QStringLiteral("startup_no_inbound_rtp_connecting");
  return QStringLiteral("startup_no_inbound_rtp");
}

}  // namespace

std::string CallStartupAudioProbe::_callIdStd() const {
  if (!_h.callId) return {};
  return toStd(_h.callId());
}

// Without the hook the phase is idle, which makes a pass stop the probe.
CallPhase CallStartupAudioProbe::_phase() const {
  if (!_h.phase) return CallPhase::idle;
  return _h.phase();
}

CallStartupAudioProbe::CallStartupAudioProbe(WebRTCService& webrtc, CallRemoteTracks& tracks,
                                             CallPeerConnections& peers, Clock& clock, Hooks hooks, QObject* parent)
    : QObject(parent), _webrtc(webrtc), _tracks(tracks), _peers(peers), _clock(clock), _h(std::move(hooks)) {}

CallStartupAudioProbe::~CallStartupAudioProbe() = default;

// The two hooks default in opposite ways: without disposed the session counts as still there, but
// without hasActiveCall there is no call and the probe does not start.
bool CallStartupAudioProbe::_live() const {
  return !(_h.disposed && _h.disposed()) && _h.hasActiveCall && _h.hasActiveCall();
}

// Live means that at least one of the four counters grew. With rxCount unchanged at 5 and
// playbackWrites going from 2 to 3 the answer is true. Without a previous reading the baseline is
// 0, so any count above 0 is enough; without a current reading the answer is false.
bool CallStartupAudioProbe::debugEvalLiveQuicCounters(const std::optional<QuicCounters>& previous,
                                                      const std::optional<QuicCounters>& current) {
  if (!current) return false;
  for (const char* name : {"rxCount", "playbackWrites", "conferenceMixedFrames", "conferenceSenderPlayedFrames"}) {
    const int64_t before = previous ? counter(*previous, name) : 0;
    if (counter(*current, name) > before) return true;
  }
  return false;
}

// Asking moves the baseline: a second call by the same reader with unchanged counters gives false.
// Baselines are kept per reader so that one reader's question does not use up the growth another
// has yet to see. A failed reading leaves the baseline as it was.
bool CallStartupAudioProbe::hasLiveQuicInboundMedia(QuicLivenessReader reader) {
  const std::optional<QuicCounters> current =
      _h.readActiveQuicMediaCounters ? _h.readActiveQuicMediaCounters() : std::nullopt;
  const auto previous = _lastQuicCounters.find(reader);
  const bool live = debugEvalLiveQuicCounters(
      previous == _lastQuicCounters.end() ? std::nullopt : std::optional<QuicCounters>(previous->second), current);
  if (current) _lastQuicCounters[reader] = *current;
  return live;
}

// Starting again replaces the current run: the old timer goes, the guard forgets its verdicts, and
// the window counts from now.
void CallStartupAudioProbe::startStartupAudioProbe(const QString& reason) {
  stopStartupAudioProbe(QStringLiteral("restart"), false);
  if (!_live()) return;
  _guard.reset();
  _startedAt = _clock.nowUtc();
  _inFlight = false;
  _logLine(QStringLiteral("🧪 startup_audio_probe_started reason=") + reason);
  _timer = _clock.createTimer(this);
  _timer->setSingleShot(false);
  QPointer<CallStartupAudioProbe> self(this);
  connect(_timer, &ClockTimer::timeout, this, [self] { _tick(self); });
  _timer->start(kInterval);
  // The first pass runs at once instead of one interval later. It does not set _inFlight, so a
  // tick may interleave with it while it waits for statistics.
  pollStartupAudioProbeOnce();
}

// Works through the guarded pointer because the probe may be destroyed while the pass is
// suspended. A tick that finds the previous one unfinished is dropped, not queued, so slow
// statistics do not pile up passes.
QCoro::Task<void> CallStartupAudioProbe::_tick(QPointer<CallStartupAudioProbe> self) {
  if (!self || !self->_live() || self->_inFlight) co_return;
  self->_inFlight = true;
  try {
    auto pass = self->pollStartupAudioProbeOnce();
    co_await pass;
  } catch (...) {
    // A failed pass leaves the probe running; the next tick tries again.
  }
  // Reached after a failed pass too; if the flag stayed set, every later tick would return at
  // once.
  if (self) self->_inFlight = false;
}

// Also the signal for suspended passes, which give up when they resume and find the probe not
// running. The guard is reset here, so its RTP and audible answers turn false for every peer. The
// per-peer marks such as _oneWay and _noRtp survive until clearCallState.
void CallStartupAudioProbe::stopStartupAudioProbe(const QString& reason, bool log) {
  const bool wasRunning = running();
  if (_timer) {
    _timer->stop();
    // A pass can stop the probe from within this timer's own timeout signal, so the timer must not
    // be deleted on the spot.
    _timer->deleteLater();
    _timer = nullptr;
  }
  _startedAt.reset();
  _inFlight = false;
  _guard.reset();
  if (log && wasRunning) _logLine(QStringLiteral("ℹ️ startup_audio_probe_stopped reason=") + reason);
}

// Merges three sources, since a peer may be known to one before the others, and keeps the order of
// first sight. With own id 7, participants 7 and 3, streams 3 and 5 and connections 5 and 9, the
// result is 3, 5, 9.
std::vector<int64_t> CallStartupAudioProbe::collectRemotePeerIdsForStartupProbe() const {
  const std::optional<int64_t> own = _h.currentUserId ? _h.currentUserId() : std::nullopt;
  std::vector<int64_t> peers;
  std::set<int64_t> seen;
  const auto add = [&](int64_t id) {
    if (own && id == *own) return;
    if (seen.insert(id).second) peers.push_back(id);
  };
  if (_h.participantIds)
    for (int64_t id : _h.participantIds()) add(id);
  for (const auto& [id, stream] : _tracks.remoteStreams()) add(id);
  for (int id : _webrtc.peerUserIds()) add(id);
  return peers;
}

// Either sign is enough: a healthy ICE state or a connected peer connection. A peer with no known
// connection state compares unequal and counts as not connected.
bool CallStartupAudioProbe::hasConnectedWebRtcTransportForPeer(int64_t peer) const {
  QString ice = _peers.getPeerIceState(peer);
  if (CallPeerConnections::isIceHealthyState(ice)) return true;
  return _webrtc.getConnectionStateForPeer(int(peer)) == CallPeerConnections::kPcConnected;
}

bool CallStartupAudioProbe::hasAnyConnectedIcePeer() const {
  for (int64_t peer : collectRemotePeerIdsForStartupProbe())
    if (hasConnectedWebRtcTransportForPeer(peer)) return true;
  return false;
}

// A stream entry without any track does not count as media.
bool CallStartupAudioProbe::_streamHasMedia(int64_t peer) const {
  const auto it = _tracks.remoteStreams().find(peer);
  return it != _tracks.remoteStreams().end() && (!it->second.audioTracks.empty() || !it->second.videoTracks.empty());
}

bool CallStartupAudioProbe::_requireRemoteStream() const {
  return !(_h.quicMediaNegotiationEnabled && _h.quicMediaNegotiationEnabled());
}

// Live QUIC media is enough alone; everything else needs at least one connected peer. A group or
// video call then needs any stream with tracks, or none at all when QUIC negotiation is on. A
// direct audio call needs the stream and the sign of life from the same peer. The QUIC check moves
// its baseline, so two calls in a row can differ.
bool CallStartupAudioProbe::hasMediaReadyPeerForConnectedPhase() {
  if (hasLiveQuicInboundMedia()) return true;
  if (!hasAnyConnectedIcePeer()) return false;
  const std::vector<int64_t> peers = collectRemotePeerIdsForStartupProbe();
  const bool group = _h.isGroupCall && _h.isGroupCall();
  const bool video = _h.withVideo && _h.withVideo();
  if (group || video) {
    if (!_requireRemoteStream()) return true;
    for (int64_t peer : peers)
      if (_streamHasMedia(peer)) return true;
    return false;
  }
  for (int64_t peer : peers) {
    if (!_streamHasMedia(peer)) continue;
    if (_guard.hasRtpProgressForPeer(peer) || _guard.hasAudibleFrameForPeer(peer) ||
        hasConnectedWebRtcTransportForPeer(peer))
      return true;
  }
  return false;
}

void CallStartupAudioProbe::ensureConnectedPhase(const QString& reason) {
  const CallPhase phase = _phase();
  // Returning before the media check also leaves the QUIC baseline untouched for a finished call.
  if (phase == CallPhase::ended || phase == CallPhase::failed) return;
  if (hasMediaReadyPeerForConnectedPhase()) transitionToConnectedPhase(reason);
}

// Does not check for media itself; callers do that first. It has no effect in a call that is
// already connected, ended or failed, so several triggers in one pass are harmless.
void CallStartupAudioProbe::transitionToConnectedPhase(const QString& reason) {
  const CallPhase phase = _phase();
  if (phase == CallPhase::connected || phase == CallPhase::ended || phase == CallPhase::failed) return;
  if (_h.startupElapsedMs && _h.markStartupMetric)
    if (const std::optional<int64_t> elapsed = _h.startupElapsedMs()) _h.markStartupMetric(QStringLiteral("connected_media"), *elapsed);
  if (_h.setConnectedPhase) _h.setConnectedPhase(reason);
  // The phase is read again because the hook decides whether the call really became connected; the
  // duration must not start counting otherwise.
  if (_h.phase && _h.phase() == CallPhase::connected && _h.startDurationTimer) _h.startDurationTimer();
}

// An unknown elapsed time is recorded as 0, whereas transitionToConnectedPhase leaves its metric
// out in that case.
void CallStartupAudioProbe::_metric(const QString& name) {
  if (!_h.markStartupMetric) return;
  const std::optional<int64_t> elapsed = _h.startupElapsedMs ? _h.startupElapsedMs() : std::nullopt;
  _h.markStartupMetric(name, elapsed.value_or(0));
}

void CallStartupAudioProbe::_rememberInboundAudioActivity(int64_t peer, std::optional<double> level) {
  // The negated comparison also turns away NaN, which a plain "less than" test would let through
  // as audible.
  if (!level || !(*level >= CallStartupAudioGuard::kAudibleLevel)) return;
  _lastAudible[peer] = _clock.nowUtc();
  _oneWay.erase(peer);
  _stall.erase(peer);
  _noRtp.erase(peer);
}

// Hands the same limit to the guard, so its one-time verdict and the repeated check in the pass
// agree. Without a value the guard uses kNoRtp, while the pass picks its limit by the kind of
// call.
void CallStartupAudioProbe::setNoRtpThreshold(std::optional<std::chrono::milliseconds> threshold) {
  _noRtpThreshold = threshold;
  _guard.setNoRtp(threshold.value_or(CallStartupAudioGuard::kNoRtp));
}

// A set threshold wins. Otherwise the forced-relay limit applies to direct audio calls alone; a
// group or video call keeps the general one even when relay is forced.
int64_t CallStartupAudioProbe::_noRtpThresholdMs() const {
  if (_noRtpThreshold) return _noRtpThreshold->count();
  const bool direct = !(_h.isGroupCall && _h.isGroupCall());
  const bool audio = !(_h.withVideo && _h.withVideo());
  const bool relay = _h.forceRelay && _h.forceRelay();
  return (direct && audio && relay ? kNoRtpThresholdForcedRelay : kNoRtpThreshold).count();
}

// One pass over all peers. It may stop the probe itself: when the call leaves the connecting and
// connected phases (reconnecting included), when the window is over, when QUIC media is alive, or
// when every peer has been heard.
QCoro::Task<void> CallStartupAudioProbe::pollStartupAudioProbeOnce() {
  QPointer<CallStartupAudioProbe> self(this);
  const CallPhase phase = _phase();
  if (!_live() || (phase != CallPhase::connecting && phase != CallPhase::connected)) {
    stopStartupAudioProbe(QStringLiteral("phase_not_connected"));
    co_return;
  }
  const QDateTime now = _clock.nowUtc();
  const int64_t elapsed = _startedAt ? _startedAt->msecsTo(now) : 0;
  if (elapsed > kWindow.count()) {
    stopStartupAudioProbe(QStringLiteral("window_elapsed"));
    co_return;
  }
  const std::vector<int64_t> remotes = collectRemotePeerIdsForStartupProbe();

  // QUIC media: alive when it receives or plays.
  const std::optional<QuicCounters> counters =
      _h.readActiveQuicMediaCounters ? _h.readActiveQuicMediaCounters() : std::nullopt;
  const QuicCounters zero;
  const QuicCounters& c = counters ? *counters : zero;
  const int64_t rx = counter(c, "rxCount"), playback = counter(c, "playbackWrites"),
                mixed = counter(c, "conferenceMixedFrames"), senders = counter(c, "conferenceActiveSenders"),
                played = counter(c, "conferenceSenderPlayedFrames");
  // These are totals, not growth: a single received frame or written buffer since the counters
  // began is enough, unlike in hasLiveQuicInboundMedia.
  const bool inbound = rx >= 1 || senders > 0;
  const bool playout = playback >= 1 || mixed >= 1 || played >= 1;
  if (inbound || playout) {
    _metric(QStringLiteral("first_rtp"));
    if (playout) _metric(QStringLiteral("first_audio"));
    // A direct call is satisfied with inbound media, but a group must also show playout. With rx
    // 12 and nothing played, a direct call ends the probe here, while a group logs the wait and
    // looks again at the next tick. Either way the WebRTC statistics are not read in this pass.
    if (playout || !(_h.isGroupCall && _h.isGroupCall())) {
      for (int64_t peer : remotes) {
        _oneWay.erase(peer);
        _stall.erase(peer);
        _noRtp.erase(peer);
      }
      _logLine(QStringLiteral("🔊 startup_quic_media_alive elapsed_ms=%1 rx=%2 playback=%3 mixed=%4 played=%5")
                   .arg(elapsed)
                   .arg(rx)
                   .arg(playback)
                   .arg(mixed)
                   .arg(played));
      if (phase == CallPhase::connecting) ensureConnectedPhase(QStringLiteral("startup_quic_media_alive"));
      stopStartupAudioProbe(QStringLiteral("quic_media_alive"));
    } else {
      _logLine(QStringLiteral("ℹ️ startup_quic_inbound_waiting_playout elapsed_ms=%1 rx=%2 senders=%3 mixed=%4 played=%5")
                   .arg(elapsed)
                   .arg(rx)
                   .arg(senders)
                   .arg(mixed)
                   .arg(played));
    }
    co_return;
  }

  if (remotes.empty()) co_return;
  for (int64_t peer : remotes) {
    if (!self || !running()) co_return;
    const CallPhase current = _phase();
    // While connecting, a peer without a remote stream is not evaluated, so its wait for RTP has
    // not begun. Once the call is connected it is evaluated even without one.
    if (current == CallPhase::connecting && !_tracks.remoteStreams().count(peer)) continue;
    // A group member's connection made before its answer (or its own offer) came carries nothing
    // yet: once another member's media has made the call connected, counting its silence from
    // then would restart ICE on a connection still waiting for its first answer.
    if (!_webrtc.hasRemoteDescriptionForPeer(int(peer))) continue;
    auto reading = _webrtc.getInboundAudioMetricsForPeer(int(peer));
    const std::optional<InboundAudioMetrics> metrics = co_await reading;
    // The probe may have been destroyed or stopped during the wait. Going on after a stop would
    // fill the guard that was just reset and report on a run that is over.
    if (!self || !running()) co_return;
    if (!metrics) continue;
    // Taken after the wait, so the guard's durations match the moment the statistics arrived;
    // elapsed still refers to the start of the pass.
    const QDateTime at = _clock.nowUtc();
    _rememberInboundAudioActivity(peer, metrics->audioLevel);
    const StartupAudioProbeDecision d =
        _guard.evaluate(at, peer, InboundAudioProbeSample{metrics->bytesReceived, metrics->packetsReceived, metrics->audioLevel});
    const CallPhase phaseNow = _phase();
    if (d.firstRtp) {
      _metric(QStringLiteral("first_rtp"));
      _metric(QStringLiteral("first_inbound_rtp"));
      _logLine(QStringLiteral("🔊 startup_rtp_flow peer=%1 elapsed_ms=%2 bytes=%3 packets=%4")
                   .arg(peer)
                   .arg(elapsed)
                   .arg(metrics->bytesReceived)
                   .arg(metrics->packetsReceived));
      // Not awaited: priming carries on by itself while this pass moves on to the verdicts.
      primeWebRtcAudioStartup(peer, QStringLiteral("first_inbound_rtp"));
      // The guard has already stored this peer's RTP progress, which the ready check reads for a
      // direct audio call.
      if (phaseNow == CallPhase::connecting && hasMediaReadyPeerForConnectedPhase())
        transitionToConnectedPhase(QStringLiteral("startup_first_rtp"));
    }
    if (d.firstAudio) {
      _metric(QStringLiteral("first_audio"));
      _metric(QStringLiteral("first_non_zero_audio"));
      _metric(QStringLiteral("playout_started"));
      _logLine(QStringLiteral("🔊 startup_first_non_zero_audio_frame peer=%1 elapsed_ms=%2 level=%3")
                   .arg(peer)
                   .arg(elapsed)
                   .arg(levelText(metrics->audioLevel)));
      // The phase is read afresh, since the first-RTP step above may have just connected the call.
      if (_phase() == CallPhase::connecting && hasMediaReadyPeerForConnectedPhase())
        transitionToConnectedPhase(QStringLiteral("startup_first_audio"));
      // Measures how long the recovery took to bring sound: soft recovery at 6000 ms and the first
      // audible level at 7500 ms report 1500. Erasing the entry keeps this to one report per
      // recovery.
      if (const auto soft = _softRecoveryAt.find(peer); soft != _softRecoveryAt.end()) {
        if (_h.remote)
          _h.remote(QStringLiteral("Startup silent RTP recovered"),
                    Json{{"call_id", _callIdStd()},
                         {"peerUserId", peer},
                         {"startup_silent_rtp_recovered_ms", soft->second.msecsTo(at)}},
                    800);
        _softRecoveryAt.erase(soft);
      }
      _oneWay.erase(peer);
      _noRtp.erase(peer);
    }
    if (d.oneWayAudioSuspected) {
      _oneWay[peer] = at;
      _logLine(QStringLiteral("⚠️ one_way_audio_suspected peer=%1 stagnant_ms=%2 bytes=%3 packets=%4 level=%5")
                   .arg(peer)
                   .arg(d.stagnantMs)
                   .arg(metrics->bytesReceived)
                   .arg(metrics->packetsReceived)
                   .arg(levelText(metrics->audioLevel)));
      if (_h.remote)
        _h.remote(QStringLiteral("Call startup one-way audio suspected"),
                  Json{{"call_id", _callIdStd()},
                       {"peerUserId", peer},
                       {"elapsedMs", elapsed},
                       {"stagnantMs", d.stagnantMs},
                       {"bytesReceived", metrics->bytesReceived},
                       {"packetsReceived", metrics->packetsReceived},
                       {"audioLevel", levelJson(metrics->audioLevel)}},
                  900);
    }
    if (d.playoutStallSuspected) {
      _stall[peer] = at;
      _logLine(QStringLiteral("🔇 playout_stall_suspected peer=%1 stagnant_ms=%2 remote_audio_tracks=%3")
                   .arg(peer)
                   .arg(d.stagnantMs)
                   .arg(_tracks.remoteAudioTrackCount()));
      if (_h.logAudioRouteSnapshot) {
        auto logging = _h.logAudioRouteSnapshot(QStringLiteral("playout_stall_suspected"), peer);
        co_await logging;
        if (!self || !running()) co_return;
      }
    }
    const bool connected = _phase() == CallPhase::connected;
    // Unlike the guard's one-time verdicts this holds on every pass while the silence lasts, so
    // the hooks are called repeatedly. RTP first seen at 3000 ms and still silent at 5000 ms gives
    // 2000 and starts it, ahead of the 4000 ms stall verdict.
    if (d.hasRtp && !d.hasAudio && d.stagnantMs >= 2000 && connected) {
      _oneWay[peer] = at;
      _stall[peer] = at;
      if (_h.silentPlayoutRecovery) _h.silentPlayoutRecovery(peer, QStringLiteral("startup_playout_stall"));
      if (_h.autoVoiceRecovery) _h.autoVoiceRecovery(peer, QStringLiteral("startup_one_way_audio"));
    }
    if (d.softRecovery && connected) {
      _logLine(QStringLiteral("🛠️ startup_audio_recovery_soft peer=%1 mode=%2 stagnant_ms=%3")
                   .arg(peer)
                   .arg(softMode(d.fastSilentRtp))
                   .arg(d.stagnantMs));
      // The first recovery time is kept, also across probe restarts, so the reported recovery time
      // covers the whole silence since then.
      if (!_softRecoveryAt.count(peer)) _softRecoveryAt[peer] = at;
      if (_h.recoverAfterReconnect) _h.recoverAfterReconnect();
      if (_h.silentPlayoutRecovery)
        _h.silentPlayoutRecovery(peer, softReason(d.fastSilentRtp));
    }
    const int64_t threshold = _noRtpThresholdMs();
    // A peer's wait for RTP counts from its first evaluation, not from the probe's start: a member
    // whose connection was answered late has had no time yet.
    if (d.noInboundRtp || (!d.hasRtp && d.seenMs >= threshold)) {
      // The guard's verdict comes once, but the seenMs test stays true, so recovery is requested
      // on each pass until RTP arrives.
      _noRtp[peer] = at;
      _logLine(QStringLiteral("ℹ️ startup_no_inbound_rtp peer=%1 elapsed_ms=%2 threshold_ms=%3 (auto-ice-restart armed)")
                   .arg(peer)
                   .arg(elapsed)
                   .arg(threshold));
      if (_h.autoVoiceRecovery)
        _h.autoVoiceRecovery(peer, noRtpReason(_phase()));
    }
    // A promotion ends the pass; the peers after this one wait for the next tick.
    if (_maybePromoteConnectedForStatsBlindSpot(peer, elapsed)) co_return;
  }
  if (!self || !running()) co_return;
  // A peer that was skipped above has no guard state and counts as unheard, which keeps the probe
  // going for it. The list is not empty here, otherwise this would be true without anyone having
  // been heard.
  bool allAudible = true;
  for (int64_t peer : remotes) allAudible = allAudible && _guard.hasAudibleFrameForPeer(peer);
  if (allAudible) stopStartupAudioProbe(QStringLiteral("all_peers_audible"));
}

// Finds a direct audio call whose statistics show no RTP although everything else says it is up:
// an audio track, a connected transport and a selected candidate pair. The time is counted from
// the start of the probe, not from the peer's first evaluation: with a threshold of 3000, 2900
// gives nothing and 3000 goes on to the transport check.
std::optional<QString> CallStartupAudioProbe::_statsBlindPairSignature(int64_t peer, int64_t elapsedMs) const {
  if (_phase() != CallPhase::connecting) return std::nullopt;
  if ((_h.isGroupCall && _h.isGroupCall()) || (_h.withVideo && _h.withVideo())) return std::nullopt;
  const auto it = _tracks.remoteStreams().find(peer);
  if (it == _tracks.remoteStreams().end() || it->second.audioTracks.empty()) return std::nullopt;
  if (_guard.hasRtpProgressForPeer(peer) || _guard.hasAudibleFrameForPeer(peer)) return std::nullopt;
  if (elapsedMs < _noRtpThresholdMs()) return std::nullopt;
  if (!hasConnectedWebRtcTransportForPeer(peer)) return std::nullopt;
  const std::optional<QString> pair = _webrtc.lastSelectedCandidatePairSignature(int(peer));
  if (!pair || pair->isEmpty()) return std::nullopt;
  return pair;
}

// Once the transition has made the call connected, the signature check fails on the phase, so the
// fallback does not repeat.
bool CallStartupAudioProbe::_maybePromoteConnectedForStatsBlindSpot(int64_t peer, int64_t elapsedMs) {
  const std::optional<QString> pair = _statsBlindPairSignature(peer, elapsedMs);
  if (!pair) return false;
  _statsBlind[peer] = _clock.nowUtc();
  const auto stream = _tracks.remoteStreams().find(peer);
  const int audio = stream == _tracks.remoteStreams().end() ? 0 : int(stream->second.audioTracks.size());
  _logLine(QStringLiteral("🩹 startup_stats_blind_connected peer=%1 elapsed_ms=%2 pair=%3 remote_audio_tracks=%4")
               .arg(peer)
               .arg(elapsedMs)
               .arg(*pair)
               .arg(audio));
  if (_h.remote)
    _h.remote(QStringLiteral("Call startup stats-blind connected fallback"),
              Json{{"call_id", _callIdStd()},
                   {"peerUserId", peer},
                   {"elapsedMs", elapsedMs},
                   {"selectedPairSignature", toStd(*pair)},
                   {"remoteAudioTracks", audio},
                   {"iceState", toStd(_peers.getPeerIceState(peer))},
                   {"pcState", toStd(_webrtc.getConnectionStateForPeer(int(peer)).value_or(QString()))}},
              900);
  if (_h.logAudioRouteSnapshot) _h.logAudioRouteSnapshot(QStringLiteral("startup_stats_blind_connected"), peer);
  transitionToConnectedPhase(QStringLiteral("startup_stats_blind_fallback"));
  return true;
}

// Takes its text and stream by value because it outlives the caller's arguments when it suspends.
// It gives way to QUIC media that has already started.
QCoro::Task<void> CallStartupAudioProbe::primeWebRtcAudioStartup(int64_t peer, QString reason,
                                                                 std::optional<CallRemoteStream> remoteStream) {
  const CallPhase phase = _phase();
  if (!_live() || (_h.quicMediaStarted && _h.quicMediaStarted())) co_return;
  if (phase != CallPhase::connecting && phase != CallPhase::connected && phase != CallPhase::reconnecting) co_return;
  const QDateTime now = _clock.nowUtc();
  if (const auto it = _audioPrimeAt.find(peer); it != _audioPrimeAt.end() && it->second.msecsTo(now) < kPrimeCooldown.count())
    co_return;
  // Stamped before the first wait, so a second request for this peer that comes in meanwhile
  // already meets the cooldown.
  _audioPrimeAt[peer] = now;
  QPointer<CallStartupAudioProbe> self(this);
  std::map<int64_t, CallRemoteStream> streams = _tracks.remoteStreams();
  // The caller's stream replaces the peer's entry in this local copy alone, so that the reported
  // counts include it; the shared map is not touched.
  if (remoteStream) streams[peer] = *remoteStream;
  int audioTracks = 0;
  for (const auto& [id, stream] : streams) audioTracks += int(stream.audioTracks.size());
  int64_t elapsed = 0;
  if (_h.startupElapsedMs) elapsed = _h.startupElapsedMs().value_or(0);
  _reportPrime(peer, reason, elapsed, int(streams.size()), audioTracks, phase);
  if (_h.logAudioRouteSnapshot) {
    auto logging = _h.logAudioRouteSnapshot(QStringLiteral("before_startup_audio_prime_") + reason, peer);
    co_await logging;
    // Destruction is the one thing checked for: a probe that stopped meanwhile does not cancel the
    // priming.
    if (!self) co_return;
  }
  bool primed = false;
  if (_h.primeRemoteAudioPlayout) {
    auto priming = _h.primeRemoteAudioPlayout(reason);
    primed = co_await priming;
    if (!self) co_return;
  }
  if (primed) _metric(QStringLiteral("audio_route_nudge"));
  QString after = QStringLiteral("after_startup_audio_prime_") + reason;
  // Stays unprimed when the hook is unset as well as when it returns false, so both end with the
  // same suffix and without the metric.
  if (!primed) after += QStringLiteral("_skipped");
  if (_h.logAudioRouteSnapshot) {
    auto logging = _h.logAudioRouteSnapshot(after, peer);
    co_await logging;
  }
}

void CallStartupAudioProbe::_reportPrime(int64_t peer, const QString& reason, int64_t elapsed, int streams,
                                         int audioTracks, CallPhase phase) {
  _logLine(QStringLiteral("⚡ webrtc_audio_prime peer=%1 reason=%2 elapsed_ms=%3 streams=%4")
               .arg(peer)
               .arg(reason)
               .arg(elapsed)
               .arg(streams));
  if (_h.remote)
    _h.remote(QStringLiteral("CALL_WEBRTC_AUDIO_STARTUP_PRIME"),
              Json{{"call_id", _callIdStd()},
                   {"peerUserId", peer},
                   {"reason", toStd(reason)},
                   {"elapsed_ms", elapsed},
                   {"phase", toStd(callPhaseName(phase))},
                   {"remote_streams_count", streams},
                   {"remote_audio_tracks", audioTracks}},
              800);
}

// Drops what a plain stop keeps, so the next call starts without old marks or cooldowns. A
// leftover QUIC baseline of 900 would make a new call's first count of 40 look dead. The threshold
// set by setNoRtpThreshold stays.
void CallStartupAudioProbe::clearCallState() {
  stopStartupAudioProbe(QStringLiteral("full_reset"), false);
  _lastQuicCounters.clear();
  _lastAudible.clear();
  _oneWay.clear();
  _stall.clear();
  _noRtp.clear();
  _statsBlind.clear();
  _softRecoveryAt.clear();
  _audioPrimeAt.clear();
}

}  // namespace tamrix
