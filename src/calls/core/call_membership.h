#pragma once

#include "core/json.h"
#include "services/call_events/call_phase.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace tamrix {

class CallLog;
class CallRestClient;
class Clock;
class ClockTimer;
struct CallSessionState;

// Who may be in the current call and who leaves it. It mirrors the server's allowed participants
// (plus the signed-in user) and learns the call's type from the server, never turning a group call
// back into a direct one; any member invites by user id or slot id, the host re-invites dropped
// members and removes members. A participant that left, declined or was removed is taken out
// with every per-peer state; then a group call waits 5 minutes for company, a direct call ends,
// and a direct peer that left while the media were up gets 25 s to come back.
class CallMembership : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kGroupSoloAutoLeave{300'000};
  static constexpr std::chrono::milliseconds kDirectPeerLeftGrace{25'000};

  struct Hooks {
    std::function<bool()> disposed;
    std::function<std::optional<int64_t>()> currentUserId;
    std::function<std::optional<QString>()> currentSlotId;
    std::function<bool()> hasActiveCall;
    std::function<void()> notify;
    std::function<QCoro::Task<void>()> hangup;
    std::function<QCoro::Task<void>(CallPhase setPhaseTo)> cleanup;
    std::function<QCoro::Task<void>(QString callId)> checkCallStatus;
    // The detail line of the current phase is derived again (it names a returning peer).
    std::function<void()> syncDetailStatus;
    // What the other parts of the call hold per peer goes with a removed peer: its local mute,
    // encryption status, tracks and stream, peer connection, recovery, offer and negotiation
    // state, its frame decryption.
    std::function<void(int64_t peer)> dropPeerState;
    // Call keys for the invited (published with force) and of the peers (fetched).
    std::function<void()> publishAndFetchCallKeys;
    std::function<QCoro::Task<void>(int64_t peer, QString reason)> preparePeerTransportForSignaling;
    std::function<bool(int64_t peer)> isOffererForPeer;
    std::function<void(int64_t peer)> createAndSendOfferToPeer;
    std::function<void(QString reason)> reconcileGroupMesh;
    std::function<void(QString reason)> markGroupQuicPromotionPending;
    // The server's allowed participants replaced the call's: the QUIC media knows its senders by them.
    std::function<void()> allowedParticipantsChanged;
  };

  CallMembership(CallSessionState& state, CallRestClient& rest, CallLog& log, Clock& clock, Hooks hooks,
                 QObject* parent = nullptr);
  ~CallMembership() override;

  // The server's allowed participants and its type of the call; anything but a list of ids (with
  // the own id unknown) changes nothing.
  void setAllowedParticipantIdsFromServer(const Json& value, std::optional<QString> serverType);
  QCoro::Task<void> refreshAllowedParticipantsFromServer();
  // The start and the accept settle the call's type from what they know.
  void settleCallType() { _callTypeResolved = true; }
  bool callTypeResolved() const { return _callTypeResolved; }

  // Raise the server's refusal.
  QCoro::Task<void> inviteParticipantsToCall(std::vector<int64_t> userIds, std::vector<QString> slotIds = {});
  QCoro::Task<std::vector<int64_t>> reinviteParticipantsInCall(std::vector<int64_t> userIds);
  QCoro::Task<void> removeParticipantFromCall(int64_t userId);
  std::set<QString> allowedParticipantSlotIds() const;

  void removeRemoteParticipant(int64_t userId, const QString& reason = QStringLiteral("unknown"));

  void scheduleGroupSoloAutoLeave();
  void cancelGroupSoloAutoLeave();
  bool groupSoloAutoLeaveArmed() const;

  void scheduleDirectPeerLeftGrace(int64_t peerId);
  void cancelDirectPeerLeftGrace(const QString& reason = QStringLiteral("cancelled"));
  // A signaling message from the peer the grace waits for: it is back.
  void noteSignalingFromPeer(int64_t sender, const QString& type);
  std::optional<int64_t> directPeerLeftGracePeer() const { return _gracePeerId; }
  bool directPeerLeftGraceActive() const;

  // The call's end.
  void resetCall();

Q_SIGNALS:
  void changed();

private:
  QCoro::Task<void> _handleDirectPeerLeftGraceTimeout(QString callId, int64_t peerId);
  static QCoro::Task<void> _soloTimeout(QPointer<CallMembership> self);
  static QCoro::Task<void> _graceTimeout(QPointer<CallMembership> self, QString callId, int64_t peerId);
  std::optional<int64_t> _ownId() const;
  bool _disposed() const;
  int _remoteParticipantCount() const;
  void _notify();

  CallSessionState& _state;
  CallRestClient& _rest;
  CallLog& _log;
  Clock& _clock;
  Hooks _h;
  bool _callTypeResolved = false;
  ClockTimer* _groupSoloAutoLeaveTimer = nullptr;
  ClockTimer* _directPeerLeftGraceTimer = nullptr;
  std::optional<QString> _graceCallId;
  std::optional<int64_t> _gracePeerId;
  std::optional<int64_t> _graceStartedAtMs;
};

}  // namespace tamrix
