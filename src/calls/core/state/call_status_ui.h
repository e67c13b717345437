#pragma once

#include "services/call_events/call_phase.h"

#include <QString>

#include <chrono>
#include <optional>

namespace tamrix {

// The status the call screens show: the phase, a longer sentence that replaces the phase's label
// when there is one, and the running call time.
struct CallStatusUi {
  CallPhase phase = CallPhase::idle;
  std::optional<QString> detailStatus;
  std::chrono::seconds duration{0};

  bool hasDetailStatus() const { return detailStatus && !detailStatus->trimmed().isEmpty(); }
  QString compactLabel() const { return hasDetailStatus() ? *detailStatus : phaseLabel(phase); }
  static QString phaseLabel(CallPhase phase);

  bool operator==(const CallStatusUi&) const = default;
};

}  // namespace tamrix
