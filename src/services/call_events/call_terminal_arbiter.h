#pragma once

#include "core/clock.h"
#include "services/call_events/call_phase.h"
#include "services/call_events/call_terminal_decision.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <chrono>
#include <optional>

namespace tamrix {

// Decides whether a remote end, cancel or answer-elsewhere applies to the local call: a terminal
// event racing with a fresh local accept, or with an outgoing call that never connected, must not
// tear it down; once the call has connected, the same event ends it. Keeps the calls accepted here
// in the last 35 s and the calls that ever connected.
class CallTerminalArbiter {
public:
  static constexpr std::chrono::milliseconds kLocalAcceptWindow{35'000};

  explicit CallTerminalArbiter(Clock& clock = Clock::system()) : _clock(clock) {}

  void markLocalAccepted(const QString& callId);
  bool isLocalAccepted(const QString& callId);
  void markCallPhase(const QString& callId, CallPhase phase);
  bool wasEverConnected(const QString& callId) const;
  void resetCall(const QString& callId);

  CallTerminalDecision decideRemoteTerminal(const QString& callId, const QString& eventType, bool isCurrentCall,
                                            bool answeredHereSuppressed, bool ringingThisCall, bool localAcceptInFlight,
                                            bool terminalSuppressed, std::optional<CallPhase> phase);
  CallTerminalDecision decideAnsweredElsewhere(bool answeredOnThisDevice, const QString& callId, bool explicitDevice,
                                               bool isCurrentCall, bool answeredHereSuppressed,
                                               bool localAcceptInFlight, bool terminalSuppressed,
                                               std::optional<CallPhase> phase);

private:
  static bool _isLocallyActivePhase(std::optional<CallPhase> phase);
  void _prune(int64_t nowMs);

  Clock& _clock;
  QHash<QString, int64_t> _localAcceptedUntilMs;  // monotonic
  QSet<QString> _everConnected;
};

}  // namespace tamrix
