/*
 * Judges remote end events by what this device knows of the call and returns a decision, which the
 * caller carries out. Local accepts are kept with a monotonic deadline, connected calls in a set
 * that only `resetCall` shrinks. The phases have to be reported through `markCallPhase`: until a
 * connected phase was seen, an end event for a call accepted here is skipped. Ids are trimmed on
 * entry, so padding does not split a call in two.
 */
#include "services/call_events/call_terminal_arbiter.h"

namespace tamrix {

void CallTerminalArbiter::_prune(int64_t nowMs) {
  for (auto it = _localAcceptedUntilMs.begin(); it != _localAcceptedUntilMs.end();)
    it = it.value() <= nowMs ? _localAcceptedUntilMs.erase(it) : std::next(it);
}

void CallTerminalArbiter::markLocalAccepted(const QString& callId) {
  const QString id = callId.trimmed();
  if (id.isEmpty()) return;
  const int64_t now = _clock.monotonicMs();
  // A repeated accept replaces the deadline: marked at 1000 ms and again at 20000 ms, the call
  // counts as accepted until 55000 ms.
  _localAcceptedUntilMs.insert(id, now + kLocalAcceptWindow.count());
  _prune(now);
}

bool CallTerminalArbiter::isLocalAccepted(const QString& callId) {
  const QString id = callId.trimmed();
  if (id.isEmpty()) return false;
  const int64_t now = _clock.monotonicMs();
  _prune(now);
  const auto it = _localAcceptedUntilMs.constFind(id);
  return it != _localAcceptedUntilMs.constEnd() && it.value() > now;
}

void CallTerminalArbiter::markCallPhase(const QString& callId, CallPhase phase) {
  const QString id = callId.trimmed();
  if (id.isEmpty()) return;
  // Later phases do not take the id out again, so a call that drops to `ended` still counts as
  // once connected.
  if (phase == CallPhase::connected || phase == CallPhase::reconnecting) _everConnected.insert(id);
}

bool CallTerminalArbiter::wasEverConnected(const QString& callId) const {
  const QString id = callId.trimmed();
  return !id.isEmpty() && _everConnected.contains(id);
}

void CallTerminalArbiter::resetCall(const QString& callId) {
  const QString id = callId.trimmed();
  _localAcceptedUntilMs.remove(id);
  _everConnected.remove(id);
}

bool CallTerminalArbiter::_isLocallyActivePhase(std::optional<CallPhase> phase) {
  // `ringingIn` is not active: nobody has answered here yet, so a remote end must get through.
  if (!phase) return false;
  switch (*phase) {
    case CallPhase::preparing:
    case CallPhase::ringingOut:
    case CallPhase::connecting:
    case CallPhase::connected:
    case CallPhase::reconnecting:
      return true;
    default:
      return false;
  }
}

CallTerminalDecision CallTerminalArbiter::decideRemoteTerminal(const QString& callId, const QString& eventType,
                                                               bool isCurrentCall, bool answeredHereSuppressed,
                                                               bool ringingThisCall, bool localAcceptInFlight,
                                                               bool terminalSuppressed,
                                                               std::optional<CallPhase> phase) {
  const QString id = callId.trimmed();
  if (id.isEmpty()) return CallTerminalDecision::skip(QStringLiteral("missing_call_id"));
  if (terminalSuppressed) return CallTerminalDecision::skip(QStringLiteral("terminal_suppressed"));
  const bool acceptedHere = answeredHereSuppressed || isLocalAccepted(id);
  // `phase` belongs to the current call and says nothing about an event for another one.
  const bool activeHere = isCurrentCall && (localAcceptInFlight || _isLocallyActivePhase(phase));
  const bool everConnected = wasEverConnected(id);
  // An own call that still rings at the peer has nothing local for the event to race: the end is
  // the peer's answer (a decline, busy, no answer) and ends the call here too. Dropping it left
  // the caller ringing until the status poll ended the call without its reason.
  const bool ringingOutHere = isCurrentCall && phase == CallPhase::ringingOut && !acceptedHere && !localAcceptInFlight;
  // A call accepted 3 s ago and still connecting skips the event; once it has been connected, the
  // same event applies.
  if ((acceptedHere || activeHere) && !everConnected && !ringingOutHere)
    return CallTerminalDecision::skip(QStringLiteral("early_terminal_during_local_accept"));
  const QString reason = QStringLiteral("apply_") + eventType;
  // A missed call is possible only for one that rang here and was neither accepted nor active.
  if (!ringingThisCall || acceptedHere || activeHere) return CallTerminalDecision::applyWith(reason);
  return CallTerminalDecision::applyWith(reason, !everConnected);
}

CallTerminalDecision CallTerminalArbiter::decideAnsweredElsewhere(bool answeredOnThisDevice, const QString& callId,
                                                                  bool /*explicitDevice*/, bool isCurrentCall,
                                                                  bool answeredHereSuppressed, bool localAcceptInFlight,
                                                                  bool terminalSuppressed,
                                                                  std::optional<CallPhase> phase) {
  const QString id = callId.trimmed();
  if (id.isEmpty()) return CallTerminalDecision::skip(QStringLiteral("missing_call_id"));
  if (terminalSuppressed) return CallTerminalDecision::skip(QStringLiteral("terminal_suppressed"));
  if (answeredOnThisDevice) {
    // The mark also holds off a remote end that follows within the accept window.
    markLocalAccepted(id);
    return CallTerminalDecision::skip(QStringLiteral("answered_device_match"));
  }
  if (answeredHereSuppressed || isLocalAccepted(id))
    return CallTerminalDecision::skip(QStringLiteral("answered_here_suppressed"));
  if (isCurrentCall && (localAcceptInFlight || _isLocallyActivePhase(phase))) {
    // From here on the mark protects the call even if the phase or the in-flight flag changes.
    // Later events then stop at the check above, so this branch does not keep extending the
    // window.
    markLocalAccepted(id);
    return CallTerminalDecision::skip(QStringLiteral("local_active_call"));
  }
  // Leaves `shouldShowMissed` false: a call answered on another device was not missed.
  return CallTerminalDecision::applyWith(QStringLiteral("apply_answered_elsewhere"));
}

}  // namespace tamrix
