/*
 * Adapts the call service to the port interface that the router works with, mostly by passing each
 * request on unchanged. It keeps no call state of its own: queries read the service at the moment
 * they are asked, and the service's change signal is relayed as the port's. A few methods do
 * convert something, namely the empty call id, the minimized flag and the audio session event.
 */
#include "calls/core/call_service_router_port.h"

#include "calls/core/call_service.h"
#include "logging/logger.h"

namespace tamrix {

// The service is held by reference and not owned, so it must outlive the port. Its signal is
// connected directly to the port's own signal, and Qt drops that connection when either object is
// destroyed.
CallServiceRouterPort::CallServiceRouterPort(CallService& calls, QObject* parent)
    : CallServicePort(parent), _calls(calls) {
  connect(&calls, &CallService::changed, this, &CallServicePort::changed);
}

// The state marks "no call" with an empty string, while the port's callers expect an empty
// optional; the conversion spares them a check for both.
std::optional<QString> CallServiceRouterPort::callId() const {
  const QString id = _calls.state().currentCallId();
  return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}

CallPhase CallServiceRouterPort::phase() const { return _calls.state().phase; }

std::optional<CallInvite> CallServiceRouterPort::incomingInvite() const { return _calls.state().pendingInvite; }

bool CallServiceRouterPort::hasActiveCall() const { return _calls.hasActiveCall(); }

std::optional<int64_t> CallServiceRouterPort::currentUserId() const { return _calls.currentUserId(); }

std::optional<QString> CallServiceRouterPort::currentSlotId() const { return _calls.currentSlotId(); }

bool CallServiceRouterPort::isLocalAcceptInFlightForCall(const QString& callId) const {
  return _calls.isLocalAcceptInFlightForCall(callId);
}

bool CallServiceRouterPort::isInviteOwnedByCurrentAccount(const CallInvite& invite) const {
  return _calls.isInviteOwnedByCurrentAccount(invite);
}

void CallServiceRouterPort::receiveIncomingInvite(const CallInvite& invite) { _calls.receiveIncomingInvite(invite); }

// The service's second argument is fixed at false here, so callers of the port cannot choose it;
// the reason and the server flag follow after it.
void CallServiceRouterPort::declineInvite(const QString& callId, const QString& reason, bool sendToServer) {
  _calls.declineInvite(callId, false, reason, sendToServer);
}

void CallServiceRouterPort::handleRemoteCancel(const QString& callId, const std::optional<QString>& reason) {
  _calls.handleRemoteCancel(callId, reason);
}

void CallServiceRouterPort::handleAnsweredElsewhere(const QString& callId) { _calls.handleAnsweredElsewhere(callId); }

void CallServiceRouterPort::handleCallUpdatedPayload(const Json& payload) { _calls.handleCallUpdatedPayload(payload); }

bool CallServiceRouterPort::isCurrentUserCallHost() const { return _calls.state().isHost; }

// Hands back the service's own task instead of wrapping it in another coroutine, so awaiting it
// waits for the accept itself and its exceptions arrive unchanged.
QCoro::Task<void> CallServiceRouterPort::acceptInvite(CallInvite invite, bool withVideo) {
  return _calls.acceptInvite(std::move(invite), withVideo);
}

QCoro::Task<void> CallServiceRouterPort::declineInviteById(QString callId) {
  return _calls.declineInviteById(std::move(callId));
}

QCoro::Task<void> CallServiceRouterPort::cancelCall() { return _calls.cancelCall(); }

QCoro::Task<void> CallServiceRouterPort::hangup() { return _calls.hangup(); }

// The host's mute and speaker buttons run through the call's serialised controls.
QCoro::Task<void> CallServiceRouterPort::toggleMute() { return _calls.toggleMute(); }

QCoro::Task<void> CallServiceRouterPort::toggleAudioOutput() { return _calls.toggleAudioOutput(); }

QCoro::Task<void> CallServiceRouterPort::setMicrophoneMuted(bool muted) { return _calls.setMicrophoneMuted(muted); }

// The co_return makes this a coroutine that finishes as soon as the service's method returns.
// Awaiting it carries no result about the call, whose progress is to be followed through the phase
// and the change signal.
QCoro::Task<void> CallServiceRouterPort::startCallFromChat(int64_t chatId, QString title, Json members, bool withVideo,
                                                           QString chatType) {
  _calls.startCallFromChat(chatId, title, members, withVideo, chatType);
  co_return;
}

std::optional<QString> CallServiceRouterPort::consumeReturnPath() { return _calls.consumeReturnPath(); }

void CallServiceRouterPort::setReturnPath(const QString& path) { _calls.setReturnPath(path); }

// The sense is inverted on the way: minimized true becomes visible false.
void CallServiceRouterPort::setUserMinimizedCallScreen(bool minimized, const QString& source) {
  _calls.setCallScreenVisible(!minimized, source);
}

// A deactivation is handled at once, before the caller gets the task back, while an activation is
// awaited and so the task ends with it. The id and the event are taken by value because the
// coroutine keeps them in its own frame while suspended, after the caller's objects may be gone.
QCoro::Task<void> CallServiceRouterPort::handleNativeAudioSessionEvent(QString callId, Json event, bool activated) {
  if (!activated) {
    _calls.handleNativeAudioSessionDeactivated(callId, event);
    co_return;
  }
  co_await _calls.handleNativeAudioSessionActivated(std::move(callId), std::move(event));
}

}  // namespace tamrix
