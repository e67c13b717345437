/*
 * Turns the call service's state into the snapshot the call screen draws, and the screen's actions
 * into calls on the service. Both of the service's signals are forwarded as one change signal,
 * after which a listener can read a new snapshot. The service is held weakly: once it is gone,
 * reads give defaults and actions do nothing. Visibility is tracked here with a generation number
 * and passed on to the service.
 */
#include "app_shell/call_service_screen_port.h"

#include "calls/core/call_service.h"
#include "navigation/navigation_intent_layer.h"

namespace tamrix {

CallServiceScreenPort::CallServiceScreenPort(CallService& calls, std::function<NavigationContext()> navigation,
                                             QObject* parent)
    : CallScreenPort(parent), _calls(&calls), _navigation(std::move(navigation)) {
  connect(&calls, &CallService::changed, this, &CallScreenPort::changed);
  connect(&calls, &CallService::statusChanged, this, &CallScreenPort::changed);
}

CallScreenCallState CallServiceScreenPort::callState() const {
  CallScreenCallState out;
  if (!_calls) return out;
  const CallSessionState& state = _calls->state();
  out.hasActiveCall = _calls->hasActiveCall();
  out.hasIncomingInvite = state.pendingInvite.has_value();
  out.incomingVideoInvite = _calls->hasPendingVideoInvite();
  // The camera switch starts on for every call, a voice call included: alone it says nothing of
  // video.
  out.videoCall = _calls->isVideoCall() || _calls->isQuicVideoMediaActive();
  // A blank id counts as no id, so the snapshot's id stays unset rather than holding spaces.
  if (state.callId && !state.callId->trimmed().isEmpty()) out.callId = state.callId->trimmed();
  out.phase = state.phase;
  // The caller's name stands in only while the invite has no call title yet; an existing title
  // wins, even an empty one.
  if (state.pendingInvite && !state.callTitle)
    out.title = state.pendingInvite->callerName;
  else
    out.title = state.callTitle.value_or(QString());
  out.statusText = _calls->callStatus().compactLabel();
  out.duration = _calls->callStatus().duration;
  out.outgoingPending =
      state.startingOutgoing || state.phase == CallPhase::preparing || state.phase == CallPhase::ringingOut;
  return out;
}

void CallServiceScreenPort::startCallFromChat(int64_t chatId, const QString& title, const Json& members, bool withVideo,
                                              const QString& chatType) {
  if (_calls) _calls->startCallFromChat(chatId, title, members, withVideo, chatType);
}

QCoro::Task<void> CallServiceScreenPort::hangup() {
  QPointer<CallService> calls = _calls;
  if (!calls) co_return;
  const CallSessionState& state = calls->state();
  // The branch is chosen before anything is awaited. A pending invite is declined only while it
  // rings in; in another phase it falls through to cancelling or hanging up.
  if (state.pendingInvite && state.phase == CallPhase::ringingIn) {
    auto declining = calls->declineInvite();
    co_await declining;
  } else if (state.startingOutgoing || state.phase == CallPhase::preparing || state.phase == CallPhase::ringingOut) {
    auto cancelling = calls->cancelCall();
    co_await cancelling;
  } else {
    auto ending = calls->hangup();
    co_await ending;
  }
}

int CallServiceScreenPort::setCallScreenVisible(bool visible) {
  // Hiding takes a new number too, so a screen that still holds an older one can no longer clear
  // the flag.
  ++_generation;
  _visible = visible;
  if (_calls)
    _calls->setCallScreenVisible(visible,
                                 visible ? QStringLiteral("call_screen_shown") : QStringLiteral("call_screen_hidden"));
  return _generation;
}

bool CallServiceScreenPort::clearCallScreenVisibleIfGeneration(int generation) {
  // Screen A shows and gets 1, then screen B shows and gets 2. When A is disposed it passes 1,
  // which no longer matches, and B stays visible.
  if (generation != _generation) return false;
  _visible = false;
  if (_calls) _calls->setCallScreenVisible(false, QStringLiteral("call_screen_disposed"));
  return true;
}

QString CallServiceScreenPort::minimizeToApp() {
  if (!_calls) return QStringLiteral("/");
  QString path = _calls->returnPath().trimmed();
  // Going back to the call screen itself would undo the minimising: "/call" and "/call?id=5"
  // become "/", while "/calls" is kept.
  if (path.isEmpty() || path == QLatin1String("/call") || path.startsWith(QLatin1String("/call?")))
    path = QStringLiteral("/");
  const NavigationContext context = _navigation ? _navigation() : NavigationContext{};
  const QString target =
      NavigationIntentLayer::resolveReturnPathAfterCall(context, path, _calls->openedInSplitLayout());
  _calls->setUserMinimizedCallScreen(true, QStringLiteral("minimize_button"));
  return target;
}

}  // namespace tamrix
