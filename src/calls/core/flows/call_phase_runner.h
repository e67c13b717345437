#pragma once

#include "calls/core/state/call_media_ports.h"
#include "calls/core/state/call_session_state.h"
#include "calls/models/call_chat_sync.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace tamrix {

class CallLog;
class Clock;
class ClockTimer;
class ICallSignalingService;

// Every phase change of the call passes through `setPhase`, in a fixed order; the full clean-up
// releases a call's objects step by step, each awaited step bounded so a call always ends, and
// the soft clean-up resets the state before a new call. Each start, accept and newly ringing
// invite raises the call-session epoch: a clean-up that finds it moved after one of its waits
// leaves the shared objects to the newer call and only finishes the old call's record.
class CallPhaseRunner : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kDeviceStepLimit{3000};  // proximity, wake lock, speakerphone
  static constexpr std::chrono::milliseconds kOverlayLimit{5000};
  static constexpr std::chrono::milliseconds kBackgroundLimit{3000};
  static constexpr std::chrono::milliseconds kQuicMediaLimit{3000};
  static constexpr std::chrono::milliseconds kSignalingLimit{3000};
  static constexpr std::chrono::milliseconds kWebRtcLimit{5000};

  // What the runner asks of the rest of the call service.
  struct Hooks {
    std::function<ICallSignalingService*()> signaling;  // the active channel
    std::function<void()> stopStatusPolling;
    std::function<void()> cancelRingTimer;
    std::function<void()> forgetCallScopedRouting;  // wrong-backend memory and force-relay flag
    std::function<void()> resetCallState;           // what other parts keep per call
    // A call that ends here in `ended` (left, withdrawn, or ended by the server or the peer) is
    // over for this side: an invite of it, polled or sent again, must not ring it back.
    std::function<void(const QString& callId)> callEnded;
    // Asked before a change is committed; false refuses it (strict phase rules).
    std::function<bool(CallPhase from, CallPhase to, const QString& reason)> admitTransition;
    // Right after the gate and the devices: the status, its detail and the phase watchdog.
    std::function<void(CallPhase to)> phaseEffects;
    // Near the end of a committed change: the phase rules' memory and the transition line.
    std::function<void(CallPhase from, CallPhase to, const QString& reason)> transitionCommitted;
  };

  CallPhaseRunner(CallSessionState& state, Clock& clock, CallLog& log, CallMediaPorts media, Hooks hooks,
                  QObject* parent = nullptr);

  void setPhase(CallPhase target, const QString& reason = {});
  QCoro::Task<void> cleanupInternal(CallPhase setPhaseTo = CallPhase::idle);
  QCoro::Task<void> softCleanup();

  // Raised by each start, accept and newly ringing invite.
  uint64_t beginCallSession() { return ++_epoch; }
  uint64_t callSessionEpoch() const { return _epoch; }

  void startDurationTimer();
  void setDetailStatus(const std::optional<QString>& text);
  std::optional<QString> deriveCallResultDetail(CallPhase phase) const;
  QString deriveOutgoingStatusHint() const;
  static QString normalizeTerminalReason(const std::optional<QString>& reason);
  // The end text a peer's terminal reason (normalised) gives the call, from which its record
  // reads the result detail; none for a reason that names no answer of the peer.
  static std::optional<QString> endTextForTerminalReason(const QString& normalised);
  // Whether the phase counts as a call under way, for the process-wide flag.
  static bool isCallActivePhase(CallPhase phase);

Q_SIGNALS:
  void changed();
  void durationChanged(std::chrono::seconds duration);
  void chatSync(const tamrix::CallChatSyncEvent& event);

private:
  QCoro::Task<bool> _bounded(std::chrono::milliseconds limit, CallMediaPorts::Step step, QString failureText);
  void _stopDurationTimer(bool log);

  CallSessionState& _state;
  Clock& _clock;
  CallLog& _log;
  CallMediaPorts _media;
  Hooks _hooks;
  uint64_t _epoch = 0;
  ClockTimer* _durationTimer = nullptr;
  // The call the running duration timer counts for.
  QString _durationCallId;
};

}  // namespace tamrix
