#pragma once

#include "core/json.h"
#include "services/call_events/call_phase.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class CallLog;
class Clock;
class ClockTimer;
struct CallSessionState;

// Keeps a call from hanging in a phase that should pass: ringing out (60 s) and connecting (70 s)
// end in a status check and, when the server still holds the call, a clean-up to failed; a stay
// in reconnecting escalates in three stages (30 s, 30 s, 60 s) before it gives up. One watchdog
// at most, bound to a call id and a phase: a late expiry of another call or phase does nothing.
class CallPhaseWatchdog : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::seconds kRingingOut{60};
  static constexpr std::chrono::seconds kConnecting{70};
  static constexpr std::chrono::seconds kReconnecting{30};
  static constexpr std::chrono::seconds kReconnectingLast{60};

  // What an expiry reads and asks of the rest of the call.
  struct Hooks {
    std::function<bool()> disposed;
    std::function<QCoro::Task<void>(QString callId)> checkCallStatus;
    std::function<QCoro::Task<void>(CallPhase setPhaseTo)> cleanup;
    // An own call nobody answered in its ring time: withdrawn on the server as unanswered and
    // cleaned up, so the callee stops ringing and neither side calls it a failure.
    std::function<QCoro::Task<void>()> cancelUnanswered;
    std::function<void(CallPhase, QString reason)> setPhase;
    std::function<bool()> hasMediaReadyPeer;
    std::function<void(QString reason)> transitionToConnected;
    std::function<bool()> hasLiveQuicInboundMedia;
    std::function<std::vector<int64_t>()> webRtcPeers;  // peers with a peer connection, in map order
    std::function<QString(int64_t)> peerIceState;
    std::function<QCoro::Task<Json>()> networkTelemetrySummary;
    std::function<void(QString reason)> stopReconnectingTone;
    std::function<void(QString trigger)> triggerNetworkRecovery;
    std::function<void(int64_t peer, QString reason)> handleConnectionFailedForPeer;
  };

  CallPhaseWatchdog(CallSessionState& state, Clock& clock, CallLog& log, Hooks hooks, QObject* parent = nullptr);

  static std::optional<std::chrono::seconds> timeoutFor(CallPhase phase, int reconnectStage);
  static bool isIceHealthyState(const QString& state);

  // The ring time of an own call (the callee's invite rings as long).
  void setRingingOutTimeout(std::chrono::seconds timeout) { _ringingOut = timeout; }

  void sync(CallPhase phase);
  void cancel(const QString& reason = {});
  bool isArmed() const { return _timer != nullptr; }
  std::optional<CallPhase> armedPhase() const { return _phase; }

  QCoro::Task<bool> shouldRestoreConnectedFromReconnecting();

private:
  void _arm(const QString& callId, CallPhase phase, std::chrono::seconds timeout);
  void _dropTimer();
  static QCoro::Task<void> _expire(QPointer<CallPhaseWatchdog> self, QString callId, CallPhase phase,
                                   std::chrono::seconds timeout);
  static QCoro::Task<void> _expireReconnecting(QPointer<CallPhaseWatchdog> self, QString callId,
                                               std::chrono::seconds timeout);
  bool _stillCurrent(const QString& callId, CallPhase phase) const;

  CallSessionState& _state;
  Clock& _clock;
  CallLog& _log;
  Hooks _hooks;
  ClockTimer* _timer = nullptr;
  std::optional<QString> _callId;
  std::optional<CallPhase> _phase;
  std::chrono::seconds _ringingOut = kRingingOut;
};

}  // namespace tamrix
