/*
 * Watches the media of a running call and asks for recovery, through ports, when it degrades or
 * stops. A polled telemetry check counts bad readings in a row, a heartbeat timer looks for
 * traffic that still grows, a faster timer tracks who is speaking, and a one-shot timer reports on
 * missing keys. Voice and playout recovery are limited per peer, and the heartbeat goes through
 * the same voice limit. Much of the work is in coroutines, which can resume after the object or
 * the call has gone: they hold a QPointer, and those that go on to judge a reading also compare
 * _epoch, which clearCallState raises.
 */
#include "calls/recovery/call_quality_watch.h"

#include "core/clock.h"

#include <memory>

namespace tamrix {

namespace {

// These are compared as whole strings, prefix included, unlike the suffix tests used for ICE
// states further down.
const QString kIceDisconnected = QStringLiteral("RTCIceConnectionState.RTCIceConnectionStateDisconnected");
const QString kIceFailed = QStringLiteral("RTCIceConnectionState.RTCIceConnectionStateFailed");

QString yes(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }

QString idList(const std::vector<int64_t>& ids) {
  QStringList parts;
  for (const int64_t id : ids) parts << QString::number(id);
  return QStringLiteral("[") + parts.join(QStringLiteral(", ")) + QStringLiteral("]");
}

Json idJson(const std::vector<int64_t>& ids) {
  Json list = Json::array();
  for (const int64_t id : ids) list.push_back(id);
  return list;
}

// Covers just the two cases where nothing has arrived at all. One-way audio at startup is a
// separate reason with its own handling.
bool isNoRtpReason(const QString& reason) {
  return reason == QLatin1String("startup_no_inbound_rtp") ||
         reason == QLatin1String("startup_no_inbound_rtp_connecting");
}

}  // namespace

CallQualityWatch::CallQualityWatch(Clock& clock, Ports ports, QObject* parent)
    : QObject(parent), _clock(clock), _p(std::move(ports)) {}

CallQualityWatch::~CallQualityWatch() = default;

QDateTime CallQualityWatch::_now() const { return _clock.nowUtc(); }

// Telemetry values may come as numbers or as text. A missing key, null or another type gives 0, so
// the caller can't tell "absent" from "zero". Fractions are cut, 3.7 becoming 3, but the text
// "3.7" is no integer for toInt and gives 0.
int CallQualityWatch::summaryInt(const Json& summary, const char* key) {
  if (!summary.is_object() || !summary.contains(key)) return 0;
  const Json& v = summary[key];
  if (v.is_number_integer()) return int(v.get<int64_t>());
  if (v.is_number()) return int(v.get<double>());
  if (v.is_string()) return QString::fromStdString(v.get<std::string>()).trimmed().toInt();
  return 0;
}

// Text is parsed here as well, so "12.5" gives 12.5, and text that is not a number gives 0.0.
double CallQualityWatch::summaryDouble(const Json& summary, const char* key) {
  if (!summary.is_object() || !summary.contains(key)) return 0.0;
  const Json& v = summary[key];
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return QString::fromStdString(v.get<std::string>()).trimmed().toDouble();
  return 0.0;
}

// --- proactive check -------------------------------------------------------------------------

void CallQualityWatch::startProactiveQualityProbe(const QString& reason) {
  // No timer is started and no state changes here; a check takes place when
  // pollProactiveQualityProbeOnce is called.
  _log(QStringLiteral("📡 proactive_quality_probe_skipped reason=") + reason + QStringLiteral(" safe_mode=true"));
}

void CallQualityWatch::stopProactiveQualityProbe(const QString& reason) {
  Q_UNUSED(reason);
  // Only the streaks are forgotten. The time of the last recovery stays, so stopping does not
  // shorten the interval between two recoveries.
  _proactiveWarningStreak = 0;
  _proactiveCriticalStreak = 0;
}

// Poor figures alone do not justify a restart. Either some peer sends no RTP or some peer's ICE is
// disconnected or failed; a high round trip over connected ICE gives false.
bool CallQualityWatch::hasHardReconnectSignalForProactiveQuality(int noRtp) const {
  if (noRtp >= 1) return true;
  const std::vector<int64_t> peers = _p.webRtcPeers ? _p.webRtcPeers() : std::vector<int64_t>();
  for (const int64_t peer : peers) {
    const QString state = _p.iceState ? _p.iceState(peer) : QString();
    if (state == kIceDisconnected || state == kIceFailed) return true;
  }
  return false;
}

QCoro::Task<void> CallQualityWatch::pollProactiveQualityProbeOnce() {
  // A function rather than a stored value, because the phase can change while the telemetry is
  // being collected and is asked again afterwards.
  const auto phaseNow = [this] { return _p.phase ? _p.phase() : CallPhase::idle; };
  if ((_p.disposed && _p.disposed()) || !_p.hasActiveCall || !_p.hasActiveCall()) co_return;
  if (phaseNow() != CallPhase::connected && phaseNow() != CallPhase::reconnecting) co_return;
  if (_p.startupWindowActive && _p.startupWindowActive()) co_return;
  if (!_p.telemetrySummary) co_return;
  QPointer<CallQualityWatch> self(this);
  const uint64_t epoch = _epoch;
  auto collecting = _p.telemetrySummary();
  const Json summary = co_await collecting;
  // The order counts: _epoch may be read only once the object is known to exist. A changed epoch
  // means the summary belongs to a call that has ended.
  if (!self || epoch != _epoch) co_return;
  if (!summary.is_object() || summary.empty()) co_return;
  const double rtt = summaryDouble(summary, "rtt_ms");
  const double jitter = summaryDouble(summary, "jitter_ms");
  const double loss = summaryDouble(summary, "packet_loss_pct");
  const double silent = summaryDouble(summary, "silent_rtp_ratio");
  const int noRtp = summaryInt(summary, "no_inbound_rtp_peers");
  const bool rttCounts = rtt > 0;
  // One figure over its limit is enough. Loss of 6 % with 30 ms jitter is a warning, loss of 8 %
  // is critical. The silent ratio can raise a warning but not a critical reading.
  const bool critical = noRtp > 0 || loss >= 8 || jitter >= 120 || (rttCounts && rtt >= 450);
  const bool warning = critical || loss >= 5 || jitter >= 80 || (rttCounts && rtt >= 320) || silent >= 0.35;
  // A critical reading counts in both streaks, a mere warning breaks the critical one, and a good
  // reading clears both. Warning, critical, critical thus leaves the streaks at 3 and 2.
  if (critical) {
    ++_proactiveWarningStreak;
    ++_proactiveCriticalStreak;
  } else if (warning) {
    ++_proactiveWarningStreak;
    _proactiveCriticalStreak = 0;
  } else {
    _proactiveWarningStreak = 0;
    _proactiveCriticalStreak = 0;
    co_return;
  }
  const QString figures = QStringLiteral("%1ms jitter=%2ms loss=%3% silent=%4 no_rtp=%5")
                              .arg(rtt, 0, 'f', 0)
                              .arg(jitter, 0, 'f', 0)
                              .arg(loss, 0, 'f', 1)
                              .arg(silent, 0, 'f', 2)
                              .arg(noRtp);
  // While reconnecting, no further recovery is asked for. The reading is used the other way, to
  // notice that media flows although the phase still says otherwise.
  if (phaseNow() == CallPhase::reconnecting) {
    const bool quicLive = _p.quicInboundLive && _p.quicInboundLive();
    _log(QStringLiteral("📊 proactive_probe (reconnecting, telemetry only) rtt=") + figures +
         QStringLiteral(" quic_rx=") + yes(quicLive));
    const std::optional<QDateTime> since = _p.reconnectingSince ? _p.reconnectingSince() : std::nullopt;
    // Without a known start the duration is 0, so the phase is not restored on a guess.
    const int64_t inReconnecting = since ? since->msecsTo(_now()) : 0;
    // With peers lacking RTP, only live QUIC media can bring the phase back, and in both cases
    // only after the minimum time in reconnecting.
    if ((quicLive || noRtp == 0) && inReconnecting >= kRestoreAfterReconnecting.count()) {
      _log(QStringLiteral("✅ proactive_probe: ") +
           (quicLive ? QStringLiteral("QUIC media alive") : QStringLiteral("RTP alive (no_rtp=0)")) +
           QStringLiteral(" for ") + QString::number(inReconnecting / 1000) +
           QStringLiteral("s in reconnecting phase — restoring to connected"));
      if (_p.setPhase) _p.setPhase(CallPhase::connected, QStringLiteral("rtp_alive_in_reconnecting"));
      if (_p.stopReconnectingTone) _p.stopReconnectingTone(QStringLiteral("rtp_alive_restore"));
    }
    co_return;
  }
  if (phaseNow() != CallPhase::connected) co_return;
  // Streaks were already counted above and keep growing during this pause, so an unbroken run of
  // bad readings can trigger again on the first poll after the interval.
  if (_lastProactiveRecoveryAt && _lastProactiveRecoveryAt->msecsTo(_now()) < kProactiveRecoveryInterval.count())
    co_return;
  // Two critical readings in a row suffice, where plain warnings need three. If both are reached,
  // the trigger is named critical.
  const bool criticalDue = _proactiveCriticalStreak >= 2;
  const bool due = criticalDue || _proactiveWarningStreak >= 3;
  if (!due) co_return;
  if (!hasHardReconnectSignalForProactiveQuality(noRtp)) {
    _log(QStringLiteral("📊 proactive_quality_degraded (telemetry only) rtt=") + figures);
    co_return;
  }
  // Stamped only once a recovery really goes ahead; a degradation that was merely logged above
  // does not use up the interval.
  _lastProactiveRecoveryAt = _now();
  ++_proactiveQualityRecoveries;
  const QString trigger =
      criticalDue ? QStringLiteral("proactive_quality_critical") : QStringLiteral("proactive_quality_warning");
  _log(QStringLiteral("📉 proactive_quality_recovery trigger=") + trigger + QStringLiteral(" rtt=") + figures +
       QStringLiteral(" count=") + QString::number(_proactiveQualityRecoveries));
  if (_p.remote)
    _p.remote(QStringLiteral("Proactive quality recovery triggered"),
              Json{{"call_id", toStd(_p.callId ? _p.callId() : QString())},
                   {"trigger", toStd(trigger)},
                   {"rtt_ms", rtt},
                   {"jitter_ms", jitter},
                   {"packet_loss_pct", loss},
                   {"silent_rtp_ratio", silent},
                   {"no_inbound_rtp_peers", noRtp},
                   {"warning_streak", _proactiveWarningStreak},
                   {"critical_streak", _proactiveCriticalStreak},
                   {"count", _proactiveQualityRecoveries}},
              900);
  // The arguments follow CallNetworkHandover::triggerNetworkRecovery: a 30 s window, the
  // description, a 4 s cooldown and the trigger.
  if (_p.triggerNetworkRecovery)
    _p.triggerNetworkRecovery(std::chrono::seconds(30), QStringLiteral("proactive quality drop"),
                              std::chrono::seconds(4), trigger);
}

// --- voice and playout recovery --------------------------------------------------------------

bool CallQualityWatch::shouldSuppressStartupNoRtpIceRecoveryForQuic(int64_t peer, const QString& reason) {
  // With QUIC carrying the media, missing RTP at startup is expected and no reason to restart ICE.
  // Any one of four signs is enough: media started, QUIC negotiated, or "quic" reported as the
  // transport sent or received. Other reasons are not held back here.
  if (!isNoRtpReason(reason)) return false;
  const bool started = _p.quicMediaStarted && _p.quicMediaStarted();
  const bool negotiated = _p.quicNegotiated && _p.quicNegotiated(peer);
  const QString sent = _p.transportSent ? _p.transportSent(peer) : QString();
  const QString received = _p.transportReceived ? _p.transportReceived(peer) : QString();
  if (!(started || negotiated || sent == QLatin1String("quic") || received == QLatin1String("quic"))) return false;
  _log(QStringLiteral("ℹ️ auto_voice_recovery[%1]: suppress startup no-RTP ICE restart for QUIC media startup")
           .arg(peer));
  // A transport that is not known yet is reported as JSON null, not as an empty string.
  if (_p.event)
    _p.event(QStringLiteral("CALL_QUIC_STARTUP_NO_RTP_ICE_SUPPRESSED"),
             Json{{"peerUserId", peer},
                  {"reason", toStd(reason)},
                  {"phase", toStd(callPhaseName(_p.phase ? _p.phase() : CallPhase::idle))},
                  {"quic_media_active", started},
                  {"quic_native_audio_started", _p.quicNativeAudioStarted && _p.quicNativeAudioStarted()},
                  {"quic_negotiated", negotiated},
                  {"transport_sent", sent.isEmpty() ? Json() : Json(toStd(sent))},
                  {"transport_received", received.isEmpty() ? Json() : Json(toStd(received))}});
  return true;
}

// Returns true when the request passed all filters and took the peer's interval slot, false when
// it was filtered out. The filters run before the time stamp is set, so a suppressed request does
// not block a later one.
bool CallQualityWatch::maybeTriggerAutoVoiceRecovery(int64_t peer, const QString& reason) {
  if ((_p.disposed && _p.disposed()) || !_p.hasActiveCall || !_p.hasActiveCall()) return false;
  const CallPhase phase = _p.phase ? _p.phase() : CallPhase::idle;
  // The startup reasons are accepted while the call is still connecting; others, such as the
  // heartbeat's, have to wait for connected or reconnecting.
  const bool startupReason = isNoRtpReason(reason) || reason == QLatin1String("startup_one_way_audio");
  if (!(phase == CallPhase::connected || phase == CallPhase::reconnecting ||
        (phase == CallPhase::connecting && startupReason)))
    return false;
  const QString ice = _p.iceState ? _p.iceState(peer) : QString();
  if (shouldSuppressStartupNoRtpIceRecoveryForQuic(peer, reason)) return false;
  // This reason passes the phase test above but ends here, so one-way audio at startup does not
  // restart ICE.
  if (reason == QLatin1String("startup_one_way_audio")) {
    _log(QStringLiteral("ℹ️ auto_voice_recovery[%1]: suppress ICE restart for startup_one_way_audio in safe mode")
             .arg(peer));
    return false;
  }
  // The suffix test is case-sensitive, so "Disconnected" does not match "Connected". With healthy
  // ICE the RTP progress decides: if packets have started, nothing is wrong; if not, the restart
  // goes ahead although ICE looks fine.
  if (isNoRtpReason(reason) && (ice.endsWith(QLatin1String("Connected")) || ice.endsWith(QLatin1String("Completed")))) {
    if (_p.hasRtpProgress && _p.hasRtpProgress(peer)) {
      _log(QStringLiteral(
               "ℹ️ auto_voice_recovery[%1]: suppress startup no-RTP ICE restart because RTP already started (%2)")
               .arg(peer)
               .arg(ice));
      return false;
    }
    _log(QStringLiteral(
             "🛠️ auto_voice_recovery[%1]: ICE is healthy but inbound RTP is missing (stream=%2, ice=%3) — "
             "forcing audio startup repair")
             .arg(peer)
             .arg(yes(_p.hasRemoteStream && _p.hasRemoteStream(peer)), ice));
  }
  // The interval is kept per peer and across all reasons, so two different symptoms of one peer
  // within it lead to one restart.
  const auto last = _autoVoiceRecoveryAtByPeer.find(peer);
  if (last != _autoVoiceRecoveryAtByPeer.end() && last->second.msecsTo(_now()) < kVoiceRecoveryInterval.count())
    return false;
  _autoVoiceRecoveryAtByPeer[peer] = _now();
  _log(QStringLiteral("🛠️ auto_voice_recovery[%1]: trigger=%2 (min_interval=5s)").arg(peer).arg(reason));
  if (_p.scheduleIceRestart) _p.scheduleIceRestart(peer, reason);
  return true;
}

bool CallQualityWatch::maybeTriggerSilentPlayoutRecovery(int64_t peer, const QString& reason) {
  if ((_p.disposed && _p.disposed()) || !_p.hasActiveCall || !_p.hasActiveCall()) return false;
  const CallPhase phase = _p.phase ? _p.phase() : CallPhase::idle;
  if (phase != CallPhase::connected && phase != CallPhase::reconnecting) return false;
  const auto last = _silentPlayoutRecoveryAtByPeer.find(peer);
  if (last != _silentPlayoutRecoveryAtByPeer.end() && last->second.msecsTo(_now()) < kPlayoutRecoveryInterval.count())
    return false;
  _silentPlayoutRecoveryAtByPeer[peer] = _now();
  _log(QStringLiteral("🛠️ playout_recovery[%1]: trigger=%2 (min_interval=12s)").arg(peer).arg(reason));
  // Not awaited: the coroutine runs on by itself, and the true below says that a recovery was
  // started, not that sound is back.
  runSilentPlayoutRecovery(peer, reason);
  return true;
}

// Takes the reason by value because the coroutine outlives the caller's string. Two route
// snapshots frame the attempt: for a reason "stall" they are labelled "before_stall" and
// "after_stall", or "after_stall_failed" when the attempt gave no success or there was no port to
// make it. No member is touched after the last await, so no check follows it.
QCoro::Task<void> CallQualityWatch::runSilentPlayoutRecovery(int64_t peer, QString reason, bool forceRouteNudge) {
  QPointer<CallQualityWatch> self(this);
  if (_p.audioRouteSnapshot) {
    auto before = _p.audioRouteSnapshot(QStringLiteral("before_") + reason, peer);
    co_await before;
    if (!self) co_return;
  }
  bool recovered = false;
  if (_p.recoverSilentPlayout) {
    auto recovering = _p.recoverSilentPlayout(forceRouteNudge, reason);
    recovered = co_await recovering;
    if (!self) co_return;
  }
  if (_p.audioRouteSnapshot) {
    const QString label = QStringLiteral("after_") + reason + (recovered ? QString() : QStringLiteral("_failed"));
    auto after = _p.audioRouteSnapshot(label, peer);
    co_await after;
  }
}

// --- connected heartbeat ---------------------------------------------------------------------

bool CallQualityWatch::_hasRemoteParticipant() const {
  // Without a participant list somebody is assumed to be there, which keeps the heartbeat judging
  // the media instead of excusing silence.
  if (!_p.participantIds) return true;
  const std::optional<int64_t> own = _p.currentUserId ? _p.currentUserId() : std::nullopt;
  for (int64_t id : _p.participantIds())
    if (!own || id != *own) return true;
  return false;
}

bool CallQualityWatch::heartbeatRunning() const {
  return _connectedHeartbeatTimer && _connectedHeartbeatTimer->isActive();
}

void CallQualityWatch::startConnectedHeartbeat() {
  // Stopping first makes a second start a clean restart with no failures or references carried
  // over. The RTP packet reference stays empty, so the first RTP reading is compared with 0.
  stopConnectedHeartbeat();
  // The reading at the start is the first tick's reference.
  _heartbeatCounters = _p.quicCounters ? _p.quicCounters() : std::nullopt;
  _connectedHeartbeatTimer = _clock.createTimer(this);
  _connectedHeartbeatTimer->setSingleShot(false);
  QPointer<CallQualityWatch> self(this);
  connect(_connectedHeartbeatTimer, &ClockTimer::timeout, this, [self] { _heartbeatTick(self); });
  _connectedHeartbeatTimer->start(kHeartbeat);
  _log(QStringLiteral("💓 Connected heartbeat started (interval=15s)"));
}

// Also called from within the timer's own tick, hence deleteLater. The references go too, so
// counts from before a stop are not compared with those after a new start.
void CallQualityWatch::stopConnectedHeartbeat() {
  if (_connectedHeartbeatTimer) {
    _connectedHeartbeatTimer->stop();
    _connectedHeartbeatTimer->deleteLater();
  }
  _connectedHeartbeatTimer = nullptr;
  _connectedHeartbeatFailures = 0;
  _heartbeatCounters.reset();
  _heartbeatPackets.reset();
}

// Static, with the guarded pointer as an argument, so the entry check does not rely on an object
// that may already be gone.
QCoro::Task<void> CallQualityWatch::_heartbeatTick(QPointer<CallQualityWatch> self) {
  if (!self) co_return;
  auto ticking = self->connectedHeartbeatTick();
  co_await ticking;
}

QCoro::Task<void> CallQualityWatch::connectedHeartbeatTick() {
  // Leaving the connected phase ends the heartbeat for good; coming back to it requires a new
  // startConnectedHeartbeat.
  if ((_p.disposed && _p.disposed()) || !_p.phase || _p.phase() != CallPhase::connected) {
    stopConnectedHeartbeat();
    co_return;
  }
  // Alone in the call (a group call waits for its others to come back): no media is due from
  // anyone, and a silent line is no dead one. The solo wait decides when such a call ends.
  if (!_hasRemoteParticipant()) {
    _connectedHeartbeatFailures = 0;
    co_return;
  }
  QPointer<CallQualityWatch> self(this);
  const uint64_t epoch = _epoch;
  auto checking = isMediaChannelHealthy();
  const bool healthy = co_await checking;
  // The timer is checked as well, since the heartbeat may have been stopped while the reading was
  // under way, and that result must no longer count.
  if (!self || epoch != _epoch || !heartbeatRunning()) co_return;
  // One healthy beat clears the count, so only failures in a row lead to the cleanup. At the
  // logged interval of 15 s, media that is dead from the start is given up at the third beat,
  // after about 45 s.
  if (healthy) {
    _connectedHeartbeatFailures = 0;
    co_return;
  }
  ++_connectedHeartbeatFailures;
  _log(QStringLiteral("💓 Connected heartbeat: media unhealthy (%1/%2)")
           .arg(_connectedHeartbeatFailures)
           .arg(kHeartbeatFailures));
  if (_connectedHeartbeatFailures < kHeartbeatFailures) co_return;
  const int failures = _connectedHeartbeatFailures;
  _log(QStringLiteral("💓 Connected heartbeat: forced cleanup after 3 failures"));
  if (_p.remote)
    _p.remote(QStringLiteral("Connected heartbeat forced cleanup"),
              Json{{"call_id", toStd(_p.callId ? _p.callId() : QString())}, {"failures", failures}}, 900);
  // Stopped before the cleanup is awaited, so no further beat can start a second cleanup
  // meanwhile. After that await nothing of this object is used, as the cleanup may end it.
  stopConnectedHeartbeat();
  if (_p.cleanupFailed) {
    auto cleaning = _p.cleanupFailed();
    co_await cleaning;
  }
}

// Where QUIC counters exist they alone decide and RTP is not asked. Otherwise the inbound packet
// counts per peer are read, with a time limit. With neither source the media counts as unhealthy.
QCoro::Task<bool> CallQualityWatch::isMediaChannelHealthy() {
  const std::optional<QuicCounters> counters = _p.quicCounters ? _p.quicCounters() : std::nullopt;
  if (counters) {
    // The counters are cumulative: media is alive only when one moved since the previous tick.
    const bool grew = CallStartupAudioProbe::debugEvalLiveQuicCounters(_heartbeatCounters, counters);
    _heartbeatCounters = counters;
    co_return grew;
  }
  if (!_p.inboundPacketsByPeer) co_return false;
  struct Outcome {
    bool done = false;
    bool failed = false;
    std::map<int64_t, int64_t> packets;
  };
  // Shared by the reader and the wait loop, because either may finish first: after a time-out the
  // reader still needs a place to put its answer.
  auto outcome = std::make_shared<Outcome>();
  // The port is copied and handed over as a parameter. The reader below captures nothing, since
  // captures would die with the temporary lambda while its coroutine is still suspended, and it
  // does not touch this object.
  std::function<QCoro::Task<std::map<int64_t, int64_t>>()> read = _p.inboundPacketsByPeer;
  // The request runs on; a late answer after the time-out is dropped.
  [](std::function<QCoro::Task<std::map<int64_t, int64_t>>()> ask, std::shared_ptr<Outcome> out) -> QCoro::Task<void> {
    // An exception would otherwise be lost in the detached coroutine and look like a time-out; the
    // flag lets the loop end at once.
    try {
      auto asking = ask();
      out->packets = co_await asking;
    } catch (...) {
      out->failed = true;
    }
    // Set last, on success and on failure, so the loop does not look at the packets before they
    // are complete.
    out->done = true;
  }(read, outcome);
  QPointer<CallQualityWatch> self(this);
  const uint64_t epoch = _epoch;
  // Taken from the monotonic clock, so a change of the system time can neither stretch nor cut the
  // wait.
  const int64_t deadline = _clock.monotonicMs() + kInboundStatsTimeout.count();
  while (!outcome->done && _clock.monotonicMs() < deadline) {
    co_await _clock.sleep(std::chrono::milliseconds(100));
    if (!self) co_return false;
  }
  // A failed or late reading leaves the old packet reference in place, and the next good one is
  // compared with that.
  if (epoch != _epoch || !outcome->done || outcome->failed) co_return false;
  // A score comes back from a path that carries nothing: only packets that keep arriving are
  // live media. A peer whose count stands where it stood (at any height) has a dead path: its ICE
  // is restarted, as a voice recovery, without waiting for a network change to say so.
  const std::map<int64_t, int64_t> previous = _heartbeatPackets.value_or(std::map<int64_t, int64_t>());
  _heartbeatPackets = outcome->packets;
  bool anyGrew = false;
  std::vector<int64_t> silent;
  // Growth is judged per peer, and a peer not seen before starts from 0. With 500 and 300 packets
  // last time and 640 and 300 now, the first peer is live and the second silent. The media as a
  // whole is healthy, since one growing peer is enough.
  for (const auto& [peer, packets] : outcome->packets) {
    const auto before = previous.find(peer);
    if (packets > (before == previous.end() ? 0 : before->second))
      anyGrew = true;
    else
      silent.push_back(peer);
  }
  for (int64_t peer : silent) {
    _log(QStringLiteral("💓 Connected heartbeat: no inbound RTP from %1 since the last beat").arg(peer));
    // Only the offering side asks for the restart, which keeps both ends from starting one for the
    // same silence. Without the port this side takes it on. The per-peer interval of voice
    // recovery still applies.
    if (!_p.isOffererForPeer || _p.isOffererForPeer(peer))
      maybeTriggerAutoVoiceRecovery(peer, QStringLiteral("heartbeat_no_inbound_rtp"));
  }
  co_return anyGrew;
}

// --- speaking monitor ------------------------------------------------------------------------

void CallQualityWatch::startVoiceActivityMonitor() {
  // A running monitor is left as it is, so a repeated start does not lose the speaking states.
  if (_voiceActivityTimer && _voiceActivityTimer->isActive()) return;
  _voiceActivityTimer = _clock.createTimer(this);
  _voiceActivityTimer->setSingleShot(false);
  QPointer<CallQualityWatch> self(this);
  connect(_voiceActivityTimer, &ClockTimer::timeout, this, [self] { _voiceTick(self); });
  _voiceActivityTimer->start(kVoiceActivity);
}

void CallQualityWatch::stopVoiceActivityMonitor() {
  if (_voiceActivityTimer) {
    _voiceActivityTimer->stop();
    _voiceActivityTimer->deleteLater();
  }
  _voiceActivityTimer = nullptr;
  // Cleared here so that a poll still waiting for its answer does not block a monitor started
  // later.
  _voiceActivityInFlight = false;
  _speakingUntilByPeer.clear();
  _speakingByPeer.clear();
}

bool CallQualityWatch::isPeerSpeaking(int64_t peer) const {
  const auto it = _speakingByPeer.find(peer);
  return it != _speakingByPeer.end() && it->second;
}

QCoro::Task<void> CallQualityWatch::_voiceTick(QPointer<CallQualityWatch> self) {
  if (!self || (self->_p.disposed && self->_p.disposed())) co_return;
  const bool shown =
      (self->_p.callScreenVisible && self->_p.callScreenVisible()) || (self->_p.panelShown && self->_p.panelShown());
  // Levels are read only while someone can see the result, and one poll at a time: a tick that
  // finds the previous poll unfinished is skipped, not queued.
  if (!shown || !self->_p.hasActiveCall || !self->_p.hasActiveCall() || self->_voiceActivityInFlight) co_return;
  self->_voiceActivityInFlight = true;
  const uint64_t epoch = self->_epoch;
  // A failed poll is swallowed so that the line below still runs. If the in-flight flag stayed
  // set, later ticks would all be skipped.
  try {
    auto polling = self->pollVoiceActivityOnce();
    co_await polling;
  } catch (...) {
  }
  // After a change of epoch the flag may belong to a newer poll, so it is left alone.
  if (self && epoch == self->_epoch) self->_voiceActivityInFlight = false;
}

QCoro::Task<void> CallQualityWatch::pollVoiceActivityOnce() {
  const std::optional<int64_t> own = _p.currentUserId ? _p.currentUserId() : std::nullopt;
  std::vector<int64_t> peers;
  const std::vector<int64_t> ids = _p.participantIds ? _p.participantIds() : std::vector<int64_t>();
  for (const int64_t id : ids)
    if (!own || id != *own) peers.push_back(id);
  if (peers.empty()) co_return;
  QPointer<CallQualityWatch> self(this);
  bool changed = false;
  for (const int64_t peer : peers) {
    // A peer that is not connected stops speaking at once, without the hold, and its hold time is
    // dropped so that it can't light up again on reconnecting.
    if (_p.peerConnected && _p.peerConnected(peer)) {
      std::optional<double> level;
      if (_p.inboundAudioLevel) {
        auto reading = _p.inboundAudioLevel(peer);
        level = co_await reading;
        if (!self) co_return;
      }
      // Each loud reading moves the end of the hold forward. A peer therefore counts as speaking
      // until the hold has passed since its last loud reading, and short pauses between words do
      // not make the display flicker. A missing level counts as 0.
      if (level.value_or(0.0) > kSpeakingLevel) _speakingUntilByPeer[peer] = _now().addMSecs(kSpeakingHold.count());
      const auto until = _speakingUntilByPeer.find(peer);
      const bool speaking = until != _speakingUntilByPeer.end() && _now() < until->second;
      if (isPeerSpeaking(peer) != speaking) {
        _speakingByPeer[peer] = speaking;
        changed = true;
      }
    } else {
      if (isPeerSpeaking(peer)) {
        _speakingByPeer[peer] = false;
        changed = true;
      }
      _speakingUntilByPeer.erase(peer);
    }
  }
  // Peers that have left the call would otherwise keep their last state. Removing one counts as a
  // change, so the display is refreshed.
  const std::set<int64_t> current(peers.begin(), peers.end());
  for (auto it = _speakingByPeer.begin(); it != _speakingByPeer.end();) {
    if (current.count(it->first)) {
      ++it;
      continue;
    }
    // Must come before the next line, which destroys the entry that the iterator points to.
    _speakingUntilByPeer.erase(it->first);
    it = _speakingByPeer.erase(it);
    changed = true;
  }
  // Listeners hear only about real changes, not about each poll.
  if (!changed) co_return;
  if (_p.notify) _p.notify();
  if (_p.panelShown && _p.panelShown() && _p.syncPanel) _p.syncPanel();
}

// --- voice problem memory and the key diagnostic ---------------------------------------------

bool CallQualityWatch::_recent(const std::function<std::optional<QDateTime>(int64_t)>& mark, int64_t peer,
                               std::chrono::milliseconds within) const {
  // Without a port, or without a recorded time, nothing is recent. The limit itself still counts
  // as within it.
  if (!mark) return false;
  const std::optional<QDateTime> at = mark(peer);
  return at && at->msecsTo(_now()) <= within.count();
}

// One of the three marks is enough, and they share the same memory span.
bool CallQualityWatch::hasRecentVoiceProblemSignal(int64_t peer) const {
  return _recent(_p.oneWayAudioAt, peer, kVoiceProblemMemory) ||
         _recent(_p.noInboundRtpAt, peer, kVoiceProblemMemory) || _recent(_p.playoutStallAt, peer, kVoiceProblemMemory);
}

bool CallQualityWatch::hasRecentAudibleInbound(int64_t peer) const {
  return _recent(_p.lastAudibleInboundAt, peer, kAudibleMemory);
}

void CallQualityWatch::startKeyDiagnosticTimer() {
  // A repeated start replaces the pending check, so the delay counts from the latest call.
  if (_keyDiagnosticTimer) {
    _keyDiagnosticTimer->stop();
    _keyDiagnosticTimer->deleteLater();
  }
  _keyDiagnosticTimer = _clock.createTimer(this);
  _keyDiagnosticTimer->setSingleShot(true);
  QPointer<CallQualityWatch> self(this);
  connect(_keyDiagnosticTimer, &ClockTimer::timeout, this, [self] {
    if (self) self->checkKeyInstallationStatus();
  });
  _keyDiagnosticTimer->start(kKeyDiagnostic);
}

void CallQualityWatch::checkKeyInstallationStatus() {
  // If the own id is unknown, -1 takes its place and filters out no participant, provided nobody
  // carries that id.
  const int64_t own = (_p.currentUserId ? _p.currentUserId() : std::nullopt).value_or(-1);
  const std::set<int64_t> records = _p.keyRecordUserIds ? _p.keyRecordUserIds() : std::set<int64_t>();
  const std::vector<int64_t> ids = _p.participantIds ? _p.participantIds() : std::vector<int64_t>();
  std::vector<int64_t> pending;
  const std::vector<int64_t> pendingAll = _p.pendingParticipants ? _p.pendingParticipants() : std::vector<int64_t>();
  for (const int64_t id : pendingAll)
    if (id != own) pending.push_back(id);
  // Pending and missing are worked out separately and may overlap. With own id 1, participants 1,
  // 2 and 3, a record for 2 only and 3 pending, both lists are [3].
  std::vector<int64_t> missing;
  for (const int64_t id : ids)
    if (id != own && !records.count(id)) missing.push_back(id);
  // Only pending participants lead to a remote report. Missing keys alone are written to the local
  // log, and nothing here tries to repair either.
  if (!pending.empty()) {
    _log(QStringLiteral("⚠️ ДИАГНОСТИКА: Участники в pending после 5 сек: ") +
         idList(pending));
    if (_p.remote)
      _p.remote(QStringLiteral("E2EE: Participants still pending after 5 seconds"),
                Json{{"pendingParticipants", idJson(pending)},
                     {"missingKeyParticipants", idJson(missing)},
                     {"hasPublishedKeys", _p.hasPublishedKeys && _p.hasPublishedKeys()},
                     {"keyRecordsCount", records.size()},
                     {"participantCount", ids.size()}},
                900);
  }
  if (!missing.empty())
    _log(QStringLiteral("⚠️ ДИАГНОСТИКА: Отсутствуют ключи для: ") + idList(missing));
  // At least one record is required, so a call without any keys is not reported as complete.
  if (pending.empty() && missing.empty() && !records.empty())
    _log(QStringLiteral("✅ ДИАГНОСТИКА: Все ключи установлены корректно"));
}

void CallQualityWatch::clearCallState() {
  // Raised, not reset to 0, so coroutines still waiting from the old call find a different value
  // on resuming and give up. Going back to 0 could make an old and a new call look alike.
  ++_epoch;
  stopConnectedHeartbeat();
  stopVoiceActivityMonitor();
  if (_keyDiagnosticTimer) {
    _keyDiagnosticTimer->stop();
    _keyDiagnosticTimer->deleteLater();
  }
  _keyDiagnosticTimer = nullptr;
  _proactiveWarningStreak = 0;
  _proactiveCriticalStreak = 0;
  _lastProactiveRecoveryAt.reset();
  _proactiveQualityRecoveries = 0;
  // With the per-peer times gone, the next call can recover the same peer at once instead of
  // waiting out an interval from this one.
  _autoVoiceRecoveryAtByPeer.clear();
  _silentPlayoutRecoveryAtByPeer.clear();
}

}  // namespace tamrix
