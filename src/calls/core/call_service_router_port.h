/*
 * Declares the adapter between the abstract CallServicePort and the concrete CallService. The
 * service is only forward-declared here, so including this header does not pull in its definition.
 * Queries are const and return an optional where there may be no call, invite, user or slot.
 * Commands are either plain void methods or coroutines whose QCoro task the caller can await to
 * learn of completion or failure.
 */
#pragma once

#include "services/call_events/call_service_port.h"

namespace tamrix {

class CallService;

// The call service as the notification router reads and drives it: the router's port over the
// one `CallService`, whose change notifications it passes on.
class CallServiceRouterPort final : public CallServicePort {
  Q_OBJECT
public:
  explicit CallServiceRouterPort(CallService& calls, QObject* parent = nullptr);

  std::optional<QString> callId() const override;
  CallPhase phase() const override;
  std::optional<CallInvite> incomingInvite() const override;
  bool hasActiveCall() const override;
  std::optional<int64_t> currentUserId() const override;
  std::optional<QString> currentSlotId() const override;
  bool isLocalAcceptInFlightForCall(const QString& callId) const override;
  bool isInviteOwnedByCurrentAccount(const CallInvite& invite) const override;

  void receiveIncomingInvite(const CallInvite& invite) override;
  void declineInvite(const QString& callId, const QString& reason, bool sendToServer) override;
  void handleRemoteCancel(const QString& callId, const std::optional<QString>& reason) override;
  void handleAnsweredElsewhere(const QString& callId) override;
  void handleCallUpdatedPayload(const Json& payload) override;

  bool isCurrentUserCallHost() const override;
  // The coroutine commands take invites, strings and JSON by value, because a reference argument
  // could dangle once the coroutine has suspended.
  QCoro::Task<void> acceptInvite(CallInvite invite, bool withVideo) override;
  QCoro::Task<void> declineInviteById(QString callId) override;
  QCoro::Task<void> cancelCall() override;
  QCoro::Task<void> hangup() override;
  QCoro::Task<void> toggleMute() override;
  QCoro::Task<void> toggleAudioOutput() override;
  QCoro::Task<void> setMicrophoneMuted(bool muted) override;
  QCoro::Task<void> startCallFromChat(int64_t chatId, QString title, Json members, bool withVideo,
                                      QString chatType) override;
  std::optional<QString> consumeReturnPath() override;
  void setReturnPath(const QString& path) override;
  void setUserMinimizedCallScreen(bool minimized, const QString& source) override;
  QCoro::Task<void> handleNativeAudioSessionEvent(QString callId, Json event, bool activated) override;

private:
  // Held by reference and not owned, so the call service must outlive this port.
  CallService& _calls;
};

}  // namespace tamrix
