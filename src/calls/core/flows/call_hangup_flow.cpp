/*
 * Ends calls and refuses invites on this device, telling the server over REST and then clearing
 * local state. Hanging up and cancelling share one path: pick the endpoint, post it under a fresh
 * hangup id, sort the answer into delivered, already over or failed, and queue the failed ones for
 * retry before the clean-up runs. Declining has its own request, which is logged but not queued,
 * and touches the pending invite again only after the answer. Group invites that were refused or
 * timed out are remembered for a while, so that callers can ask whether a repeat should be
 * suppressed.
 */
#include "calls/core/flows/call_hangup_flow.h"

#include "calls/core/flows/call_rest_client.h"
#include "calls/core/state/call_error_model.h"
#include "calls/core/state/call_log.h"
#include "calls/core/state/pending_hangup_queue.h"
#include "config/api_config.h"
#include "core/clock.h"
#include "services/api/api_service.h"

#include <QPointer>

namespace tamrix {

// The cleanup and setPhase hooks are called without a test, so they must be set: calling an empty
// std::function throws. The other hooks used here are tested first and may be left out.
CallHangupFlow::CallHangupFlow(CallSessionState& state, CallRestClient& rest, ApiService& api,
                               PendingHangupQueue& queue, Clock& clock, CallLog& log, Hooks hooks, QObject* parent)
    : QObject(parent),
      _state(state),
      _rest(rest),
      _api(api),
      _queue(queue),
      _clock(clock),
      _log(log),
      _h(std::move(hooks)) {}

// Any one of three sources is enough: the participant list, the joined peers, or a WebRTC peer for
// the direct contact. While the own user id is unknown, every id counts as someone else.
bool CallHangupFlow::hasRemoteJoinEvidenceForOutgoingCall() const {
  const std::optional<int64_t> own = _h.currentUserId ? _h.currentUserId() : std::nullopt;
  auto other = [&](int64_t id) { return !own || id != *own; };
  // The server lists the invited too: an entry that says it has not joined is no evidence.
  for (const auto& [id, participant] : _state.participants) {
    // Only an explicit boolean false rules an entry out. One without "joined", or with a value of
    // another type, still counts as evidence.
    const bool notJoined = participant.is_object() && participant.contains("joined") &&
                           participant["joined"].is_boolean() && !participant["joined"].get<bool>();
    if (other(id) && !notJoined) return true;
  }
  for (const int64_t id : _state.joinedPeers)
    if (other(id)) return true;
  if (_h.hasWebRtcPeer && _state.directPeerUserId && _h.hasWebRtcPeer(*_state.directPeerUserId)) return true;
  return false;
}

// The flag and the chat type decide first; the allowed participants are the fallback. With own id
// 1, the list {1, 2} leaves one other and stays one-to-one, while {1, 2, 3} leaves two and counts
// as a group.
bool CallHangupFlow::isEffectiveGroupCallForTermination() const {
  if (_state.isGroupCall) return true;
  if (_state.chatType.value_or(QString()).trimmed().toLower() == QStringLiteral("group")) return true;
  const std::optional<int64_t> own = _h.currentUserId ? _h.currentUserId() : std::nullopt;
  int others = 0;
  for (const int64_t id : _state.allowedParticipantIds)
    if (!own || id != *own) ++others;
  return others > 1;
}

// The strings are taken by value because the coroutine outlives the caller's expressions once it
// suspends. The one hangup id goes into both the request and any queued record, so a retry carries
// the same id as the first attempt.
QCoro::Task<void> CallHangupFlow::_tellServer(QString callId, QString endpoint, QString label) {
  QPointer<CallHangupFlow> self(this);
  const QString hangupId = PendingHangupQueue::newClientHangupId();
  Json body = Json::object();
  body["client_hangup_id"] = toStd(hangupId);
  std::optional<QString> failure;
  Json answer;
  try {
    answer = co_await _rest.post(endpoint, body, std::chrono::milliseconds(kRequestTimeout));
  } catch (...) {
    failure = call_errors::errorText(std::current_exception());
  }
  // The flow may be destroyed while the request is pending, and the next step uses its members.
  if (!self) co_return;
  _takeAnswer(callId, endpoint, label, hangupId, answer, failure);
}

void CallHangupFlow::_takeAnswer(const QString& callId, const QString& endpoint, const QString& label,
                                 const QString& hangupId, const Json& answer, std::optional<QString> failure) {
  // A conflict comes back as a map: only one that says the call is over counts as delivered.
  std::optional<QString> owner;
  // Order matters here: a conflict is turned into a failure text first, so the later checks see it
  // as undelivered unless it proves the call is over.
  if (!failure && call_errors::isConflictResponseMap(answer)) {
    if (call_errors::isWrongBackendConflict(answer)) {
      owner = call_errors::extractWrongBackendOwnerHost(answer);
      if (owner && !ApiConfig::isHostEnabled(*owner)) owner.reset();
    }
    failure = call_errors::buildConflictExceptionMessage(answer);
    // A conflict that names an enabled owner host skips the terminal checks and goes to the queue
    // with that host. If the host is not enabled, the owner was dropped above and the answer is
    // judged like any other conflict.
    if (!owner && call_errors::isTerminalConflictResponse(answer)) {
      _log.add(
          QStringLiteral("ℹ️ %1: сервер уже завершил звонок (%2)").arg(label, *failure));
      return;
    }
  } else if (!failure && call_errors::isErrorResponseMap(answer)) {
    failure = call_errors::buildErrorExceptionMessage(answer);
  }
  if (!failure) {
    _log.add(QStringLiteral("✅ %1: REST API успешно").arg(label));
    return;
  }
  // Thrown errors and error maps reach this check as text; one saying the call has already ended
  // needs no retry.
  if (!owner && call_errors::isCallTerminalLifecycleError(*failure)) {
    _log.add(QStringLiteral("ℹ️ %1: сервер уже завершил звонок (%2)").arg(label, *failure));
    return;
  }
  _log.add(QStringLiteral("⚠️ %1: REST API ошибка (%2), кладём в retry queue").arg(label, *failure));
  // A record that learnt its owner keeps it; any other finds it through the owner's conflict.
  _queue.enqueue(&_api, callId, hangupId, endpoint, owner);
}

QCoro::Task<void> CallHangupFlow::hangup() {
  QPointer<CallHangupFlow> self(this);
  const QString callId = _state.currentCallId();
  // The call id and the group verdict are taken before the first suspension, so the endpoint fits
  // the call being ended even if the state changes meanwhile.
  const bool group = isEffectiveGroupCallForTermination();
  // An id that cannot make a path (nothing, "." or "..") tells the server nothing; the call still ends.
  if (const std::optional<QString> segment = ApiService::encodePathSegment(callId)) {
    if (group)
      _log.add(QStringLiteral("📞 Hangup(group): пропускаем signaling hangup, используем REST /leave"));
    else if (_h.sendSignalingHangup)
      _h.sendSignalingHangup();
    const QString endpoint =
        QStringLiteral("/webrtc/calls/%1/%2").arg(*segment, group ? QStringLiteral("leave") : QStringLiteral("hangup"));
    _log.add(QStringLiteral("📞 Hangup: отправляем REST API ") + endpoint);
    co_await _tellServer(callId, endpoint, QStringLiteral("Hangup"));
    if (!self) co_return;
  }
  // Runs whether the server accepted, refused or timed out: a failed request has already been
  // queued and does not keep the call open.
  co_await _h.cleanup(CallPhase::ended);
}

QCoro::Task<void> CallHangupFlow::cancelCall() {
  QPointer<CallHangupFlow> self(this);
  const QString callId = _state.currentCallId();
  const bool group = isEffectiveGroupCallForTermination();
  // Once someone has joined, the call is ended through leave or hangup instead of cancel. That
  // path does its own clean-up, hence the return right after it.
  if (_state.phase == CallPhase::ringingOut && hasRemoteJoinEvidenceForOutgoingCall()) {
    _log.add(QStringLiteral("🧷 Cancel downgraded to hangup: remote join evidence already present"));
    co_await hangup();
    co_return;
  }
  if (const std::optional<QString> segment = ApiService::encodePathSegment(callId)) {
    if (group)
      _log.add(QStringLiteral("📞 Cancel(group): пропускаем signaling hangup, используем REST /cancel"));
    else if (_h.sendSignalingHangup)
      _h.sendSignalingHangup();
    // Only the call's host may withdraw it on the server.
    if (_state.isHost) {
      _log.add(QStringLiteral("📞 Cancel: отправляем REST API /cancel"));
      const QString endpoint = QStringLiteral("/webrtc/calls/%1/cancel").arg(*segment);
      co_await _tellServer(callId, endpoint, QStringLiteral("Cancel"));
      if (!self) co_return;
    }
  }
  co_await _h.cleanup(CallPhase::ended);
}

QCoro::Task<void> CallHangupFlow::declineInvite(std::optional<QString> callId, bool isTimeout, QString reason,
                                                bool sendToServer) {
  // Without an id, the pending invite supplies it. History is written before the request, so the
  // entry exists even if the server cannot be reached; a timeout is recorded as missed, anything
  // else as declined.
  QPointer<CallHangupFlow> self(this);
  QString target = callId.value_or(QString()).trimmed();
  if (target.isEmpty() && _state.pendingInvite) target = _state.pendingInvite->callId.trimmed();
  const bool matches = _state.pendingInvite && (target.isEmpty() || target == _state.pendingInvite->callId.trimmed());
  if (matches && isTimeout && _h.recordMissedCall) _h.recordMissedCall(*_state.pendingInvite);
  // A refused invite leaves its entry too: the history says the user declined it.
  if (matches && !isTimeout && _h.recordDeclinedCall) _h.recordDeclinedCall(*_state.pendingInvite);

  if (sendToServer && !target.isEmpty()) {
    Json body = Json::object();
    body["reason"] = toStd(reason);
    QString failure;
    Json answer;
    try {
      answer = co_await _rest.post(
          QStringLiteral("/webrtc/calls/%1/decline").arg(ApiService::requirePathSegment(target)), body);
    } catch (...) {
      failure = call_errors::errorText(std::current_exception());
    }
    if (!self) co_return;
    if (failure.isEmpty() && call_errors::isConflictResponseMap(answer))
      failure = call_errors::buildConflictExceptionMessage(answer);
    if (failure.isEmpty())
      _log.add(QStringLiteral("📵 Decline отправлен на сервер (call_id=%1, reason=%2)").arg(target, reason));
    else if (call_errors::isCallTerminalLifecycleError(failure))
      _log.add(QStringLiteral("ℹ️ Не удалось отправить decline: сервер уже завершил "
                              "звонок "
                              "(%1)")
                   .arg(failure));
    else
      _log.add(QStringLiteral("⚠️ Не удалось отправить decline на сервер: ") + failure);
  }

  // The invite is read again after the request: another one may ring by now.
  const bool stillMatches =
      _state.pendingInvite && (target.isEmpty() || target == _state.pendingInvite->callId.trimmed());
  if (!stillMatches) co_return;
  // Phase and group kind are read before the reset, which destroys the invite they describe.
  const CallPhase noted = _state.phase;
  const bool groupInvite = _state.pendingInvite->callType == QStringLiteral("group");
  _state.pendingInvite.reset();
  if (_h.clearPrewarmedData) _h.clearPrewarmedData();
  const QString phaseReason = isTimeout ? QStringLiteral("invite_timeout") : QStringLiteral("invite_declined");
  // Only a ringing incoming call falls back to idle; any other phase is left as it is.
  if (noted == CallPhase::ringingIn) _h.setPhase(CallPhase::idle, phaseReason);
  _state.callId.reset();
  if (groupInvite && !target.isEmpty()) markGroupIncomingSuppressed(target, phaseReason);
  if (_h.notifyListeners) _h.notifyListeners();
}

// An entry whose deadline equals the current time has already expired.
void CallHangupFlow::pruneGroupIncomingSuppressedCalls() {
  const QDateTime now = _clock.nowUtc();
  std::erase_if(_groupSuppressed, [&](const auto& entry) { return entry.second <= now; });
}

void CallHangupFlow::markGroupIncomingSuppressed(const QString& callId, const QString& reason) {
  const QString id = callId.trimmed();
  if (id.isEmpty()) return;
  // Marking the same call again overwrites its deadline, so the period starts anew.
  _groupSuppressed[id] = _clock.nowUtc().addSecs(kGroupSuppression.count());
  pruneGroupIncomingSuppressedCalls();
  _log.add(QStringLiteral("🧯 Suppress repeated group incoming invite (call_id=%1, reason=%2, ttl=1800s)")
               .arg(id, reason));
}

// Expired entries are removed first, so mere presence in the map is the answer. The id is trimmed
// just as when it was stored.
bool CallHangupFlow::isGroupIncomingSuppressed(const QString& callId) {
  pruneGroupIncomingSuppressedCalls();
  return _groupSuppressed.count(callId.trimmed()) > 0;
}

}  // namespace tamrix
