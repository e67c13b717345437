/*
 * Maps each call phase to the spelling of its enumerator. The switch has no default, so a compiler
 * that warns about unhandled enumerators can point out a new phase without a name.
 */
#include "services/call_events/call_phase.h"

namespace tamrix {

QString callPhaseName(CallPhase phase) {
  switch (phase) {
    case CallPhase::idle:
      return QStringLiteral("idle");
    case CallPhase::preparing:
      return QStringLiteral("preparing");
    case CallPhase::ringingOut:
      return QStringLiteral("ringingOut");
    case CallPhase::ringingIn:
      return QStringLiteral("ringingIn");
    case CallPhase::connecting:
      return QStringLiteral("connecting");
    case CallPhase::connected:
      return QStringLiteral("connected");
    case CallPhase::reconnecting:
      return QStringLiteral("reconnecting");
    case CallPhase::ended:
      return QStringLiteral("ended");
    case CallPhase::failed:
      return QStringLiteral("failed");
  }
  // Reached only by a value that is none of the enumerators.
  return QStringLiteral("idle");
}

}  // namespace tamrix
