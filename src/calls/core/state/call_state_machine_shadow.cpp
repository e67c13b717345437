/*
 * Judges phase changes against a fixed table and reports those that break it. A caller asks
 * `evaluateTransition` first, commits the phase itself when the decision is not blocked, and then
 * has to pass the new phase to `setExpectedPhase`, because the evaluation leaves the remembered
 * phase alone. The violation count grows until `reset`.
 */
#include "calls/core/state/call_state_machine_shadow.h"

#include "logging/logger.h"

#include <initializer_list>

namespace tamrix {

namespace {

bool oneOf(CallPhase phase, std::initializer_list<CallPhase> phases) {
  for (CallPhase candidate : phases) {
    if (candidate == phase) return true;
  }
  return false;
}

}  // namespace

CallStateMachineShadow::CallStateMachineShadow(CallIdForLogs callIdForLogs, CallPhase initial)
    : _callIdForLogs(std::move(callIdForLogs)), _expected(initial) {}

// No phase lists itself, so a repeated phase such as connected to connected counts as a violation.
bool CallStateMachineShadow::isTransitionAllowed(CallPhase from, CallPhase to) {
  using P = CallPhase;
  switch (from) {
    case P::idle:
      return oneOf(to, {P::preparing, P::ringingIn, P::ringingOut, P::ended, P::failed});
    case P::preparing:
      return oneOf(to, {P::ringingOut, P::connecting, P::connected, P::failed, P::ended, P::idle});
    case P::ringingOut:
      return oneOf(to, {P::connecting, P::connected, P::failed, P::ended, P::idle});
    case P::ringingIn:
      return oneOf(to, {P::preparing, P::connecting, P::failed, P::ended, P::idle});
    case P::connecting:
      return oneOf(to, {P::connected, P::reconnecting, P::failed, P::ended, P::idle});
    case P::connected:
      return oneOf(to, {P::reconnecting, P::failed, P::ended, P::idle});
    case P::reconnecting:
      return oneOf(to, {P::connected, P::failed, P::ended, P::idle});
    case P::ended:
      // A new call may start right after one ended.
      return oneOf(to, {P::idle, P::preparing, P::failed});
    case P::failed:
      return oneOf(to, {P::idle, P::preparing});
  }
  // Reached only by a value outside the enum; it allows nothing.
  return false;
}

CallPhaseDecision CallStateMachineShadow::evaluateTransition(const QString& context, CallPhase from,
                                                             CallPhaseEnforcementMode mode, const QString& reason,
                                                             CallPhase to) {
  const QString id = _callIdForLogs ? _callIdForLogs() : QString();
  const QString callId = id.isEmpty() ? QStringLiteral("null") : id;
  QString tail;
  if (!reason.trimmed().isEmpty()) tail += QStringLiteral(" reason=") + reason;
  if (!context.trimmed().isEmpty()) tail += QLatin1Char(' ') + context;
  // False when the change starts from a phase other than the one last committed.
  const bool expected = from == _expected;
  if (!expected) {
    AppLogger::instance().w(QStringLiteral("CALL_PHASE_SHADOW_MISMATCH call_id=%1 expected=%2 from=%3 to=%4")
                                .arg(callId, callPhaseName(_expected), callPhaseName(from), callPhaseName(to)) +
                            tail);
  }
  const bool allowed = isTransitionAllowed(from, to);
  // Counted and logged in every mode; the mode only picks error or warning.
  if (!allowed) {
    ++_violations;
    const QString line = QStringLiteral("CALL_PHASE_VIOLATION call_id=%1 from=%2 to=%3")
                             .arg(callId, callPhaseName(from), callPhaseName(to)) +
                         tail;
    if (mode == CallPhaseEnforcementMode::strict)
      AppLogger::instance().e(line);
    else
      AppLogger::instance().w(line);
  }
  // Refusal needs all three conditions. In strict mode idle to connected is blocked while idle is
  // expected; if preparing is expected, the same change is logged and counted but goes through.
  return CallPhaseDecision{!allowed && mode == CallPhaseEnforcementMode::strict && expected};
}

// Goes back to idle, whatever initial phase the constructor was given.
void CallStateMachineShadow::reset() {
  _expected = CallPhase::idle;
  _violations = 0;
}

}  // namespace tamrix
