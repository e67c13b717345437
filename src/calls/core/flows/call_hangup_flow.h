#pragma once

#include "calls/core/state/call_session_state.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <optional>

namespace tamrix {

class ApiService;
class CallLog;
class CallRestClient;
class Clock;
class PendingHangupQueue;

// The three ways the local user ends a call: leaving a call in progress, withdrawing an outgoing
// call that still rings, refusing an invite. Each tells the peer over signaling where that
// applies and the server over REST, and cleans up locally whatever the network does, waiting at
// most for one bounded request; a hang-up or cancel the server did not confirm goes to the
// pending queue. A declined group call does not ring again for half an hour.
class CallHangupFlow : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::seconds kRequestTimeout{3};
  static constexpr std::chrono::seconds kGroupSuppression{1800};

  struct Hooks {
    std::function<std::optional<int64_t>()> currentUserId;
    std::function<void()> sendSignalingHangup;
    std::function<QCoro::Task<void>(CallPhase setPhaseTo)> cleanup;
    std::function<void(CallPhase, QString reason)> setPhase;
    std::function<void()> clearPrewarmedData;
    std::function<void(const CallInvite&)> recordMissedCall;  // empty until the call history is built
    std::function<void(const CallInvite&)> recordDeclinedCall;  // the user refused the invite here
    std::function<void()> notifyListeners;
    std::function<bool(int64_t peer)> hasWebRtcPeer;
  };

  CallHangupFlow(CallSessionState& state, CallRestClient& rest, ApiService& api, PendingHangupQueue& queue,
                 Clock& clock, CallLog& log, Hooks hooks, QObject* parent = nullptr);

  QCoro::Task<void> hangup();
  QCoro::Task<void> cancelCall();
  QCoro::Task<void> declineInvite(std::optional<QString> callId = std::nullopt, bool isTimeout = false,
                                  QString reason = QStringLiteral("declined"), bool sendToServer = true);

  bool hasRemoteJoinEvidenceForOutgoingCall() const;
  bool isEffectiveGroupCallForTermination() const;
  void markGroupIncomingSuppressed(const QString& callId, const QString& reason);
  void pruneGroupIncomingSuppressedCalls();
  bool isGroupIncomingSuppressed(const QString& callId);

private:
  // POSTs `endpoint` with a fresh client hang-up id; what the server did not confirm is queued.
  QCoro::Task<void> _tellServer(QString callId, QString endpoint, QString label);
  void _takeAnswer(const QString& callId, const QString& endpoint, const QString& label, const QString& hangupId,
                   const Json& answer, std::optional<QString> failure);

  CallSessionState& _state;
  CallRestClient& _rest;
  ApiService& _api;
  PendingHangupQueue& _queue;
  Clock& _clock;
  CallLog& _log;
  Hooks _h;
  std::map<QString, QDateTime> _groupSuppressed;
};

}  // namespace tamrix
