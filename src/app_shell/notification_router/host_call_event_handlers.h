#pragma once

#include "core/clock.h"
#include "core/json.h"
#include "services/call_events/call_invite.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

class ApiService;
class CallEventHandlers;
class CallScreenNavigator;
class CallServicePort;
class CallSuppressionMemory;
class CallTerminalArbiter;
class NativeCallNotificationService;

// What the user does on the host's call UI, and what the host itself asks, as the host call bridge
// reports it: answer (kept until the call service exists), decline, call back, open the call, mute,
// speaker, hang-up, and the host's end and mute requests. Each acts through the call service and
// opens or leaves the call screen as the action asks; each is started without waiting and keeps its
// failures to itself.
class HostCallEventHandlers : public QObject {
  Q_OBJECT
public:
  struct Parts {
    Clock& clock;
    CallSuppressionMemory& memory;
    CallTerminalArbiter& arbiter;
    // The invites as the server's call events left them (the pending invite, the invite parser).
    CallEventHandlers& callEvents;
    CallScreenNavigator& navigator;
    NativeCallNotificationService* nativeCalls = nullptr;
    // The call service and the REST client as the router holds them now; either may be missing.
    const QPointer<CallServicePort>& calls;
    const QPointer<ApiService>& api;
  };

  explicit HostCallEventHandlers(Parts parts, QObject* parent = nullptr);

  // The bridge's callbacks (their slots and arguments are the bridge's).
  QCoro::Task<void> onCallAnswered(QString callId, bool withVideo, Json callData);
  QCoro::Task<void> onCallDeclined(QString callId);
  QCoro::Task<void> onMuteToggled();
  QCoro::Task<void> onSpeakerToggled();
  QCoro::Task<void> onCallHangup();
  QCoro::Task<void> onCallkitEndRequested(QString callId, Json event);
  QCoro::Task<void> onCallkitMuteRequested(QString callId, bool muted);
  QCoro::Task<void> onCallbackRequested(Json event);
  QCoro::Task<void> onOpenCallScreen(QString callId, Json event);
  // An answer given on the host before the call service existed is accepted now.
  QCoro::Task<void> processPendingAcceptInvite();

private:
  static QCoro::Task<void> _onNativeCallAnswered(QPointer<HostCallEventHandlers> self, QString callId, bool withVideo,
                                                 Json callData);
  static QCoro::Task<void> _onNativeCallDeclined(QPointer<HostCallEventHandlers> self, QString callId);
  static QCoro::Task<void> _onNativeMuteToggled(QPointer<HostCallEventHandlers> self);
  static QCoro::Task<void> _onNativeSpeakerToggled(QPointer<HostCallEventHandlers> self);
  static QCoro::Task<void> _onNativeCallHangup(QPointer<HostCallEventHandlers> self);
  static QCoro::Task<void> _onCallkitEndRequested(QPointer<HostCallEventHandlers> self, QString callId, Json event);
  static QCoro::Task<void> _onCallkitMuteRequested(QPointer<HostCallEventHandlers> self, QString callId, bool muted);
  static QCoro::Task<void> _onNativeCallbackRequested(QPointer<HostCallEventHandlers> self, Json event);
  static QCoro::Task<void> _tryStartRedial(QPointer<HostCallEventHandlers> self, int64_t chatId, QString name,
                                           bool withVideo, bool withContext);
  static QCoro::Task<void> _processPendingAcceptInvite(QPointer<HostCallEventHandlers> self);
  static QCoro::Task<void> _onNativeOpenCallScreen(QPointer<HostCallEventHandlers> self, QString callId, Json event);
  static QCoro::Task<bool> _awaitCallUiStateForNativeOpen(QPointer<HostCallEventHandlers> self, QString callId);
  static QCoro::Task<bool> _awaitNativeCallNavigationContext(QPointer<HostCallEventHandlers> self);
  Json _mergeNativeAnsweredCallData(const QString& callId, const Json& callData) const;

  Clock& _clock;
  CallSuppressionMemory& _memory;
  CallTerminalArbiter& _arbiter;
  CallEventHandlers& _callEvents;
  CallScreenNavigator& _navigator;
  QPointer<NativeCallNotificationService> _nativeCalls;
  const QPointer<CallServicePort>& _callService;
  const QPointer<ApiService>& _apiService;
  std::optional<CallInvite> _pendingAcceptInvite;
  bool _pendingAcceptWithVideo = false;
};

}  // namespace tamrix
