#pragma once

#include "calls/core/state/call_media_ports.h"
#include "calls/core/state/call_status_ui.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace tamrix {

class CallChatSyncStream;
class CallIncomingFlow;
class CallLog;
class CallMembership;
class CallPanelSync;
class CallPhaseRunner;
class CallPhaseTransitionLog;
class CallService;
class CallStateMachineShadow;
class Clock;
struct CallSessionState;

// The call's phase: the runner that changes it and cleans up, the rules that admit a change, what
// follows a committed one (the watchdog, the panel, the chat list's stream, the transition line)
// and the status the call screens follow, with its detail text.
class CallServicePhases : public QObject {
  Q_OBJECT
public:
  struct Services {
    CallService& calls;
    CallSessionState& state;
    CallLog& log;
    Clock& clock;
    const bool& disposed;
    CallStateMachineShadow& phaseGuard;
    CallPhaseTransitionLog& transitions;
    // What the phase change and the clean-ups ask of the media, audio and device side.
    CallMediaPorts media{};
    // What the other parts keep per call goes back to nothing.
    std::function<void()> resetCallState{};
    // The incoming invite side, the host's call window and the membership; none until built.
    std::function<CallIncomingFlow*()> incoming{};
    std::function<CallPanelSync*()> panel{};
    std::function<CallMembership*()> membership{};
  };

  explicit CallServicePhases(Services services, QObject* parent = nullptr);
  ~CallServicePhases() override;

  CallPhaseRunner& runner() { return *_runner; }
  CallChatSyncStream& chatSync() { return *_chatSync; }
  const CallStatusUi& status() const { return _status; }

  // A flow's own detail text for the phase (the start's and the accept's steps).
  void setDetailStatus(std::optional<QString> text);
  // The detail text derived for the phase, unless the preparing phase has one of its own.
  void syncDetailStatusForCurrentPhase();

Q_SIGNALS:
  void statusChanged(const tamrix::CallStatusUi& status);

private:
  bool _admitTransition(CallPhase from, CallPhase to, const QString& reason);
  void _phaseEffects(CallPhase to);
  void _transitionCommitted(CallPhase from, CallPhase to, const QString& reason);
  void _onRunnerChanged();
  void _updateStatus();
  std::optional<QString> _deriveDetailStatusForPhase(CallPhase phase) const;

  Services _s;
  std::unique_ptr<CallPhaseRunner> _runner;
  std::unique_ptr<CallChatSyncStream> _chatSync;
  CallStatusUi _status;
};

}  // namespace tamrix
