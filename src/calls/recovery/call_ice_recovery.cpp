/*
 * Carries a failing peer from a trigger to a restart offer, and from repeated failure to a rebuild
 * or removal. Scheduling arms one timer per peer; when it fires, the state and audio are looked at
 * again before an attempt runs, and the follow-up check feeds a still broken peer back into
 * scheduling. The per-peer maps hold attempts, cooldown stamps and timers, and the phase itself
 * lives behind the ports. Much of the work is coroutines, which compare the call epoch after many
 * of their awaits, so clearCallState can end a call while they are suspended.
 */
#include "calls/recovery/call_ice_recovery.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"

namespace tamrix {

namespace {

// The failed and disconnected names serve twice: as states read from the iceState port and as
// triggers handed to the scheduler, so both uses have to keep the same spelling.
const QString kFailed = QStringLiteral("RTCIceConnectionState.RTCIceConnectionStateFailed");
const QString kDisconnected = QStringLiteral("RTCIceConnectionState.RTCIceConnectionStateDisconnected");
const QString kChecking = QStringLiteral("RTCIceConnectionState.RTCIceConnectionStateChecking");
const QString kNew = QStringLiteral("RTCIceConnectionState.RTCIceConnectionStateNew");
const QString kConnected = QStringLiteral("RTCIceConnectionState.RTCIceConnectionStateConnected");
const QString kCompleted = QStringLiteral("RTCIceConnectionState.RTCIceConnectionStateCompleted");

// An empty state means the peer has reported nothing yet and counts as pending, not as healthy.
bool isBrokenOrPending(const QString& state) {
  return state.isEmpty() || state == kFailed || state == kDisconnected || state == kChecking || state == kNew;
}

}  // namespace

CallIceRecovery::CallIceRecovery(Clock& clock, Ports ports, QObject* parent)
    : QObject(parent), _clock(clock), _p(std::move(ports)) {}

CallIceRecovery::~CallIceRecovery() = default;

QDateTime CallIceRecovery::_now() const { return _clock.nowUtc(); }

// A fast trigger is taken as proof in itself: when its timer fires, the ICE state and audio checks
// are skipped. It also takes its cooldown from the short 2 s or 5 s rule instead of the general
// one.
bool CallIceRecovery::isFastIceRecoveryTrigger(const QString& t) {
  static const std::set<QString> fast{
      QStringLiteral("network_switch"), QStringLiteral("network_path_change"),
      QStringLiteral("video_timeout_failed_fastpath"), QStringLiteral("reconnect_watchdog_stage1"),
      QStringLiteral("reconnect_watchdog_stage2"), QStringLiteral("startup_no_inbound_rtp"),
      QStringLiteral("startup_no_inbound_rtp_connecting"),
      // A whole heartbeat without a packet from the peer: its ICE
      // may still say connected, the path carries nothing.
      QStringLiteral("heartbeat_no_inbound_rtp")};
  return fast.count(t) > 0;
}

bool CallIceRecovery::isStartupTrigger(const QString& t) {
  return t == QLatin1String("startup_no_inbound_rtp") || t == QLatin1String("startup_no_inbound_rtp_connecting");
}

bool CallIceRecovery::isNetworkTrigger(const QString& t) {
  return t == QLatin1String("network_switch") || t == QLatin1String("network_path_change");
}

// These triggers can be after-effects of a hand-over. In a direct call within the hand-over window
// they are handled apart from ordinary failures, up to going straight to a rebuild.
bool CallIceRecovery::isHandoverSensitiveTrigger(const QString& t) {
  return t == QLatin1String("grace_elapsed") || t == QLatin1String("watchdog") || t == kFailed ||
         t == QLatin1String("onConnectionFailed");
}

// The delay gathers a burst of triggers into one restart. The two flags win over the trigger name,
// so a startup trigger waits 200 ms, a network switch 450 ms and a watchdog retry 1200 ms.
int CallIceRecovery::iceRestartDebounceMsForTrigger(bool startup, bool videoFastPath, const QString& trigger) {
  if (videoFastPath || startup) return 200;
  if (isNetworkTrigger(trigger)) return 450;
  return 1200;
}

int CallIceRecovery::fastRecoveryCooldownSecondsForTrigger(const QString& trigger) {
  return isStartupTrigger(trigger) || isNetworkTrigger(trigger) ? 2 : 5;
}

// The pause inside an attempt, between deciding on the restart and asking WebRTC for the offer; it
// comes on top of the debounce.
int CallIceRecovery::stabilizeMsForTrigger(const QString& trigger) {
  if (isStartupTrigger(trigger)) return 250;
  if (isNetworkTrigger(trigger)) return 900;
  return 3000;
}

bool CallIceRecovery::isInRecentHandoverRecoveryWindow(int64_t peer) const {
  const auto it = _handoverRecoveryAt.find(peer);
  return it != _handoverRecoveryAt.end() && it->second.msecsTo(_now()) < kHandoverWindow.count();
}

// How long a reported failure may heal by itself. A recent hand-over or a network trigger shortens
// the wait from 5 s to 3 s.
std::chrono::milliseconds CallIceRecovery::iceRestartGraceWindowForPeer(int64_t peer, const QString& trigger) const {
  return isInRecentHandoverRecoveryWindow(peer) || isNetworkTrigger(trigger) ? std::chrono::milliseconds(3000)
                                                                             : std::chrono::milliseconds(5000);
}

// The fast rule is asked first, so a failover window doesn't change it: a network switch has 2 s
// either way, while a watchdog retry has 20 s normally and 1 s while the failover deadline lies
// ahead.
int CallIceRecovery::cooldownSecondsFor(int64_t peer, const QString& trigger) const {
  if (isFastIceRecoveryTrigger(trigger)) return fastRecoveryCooldownSecondsForTrigger(trigger);
  const std::optional<QDateTime> until = _p.fastFailoverUntil ? _p.fastFailoverUntil(peer) : std::nullopt;
  return until && *until > _now() ? 1 : 20;
}

// The two later values lie just past the cooldowns of the watchdog trigger that the follow-up
// schedules: 21 s against 20 s, and 2 s against 1 s during failover. Raising a cooldown above its
// partner here would make the retry get skipped.
std::chrono::milliseconds CallIceRecovery::followUpCheckFor(int64_t peer, const QString& trigger) const {
  if (trigger == QLatin1String("video_timeout_failed_fastpath") || isStartupTrigger(trigger))
    return std::chrono::milliseconds(3000);
  const std::optional<QDateTime> until = _p.fastFailoverUntil ? _p.fastFailoverUntil(peer) : std::nullopt;
  return until && *until > _now() ? std::chrono::milliseconds(2000) : std::chrono::milliseconds(21000);
}

// With endedOnly a failed call still counts as present, so a direct request may repair it; the
// scheduler and its timer treat failed as over. An unset hasActiveCall port reads as no call.
bool CallIceRecovery::_callGone(bool endedOnly) const {
  if (!_p.hasActiveCall || !_p.hasActiveCall()) return true;
  const CallPhase phase = _p.phase ? _p.phase() : CallPhase::idle;
  return phase == CallPhase::ended || (!endedOnly && phase == CallPhase::failed);
}

// The limit comes from the new trigger, not from the one that caused the last restart: 3 s after a
// restart a network switch gets through its 2 s limit, while a watchdog retry outside failover is
// held back. The elapsed output is left untouched when the peer has no earlier restart.
bool CallIceRecovery::_inCooldown(int64_t peer, const QString& trigger, int* elapsedSeconds) const {
  const auto last = _lastRestartAt.find(peer);
  if (last == _lastRestartAt.end()) return false;
  const int64_t elapsedMs = last->second.msecsTo(_now());
  if (elapsedSeconds) *elapsedSeconds = int(elapsedMs / 1000);
  return elapsedMs < int64_t(cooldownSecondsFor(peer, trigger)) * 1000;
}

// Both thresholds must be met, so a few large packets or many tiny ones don't count as a working
// path. Missing metrics count as unstable.
bool CallIceRecovery::_stableRtp(const std::optional<InboundAudioMetrics>& m) const {
  return m && m->packetsReceived >= 8 && m->bytesReceived >= 8192;
}

int CallIceRecovery::attempts(int64_t peer) const {
  const auto it = _attempts.find(peer);
  return it == _attempts.end() ? 0 : it->second;
}

// Erasing the stamp as well lifts the cooldown, so the next failure can be handled at once as
// attempt 1.
void CallIceRecovery::resetAttempts(int64_t peer) {
  _attempts[peer] = 0;
  _lastRestartAt.erase(peer);
}

bool CallIceRecovery::restartTimerArmed(int64_t peer) const {
  const auto it = _restartTimer.find(peer);
  return it != _restartTimer.end() && it->second && it->second->isActive();
}

bool CallIceRecovery::followUpArmed(int64_t peer) const {
  const auto it = _followUp.find(peer);
  return it != _followUp.end() && it->second && it->second->isActive();
}

std::optional<QDateTime> CallIceRecovery::restoredAt(int64_t peer) const {
  const auto it = _restoredAt.find(peer);
  if (it == _restoredAt.end()) return std::nullopt;
  return it->second;
}

// Deletion is deferred because this also runs from inside the timer's own timeout handler. The
// entry goes even when the timer object is already gone, which keeps the armed queries correct.
void CallIceRecovery::_dropTimer(std::map<int64_t, QPointer<ClockTimer>>& timers, int64_t peer) {
  const auto it = timers.find(peer);
  if (it == timers.end()) return;
  if (it->second) {
    it->second->stop();
    it->second->deleteLater();
  }
  timers.erase(it);
}

void CallIceRecovery::cancelPeerTimers(int64_t peer) {
  _dropTimer(_restartTimer, peer);
  _dropTimer(_followUp, peer);
}

// Replaces whatever timer the peer had, so callers that want to keep a running one must test
// restartTimerArmed first. A grace timer leads back to the scheduler, a debounce timer to the
// restart itself.
void CallIceRecovery::_armRestartTimer(int64_t peer, std::chrono::milliseconds delay, QString trigger, bool grace) {
  _dropTimer(_restartTimer, peer);
  ClockTimer* timer = _clock.createTimer(this);
  timer->setSingleShot(true);
  QPointer<CallIceRecovery> self(this);
  const uint64_t epoch = _epoch;
  // The epoch is captured when the timer is armed, so a timeout delivered after clearCallState
  // belongs to an older epoch and is ignored.
  connect(timer, &ClockTimer::timeout, this, [self, peer, trigger, grace, epoch] {
    if (!self || epoch != self->_epoch) return;
    if (grace) {
      self->_dropTimer(self->_restartTimer, peer);
      // The new trigger name skips the grace block but still passes cooldown and debounce. A first
      // failure with no recent hand-over thus waits 5000 ms grace, 1200 ms debounce and 3000 ms
      // stabilizing, about 9.2 s before the offer is requested.
      self->scheduleIceRestartForPeer(peer, QStringLiteral("grace_elapsed"));
      return;
    }
    _restartTimerFired(self, peer, trigger, epoch);
  });
  _restartTimer[peer] = timer;
  timer->start(delay);
}

void CallIceRecovery::_armFollowUp(int64_t peer, std::chrono::milliseconds delay) {
  _dropTimer(_followUp, peer);
  ClockTimer* timer = _clock.createTimer(this);
  timer->setSingleShot(true);
  QPointer<CallIceRecovery> self(this);
  const uint64_t epoch = _epoch;
  connect(timer, &ClockTimer::timeout, this, [self, peer, epoch] { _followUpFired(self, peer, epoch); });
  _followUp[peer] = timer;
  timer->start(delay);
}

// --- A: scheduling ---------------------------------------------------------------------------

void CallIceRecovery::scheduleIceRestartForPeer(int64_t peer, const QString& trigger) {
  if (_p.disposed && _p.disposed()) return;
  if (_callGone(false)) {
    _log(QStringLiteral("🧊 ICE restart[%1]: пропускаем (звонок не активен/завершён) "
                        "[trigger=%2]")
             .arg(peer)
             .arg(trigger));
    return;
  }
  // Raw failure reports alone have to wait out the grace; other triggers go straight on to the
  // cooldown.
  if (trigger == kFailed || trigger == kDisconnected || trigger == QLatin1String("onConnectionFailed")) {
    // The grace counts from the start of the problem, not from this report. When no start is
    // known, this call records one, so later reports can measure from the same moment.
    std::optional<QDateTime> since = _p.iceProblemSince ? _p.iceProblemSince(peer) : std::nullopt;
    if (!since) {
      since = _now();
      if (_p.setIceProblemSince) _p.setIceProblemSince(peer, since);
    }
    const int64_t window = iceRestartGraceWindowForPeer(peer, trigger).count();
    const int64_t passed = since->msecsTo(_now());
    if (passed < window) {
      // A running timer is kept. Arming again would replace it, and the order of the two matters:
      // with the problem 2 s old and a 5 s window, the first report arms 3000 ms and a second one
      // a moment later changes nothing.
      if (restartTimerArmed(peer)) return;
      const int64_t remaining = window - passed;
      _log(QStringLiteral("🧊 ICE restart[%1]: ждём grace-window %2ms (trigger=%3)")
               .arg(peer)
               .arg(remaining)
               .arg(trigger));
      _armRestartTimer(peer, std::chrono::milliseconds(remaining), trigger, true);
      return;
    }
  }
  const int cooldown = cooldownSecondsFor(peer, trigger);
  // Group calls are excluded, and so are fast triggers, since no name is both fast and hand-over
  // sensitive.
  const bool bypass = !(_p.isGroupCall && _p.isGroupCall()) && isHandoverSensitiveTrigger(trigger) &&
                      isInRecentHandoverRecoveryWindow(peer);
  int seconds = 0;
  if (_inCooldown(peer, trigger, &seconds)) {
    if (!bypass) {
      _log(QStringLiteral("🧊 ICE restart[%1]: cooldown (%2s < %3 s), пропускаем [trigger=%4]")
               .arg(peer)
               .arg(seconds)
               .arg(cooldown)
               .arg(trigger));
      return;
    }
    _log(QStringLiteral("🧊 ICE restart[%1]: bypass cooldown for recent handover (%2s < %3 s, trigger=%4)")
             .arg(peer)
             .arg(seconds)
             .arg(cooldown)
             .arg(trigger));
  }
  // The first trigger wins: later ones neither extend the debounce nor replace the trigger the
  // timer carries.
  if (restartTimerArmed(peer)) {
    _log(QStringLiteral("🧊 ICE restart[%1]: debounce уже запланирован [trigger=%2]")
             .arg(peer)
             .arg(trigger));
    return;
  }
  const int delay =
      bypass ? 200
             : iceRestartDebounceMsForTrigger(isStartupTrigger(trigger),
                                              trigger == QLatin1String("video_timeout_failed_fastpath"), trigger);
  const QString state = _p.iceState ? _p.iceState(peer) : QString();
  _log(QStringLiteral("🧊 ICE restart[%1]: планируем через %2ms [trigger=%3, state=%4]")
           .arg(peer)
           .arg(delay)
           .arg(trigger, state));
  _armRestartTimer(peer, std::chrono::milliseconds(delay), trigger, false);
}

// --- B: the restart timer fires --------------------------------------------------------------

QCoro::Task<void> CallIceRecovery::_restartTimerFired(QPointer<CallIceRecovery> self, int64_t peer, QString trigger,
                                                      uint64_t epoch) {
  // Runs without being awaited by the timer's handler, so it holds a guarded pointer instead of
  // relying on this; the object may be destroyed during any suspension.
  if (!self || (self->_p.disposed && self->_p.disposed())) co_return;
  // The slot is freed before the first await, so a trigger arriving during the audio reading can
  // arm a timer of its own.
  self->_dropTimer(self->_restartTimer, peer);
  if (self->_callGone(false)) {
    self->_log(
        QStringLiteral("🧊 ICE restart[%1]: отменён (звонок завершён/не активен)")
            .arg(peer));
    co_return;
  }
  const QString state = self->_p.iceState ? self->_p.iceState(peer) : QString();
  const CallPhase phase = self->_p.phase ? self->_p.phase() : CallPhase::idle;
  // The watchdog retry has a wider entry: while the call is reconnecting, an ICE agent stuck in
  // new or checking, or with no state at all, also deserves a restart. Other slow triggers need
  // failed or disconnected.
  const bool stalled = trigger == QLatin1String("watchdog") && phase == CallPhase::reconnecting &&
                       (state.isEmpty() || state == kChecking || state == kNew);
  const bool fast = isFastIceRecoveryTrigger(trigger);
  if (!(fast || state == kFailed || state == kDisconnected || stalled)) {
    self->_log(QStringLiteral("🧊 ICE restart[%1]: отменён (ICE восстановился: %2)")
                   .arg(peer)
                   .arg(state));
    co_return;
  }
  if (!fast) {
    std::optional<InboundAudioMetrics> metrics;
    if (self->_p.inboundAudioMetrics) {
      auto reading = self->_p.inboundAudioMetrics(peer);
      metrics = co_await reading;
      // The call may have been cleared during the reading. The null test has to come first because
      // the epoch is read through self.
      if (!self || epoch != self->_epoch) co_return;
    }
    const bool stable = self->_stableRtp(metrics);
    // A report without an audio level counts as 0.0, which leans towards silence; the
    // recent-audible mark can still overrule that.
    const double level = metrics && metrics->audioLevel ? *metrics->audioLevel : 0.0;
    // Packets can flow while nothing is heard. With 120 packets, 20000 bytes and level 0.002 the
    // path is stable yet silent, unless audible sound arrived recently.
    const bool silent =
        stable && level <= 0.005 && !(self->_p.hasRecentAudibleInbound && self->_p.hasRecentAudibleInbound(peer));
    const bool voiceProblem = self->_p.hasRecentVoiceProblem && self->_p.hasRecentVoiceProblem(peer);
    const bool direct = !(self->_p.isGroupCall && self->_p.isGroupCall());
    // The metrics can be dereferenced in this branch because stable is true only when they hold a
    // value.
    if (stable && !silent && !voiceProblem) {
      self->_log(
          QStringLiteral("🧊 ICE restart[%1]: пропущен, RTP уже стабилен (packets=%2, bytes=%3)")
              .arg(peer)
              .arg(metrics->packetsReceived)
              .arg(metrics->bytesReceived));
      co_return;
    }
    // Reached with stable packets that are silent or have a voice problem. Shortly after a
    // hand-over such a direct call is left alone here, and no attempt is counted.
    if (direct && isHandoverSensitiveTrigger(trigger) && self->isInRecentHandoverRecoveryWindow(peer) && stable) {
      self->_log(QStringLiteral("🧊 ICE restart[%1]: serial handover quarantine (trigger=%2, level=%3) — ждём "
                                "controlled rebuild")
                     .arg(peer)
                     .arg(trigger)
                     .arg(level, 0, 'f', 3));
      co_return;
    }
    if (stable)
      self->_log(
          QStringLiteral("🧊 ICE restart[%1]: продолжаем despite stable RTP (level=%2, recent_issue=%3)")
              .arg(peer)
              .arg(level, 0, 'f', 3)
              .arg(voiceProblem ? QStringLiteral("true") : QStringLiteral("false")));
  }
  // The cooldown is read again because another attempt may have stamped the peer during the
  // debounce or the audio reading.
  if (self->_inCooldown(peer, trigger)) {
    self->_log(QStringLiteral("🧊 ICE restart[%1]: отменён (cooldown)").arg(peer));
    co_return;
  }
  auto handling = self->handleConnectionFailedForPeer(peer, trigger);
  co_await handling;
}

// --- C: one attempt, or the escalation -------------------------------------------------------

QCoro::Task<void> CallIceRecovery::handleConnectionFailedForPeer(int64_t peer, QString trigger) {
  // These guards repeat the scheduler's because the method is public and can be entered without
  // any timer.
  if (_p.disposed && _p.disposed()) co_return;
  if (_callGone(true)) {
    _log(QStringLiteral("🧊 ICE restart[%1]: отменён (звонок завершён/не активен)")
             .arg(peer));
    co_return;
  }
  if (_inCooldown(peer, trigger)) {
    _log(QStringLiteral("🧊 ICE restart[%1]: cooldown активен, пропускаем (%2 s)")
             .arg(peer)
             .arg(cooldownSecondsFor(peer, trigger)));
    co_return;
  }
  // The cooldown alone can't keep attempts apart: during failover it is 1 s, while the stabilizing
  // pause of a watchdog attempt already takes 3 s.
  if (_inFlight.count(peer)) {
    _log(QStringLiteral("⏳ ICE restart[%1] уже выполняется, пропускаем").arg(peer));
    co_return;
  }
  const int n = attempts(peer);
  const bool direct = !(_p.isGroupCall && _p.isGroupCall());
  // The count must be above zero, so the first failure after a hand-over still gets an ordinary
  // ICE restart and the next sensitive one escalates.
  if (direct && isHandoverSensitiveTrigger(trigger) && isInRecentHandoverRecoveryWindow(peer) && n > 0) {
    _log(QStringLiteral(
             "🛠️ ICE restart[%1]: serial handover escalation → controlled rebuild (trigger=%2, attempts=%3)")
             .arg(peer)
             .arg(trigger)
             .arg(n));
    _handoverRebuildDone = true;
    // Counter, cooldown and timers are cleared before the rebuild, so the new connection starts
    // with its full set of attempts and no timer of the old one fires into it.
    resetAttempts(peer);
    cancelPeerTimers(peer);
    auto rebuilding =
        rebuildPeerConnectionForPeer(peer, QStringLiteral("handover_rebuild"), QStringLiteral("handover_rebuild"));
    co_await rebuilding;
    co_return;
  }
  // Counts 0 to 3 lead to attempts 1 to 4; the next failure that gets this far finds 4 and
  // escalates.
  if (n < kMaxAttempts) {
    auto attempting = _attempt(peer, trigger, n);
    co_await attempting;
    co_return;
  }
  _log(QStringLiteral("❌ Превышено макс. кол-во попыток ICE restart для %1 (4). Закрываем соединение с участником.")
           .arg(peer));
  QPointer<CallIceRecovery> self(this);
  // A group call can go on without one member, so the peer is closed first and then removed from
  // the participants. A direct call has nobody else and rebuilds.
  if (!direct) {
    if (_p.closePeerConnection) {
      auto closing = _p.closePeerConnection(peer);
      co_await closing;
      if (!self) co_return;
    }
    if (_p.removeRemoteParticipant) _p.removeRemoteParticipant(peer);
    co_return;
  }
  _log(QStringLiteral("🛠️ ICE restart[%1]: direct-call recovery — пересоздаём PeerConnection и отправляем новый "
                      "offer")
           .arg(peer));
  resetAttempts(peer);
  cancelPeerTimers(peer);
  auto rebuilding = rebuildPeerConnectionForPeer(peer, QStringLiteral("ice_rebuild"), QStringLiteral("rebuild"));
  co_await rebuilding;
}

QCoro::Task<void> CallIceRecovery::_attempt(int64_t peer, QString trigger, int n) {
  QPointer<CallIceRecovery> self(this);
  const uint64_t epoch = _epoch;
  // The mark, the stamp and the count are all set before the first await. The cooldown therefore
  // runs from the start of the attempt, and an attempt that later fails or gets no offer still
  // uses up one of the four.
  _inFlight.insert(peer);
  _dropTimer(_restartTimer, peer);
  _lastRestartAt[peer] = _now();
  _attempts[peer] = n + 1;
  if (_p.markStartupMetric) _p.markStartupMetric(QStringLiteral("ice_restart_started"));
  _log(QStringLiteral("🔄 ICE restart[%1] попытка #%2 из 4").arg(peer).arg(n + 1));
  const CallPhase before = _p.phase ? _p.phase() : CallPhase::idle;
  std::exception_ptr failure;
  try {
    // Decides whether the user learns of the restart. Live QUIC media or a count of 0 peers
    // without RTP keeps the phase at connected; a count of -1, meaning no telemetry, is treated
    // like a loss.
    if (before == CallPhase::connected) {
      const bool quicLive = _p.quicInboundLive && _p.quicInboundLive();
      int noRtp = 0;
      if (!quicLive && _p.noInboundRtpPeers) {
        auto reading = _p.noInboundRtpPeers();
        noRtp = co_await reading;
        // Leaving without removing the in-flight mark is intended: clearCallState has emptied the
        // set, and a mark found now would belong to a newer call.
        if (!self || epoch != _epoch) co_return;
      }
      const bool proactive = trigger == QLatin1String("proactive_quality_warning") ||
                             trigger == QLatin1String("proactive_quality_critical");
      if (noRtp != 0 || proactive) {
        if (_p.setPhase) _p.setPhase(CallPhase::reconnecting, QStringLiteral("ice_restart"));
        // A proactive restart shows reconnecting but plays no sound, as the connection hasn't been
        // lost yet.
        if (!proactive && _p.playConnectionLost) {
          auto cue = _p.playConnectionLost();
          co_await cue;
          if (!self || epoch != _epoch) co_return;
        }
      } else {
        _log(QStringLiteral("🧊 ICE restart[%1]: silent mode (%2 alive, no_rtp=0)")
                 .arg(peer)
                 .arg(quicLive ? QStringLiteral("quic_media") : QStringLiteral("webrtc_rtp")));
      }
    }
    const int wait = stabilizeMsForTrigger(trigger);
    _log(QStringLiteral("⏳ Ожидание %1ms перед ICE restart[%2] (stabilize, trigger=%3)...")
             .arg(wait)
             .arg(peer)
             .arg(trigger));
    co_await _clock.sleep(std::chrono::milliseconds(wait));
    if (!self || epoch != _epoch) co_return;
    std::optional<QString> sdp;
    if (_p.restartIce) {
      auto restarting = _p.restartIce(peer);
      sdp = co_await restarting;
      if (!self || epoch != _epoch) co_return;
    }
    // When WebRTC refuses, no offer goes out, yet the follow-up check below is still armed and can
    // schedule another try.
    if (sdp) {
      const std::optional<QString> fingerprint = _p.localFingerprint ? _p.localFingerprint(peer) : std::nullopt;
      Json message{{"type", "offer"}, {"sdp", toStd(*sdp)}, {"iceRestart", true}};
      // Tells the other side whether the network changed or ICE merely failed; the exact trigger
      // travels beside it.
      message["reconnect"] = isNetworkTrigger(trigger) ? "network_handover" : "ice";
      message["reconnect_trigger"] = toStd(trigger);
      const int handover = _p.localHandoverEpoch ? _p.localHandoverEpoch(peer) : 0;
      // The epoch is left out while it is 0, whereas the fingerprint key is present even when
      // unknown, then as JSON null.
      if (handover > 0) message["handover_epoch"] = handover;
      message["certificate_fingerprint"] = fingerprint ? Json(toStd(*fingerprint)) : Json();
      if (_p.sendSignaling) {
        auto sending = _p.sendSignaling(message, peer);
        co_await sending;
        if (!self || epoch != _epoch) co_return;
      }
      _log(QStringLiteral("✅ ICE restart offer отправлен для %1").arg(peer));
      if (_p.markStartupMetric) _p.markStartupMetric(QStringLiteral("ice_restart_offer_sent"));
    }
    _armFollowUp(peer, followUpCheckFor(peer, trigger));
  } catch (...) {
    // The error is merely stored here, because it may come out of an await during which the object
    // was destroyed; self is tested before any member is used.
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    _log(QStringLiteral("❌ Ошибка ICE restart[%1]: %2").arg(peer).arg(exceptionMessage(failure, QStringLiteral("unknown error"))));
    // Rolls the phase back if it became reconnecting during this attempt: connected before the
    // error becomes connected again, but a call that was already reconnecting stays so.
    if (_p.phase && _p.phase() == CallPhase::reconnecting && before != CallPhase::reconnecting && _p.setPhase)
      _p.setPhase(before, QStringLiteral("ice_restart_error"));
  }
  // After an epoch change the mark may belong to an attempt of the next call, so it is left in
  // place.
  if (epoch == _epoch) _inFlight.erase(peer);
}

// --- D: the follow-up check ------------------------------------------------------------------

QCoro::Task<void> CallIceRecovery::_followUpFired(QPointer<CallIceRecovery> self, int64_t peer, uint64_t epoch) {
  if (!self || epoch != self->_epoch || (self->_p.disposed && self->_p.disposed())) co_return;
  self->_dropTimer(self->_followUp, peer);
  if (!self->_p.hasActiveCall || !self->_p.hasActiveCall()) co_return;
  // A restart that ran silently left the phase at connected, so it gets no retry from here.
  if (!self->_p.phase || self->_p.phase() != CallPhase::reconnecting) co_return;
  const QString state = self->_p.iceState ? self->_p.iceState(peer) : QString();
  if (!isBrokenOrPending(state)) co_return;
  const QString signaling = self->_p.signalingState ? self->_p.signalingState(peer) : QString();
  self->_log(
      QStringLiteral("🧊 ICE restart[%1]: watchdog retry (ice=%2, signaling=%3)").arg(peer).arg(state, signaling));
  // The watchdog name matters: it lets _restartTimerFired accept an ICE state that is still new,
  // checking or empty.
  self->scheduleIceRestartForPeer(peer, QStringLiteral("watchdog"));
}

// --- E: the rebuild --------------------------------------------------------------------------

QCoro::Task<void> CallIceRecovery::rebuildPeerConnectionForPeer(int64_t peer, QString phaseReason,
                                                                QString reconnectMode) {
  // Tested before anything is touched, so a refused rebuild leaves the old connection and the
  // phase as they are.
  if (!_p.canRebuild || !_p.canRebuild()) {
    _log(QStringLiteral("⚠️ PC rebuild[%1]: пропускаем (нет myUserId/stream/config, mode=%2)")
             .arg(peer)
             .arg(reconnectMode));
    co_return;
  }
  QPointer<CallIceRecovery> self(this);
  if (_p.recreatePeerConnection) {
    auto recreating = _p.recreatePeerConnection(peer);
    co_await recreating;
    if (!self) co_return;
  }
  // Only a connected call is moved to reconnecting; any other phase is kept, and the fresh offer
  // is sent in either case.
  if (_p.phase && _p.phase() == CallPhase::connected && _p.setPhase) _p.setPhase(CallPhase::reconnecting, phaseReason);
  if (_p.sendFreshOffer) _p.sendFreshOffer(peer, Json{{"reconnect", toStd(reconnectMode)}});
}

// --- restore and hints -----------------------------------------------------------------------

QCoro::Task<void> CallIceRecovery::handleConnectionRestoredForPeer(int64_t peer) {
  // The steps below suspend, so a second report of the same peer, for instance completed soon
  // after connected, must not start them again.
  if (_restoring.count(peer)) co_return;
  _restoring.insert(peer);
  QPointer<CallIceRecovery> self(this);
  const std::optional<int64_t> gracePeer = _p.directPeerLeftGracePeer ? _p.directPeerLeftGracePeer() : std::nullopt;
  if (gracePeer && *gracePeer == peer && _p.cancelDirectPeerLeftGrace)
    _p.cancelDirectPeerLeftGrace(QStringLiteral("ice_restored"));
  if (_p.setIceProblemSince) _p.setIceProblemSince(peer, std::nullopt);
  // Unlike resetAttempts this keeps the restart stamp: the peer regains its four attempts, but the
  // cooldown of the last restart still applies if it breaks again at once.
  _attempts[peer] = 0;
  // enterSoftReconnectFromRemoteHint reads this stamp to discard watchdog hints that were sent
  // before the other side noticed the recovery.
  _restoredAt[peer] = _now();
  if (_p.clearVoiceProblemMarks) _p.clearVoiceProblemMarks(peer);
  _dropTimer(_followUp, peer);
  if (_p.cancelHandoverFallbacks) _p.cancelHandoverFallbacks();
  // Left running, an old hint timer could end a later reconnecting phase too early.
  if (_softHintTimer) {
    _softHintTimer->stop();
    _softHintTimer->deleteLater();
    _softHintTimer = nullptr;
  }
  if (_p.phase && _p.phase() == CallPhase::reconnecting) {
    _log(QStringLiteral("✅ Соединение с %1 восстановлено").arg(peer));
    if (_p.stopReconnectingTone) _p.stopReconnectingTone(QStringLiteral("ice_restored_peer"));
    std::exception_ptr failure;
    try {
      const std::optional<QDateTime> since = _p.reconnectingSince ? _p.reconnectingSince() : std::nullopt;
      // A short interruption passes without a sound: after 2.9 s of reconnecting nothing is
      // played, from 3 s on the cue is.
      if (since && since->msecsTo(_now()) >= kRestoredCueAfter.count() && _p.playConnectionRestored) {
        auto cue = _p.playConnectionRestored();
        co_await cue;
        if (!self) co_return;
      }
      if (_p.resyncKeys) {
        auto resync = _p.resyncKeys(peer);
        co_await resync;
        if (!self) co_return;
      }
      if (_p.recoverAfterReconnect) {
        auto recover = _p.recoverAfterReconnect();
        co_await recover;
        if (!self) co_return;
      }
      _log(QStringLiteral("🔊 Audio recover after ICE restart: ok"));
    } catch (...) {
      failure = std::current_exception();
    }
    if (!self) co_return;
    // A throw in the cue, the key resync or the audio recovery skips the steps after it, but the
    // call still returns to connected, since the transport itself is back.
    if (failure)
      _log(QStringLiteral("⚠️ Ошибка восстановления после ICE restart: %1")
               .arg(exceptionMessage(failure, QStringLiteral("unknown error"))));
    if (_p.setPhase) _p.setPhase(CallPhase::connected, QStringLiteral("ice_restart_restored"));
    if (_p.isGroupCall && _p.isGroupCall() && _p.reconcileGroupMesh)
      _p.reconcileGroupMesh(QStringLiteral("ice_restart_restored"));
  }
  // The exits above that skip this line are taken when the object, and the set with it, is gone.
  _restoring.erase(peer);
}

// Matches by substring, so a stage name inside a longer reason is recognized too.
bool CallIceRecovery::isReconnectWatchdogRemoteHintReason(const QString& reason) {
  return reason.contains(QLatin1String("reconnect_watchdog_stage1")) ||
         reason.contains(QLatin1String("reconnect_watchdog_stage2"));
}

QCoro::Task<void> CallIceRecovery::enterSoftReconnectFromRemoteHint(int64_t peer, QString reason) {
  if (!_p.phase || _p.phase() != CallPhase::connected) co_return;
  const bool watchdogHint = isReconnectWatchdogRemoteHintReason(reason);
  const std::optional<QDateTime> restored = restoredAt(peer);
  // Hints of other origin skip this test and the next one, and are judged by the audio and ICE
  // checks further down.
  if (watchdogHint && restored && restored->msecsTo(_now()) < kRecentRestore.count()) {
    _log(QStringLiteral("🔄 Soft reconnect hint ignored: recent restore already happened for peer=%1").arg(peer));
    co_return;
  }
  const QString state = _p.iceState ? _p.iceState(peer) : QString();
  if (watchdogHint && (state == kConnected || state == kCompleted)) {
    _log(QStringLiteral("🔄 Soft reconnect hint ignored: watchdog-origin offer but local ICE is healthy for peer=%1")
             .arg(peer));
    co_return;
  }
  // The state is taken before the await, so the decision below uses ICE as it was when the hint
  // arrived.
  const bool unhealthy = isBrokenOrPending(state);
  QPointer<CallIceRecovery> self(this);
  const uint64_t epoch = _epoch;
  std::optional<InboundAudioMetrics> metrics;
  if (_p.inboundAudioMetrics) {
    auto reading = _p.inboundAudioMetrics(peer);
    metrics = co_await reading;
    if (!self || epoch != _epoch) co_return;
  }
  const bool voiceProblem = _p.hasRecentVoiceProblem && _p.hasRecentVoiceProblem(peer);
  // One sign of trouble is enough, and missing metrics are one: without a reading the hint is
  // believed.
  if (!_stableRtp(metrics) || unhealthy || voiceProblem) {
    _log(QStringLiteral("🔄 Soft reconnect hint from peer=%1 reason=%2").arg(peer).arg(reason));
    if (_p.setPhase) _p.setPhase(CallPhase::reconnecting, reason);
    // There is one hint timer for the whole call, not one per peer, so a new hint replaces the old
    // one and gets its own full 8 s.
    if (_softHintTimer) {
      _softHintTimer->stop();
      _softHintTimer->deleteLater();
    }
    _softHintTimer = _clock.createTimer(this);
    _softHintTimer->setSingleShot(true);
    connect(_softHintTimer, &ClockTimer::timeout, this, [self, peer, epoch] {
      if (self && epoch == self->_epoch) self->_softHintTimeout(peer);
    });
    _softHintTimer->start(kSoftReconnectHint);
    co_return;
  }
  _log(QStringLiteral("🔄 Soft reconnect hint ignored: RTP still stable for peer=%1").arg(peer));
}

// Gives up the hinted reconnecting phase when nothing proved wrong locally. A broken, pending or
// empty ICE state keeps the phase, leaving it to the restart and restore paths.
void CallIceRecovery::_softHintTimeout(int64_t peer) {
  if (_softHintTimer) _softHintTimer->deleteLater();
  _softHintTimer = nullptr;
  if (_p.disposed && _p.disposed()) return;
  // The phase may have moved on in the meantime; an ended or failed call must not be set back to
  // connected.
  if (!_p.phase || _p.phase() != CallPhase::reconnecting) return;
  const QString state = _p.iceState ? _p.iceState(peer) : QString();
  if (isBrokenOrPending(state)) return;
  _log(QStringLiteral("✅ Soft reconnect hint timeout elapsed — returning to connected"));
  if (_p.stopReconnectingTone) _p.stopReconnectingTone(QStringLiteral("remote_hint_timeout_restore"));
  if (_p.setPhase) _p.setPhase(CallPhase::connected, QStringLiteral("remote_reconnect_hint_restored"));
}

void CallIceRecovery::clearCallState() {
  // Raising the epoch is what stops suspended coroutines: they hold the old number, compare it
  // after resuming and leave before touching the next call's state.
  ++_epoch;
  for (auto* timers : {&_restartTimer, &_followUp}) {
    for (auto& [peer, timer] : *timers) {
      if (!timer) continue;
      timer->stop();
      timer->deleteLater();
    }
    timers->clear();
  }
  if (_softHintTimer) {
    _softHintTimer->stop();
    _softHintTimer->deleteLater();
    _softHintTimer = nullptr;
  }
  // With marks, stamps and counts gone, the next call starts at attempt 1 without a cooldown, even
  // for the same peer id.
  _inFlight.clear();
  _lastRestartAt.clear();
  _attempts.clear();
  _handoverRecoveryAt.clear();
  _handoverRebuildDone = false;
  _restoredAt.clear();
  _restoring.clear();
}

}  // namespace tamrix
