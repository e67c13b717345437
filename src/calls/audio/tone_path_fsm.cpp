/*
 * Turns call phase changes into tone states and runs the sounds that go with each move.
 * `applyPhase` maps the new phase to a state and hands a real change to `_transition`, as `reset`
 * does for the way back to silent. `_transition` works in a fixed order: stop the ringback, play
 * the connection cue, then start the ringback or report the state as entered. A tone that fails is
 * logged and does not stop the move.
 */
#include "calls/audio/tone_path_fsm.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/wire_platform.h"
#include "logging/remote_logger_service.h"

#include <QPointer>

namespace tamrix {

namespace {

// Call it only inside a catch block; elsewhere `std::current_exception()` is null.
QString pathFsmErrorText() { return exceptionMessage(std::current_exception(), QStringLiteral("unknown error")); }

}  // namespace

QString tonePathStateName(TonePathState state) {
  switch (state) {
    case TonePathState::silent:
      return QStringLiteral("silent");
    case TonePathState::ringback:
      return QStringLiteral("ringback");
    case TonePathState::inCall:
      return QStringLiteral("inCall");
    case TonePathState::reconnecting:
      return QStringLiteral("reconnecting");
  }
  return QStringLiteral("silent");
}

TonePathFsm::TonePathFsm(Tones tones, RemoteLoggerService& remote, Clock& clock, QObject* parent)
    : QObject(parent), _tones(std::move(tones)), _remote(remote), _clock(clock) {}

// Keeps a throwing `callId` from breaking a transition: it gives JSON null, while a missing
// callback gives an empty string.
Json TonePathFsm::_safeCallId() const {
  try {
    return _tones.callId ? Json(_tones.callId().toStdString()) : Json("");
  } catch (...) {
    return Json(nullptr);
  }
}

void TonePathFsm::_emit(const QString& event, Json fields, const QString& level) {
  Json extra = Json::object();
  extra["event"] = event.toStdString();
  // Copied last, so a field named `event` would replace the one set above.
  for (auto it = fields.begin(); it != fields.end(); ++it) extra[it.key()] = it.value();
  const QString message = QStringLiteral("CALL_TONE event=%1").arg(event);
  const LogLevel logLevel = level == QLatin1String("w")   ? LogLevel::warning
                            : level == QLatin1String("e") ? LogLevel::error
                                                          : LogLevel::info;
  _remote.log(logLevel, message, extra);
}

QCoro::Task<void> TonePathFsm::applyPhase(CallPhase from, CallPhase to) {
  TonePathState next = TonePathState::silent;
  switch (to) {
    case CallPhase::ringingOut:
      next = TonePathState::ringback;
      break;
    case CallPhase::connecting:
      // A ringback that is on keeps sounding while the call connects: ringingOut then connecting
      // maps ringback to ringback and is logged as a skip. From any other state connecting means
      // silent.
      next = _state == TonePathState::ringback ? TonePathState::ringback : TonePathState::silent;
      break;
    case CallPhase::connected:
      next = TonePathState::inCall;
      break;
    case CallPhase::reconnecting:
      next = TonePathState::reconnecting;
      break;
    default:
      next = TonePathState::silent;
      break;
  }
  if (next == _state) {
    _emit(QStringLiteral("phase_idempotent_skip"), Json{{"state", tonePathStateName(_state).toStdString()},
                                                        {"from", callPhaseName(from).toStdString()},
                                                        {"to", callPhaseName(to).toStdString()}});
    co_return;
  }
  auto moving = _transition(QPointer<TonePathFsm>(this), next, from, to, std::nullopt);
  co_await moving;
}

QCoro::Task<void> TonePathFsm::reset() {
  if (_state == TonePathState::silent) co_return;
  auto moving = _transition(QPointer<TonePathFsm>(this), TonePathState::silent, std::nullopt, std::nullopt,
                            QStringLiteral("cleanup_internal"));
  co_await moving;
}

QCoro::Task<void> TonePathFsm::_transition(QPointer<TonePathFsm> self, TonePathState next,
                                           std::optional<CallPhase> from, std::optional<CallPhase> to,
                                           std::optional<QString> reason) {
  // Static and given a `QPointer`, because the coroutine can outlive the object; past each wait
  // `self` must be tested before use.
  if (!self) co_return;
  const TonePathState previous = self->_state;
  // Set before any wait: a phase change arriving meanwhile maps from the newest state.
  self->_state = next;
  Json fields = Json::object();
  fields["from_state"] = tonePathStateName(previous).toStdString();
  fields["to_state"] = tonePathStateName(next).toStdString();
  if (from) fields["phase_from"] = callPhaseName(*from).toStdString();
  if (to) fields["phase_to"] = callPhaseName(*to).toStdString();
  if (reason) fields["reason"] = reason->toStdString();
  fields["platform"] = wire::kClientPlatform;  // the server reads its events by this value
  // Read once here, so every event of this move carries the same call id even if the call changes
  // during a wait.
  fields["call_id"] = self->_safeCallId();

  if (previous == TonePathState::ringback && next != TonePathState::ringback) {
    std::optional<QString> failure;
    try {
      auto stopping = self->_tones.stopRingback();
      co_await stopping;
    } catch (...) {
      failure = pathFsmErrorText();
    }
    if (!self) co_return;
    if (failure) {
      Json failed = fields;
      failed["error"] = failure->toStdString();
      self->_emit(QStringLiteral("ringback_stop_failed"), failed, QStringLiteral("w"));
    } else {
      Json stopped = fields;
      // Present only if the start was recorded: started at 5000 and stopped at 12500 gives 7500.
      // After a failed stop the start time is kept.
      if (self->_ringbackStartedAt) stopped["duration_ms"] = self->_clock.monotonicMs() - *self->_ringbackStartedAt;
      self->_ringbackStartedAt.reset();
      self->_emit(QStringLiteral("ringback_stopped"), stopped);
    }
  }

  // The phases are optionals, so `reset`, which passes none, never plays the cue; nor does a jump
  // to connected from a phase other than these three.
  if (next == TonePathState::inCall && to == CallPhase::connected &&
      (from == CallPhase::ringingOut || from == CallPhase::connecting || from == CallPhase::reconnecting)) {
    std::optional<QString> failure;
    try {
      auto cue = self->_tones.playConnectingChirp();
      co_await cue;
    } catch (...) {
      failure = pathFsmErrorText();
    }
    if (!self) co_return;
    if (failure) {
      Json failed = fields;
      failed["error"] = failure->toStdString();
      self->_emit(QStringLiteral("connection_cue_failed"), failed, QStringLiteral("w"));
    } else {
      self->_emit(QStringLiteral("connection_cue_played"), fields);
    }
  }

  if (next == TonePathState::ringback) {
    std::optional<QString> failure;
    try {
      auto starting = self->_tones.playRingback();
      co_await starting;
    } catch (...) {
      failure = pathFsmErrorText();
    }
    if (!self) co_return;
    if (failure) {
      Json failed = fields;
      failed["error"] = failure->toStdString();
      self->_emit(QStringLiteral("ringback_start_failed"), failed, QStringLiteral("w"));
    } else {
      // Taken after `playRingback` completes, so the duration leaves out the time it took to
      // start.
      self->_ringbackStartedAt = self->_clock.monotonicMs();
      self->_emit(QStringLiteral("ringback_started"), fields);
    }
  } else {
    // Sent last, after a stopped ringback or the cue has been reported; ringback itself reports
    // started or failed instead.
    self->_emit(QStringLiteral("state_entered"), fields);
  }
}

}  // namespace tamrix
