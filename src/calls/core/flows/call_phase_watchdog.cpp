/*
 * Runs one single-shot timer for the phase the call is in and, if the call is still there when it
 * fires, tries to recover the call or ends it. A phase change goes through `sync`, which arms,
 * keeps or drops the timer; an expiry clears it first and then works through the hooks as a
 * coroutine. The hooks can take time, so after a wait the code checks again that the watchdog
 * exists and that call and phase are the same. Progress through a long reconnect is kept in the
 * session state, where it selects both the next timeout and the next step.
 */
#include "calls/core/flows/call_phase_watchdog.h"

#include "calls/core/state/call_log.h"
#include "calls/core/state/call_session_readout.h"
#include "calls/core/state/call_session_state.h"
#include "core/clock.h"
#include "logging/logger.h"

namespace tamrix {

CallPhaseWatchdog::CallPhaseWatchdog(CallSessionState& state, Clock& clock, CallLog& log, Hooks hooks, QObject* parent)
    : QObject(parent), _state(state), _clock(clock), _log(log), _hooks(std::move(hooks)) {}

// No value means the phase is not watched. While reconnecting, stages 0 and 1 give 30 s and stage
// 2 or higher gives 60 s.
std::optional<std::chrono::seconds> CallPhaseWatchdog::timeoutFor(CallPhase phase, int reconnectStage) {
  switch (phase) {
    case CallPhase::ringingOut:
      return kRingingOut;
    case CallPhase::connecting:
      return kConnecting;
    case CallPhase::reconnecting:
      return reconnectStage >= 2 ? kReconnectingLast : kReconnecting;
    default:
      // A ringing invite has its own ring timer.
      return std::nullopt;
  }
}

// Only "connected" and "completed" count as healthy; an empty or unknown state does not.
bool CallPhaseWatchdog::isIceHealthyState(const QString& state) {
  // "RTCIceConnectionState.RTCIceConnectionStateConnected" as the WebRTC side writes it, or the bare word.
  QString name = state.section(QLatin1Char('.'), -1).toLower();
  // The prefix is 21 characters long, so "rtciceconnectionstateconnected" becomes "connected".
  if (name.startsWith(QLatin1String("rtciceconnectionstate"))) name = name.mid(21);
  return name == QLatin1String("connected") || name == QLatin1String("completed");
}

void CallPhaseWatchdog::sync(CallPhase phase) {
  std::optional<std::chrono::seconds> timeout = timeoutFor(phase, _state.reconnectWatchdogStage);
  // `timeoutFor` is static and knows only the default ring time, so the one set on this object
  // replaces it here.
  if (phase == CallPhase::ringingOut) timeout = _ringingOut;
  const QString callId = _state.currentCallId();
  if (!timeout || callId.isEmpty()) {
    cancel(QStringLiteral("phase_") + callPhaseName(phase));
    return;
  }
  // A repeated sync does not restart the clock.
  if (_timer && _callId == callId && _phase == phase) return;
  _arm(callId, phase, *timeout);
}

// Replaces whatever timer runs. It does not look at the phase in the state, so the caller must
// pass the phase the call is really in.
void CallPhaseWatchdog::_arm(const QString& callId, CallPhase phase, std::chrono::seconds timeout) {
  _dropTimer();
  _callId = callId;
  _phase = phase;
  _timer = _clock.createTimer(this);
  _timer->setSingleShot(true);
  ClockTimer* timer = _timer;
  // The lambda keeps its own copies of the call and phase, because the members are reset or
  // rebound before the expiry has finished. Comparing the timer pointer turns away a timeout from
  // a timer that has since been replaced.
  connect(timer, &ClockTimer::timeout, this, [this, timer, callId, phase, timeout] {
    if (_timer != timer) return;
    // The task is not awaited: a QCoro task starts at once and runs on by itself after the handle
    // is dropped.
    _expire(QPointer<CallPhaseWatchdog>(this), callId, phase, timeout);
  });
  _timer->start(timeout);
  _log.add(QStringLiteral("🧯 Watchdog phase armed: phase=%1, timeout=%2s")
               .arg(callPhaseName(phase), QString::number(timeout.count())));
}

// Also reached from the timer's own timeout signal, hence `deleteLater` instead of a direct
// delete. The bound call and phase are left for the caller to reset or overwrite.
void CallPhaseWatchdog::_dropTimer() {
  if (!_timer) return;
  _timer->stop();
  _timer->deleteLater();
  _timer = nullptr;
}

// Without an armed timer this does nothing and logs nothing. The reconnect stage in the session
// state is not touched.
void CallPhaseWatchdog::cancel(const QString& reason) {
  if (!_timer) return;
  _dropTimer();
  _callId.reset();
  _phase.reset();
  if (!reason.isEmpty()) _log.add(QStringLiteral("🧯 Watchdog phase cancelled (reason=%1)").arg(reason));
}

bool CallPhaseWatchdog::_stillCurrent(const QString& callId, CallPhase phase) const {
  if (_hooks.disposed && _hooks.disposed()) return false;
  return _state.currentCallId() == callId && _state.phase == phase;
}

// Static, with a guarded pointer and parameters by value, so that the coroutine can outlive the
// watchdog and notice it.
QCoro::Task<void> CallPhaseWatchdog::_expire(QPointer<CallPhaseWatchdog> self, QString callId, CallPhase phase,
                                             std::chrono::seconds timeout) {
  if (!self || !self->_stillCurrent(callId, phase)) co_return;
  // Cleared before the hooks run, so a `sync` made from one of them can arm a new timer even for
  // the same call and phase.
  self->_dropTimer();
  self->_callId.reset();
  self->_phase.reset();
  self->_log.add(QStringLiteral("🧯 Watchdog phase timeout: phase=%1, elapsed=%2s")
                     .arg(callPhaseName(phase), QString::number(timeout.count())));
  // Media that already flows settles the matter without asking the server.
  if (phase == CallPhase::connecting && self->_hooks.hasMediaReadyPeer && self->_hooks.hasMediaReadyPeer()) {
    self->_log.add(QStringLiteral(
        "🧯 Connecting watchdog: media/transport already ready, restoring connected instead of forced cleanup"));
    if (self->_hooks.transitionToConnected)
      self->_hooks.transitionToConnected(QStringLiteral("connecting_watchdog_media_ready"));
    co_return;
  }
  if (phase == CallPhase::reconnecting) {
    co_await _expireReconnecting(self, callId, timeout);
    co_return;
  }
  if (self->_hooks.checkCallStatus) {
    co_await self->_hooks.checkCallStatus(callId);
    // The status check may have ended the call or moved it on; then nothing is left to do here.
    if (!self || !self->_stillCurrent(callId, phase)) co_return;
  }
  if (phase == CallPhase::ringingOut && self->_hooks.cancelUnanswered) {
    // The peer rang the whole time: the call is unanswered, not stuck. A clean-up alone told the
    // server nothing, and the callee's devices kept ringing it.
    self->_log.add(
        QStringLiteral("🧯 Watchdog: нет ответа за %1s, отменяем звонок на сервере")
            .arg(QString::number(timeout.count())));
    co_await self->_hooks.cancelUnanswered();
    co_return;
  }
  self->_log.add(QStringLiteral("🧯 Watchdog: звонок завис в %1, выполняем forced cleanup")
                     .arg(callPhaseName(phase)));
  // Reached by a stuck connecting call, and also by an unanswered one when no `cancelUnanswered`
  // hook is set.
  if (self->_hooks.cleanup) co_await self->_hooks.cleanup(CallPhase::failed);
}

QCoro::Task<void> CallPhaseWatchdog::_expireReconnecting(QPointer<CallPhaseWatchdog> self, QString callId,
                                                         std::chrono::seconds timeout) {
  // Read before the waits, so the step taken belongs to the stage in which this expiry began.
  const int stage = self->_state.reconnectWatchdogStage;
  if (self->_hooks.checkCallStatus) {
    co_await self->_hooks.checkCallStatus(callId);
    if (!self) co_return;
  }
  if (!self->_stillCurrent(callId, CallPhase::reconnecting)) co_return;
  const bool healthy = co_await self->shouldRestoreConnectedFromReconnecting();
  if (!self || !self->_stillCurrent(callId, CallPhase::reconnecting)) co_return;
  if (healthy) {
    self->_log.add(QStringLiteral(
        "🧯 Reconnect watchdog: media/ICE already healthy, restoring connected instead of escalating"));
    if (self->_hooks.stopReconnectingTone)
      self->_hooks.stopReconnectingTone(QStringLiteral("watchdog_restore_connected"));
    if (self->_hooks.setPhase)
      self->_hooks.setPhase(CallPhase::connected, QStringLiteral("reconnect_watchdog_media_alive"));
    co_return;
  }
  CallSessionState& state = self->_state;
  // Built before the counter is raised, hence the + 1: the first escalation finds 0 and reports 1.
  const Json fields{{"call_id", toStd(callId)},
                    {"elapsed_sec", static_cast<int64_t>(timeout.count())},
                    {"escalations", state.extendedReconnectEscalations + 1}};
  if (stage == 0) {
    ++state.extendedReconnectEscalations;
    state.reconnectWatchdogStage = 1;
    self->_log.add(
        QStringLiteral("🧯 Reconnect watchdog stage1: расширяем окно восстановления и "
                       "форсируем "
                       "quality/network "
                       "recovery"));
    AppLogger::instance().w(QStringLiteral("Reconnect watchdog escalated to stage1"), fields);
    if (self->_hooks.triggerNetworkRecovery)
      self->_hooks.triggerNetworkRecovery(QStringLiteral("reconnect_watchdog_stage1"));
    // The phase does not change, so the next round is armed directly. With all stages used, a call
    // spends 30 + 30 + 60 = 120 s in timers before the clean-up.
    self->_arm(callId, CallPhase::reconnecting, kReconnecting);
    co_return;
  }
  if (stage == 1) {
    ++state.extendedReconnectEscalations;
    state.reconnectWatchdogStage = 2;
    self->_log.add(QStringLiteral("🧯 Reconnect watchdog stage2: эскалация в forced relay recovery"));
    AppLogger::instance().w(QStringLiteral("Reconnect watchdog escalated to stage2"), fields);
    const std::vector<int64_t> peers = self->_hooks.webRtcPeers ? self->_hooks.webRtcPeers() : std::vector<int64_t>{};
    // The peers were returned by value, so the loop walks its own list whatever the handler does
    // to the connections.
    for (int64_t peer : peers) {
      if (self->_hooks.handleConnectionFailedForPeer)
        self->_hooks.handleConnectionFailedForPeer(peer, QStringLiteral("reconnect_watchdog_stage2"));
    }
    self->_arm(callId, CallPhase::reconnecting, kReconnectingLast);
    co_return;
  }
  self->_log.add(QStringLiteral(
      "🧯 Reconnect watchdog stage3: восстановить связь не удалось, выполняем "
      "forced "
      "cleanup"));
  if (self->_hooks.cleanup) co_await self->_hooks.cleanup(CallPhase::failed);
}

// Tries the evidence from cheap to costly: live QUIC media, then the ICE state of every peer, then
// telemetry. With one peer "connected" and another "checking", the ICE test fails and a telemetry
// count of 0 silent peers still restores the call. Having no peers and no QUIC media means no.
QCoro::Task<bool> CallPhaseWatchdog::shouldRestoreConnectedFromReconnecting() {
  if (_state.phase != CallPhase::reconnecting) co_return false;
  if (_hooks.hasLiveQuicInboundMedia && _hooks.hasLiveQuicInboundMedia()) co_return true;
  const std::vector<int64_t> peers = _hooks.webRtcPeers ? _hooks.webRtcPeers() : std::vector<int64_t>{};
  if (peers.empty()) co_return false;
  bool allHealthy = true;
  for (int64_t peer : peers) {
    if (!_hooks.peerIceState || !isIceHealthyState(_hooks.peerIceState(peer))) allHealthy = false;
  }
  if (allHealthy) co_return true;
  if (!_hooks.networkTelemetrySummary) co_return false;
  // From this wait on only locals are used, as the watchdog may be gone when it resumes.
  const Json summary = co_await _hooks.networkTelemetrySummary();
  Json count;
  if (summary.is_object()) {
    if (summary.contains("noInboundRtpPeers"))
      count = summary["noInboundRtpPeers"];
    else if (summary.contains("no_inbound_rtp_peers"))
      count = summary["no_inbound_rtp_peers"];
  }
  // A missing or unreadable count gives no value and so no restore; only an explicit 0 does.
  const std::optional<int64_t> silent = CallSessionReadout::safeInt(count);
  const bool restore = silent && *silent == 0;
  co_return restore;
}

}  // namespace tamrix
