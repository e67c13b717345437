#pragma once

#include "services/call_events/call_phase.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>

namespace tamrix {

class CallLog;
class Clock;

// The machine-readable line of every committed phase change ("CALL_PHASE_TRANSITION ..."), with
// a short memory per from/to pair so a phase that flaps does not flood the call's log.
class CallPhaseTransitionLog {
public:
  static constexpr int64_t kRepeatWindowMs = 250;
  static constexpr size_t kMaxKeys = 64;
  static constexpr size_t kPrunedKeys = 16;

  CallPhaseTransitionLog(Clock& clock, CallLog& log) : _clock(clock), _log(log) {}

  void write(const QString& callIdForLogs, CallPhase from, CallPhase to, const QString& reason);
  // The soft clean-up before a call forgets the memory.
  void clear() { _lastWrittenMs.clear(); }

  // Trimmed, runs of white space as one "_"; none for an empty reason.
  static std::optional<QString> formatReason(const QString& reason);

private:
  Clock& _clock;
  CallLog& _log;
  std::map<QString, int64_t> _lastWrittenMs;
};

}  // namespace tamrix
