/*
 * Moves one call's shared session state from phase to phase and takes the call apart at its end.
 * Phase changes made through setPhase update the state first, then drive the media ports and
 * hooks, and finally emit a signal for listeners. Teardown is a coroutine that waits on slow
 * device and network steps under time limits, so after each wait it asks whether this object still
 * exists and whether its call is still the current one. A lighter clean-up clears the state before
 * a new call, and the text helpers turn free-form end reasons into a small set of result codes.
 */
#include "calls/core/flows/call_phase_runner.h"

#include "calls/core/state/call_error_model.h"
#include "calls/core/state/call_log.h"
#include "calls/keys/call_encryption_manager.h"
#include "calls/models/call_duration_text.h"
#include "calls/signaling/i_call_signaling_service.h"
#include "config/api_config.h"
#include "core/await_within.h"
#include "core/clock.h"
#include "logging/leveled_logger.h"
#include "services/realtime/quic_realtime_chat_service.h"

namespace tamrix {

namespace {

// Built on first use, so the logger does not depend on the initialisation order of statics in
// other translation units.
const LeveledLogger& phaseLog() {
  static const LeveledLogger log(QStringLiteral("CallService"));
  return log;
}

// Gives a step without a result the value true, so that awaitWithin can tell completion from an
// empty optional on time-out. The step is taken by value because the coroutine frame must own it
// across the suspension.
QCoro::Task<bool> runStep(CallMediaPorts::Step step) {
  co_await step();
  co_return true;
}

QString phaseReason(CallPhase phase) { return QStringLiteral("phase_") + callPhaseName(phase); }

bool isRinging(CallPhase phase) { return phase == CallPhase::ringingIn || phase == CallPhase::ringingOut; }

// Idle counts as an end too, so a direct move to idle also clears the connecting time and the
// minimised flag.
bool isEnd(CallPhase phase) {
  return phase == CallPhase::ended || phase == CallPhase::failed || phase == CallPhase::idle;
}

}  // namespace

// Ports and hooks may be left empty: their callers here test each one first, or pass it to
// _bounded, which treats an empty step as done.
CallPhaseRunner::CallPhaseRunner(CallSessionState& state, Clock& clock, CallLog& log, CallMediaPorts media, Hooks hooks,
                                 QObject* parent)
    : QObject(parent), _state(state), _clock(clock), _log(log), _media(std::move(media)), _hooks(std::move(hooks)) {}

// A phase added to the enum later falls into the default and counts as inactive until it is listed
// here; setPhase passes this answer on to the realtime chat service.
bool CallPhaseRunner::isCallActivePhase(CallPhase phase) {
  switch (phase) {
    case CallPhase::preparing:
    case CallPhase::ringingOut:
    case CallPhase::ringingIn:
    case CallPhase::connecting:
    case CallPhase::connected:
    case CallPhase::reconnecting:
      return true;
    default:
      return false;
  }
}

// Asking for the phase already held does nothing at all, so the earlier reason stays and no signal
// is emitted. Otherwise the change can still be refused twice, by the ringing check and by
// admitTransition, and in both cases phase, timers and media stay as they were.
void CallPhaseRunner::setPhase(CallPhase target, const QString& reason) {
  if (target == _state.phase) return;
  const QString trimmed = reason.trimmed();
  // Replaced before the checks: a refused change still says why it was asked for.
  _state.lastPhaseReason = trimmed;
  const CallPhase previous = _state.phase;
  // Ringing needs a call id: without one the request is only logged as blocked. Other phases are
  // not held to this.
  if (isRinging(target) && _state.effectiveCallIdForLogs().isEmpty()) {
    QString line = QStringLiteral("CALL_PHASE_BLOCKED call_id=null from=%1 to=%2")
                       .arg(callPhaseName(previous), callPhaseName(target));
    if (!trimmed.isEmpty()) line += QStringLiteral(" reason=") + trimmed;
    phaseLog().warning(line);
    return;
  }
  if (_hooks.admitTransition && !_hooks.admitTransition(previous, target, trimmed)) return;
  // The phase is written before any port or hook runs, so code they call that reads the state sees
  // the new phase.
  _state.phase = target;
  if (_media.syncAudioRoutingGate) _media.syncAudioRoutingGate(target);
  const bool wantsDevices = isRinging(target) || target == CallPhase::connecting || target == CallPhase::connected;
  // The flag limits this to one run until it is cleared, so ringing, connecting and connected in
  // turn ready the devices once. It is set before the call, so a nested phase change does not
  // repeat the work.
  if (wantsDevices && !_state.audioDevicesReadied && _media.readyAudioDevices) {
    _state.audioDevicesReadied = true;
    _media.readyAudioDevices();
  }
  // Each stay in reconnecting escalates from its first stage.
  _state.reconnectWatchdogStage = 0;
  if (_hooks.phaseEffects) _hooks.phaseEffects(target);
  const int64_t now = _clock.monotonicMs();
  // Any phase other than ringing clears the ring start, so a value here means the call is ringing
  // now.
  _state.ringStartMs = isRinging(target) ? std::optional<int64_t>(now) : std::nullopt;
  if (target == CallPhase::connecting) _state.connectingSinceMs = now;
  if (target == CallPhase::connected) {
    // Uses the monotonic clock, so a change of the system time does not distort it: connecting at
    // 1000 and connected at 3500 logs 2500.
    if (_state.connectingSinceMs) {
      const int64_t elapsed = now - *_state.connectingSinceMs;
      _log.add(QStringLiteral("⏱️ CALL_METRIC connecting_to_connected_ms=") + QString::number(elapsed));
      _log.remote(QStringLiteral("Call metric: connecting_to_connected"),
                  Json{{"call_id", toStd(_state.effectiveCallIdForLogs())}, {"elapsedMs", elapsed}});
    }
    if (_media.syncQosTelemetry) _media.syncQosTelemetry(target);
  }
  if (isEnd(target)) {
    if (_media.syncQosTelemetry) _media.syncQosTelemetry(target);
    _state.connectingSinceMs.reset();
    _state.userMinimised = false;
  }
  _state.reconnectingSinceMs = target == CallPhase::reconnecting ? std::optional<int64_t>(now) : std::nullopt;
  if (_media.syncConnectedProbes) {
    const bool connected = target == CallPhase::connected;
    // A connected call passes on the caller's reason, or "phase_connected" if that was blank; the
    // other phases pass their own name and drop the caller's reason.
    _media.syncConnectedProbes(connected, connected && !trimmed.isEmpty() ? trimmed
                                          : connected                     ? QStringLiteral("phase_connected")
                                                                          : phaseReason(target));
  }
  if (_media.syncProximityAndWakeLock) _media.syncProximityAndWakeLock(target, phaseReason(target));
  QuicRealtimeChatService::setCallInProgress(isCallActivePhase(target));
  if (_hooks.transitionCommitted) _hooks.transitionCommitted(previous, target, trimmed);
  if (_media.applyTones) _media.applyTones(previous, target);
  if (_media.tellAudioManagerPhase) _media.tellAudioManagerPhase(target);
  if (_media.stopReconnectingTone) {
    if (previous == CallPhase::reconnecting) _media.stopReconnectingTone(phaseReason(target));
    // Reaching connected stops the tone whatever the previous phase was, not only when coming out
    // of reconnecting.
    if (target == CallPhase::connected) _media.stopReconnectingTone(QStringLiteral("connected"));
  }
  if (_media.syncRingtone) _media.syncRingtone(target);
  _log.add(QStringLiteral("📞 Фаза: %1 → %2").arg(callPhaseName(previous), callPhaseName(target)));
  // Emitted last, when timestamps, media and tones already match the new phase.
  Q_EMIT changed();
}

// Runs one teardown step so that neither a hang nor an exception can stop the steps after it. True
// means the step finished or was empty; false means it timed out, threw, or this object was
// destroyed meanwhile, which is why callers check their own pointer again after the wait.
QCoro::Task<bool> CallPhaseRunner::_bounded(std::chrono::milliseconds limit, CallMediaPorts::Step step,
                                            QString failureText) {
  if (!step) co_return true;
  QPointer<CallPhaseRunner> self(this);
  std::function<QCoro::Task<bool>()> start = [step]() { return runStep(step); };
  QString failure;
  try {
    const std::optional<bool> done = co_await awaitWithin<bool>(_clock, limit, std::move(start));
    if (!done) failure = QStringLiteral("timeout");
  } catch (...) {
    failure = call_errors::errorText(std::current_exception());
  }
  // Must come before the log line, since _log is a member and the object may have gone during the
  // wait.
  if (!self) co_return false;
  if (failure.isEmpty()) co_return true;
  _log.add(failureText + failure);
  co_return false;
}

// Ends the call that is current on entry. Each co_await lets other code run, so a newer call may
// take over the state midway; steps that would touch its objects are guarded by current(), while
// history and the final chat event use the values captured at the top.
QCoro::Task<void> CallPhaseRunner::cleanupInternal(CallPhase setPhaseTo) {
  QPointer<CallPhaseRunner> self(this);
  // What the clean-up ends is the call of this moment: its epoch and its record, taken now.
  const uint64_t epoch = _epoch;
  const QString callId = _state.currentCallId();
  const std::optional<int64_t> chatId = _state.chatId;
  const bool historyRecorded = _state.historyRecorded;
  // A newer call may hold the state by the time the record is written: the old call's facts.
  const CallSessionState entered = _state;
  const std::optional<QString> enteredDetail = deriveCallResultDetail(setPhaseTo);
  // The pointer is tested first, because reading _epoch through a destroyed object would be
  // invalid.
  const auto current = [&self, this, epoch] { return self && _epoch == epoch; };
  if (setPhaseTo == CallPhase::ended && !callId.isEmpty() && _hooks.callEnded) _hooks.callEnded(callId);

  if (_media.voicePersonaReset) _media.voicePersonaReset();
  if (_hooks.stopStatusPolling) _hooks.stopStatusPolling();
  if (_hooks.cancelRingTimer) _hooks.cancelRingTimer();
  if (_media.stopCallTimers) _media.stopCallTimers();
  co_await _bounded(kDeviceStepLimit, _media.proximityOff,
                    QStringLiteral("⚠️ Не удалось выключить proximity (timeout/ошибка): "));
  if (!self) co_return;
  if (current()) {
    _state.preparing = false;
    if (_media.forgetPrewarmedIce) _media.forgetPrewarmedIce();
  }
  co_await _bounded(kOverlayLimit, _media.hideOverlay,
                    QStringLiteral("⚠️ Не удалось скрыть call overlay (timeout/ошибка): "));
  if (!self) co_return;
  if (current()) {
    co_await _bounded(
        kDeviceStepLimit, _media.wakeLockOff,
        QStringLiteral("⚠️ Не удалось выключить wake lock (timeout/ошибка): "));
    if (!self) co_return;
  }
  co_await _bounded(
      kBackgroundLimit, _media.stopBackgroundService,
      QStringLiteral("⚠️ Не удалось остановить BackgroundService (timeout/ошибка): "));
  if (!self) co_return;
  if (current()) {
    const bool speakerOff = co_await _bounded(
        kDeviceStepLimit, _media.speakerphoneOff,
        QStringLiteral(
            "⚠️ Не удалось выключить громкую связь (timeout/ошибка): "));
    if (!self) co_return;
    // The audio manager is reset only if the speakerphone step succeeded and no newer call arrived
    // while it was awaited.
    if (speakerOff && current() && _media.resetAudioManager) _media.resetAudioManager();
  }
  if (current()) {
    _stopDurationTimer(true);
    if (_media.resetTones) _media.resetTones();
    if (_media.cancelIceTimers) _media.cancelIceTimers();
  }
  // The old call's history is written with what it was at entry, whoever holds the state now.
  if (current() ? !_state.historyRecorded : !historyRecorded) {
    if (_media.recordHistory) {
      if (current())
        _media.recordHistory(setPhaseTo, _state, deriveCallResultDetail(setPhaseTo));
      else
        _media.recordHistory(setPhaseTo, entered, enteredDetail);
    }
    // Setting this after a takeover would mark the newer call as recorded, and its own history
    // would then be skipped.
    if (current()) _state.historyRecorded = true;
  }
  if (current()) {
    co_await _bounded(kQuicMediaLimit, _media.stopQuicMedia, QStringLiteral("⚠️ Ошибка stop QUIC media: "));
    if (!self) co_return;
  }
  if (current()) {
    if (_media.forgetCallAudioKey) _media.forgetCallAudioKey();
    // The channel is asked for again after the waits below rather than kept, as the hook may
    // return another one or none by then.
    ICallSignalingService* channel = _hooks.signaling ? _hooks.signaling() : nullptr;
    CallMediaPorts::Step disconnect;
    if (channel) disconnect = [channel]() { return channel->disconnect(); };
    co_await _bounded(kSignalingLimit, disconnect,
                      QStringLiteral("⚠️ Ошибка disconnect signaling (timeout/ошибка): "));
    if (!self) co_return;
  }
  if (current()) {
    if (_media.stopWebRtcStats) _media.stopWebRtcStats();
    co_await _bounded(kWebRtcLimit, _media.disposeWebRtc,
                      QStringLiteral("⚠️ Ошибка dispose WebRTC (timeout/ошибка): "));
    if (!self) co_return;
  }
  if (current()) {
    if (ICallSignalingService* channel = _hooks.signaling ? _hooks.signaling() : nullptr) channel->clearContext();
    ApiConfig::endCallRoutingSession();
    // Has to be derived before resetCall, because it reads the duration, the last reason and the
    // end text of the ending call; it is stored again after the reset.
    const std::optional<QString> endedDetail = deriveCallResultDetail(setPhaseTo);
    if (_hooks.resetCallState) _hooks.resetCallState();
    _state.resetCall();
    _state.endedDetail = endedDetail;
    // Keeps the ended call's id available to setPhase and its hooks after the reset has cleared
    // the call, and is dropped right afterwards.
    _state.logCallId = callId.isEmpty() ? std::nullopt : std::optional<QString>(callId);
    setPhase(setPhaseTo, QStringLiteral("cleanupInternal"));
    _state.logCallId.reset();
  } else {
    _log.add(QStringLiteral("🧯 cleanup of %1: a newer call began, its objects stay")
                 .arg(callId.isEmpty() ? QStringLiteral("none") : callId));
  }
  // Sent even when a newer call has taken over, since it names the old call and chat; a clean-up
  // without a call id sends nothing.
  if (!callId.isEmpty()) Q_EMIT chatSync(CallChatSyncEvent{CallChatSyncAction::clearActiveCall, callId, chatId});
}

// Clears leftovers ahead of a new call. Unlike cleanupInternal it sets no time limits on its
// waits, records no history, and writes the phase directly, so the transition hooks, tones and
// ringtone are not triggered.
QCoro::Task<void> CallPhaseRunner::softCleanup() {
  QPointer<CallPhaseRunner> self(this);
  _log.add(QStringLiteral("🧹 Очистка состояния перед новым звонком..."));
  _state.historyRecorded = false;
  _state.chatSummarySent = false;
  if (_hooks.forgetCallScopedRouting) _hooks.forgetCallScopedRouting();
  if (ICallSignalingService* channel = _hooks.signaling ? _hooks.signaling() : nullptr) {
    try {
      co_await channel->disconnect();
    } catch (...) {
      _log.add(QStringLiteral("⚠️ Ошибка отключения сигнализации: ") +
               call_errors::errorText(std::current_exception()));
    }
    if (!self) co_return;
    if (ICallSignalingService* still = _hooks.signaling ? _hooks.signaling() : nullptr) still->clearContext();
  }
  ApiConfig::endCallRoutingSession();
  if (_media.disposeWebRtc) {
    try {
      co_await _media.disposeWebRtc();
    } catch (...) {
      _log.add(QStringLiteral("⚠️ Ошибка очистки WebRTC: ") +
               call_errors::errorText(std::current_exception()));
    }
    if (!self) co_return;
  }
  _stopDurationTimer(false);
  // Inside an outgoing start the new call is already preparing: that phase and its status stay.
  const bool insideStart = _state.startingOutgoing && _state.phase == CallPhase::preparing;
  const bool preparing = _state.preparing;
  const auto detail = _state.detailStatus;
  if (_hooks.resetCallState) _hooks.resetCallState();
  _state.resetCall();
  if (insideStart) {
    _state.startingOutgoing = true;
    _state.preparing = preparing;
    _state.detailStatus = detail;
  } else {
    _state.phase = CallPhase::idle;
    _state.preparing = false;
    _state.detailStatus.reset();
  }
  Q_EMIT changed();
  _log.add(QStringLiteral("✅ Состояние очищено"));
}

void CallPhaseRunner::startDurationTimer() {
  // The same call coming back to connected (after a reconnect, or with its media on another
  // transport) goes on counting: only a new call starts from zero.
  if (_durationTimer && !_durationCallId.isEmpty() && _durationCallId == _state.currentCallId()) return;
  _stopDurationTimer(false);
  _durationCallId = _state.currentCallId();
  _state.duration = std::chrono::seconds(0);
  Q_EMIT durationChanged(_state.duration);
  _durationTimer = _clock.createTimer(this);
  _durationTimer->setSingleShot(false);
  // The duration counts ticks, not wall time: a suspended machine does not inflate a call.
  connect(_durationTimer, &ClockTimer::timeout, this, [this] {
    _state.duration += std::chrono::seconds(1);
    Q_EMIT durationChanged(_state.duration);
  });
  _durationTimer->start(std::chrono::seconds(1));
  _log.add(QStringLiteral("⏱️ Таймер звонка запущен"));
}

// Leaves the duration untouched: cleanupInternal stops the timer first and still needs the final
// length for the history and the result detail. Without a running timer it does nothing, so
// repeated calls are harmless.
void CallPhaseRunner::_stopDurationTimer(bool log) {
  if (!_durationTimer) return;
  _durationTimer->stop();
  // Deferred deletion, so that a stop reached from the timer's own timeout does not destroy the
  // sender while it is still emitting.
  _durationTimer->deleteLater();
  _durationTimer = nullptr;
  if (log)
    _log.add(QStringLiteral("⏱️ Таймер звонка остановлен (%1)")
                 .arg(callDurationText(_state.duration)));
}

// Blank text counts as no status, and text equal to the current one after trimming emits no
// signal.
void CallPhaseRunner::setDetailStatus(const std::optional<QString>& text) {
  std::optional<QString> next;
  if (text && !text->trimmed().isEmpty()) next = text->trimmed();
  if (next == _state.detailStatus) return;
  _state.detailStatus = next;
  Q_EMIT changed();
}

// Reduces a reason to a code by substring, first match wins: " Call-Rejected " becomes
// "call_rejected" and then "declined", while "busy_timeout" gives "busy". Unmatched text comes
// back lowercased with underscores, which is how "answered_elsewhere" reaches
// deriveCallResultDetail.
QString CallPhaseRunner::normalizeTerminalReason(const std::optional<QString>& reason) {
  const QString text = reason.value_or(QString()).trimmed().toLower().replace(QLatin1Char('-'), QLatin1Char('_'));
  if (text.isEmpty()) return QStringLiteral("unknown");
  if (text.contains(QLatin1String("busy")) || text.contains(QStringLiteral("занят"))) return QStringLiteral("busy");
  if (text.contains(QLatin1String("timeout")) || text.contains(QLatin1String("no_answer")) ||
      text.contains(QLatin1String("missed")))
    return QStringLiteral("no_answer");
  if (text.contains(QLatin1String("decline")) || text.contains(QLatin1String("reject")))
    return QStringLiteral("declined");
  return text;
}

// Compares whole codes, so the input must already have gone through normalizeTerminalReason; a raw
// "rejected" would give no text.
std::optional<QString> CallPhaseRunner::endTextForTerminalReason(const QString& normalised) {
  if (normalised == QLatin1String("busy")) return QStringLiteral("Собеседник занят");
  if (normalised == QLatin1String("no_answer")) return QStringLiteral("Собеседник не ответил");
  if (normalised == QLatin1String("declined")) return QStringLiteral("Собеседник сбросил звонок");
  return std::nullopt;
}

// Explains why a call never got going; one counted second is enough to give none. The last phase
// reason is tried first, then the end text, and only then the host's failed call as "not_reached".
std::optional<QString> CallPhaseRunner::deriveCallResultDetail(CallPhase phase) const {
  if (_state.duration >= std::chrono::seconds(1)) return std::nullopt;
  const QString reason = normalizeTerminalReason(_state.lastPhaseReason);
  if (reason == QLatin1String("busy") || reason == QLatin1String("no_answer") || reason == QLatin1String("declined") ||
      reason == QLatin1String("answered_elsewhere"))
    return reason;
  // Recognises the texts of endTextForTerminalReason as well as English ones: "Собеседник сбросил
  // звонок" contains "сброс" and gives "declined".
  const QString end = _state.endText.value_or(QString()).toLower();
  if (end.contains(QLatin1String("busy")) || end.contains(QStringLiteral("занят"))) return QStringLiteral("busy");
  if (end.contains(QStringLiteral("не ответил")) || end.contains(QLatin1String("no answer")) ||
      end.contains(QLatin1String("no_answer")))
    return QStringLiteral("no_answer");
  if (end.contains(QStringLiteral("сброс")) || end.contains(QLatin1String("declined")) ||
      end.contains(QStringLiteral("отклонил")))
    return QStringLiteral("declined");
  // Depends on the phase passed in, not the stored one: the same unanswered host call yields
  // "not_reached" for failed but none for ended.
  if (_state.isHost && phase == CallPhase::failed) return QStringLiteral("not_reached");
  return std::nullopt;
}

// An empty string stands for no known result.
QString CallPhaseRunner::deriveOutgoingStatusHint() const {
  return deriveCallResultDetail(_state.phase).value_or(QString());
}

}  // namespace tamrix
