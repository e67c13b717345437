#pragma once

#include <QString>

namespace tamrix {

// Whether a remote terminal event applies to the local call, and why.
struct CallTerminalDecision {
  bool apply = false;
  bool shouldShowMissed = false;
  QString arbiterReason;

  static CallTerminalDecision applyWith(QString reason, bool shouldShowMissed = false) {
    return {true, shouldShowMissed, std::move(reason)};
  }
  static CallTerminalDecision skip(QString reason) { return {false, false, std::move(reason)}; }
  bool operator==(const CallTerminalDecision&) const = default;
};

}  // namespace tamrix
