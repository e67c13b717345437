#pragma once

#include "core/clock.h"
#include "core/json.h"
#include "services/call_events/call_invite.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <optional>

namespace tamrix {

class ApiService;
class CallEventGates;
class CallServicePort;
class CallSuppressionMemory;
class CallTerminalArbiter;
class ClockTimer;
class ContactsService;
class DeviceIdHelper;
class NativeCallNotificationService;

// The server's call events once they passed the account gate: an invite handed to the call service
// (or kept until it exists, or declined as busy), a cancel or end and an answer on another device
// decided with the call service's state, the terminal arbiter and the suppression memories. It keeps
// the pending invite, the last invite's payload handed on, for 45 s.
class CallEventHandlers : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kPendingInviteLife{45'000};

  struct Parts {
    Clock& clock;
    // The domain of placeholder account addresses (the deployment's when empty).
    QString placeholderDomain;
    CallSuppressionMemory& memory;
    CallEventGates& gates;
    CallTerminalArbiter& arbiter;
    // The registry's contact book, read (never synced) to name callers.
    ContactsService* contacts = nullptr;
    DeviceIdHelper* deviceIds = nullptr;
    NativeCallNotificationService* nativeCalls = nullptr;
    // The call service and the REST client as the router holds them now; either may be missing.
    const QPointer<CallServicePort>& calls;
    const QPointer<ApiService>& api;
  };

  explicit CallEventHandlers(Parts parts, QObject* parent = nullptr);

  // An invite that passed the invite gate: the invite handed to the call service (or kept for it),
  // none when it goes no further.
  std::optional<CallInvite> handleCallInvitePayload(const Json& payload, const QString& source);
  // The host's presentation step of an incoming call; this host shows no call UI of its own.
  QCoro::Task<void> showNativeIncomingCallGuarded(Json payload, QString deliverySource);
  // A cancel or end (`eventType`) of the channel `source`.
  void handleCallTerminalPayload(const Json& payload, const QString& source, const QString& eventType);
  void handleCallAnsweredElsewherePayload(const Json& payload, const QString& source);
  // Names the caller from the contact book and tells the call service when that changed the invite.
  QCoro::Task<void> resolveAndUpdateInviteName(Json payload);

  std::optional<CallInvite> parseInvite(const Json& payload) const;
  const std::optional<Json>& pendingInvitePayload() const { return _pendingInvitePayload; }
  void clearPendingInvite();
  // Dismisses the host's call UI of the call (of every call for an empty id); nothing on this host.
  void endCallkitForCallId(const QString& callId);
  // The pending invite's timer stops; the payload stays.
  void dispose();

private:
  static QCoro::Task<void> _showNativeIncomingCallGuarded(QPointer<CallEventHandlers> self, Json payload,
                                                          QString deliverySource);
  static QCoro::Task<void> _resolveAndUpdateInviteName(QPointer<CallEventHandlers> self, Json payload);
  static QCoro::Task<void> _handleCallAnsweredElsewhereAsync(QPointer<CallEventHandlers> self, Json payload,
                                                             QString source);
  QCoro::Task<std::optional<CallInvite>> _buildCallInviteWithResolvedName(Json payload);
  void _rememberPendingInvite(const Json& payload);

  Clock& _clock;
  QString _placeholderDomain;
  CallSuppressionMemory& _memory;
  CallEventGates& _gates;
  CallTerminalArbiter& _arbiter;
  QPointer<ContactsService> _contacts;
  DeviceIdHelper* _deviceIds;
  QPointer<NativeCallNotificationService> _nativeCalls;
  const QPointer<CallServicePort>& _callService;
  const QPointer<ApiService>& _apiService;
  std::optional<Json> _pendingInvitePayload;
  ClockTimer* _pendingInviteTimer = nullptr;
  bool _isEndingCallkitUi = false;
};

}  // namespace tamrix
