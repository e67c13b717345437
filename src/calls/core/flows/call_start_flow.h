#pragma once

#include "calls/core/state/call_session_state.h"
#include "core/json.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class CallJoinFlow;
class CallLog;
class CallMediaAccess;
class CallRestClient;

// Places a direct or group call from a chat, the whole outgoing set-up in one operation: the
// guards against a second start and a busy line, the preparing phase, permissions beside the
// clean-up of what a previous call left, the routing preflight, the create-call request beside
// the local stream, the owner backend, token and join side by side, signaling, the status poll
// and finally ringing out. Whatever fails ends the call in failed (or ended, when the server says
// the call is already over) after a clean-up; the caller never gets an error.
class CallStartFlow : public QObject {
  Q_OBJECT
public:
  // What the start needs of the call service that holds the call.
  struct Hooks {
    std::function<bool()> disposed;
    std::function<std::optional<int64_t>()> currentUserId;
    std::function<void(CallPhase, QString reason)> setPhase;
    std::function<void(std::optional<QString>)> setDetailStatus;
    std::function<QCoro::Task<void>()> softCleanup;
    // The phase rules take up the phase the start has already set (the clean-up forgot it).
    std::function<void()> phaseGuardFollows;
    std::function<QCoro::Task<void>(CallPhase setPhaseTo)> cleanup;
    std::function<void(QString callId, int64_t chatId, bool isGroupCall)> beginOutgoingCall;
    std::function<void()> resetHistoryCapture;
    std::function<void()> clearUiLog;
    std::function<void(CallPhase from, CallPhase to)> applyTones;
    std::function<bool()> mediaFrameE2ee;
    // With frame encryption on: the call's ratchet salt, the key sync, publication and fetch.
    std::function<QCoro::Task<void>(QString callId)> prepareCallKeys;
    std::function<QString()> baseUrlHost;
    std::function<QCoro::Task<void>()> connectSignaling;
    std::function<void(QString callId)> startStatusPolling;
    std::function<void()> notifyListeners;
    // A start toward the caller of the invite ringing here accepts that invite instead (started,
    // not awaited).
    std::function<void(CallInvite invite, bool withVideo)> acceptCrossingInvite;
    // The call's ICE servers and peer connection configuration, before any peer connection.
    std::function<QCoro::Task<void>()> prepareIceConfiguration;
    // The call's QoS: the start-up window and its mode, the policy bootstrap beside the join
    // (it raises only for a fatal authentication error), the hybrid routing once signaling is up,
    // and the routing diagnosis of the start.
    std::function<void(QString entry)> startStartupWindow;
    std::function<void(QString reason)> refreshStartupMode;
    std::function<QCoro::Task<void>(QString source, bool fatalOnAuthFailure)> bootstrapQos;
    std::function<void()> syncHybridRouting;
    std::function<void(QString callId, QString stage, std::optional<QString> ownerHost)> logRoutingDiag;
  };

  CallStartFlow(CallSessionState& state, CallRestClient& rest, CallJoinFlow& join, CallMediaAccess& media, CallLog& log,
                Hooks hooks, QObject* parent = nullptr);

  // Completes when the set-up has succeeded or has been cleaned up after a failure; never raises.
  QCoro::Task<void> startCallFromChat(int64_t chatId, QString title, Json members, bool withVideo,
                                      std::optional<QString> chatType = std::nullopt);

  // The user id a member map names: `user_id`, `userId`, `linked_user_id` or a numeric `id`;
  // none unless greater than 0.
  static std::optional<int64_t> resolveParticipantUserId(const Json& member);

private:
  bool _guardsPass(const Json& members, bool withVideo);
  void _resolvePeerAvatar(const Json& members, const std::optional<int64_t>& own);
  QCoro::Task<void> _setUp(Json members, bool withVideo, std::optional<int64_t> own);
  QCoro::Task<void> _fail(QString error, bool fromMedia);
  static QCoro::Task<Json> _tokenOnce(QPointer<CallJoinFlow> join, QString callId);
  static QCoro::Task<Json> _joinOnce(QPointer<CallJoinFlow> join, QString callId);

  CallSessionState& _state;
  CallRestClient& _rest;
  CallJoinFlow& _join;
  CallMediaAccess& _media;
  CallLog& _log;
  Hooks _h;
};

}  // namespace tamrix
