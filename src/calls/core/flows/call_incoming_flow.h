#pragma once

#include "calls/core/state/call_session_state.h"
#include "core/json.h"
#include "services/call_events/call_invite.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace tamrix {

class CallLog;
class Clock;
class ClockTimer;

// The incoming side of the one call: an invite from an event, the host's panel or a poll rings
// only past its gates (the own account, calls known to be over, group calls refused lately, a
// call being accepted or already under way), is enriched from the contacts and rings for 60 s;
// the server's ends, cancels, answers on another device and updates of that call land here too.
// The server sends invites and terminal events twice, late and out of order: every memory and
// window here exists for that.
class CallIncomingFlow : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kRingTimeout{60000};

  struct Hooks {
    std::function<bool()> disposed;
    std::function<std::optional<int64_t>()> currentUserId;
    std::function<std::optional<QString>()> currentSlotId;
    std::function<bool()> hasActiveCall;
    std::function<bool(const QString& callId)> isLocalAcceptInFlight;
    std::function<void(CallPhase, QString reason)> setPhase;
    // A newly ringing invite is a call of its own: a clean-up still running for the one before
    // leaves the invite's state alone.
    std::function<void()> beginCallSession;
    std::function<QCoro::Task<void>(CallPhase setPhaseTo)> cleanup;
    std::function<QCoro::Task<void>(QString callId, bool isTimeout, QString reason, bool sendToServer)> declineInvite;
    // The replay memories: calls known to be over (600 s), group calls refused lately (1800 s).
    std::function<bool(const QString& callId)> isTerminalSuppressed;
    std::function<void(const QString& callId, const QString& reason)> markTerminalSuppressed;
    std::function<bool(const QString& callId)> isGroupSuppressed;
    std::function<void(const QString& callId)> dropQueuedHangups;
    std::function<void(const CallInvite&)> recordMissedCall;
    // The call summary for the chat (posted only by the device hosting the call).
    std::function<void(CallPhase, QString result)> sendCallSummary;
    std::function<void()> clearPrewarmedData;
    std::function<void(CallInvite)> preWarmIce;  // started, not awaited
    // The microphone: a short probe, and the host's permission prompt for it alone.
    std::function<bool()> probeMicrophone;
    std::function<QCoro::Task<void>()> requestMicrophonePermission;
    // The contacts index (names keyed by slot and user id, avatars by slot and user id) and the
    // local cache's avatars.
    std::function<QCoro::Task<void>()> ensureContactsIndexLoaded;
    std::function<QHash<QString, QString>()> contactNames;
    std::function<std::optional<QString>(const QString& slot)> contactAvatarBySlot;
    std::function<std::optional<QString>(int64_t userId)> contactAvatarByUserId;
    std::function<std::optional<QString>(const QString& slot)> cachedAvatarForSlot;
    // The chat as the chat list last stored it (its title, type, members, avatar); none when it
    // is not there. A group invite may name no chat title: the list names the group.
    std::function<QCoro::Task<std::optional<Json>>(int64_t chatId)> cachedChat;
    // The saved accounts: the slot holding a user, and the switch to a slot.
    std::function<QCoro::Task<std::optional<QString>>(int64_t userId)> resolveActiveSlotByUserId;
    std::function<QCoro::Task<bool>(QString slotId)> switchToAccount;
    std::function<bool(const std::optional<QString>& slot, const std::optional<int64_t>& user)>
        currentAccountMatchesRecipient;
    // A `call_updated` of the current call: the server is asked who is in the call.
    std::function<void()> askServerMembership;
    std::function<void(const QString& callId, const QString& stage, const QString& cause,
                       const std::optional<QString>& ownerHost)>
        logRoutingDiag;
    std::function<void()> notifyListeners;
  };

  CallIncomingFlow(CallSessionState& state, Clock& clock, CallLog& log, Hooks hooks, QObject* parent = nullptr);

  // Never raises: the gates decide whether the invite rings.
  void receiveIncomingInvite(const CallInvite& invite);

  bool isInviteOwnedByCurrentAccount(const CallInvite& invite) const;
  static bool isManualReinviteInvite(const CallInvite& invite);
  static bool isGenericIncomingCallerName(const QString& name);
  // None for a group invite and when nothing changes.
  std::optional<CallInvite> enrichIncomingInviteFromContacts(const CallInvite& invite) const;
  // What a ringing group call is titled: who calls and the group ("Анна · Команда"), either
  // alone when the other is unknown, "Групповой звонок" when neither is.
  static QString groupInviteTitle(const CallInvite& invite);
  // The group's name the chat list holds for a group invite without a title of its own.
  QCoro::Task<void> nameGroupInviteFromChatList(QString callId);
  static CallInvite copyInviteWithPresentation(const CallInvite& invite, const std::optional<QString>& callerName,
                                               const std::optional<QString>& callerAvatarUrl);
  QCoro::Task<void> refreshIncomingInvitePresentationFromContacts(QString callId);
  QCoro::Task<void> preWarmMicPermission();

  static std::optional<int64_t> extractInviteRecipientUserId(const CallInvite& invite);
  static std::optional<QString> extractInviteRecipientSlotId(const CallInvite& invite);
  void bindInviteRecipient(const CallInvite& invite);
  QCoro::Task<std::optional<QString>> resolveInviteRecipientSlotId(CallInvite invite);
  // Whether an accept of `invite` may go on under the active account, switching to it first.
  QCoro::Task<bool> ensureInviteAccountContext(CallInvite invite);

  void cancelRingTimer();
  // How long an invite rings before it is missed (the ring time of the caller's side too).
  void setRingTimeout(std::chrono::milliseconds timeout) { _ringTimeout = timeout; }
  bool ringing() const;
  std::chrono::milliseconds ringRemaining() const;

  // The server's word on a call: applied only once the router's arbiter agreed.
  QCoro::Task<void> handleRemoteCancel(QString callId, std::optional<QString> reason);
  QCoro::Task<void> handleAnsweredElsewhere(QString callId);
  // A realtime `call_updated` changes nothing by itself: whoever may have written it, the call's
  // ids and type are taken from the server's answer to the question it starts.
  void handleCallUpdatedPayload(const Json& payload);

private:
  void _armRingTimer(const QString& callId);
  void _applyInviteCallState(const CallInvite& invite);
  // The ringing invite stops without an answer here.
  void _dropPendingInvite(const QString& phaseReason);

  CallSessionState& _state;
  Clock& _clock;
  CallLog& _log;
  Hooks _h;
  ClockTimer* _ringTimer = nullptr;
  std::chrono::milliseconds _ringTimeout = kRingTimeout;
  bool _switchInFlight = false;
};

}  // namespace tamrix
