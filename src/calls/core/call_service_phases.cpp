/*
 * Builds the phase runner for a call and gives it hooks into the rest of the call service, so one
 * phase change reaches the guard, the watchdog, the panel, the chat list and the status. The
 * runner asks for admission, then has effects and commit work done through these hooks, and its
 * signals come back to refresh the status and notify listeners. The shared call state is the
 * source of phase, detail text and duration; the status kept here is a snapshot of those three,
 * emitted when it differs from the last one.
 */
#include "calls/core/call_service_phases.h"

#include "calls/core/call_membership.h"
#include "calls/core/call_service.h"
#include "calls/core/flows/call_incoming_flow.h"
#include "calls/core/flows/call_panel_sync.h"
#include "calls/core/flows/call_phase_runner.h"
#include "calls/core/flows/call_phase_watchdog.h"
#include "calls/core/flows/call_rest_client.h"
#include "calls/core/flows/call_signaling_dispatcher.h"
#include "calls/core/flows/call_signaling_sender.h"
#include "calls/core/flows/call_status_poller.h"
#include "calls/core/state/call_phase_transition_log.h"
#include "calls/core/state/call_state_machine_shadow.h"
#include "calls/signaling/i_call_signaling_service.h"
#include "logging/logger.h"

namespace tamrix {

namespace {

// Idle counts as an end beside ended and failed, because a refused or timed-out invite goes from
// ringing straight to idle and must drop the same leftovers.
bool callPhaseEndsCall(CallPhase phase) {
  return phase == CallPhase::ended || phase == CallPhase::failed || phase == CallPhase::idle;
}

}  // namespace

// The hooks look their collaborators up when they run, not here, so the incoming side, the panel
// and the membership may be built later than this object. They hold the call service by reference,
// which therefore has to outlive the runner.
CallServicePhases::CallServicePhases(Services services, QObject* parent) : QObject(parent), _s(std::move(services)) {
  CallService& calls = _s.calls;
  CallPhaseRunner::Hooks hooks;
  // Asked anew on each use, so the runner follows the channel that is active at that moment
  // instead of keeping a pointer to an earlier one.
  hooks.signaling = [&calls] { return &calls.signaling().active(); };
  hooks.stopStatusPolling = [&calls] { calls.statusPoller().stop(); };
  // Retry memory and the forced relay belong to one call; left in place, they would shape the
  // requests of the next one.
  hooks.forgetCallScopedRouting = [&calls] {
    calls.rest().clearRetryMemory();
    calls.rest().clearForceRelay();
  };
  hooks.resetCallState = _s.resetCallState;
  hooks.callEnded = [&calls](const QString& callId) {
    calls.statusPoller().markIncomingCallTerminalSuppressed(callId, QStringLiteral("call_ended_here"), true);
  };
  hooks.cancelRingTimer = [this] {
    if (CallIncomingFlow* incoming = _s.incoming()) incoming->cancelRingTimer();
  };
  hooks.admitTransition = [this](CallPhase from, CallPhase to, const QString& reason) {
    return _admitTransition(from, to, reason);
  };
  hooks.phaseEffects = [this](CallPhase to) { _phaseEffects(to); };
  hooks.transitionCommitted = [this](CallPhase from, CallPhase to, const QString& reason) {
    _transitionCommitted(from, to, reason);
  };
  // The media ports and the hooks are moved into the runner, so nothing after this line may read
  // the ports from the stored services. The hooks must all be filled in before it.
  _runner = std::make_unique<CallPhaseRunner>(_s.state, _s.clock, _s.log, std::move(_s.media), std::move(hooks));
  _chatSync = std::make_unique<CallChatSyncStream>();
  connect(_runner.get(), &CallPhaseRunner::changed, this, &CallServicePhases::_onRunnerChanged);
  // A duration tick resyncs the panel only if it is already shown, so the passing of time alone
  // does not bring it up.
  connect(_runner.get(), &CallPhaseRunner::durationChanged, this, [this] {
    _updateStatus();
    CallPanelSync* panel = _s.panel();
    if (panel && panel->shown()) panel->sync(_s.state.phase);
  });
  connect(_runner.get(), &CallPhaseRunner::chatSync, _chatSync.get(), &ChatListCallState::callChatSync);
}

CallServicePhases::~CallServicePhases() = default;

void CallServicePhases::setDetailStatus(std::optional<QString> text) {
  _runner->setDetailStatus(text);
  _updateStatus();
}

// Strictness is looked at only when enforcement is on: with enforcement off and strict on, the
// mode is still observeOnly. The guard is consulted in each of the three modes, and its blocked
// flag alone decides the result; a refusal is logged as an error with the call id and both phases.
bool CallServicePhases::_admitTransition(CallPhase from, CallPhase to, const QString& reason) {
  const CallSecurityPrefs& security = _s.calls.securityPrefs();
  const CallPhaseEnforcementMode mode = !security.enforceStateMachine()        ? CallPhaseEnforcementMode::observeOnly
                                        : security.enforceStateMachineStrict() ? CallPhaseEnforcementMode::strict
                                                                               : CallPhaseEnforcementMode::warnOnly;
  const CallSessionState& state = _s.state;
  const auto own = _s.calls.currentUserId();
  const QString context = QStringLiteral("user_id=%1 slot_id=%2 chat_id=%3 is_group=%4 is_host=%5")
                              .arg(own ? QString::number(*own) : QStringLiteral("null"),
                                   _s.calls.currentSlotId().value_or(QStringLiteral("null")),
                                   state.chatId ? QString::number(*state.chatId) : QStringLiteral("null"),
                                   state.isGroupCall ? QStringLiteral("true") : QStringLiteral("false"),
                                   state.isHost ? QStringLiteral("true") : QStringLiteral("false"));
  const CallPhaseDecision decision = _s.phaseGuard.evaluateTransition(context, from, mode, reason, to);
  if (!decision.blocked) return true;
  QString line = QStringLiteral("CALL_PHASE_ENFORCE_BLOCKED call_id=%1 from=%2 to=%3")
                     .arg(state.currentCallId(), callPhaseName(from), callPhaseName(to));
  if (!reason.isEmpty()) line += QStringLiteral(" reason=") + reason;
  AppLogger::instance().e(line);
  return false;
}

// The status and the detail text are read from the shared state, not from the argument, so the
// state must already hold the new phase here. A listener can get two signals for one change: the
// new phase with the old text, then with the derived text.
void CallServicePhases::_phaseEffects(CallPhase to) {
  _updateStatus();
  syncDetailStatusForCurrentPhase();
  _s.calls.watchdog().sync(to);
}

// Runs for a change that has taken place. It still reads the call id, chat id and group flag from
// the state, so a clean-up that clears them has to come later, or the chat row event below would
// be skipped.
void CallServicePhases::_transitionCommitted(CallPhase from, CallPhase to, const QString& reason) {
  CallSessionState& state = _s.state;
  // Ending, failing or resetting the call drops held media signaling unplayed.
  if (callPhaseEndsCall(to)) _s.calls.dispatcher().dropPendingIncomingMediaSignaling();
  _s.phaseGuard.setExpectedPhase(to);
  // The wait for a direct peer who left is over once the call is connected or has ended;
  // connecting and reconnecting let it run on.
  if (to == CallPhase::connected || callPhaseEndsCall(to))
    _s.calls.membership().cancelDirectPeerLeftGrace(QStringLiteral("phase_") + callPhaseName(to));
  _s.transitions.write(state.effectiveCallIdForLogs(), from, to, reason);
  _s.calls.panel().sync(to);
  // A direct invite refused, let ring out or withdrawn is the end of that call for this account,
  // yet no clean-up runs for it, and only a clean-up took the chat row's join pill away.
  static const QStringList inviteEnds{QStringLiteral("invite_declined"), QStringLiteral("invite_timeout"),
                                      QStringLiteral("remote_cancel"), QStringLiteral("remote_busy")};
  // The reason is matched exactly. A direct call going from ringingIn to idle with invite_timeout
  // clears the row, while a group call, another reason or an empty call id does not.
  if (from == CallPhase::ringingIn && to == CallPhase::idle && !state.isGroupCall && inviteEnds.contains(reason) &&
      !state.currentCallId().isEmpty())
    Q_EMIT _chatSync->callChatSync(
        CallChatSyncEvent{CallChatSyncAction::clearActiveCall, state.currentCallId(), state.chatId});
}

// The chat stream and the status are brought up to date before the listeners are told, so a
// listener that reads them back sees the new phase.
void CallServicePhases::_onRunnerChanged() {
  _chatSync->setCallInProgress(CallPhaseRunner::isCallActivePhase(_s.state.phase));
  _updateStatus();
  _s.calls.notifyListeners();
}

// The snapshot is stored before the signal goes out, so a slot that reads the status or leads back
// here finds the new value and does not emit it twice. Repeated calls are cheap, since an equal
// snapshot ends here, and nothing is emitted after disposal.
void CallServicePhases::_updateStatus() {
  if (_s.disposed) return;
  const CallSessionState& state = _s.state;
  const CallStatusUi next{state.phase, state.detailStatus, state.duration};
  if (next == _status) return;
  _status = next;
  Q_EMIT statusChanged(_status);
}

// An empty result is a real answer: it clears the text left by the phase before, as on reaching
// connected after a connecting text. In connecting and reconnecting, a direct peer's grace period
// takes precedence over the state of the signaling channel.
std::optional<QString> CallServicePhases::_deriveDetailStatusForPhase(CallPhase phase) const {
  const CallSessionState& state = _s.state;
  const bool signalingConnected = _s.calls.signaling().active().isConnected();
  const CallMembership* membership = _s.membership();
  switch (phase) {
    case CallPhase::preparing:
      return state.detailStatus ? state.detailStatus : std::optional<QString>(QStringLiteral("Инициализация..."));
    case CallPhase::ringingOut:
      if (state.startingOutgoing) return QStringLiteral("Подготавливаем вызов...");
      return std::nullopt;
    case CallPhase::connecting:
      if (membership && membership->directPeerLeftGracePeer()) return QStringLiteral("Собеседник возвращается...");
      return signalingConnected ? QStringLiteral("Проверяем звук и сеть...")
                                : QStringLiteral("Подключаем сигнализацию...");
    case CallPhase::reconnecting:
      if (membership && membership->directPeerLeftGracePeer()) return QStringLiteral("Собеседник переподключается...");
      return signalingConnected ? QStringLiteral("Восстанавливаем соединение...")
                                : QStringLiteral("Восстанавливаем сигнализацию...");
    default:
      return std::nullopt;
  }
}

// While preparing, a step text set by a flow stays; deriving here would gain nothing and is
// skipped. In the other phases the derived text replaces whatever was set.
void CallServicePhases::syncDetailStatusForCurrentPhase() {
  const CallSessionState& state = _s.state;
  if (state.phase == CallPhase::preparing && state.detailStatus && !state.detailStatus->isEmpty()) return;
  _runner->setDetailStatus(_deriveDetailStatusForPhase(state.phase));
  _updateStatus();
}

}  // namespace tamrix
