#pragma once

#include "services/call_events/call_phase.h"

#include <QString>

#include <functional>

namespace tamrix {

// How hard the phase rules bite: off (observe), on (warn), on and strict (refuse).
enum class CallPhaseEnforcementMode { observeOnly, warnOnly, strict };

struct CallPhaseDecision {
  bool blocked = false;
};

// Checks each phase change against the table of allowed transitions before the call service
// commits it. It remembers the phase last committed, so a change that starts from somewhere else
// (a change made inside the effects of another one) is told apart and never refused.
class CallStateMachineShadow {
public:
  using CallIdForLogs = std::function<QString()>;  // empty: none

  explicit CallStateMachineShadow(CallIdForLogs callIdForLogs, CallPhase initial = CallPhase::idle);

  static bool isTransitionAllowed(CallPhase from, CallPhase to);

  CallPhaseDecision evaluateTransition(const QString& context, CallPhase from, CallPhaseEnforcementMode mode,
                                       const QString& reason, CallPhase to);

  CallPhase expectedPhase() const { return _expected; }
  void setExpectedPhase(CallPhase phase) { _expected = phase; }
  int violationCount() const { return _violations; }
  // Before a new call.
  void reset();

private:
  CallIdForLogs _callIdForLogs;
  CallPhase _expected;
  int _violations = 0;
};

}  // namespace tamrix
