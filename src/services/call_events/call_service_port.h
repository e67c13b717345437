#pragma once

#include "core/json.h"
#include "services/call_events/call_invite.h"
#include "services/call_events/call_phase.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// What the notification router reads of the call service and asks of it when a server call
// event applies. `changed` follows the call service's change notifications. The call service
// implements it; until one is set, invites wait as the router's pending invite.
class CallServicePort : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~CallServicePort() override = default;

  virtual std::optional<QString> callId() const = 0;
  virtual CallPhase phase() const = 0;
  // The incoming invite held while it rings (or rang last and is unanswered).
  virtual std::optional<CallInvite> incomingInvite() const = 0;
  virtual bool hasActiveCall() const = 0;
  virtual std::optional<int64_t> currentUserId() const = 0;
  virtual std::optional<QString> currentSlotId() const = 0;
  // An accept of this call started on this device within the last 12 s.
  virtual bool isLocalAcceptInFlightForCall(const QString& callId) const = 0;
  // The invite's caller is the signed-in account itself.
  virtual bool isInviteOwnedByCurrentAccount(const CallInvite& invite) const = 0;

  // Never fail: each judges the call by the service's own state.
  virtual void receiveIncomingInvite(const CallInvite& invite) = 0;
  virtual void declineInvite(const QString& callId, const QString& reason, bool sendToServer) = 0;
  virtual void handleRemoteCancel(const QString& callId, const std::optional<QString>& reason) = 0;
  virtual void handleAnsweredElsewhere(const QString& callId) = 0;
  virtual void handleCallUpdatedPayload(const Json& payload) = 0;

  // What the host's call UI asks for. These may fail; the router catches what it must.
  // The signed-in user created the current call.
  virtual bool isCurrentUserCallHost() const = 0;
  virtual QCoro::Task<void> acceptInvite(CallInvite invite, bool withVideo) = 0;
  // Declines the invite of that call and tells the server.
  virtual QCoro::Task<void> declineInviteById(QString callId) = 0;
  // Withdraws the user's own outgoing call while it still rings.
  virtual QCoro::Task<void> cancelCall() = 0;
  virtual QCoro::Task<void> hangup() = 0;
  virtual QCoro::Task<void> toggleMute() = 0;
  // Moves to the next audio output.
  virtual QCoro::Task<void> toggleAudioOutput() = 0;
  virtual QCoro::Task<void> setMicrophoneMuted(bool muted) = 0;
  // `members`: a list of member maps of the chat.
  virtual QCoro::Task<void> startCallFromChat(int64_t chatId, QString title, Json members, bool withVideo,
                                              QString chatType) = 0;
  // The stored path to return to when the call screen closes; handed out once.
  virtual std::optional<QString> consumeReturnPath() = 0;
  virtual void setReturnPath(const QString& path) = 0;
  virtual void setUserMinimizedCallScreen(bool minimized, const QString& source) = 0;
  // The host activated or deactivated the audio session of a call.
  virtual QCoro::Task<void> handleNativeAudioSessionEvent(QString callId, Json event, bool activated) = 0;

Q_SIGNALS:
  void changed();
};

}  // namespace tamrix
