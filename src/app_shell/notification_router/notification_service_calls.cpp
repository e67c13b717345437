// The call events' routes through the notification router: each server call event passes the
// account gate, the last-push record and the invite gate on its way to the call event handlers or
// the call service, and the host call bridge gets its callbacks.
#include "app_shell/notification_router/call_event_readers.h"
#include "app_shell/notification_router/native_call_notification_service.h"
#include "app_shell/notification_router/notification_service.h"
#include "logging/logger.h"
#include "platform/app_lifecycle.h"
#include "services/call_events/call_service_port.h"

namespace tamrix {

bool NotificationService::_isInForeground() const {
  return _lifecycle && _lifecycle->state() == AppLifecycleState::resumed;
}

// ---- channel entry points ----

QCoro::Task<void> NotificationService::_onCallInvite(QPointer<NotificationService> self, Json payload,
                                                     QString channel) {
  if (!self) co_return;
  const bool sse = channel == QLatin1String("sse");
  const QString label = channel + QStringLiteral("_call_invite");
  auto checking = self->isPayloadForActiveAccount(payload, label);
  const bool forUs = co_await checking;
  if (!self || !forUs) co_return;
  if (sse) {
    self->_lastPush.record(QStringLiteral("sse"), QStringLiteral("call_invite"), std::nullopt, std::nullopt,
                           CallEventReaders::firstPresentText(payload, {"call_id", "callId"}));
  }
  if (!self->_gates.shouldProcessCallInvite(payload, channel)) co_return;
  const auto invite = self->_callEvents.handleCallInvitePayload(payload, channel);
  if (!invite) co_return;
  const bool front = self->_isInForeground();
  const QString delivery = sse ? (front ? QStringLiteral("sse_fallback_foreground") : QStringLiteral("sse_fallback"))
                               : (front ? QStringLiteral("ws_foreground") : QStringLiteral("ws"));
  auto showing = self->_callEvents.showNativeIncomingCallGuarded(std::move(payload), delivery);
  co_await showing;
}

QCoro::Task<void> NotificationService::_onCallTerminal(QPointer<NotificationService> self, Json payload,
                                                       QString channel, QString eventType) {
  if (!self) co_return;
  const QString label = channel + QLatin1Char('_') + eventType;
  const bool forUs = co_await self->isPayloadForActiveAccount(payload, label);
  if (!self || !forUs) co_return;
  if (channel == QLatin1String("sse")) {
    self->_lastPush.record(QStringLiteral("sse"), eventType, std::nullopt, std::nullopt,
                           CallEventReaders::firstPresentText(payload, {"call_id", "callId"}));
  }
  if (eventType == QLatin1String("call_answered_elsewhere")) {
    self->_callEvents.handleCallAnsweredElsewherePayload(payload, channel);
  } else {
    self->_callEvents.handleCallTerminalPayload(payload, channel, eventType);
  }
}

QCoro::Task<void> NotificationService::_onCallUpdated(QPointer<NotificationService> self, Json payload) {
  if (!self) co_return;
  const QString label = QStringLiteral("ws_call_updated");
  auto checking = self->isPayloadForActiveAccount(payload, label);
  const bool forUs = co_await checking;
  if (!self || !forUs) co_return;
  if (self->_callService) self->_callService->handleCallUpdatedPayload(payload);
}

// ---- the host call bridge ----

QCoro::Task<void> NotificationService::initializeNativeCallListenersEarly() {
  if (_nativeCallListenersInstalled) co_return;
  _nativeCallListenersInstalled = true;
  QPointer<NotificationService> self(this);
  try {
    if (!_nativeCalls) co_return;
    co_await _nativeCalls->init();
    if (!self || !_nativeCalls) co_return;
    _installNativeCallCallbacks();
    _nativeCalls->flushEventsWaitingForCallbacks();
  } catch (const std::exception& error) {
    if (!self) co_return;
    AppLogger::instance().e(QStringLiteral("❌ Failed to initialize NativeCallNotificationService"),
                            QString::fromUtf8(error.what()));
  }
}

void NotificationService::_installNativeCallCallbacks() {
  NativeCallNotificationService* bridge = _nativeCalls;
  if (!bridge) return;
  QPointer<HostCallEventHandlers> host(&_hostCalls);
  QPointer<PendingCallWork> pending(&_pendingWork);
  bridge->onCallAnswered = [host](const QString& callId, bool withVideo, const Json& callData) {
    if (host) host->onCallAnswered(callId, withVideo, callData);
  };
  bridge->onCallbackRequested = [host](const QString&, const Json& event) {
    if (host) host->onCallbackRequested(event);
  };
  bridge->onAudioSessionActivated = [pending](const QString& callId, const Json& event) {
    if (pending) pending->onAudioSessionActivated(callId, event);
  };
  bridge->onAudioSessionDeactivated = [pending](const QString& callId, const Json& event) {
    if (pending) pending->onAudioSessionDeactivated(callId, event);
  };
  bridge->onCallDeclined = [host](const QString& callId) {
    if (host) host->onCallDeclined(callId);
  };
  bridge->onOpenCallScreen = [host](const QString& callId, const Json& event) {
    if (host) host->onOpenCallScreen(callId, event);
  };
  bridge->onMuteToggled = [host](const QString&) {
    if (host) host->onMuteToggled();
  };
  bridge->onSpeakerToggled = [host](const QString&) {
    if (host) host->onSpeakerToggled();
  };
  bridge->onCallHangup = [host](const QString&) {
    if (host) host->onCallHangup();
  };
  bridge->onCallkitEndRequested = [host](const QString& callId, const Json& event) {
    if (host) host->onCallkitEndRequested(callId, event);
  };
  bridge->onCallkitMuteRequested = [host](const QString& callId, bool muted, const Json&) {
    if (host) host->onCallkitMuteRequested(callId, muted);
  };
}

}  // namespace tamrix
