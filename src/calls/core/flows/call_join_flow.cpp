/*
 * Issues the call token and joins the call over REST, writing what the server returns into the
 * shared CallSessionState. Both requests follow one path: resolve the call id, run the session and
 * recipient guards, send, let the REST client repeat the request on a wrong-backend conflict, then
 * turn remaining conflicts and errors into AppException. The send step is a closure so that the
 * repeat can issue the same request again. After each await a QPointer tells whether the flow
 * still exists before its members are used.
 */
#include "calls/core/flows/call_join_flow.h"

#include "calls/core/flows/call_rest_client.h"
#include "calls/core/state/call_error_model.h"
#include "calls/core/state/call_log.h"
#include "config/api_config.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "services/account/device_id_helper.h"
#include "services/api/api_service.h"
#include "utils/type_helpers.h"

#include <QPointer>
#include <QRegularExpression>

namespace tamrix {

using namespace call_errors;

namespace {

const QString kCallAlreadyEnded = QStringLiteral("[409] Call already ended");
const QString kRecipientMismatch = QStringLiteral("[409] Incoming call recipient mismatch");

QString orQuestion(const std::optional<QString>& value) {
  return value && !value->isEmpty() ? *value : QStringLiteral("?");
}

QString orQuestion(const std::optional<int64_t>& value) {
  return value ? QString::number(*value) : QStringLiteral("?");
}

// Slots are compared trimmed and in upper case, so " ab1 " equals "AB1". Blank text counts as no
// slot.
std::optional<QString> normalisedSlot(const std::optional<QString>& slot) {
  if (!slot) return std::nullopt;
  const QString text = slot->trimmed().toUpper();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

}  // namespace

CallJoinFlow::CallJoinFlow(CallSessionState& state, CallRestClient& rest, DeviceIdHelper& deviceIds, Clock& clock,
                           CallLog& log, Account account, QObject* parent)
    : QObject(parent),
      _state(state),
      _rest(rest),
      _deviceIds(deviceIds),
      _clock(clock),
      _log(log),
      _account(std::move(account)) {}

// Passes only when the id is the current call and its phase is neither ended nor failed. An empty
// id, a disposed owner and a replaced call raise the same text, so callers see one outcome while
// the log tells some of the causes apart.
void CallJoinFlow::ensureCallSessionActiveOrThrow(const QString& callId, const QString& stage) {
  const QString id = callId.trimmed();
  if (id.isEmpty() || (_disposed && _disposed())) throw AppException(kCallAlreadyEnded);
  const QString current = _state.currentCallId();
  if (id == current) {
    if (_state.phase == CallPhase::ended || _state.phase == CallPhase::failed) {
      _log.add(QStringLiteral("🧯 %1 aborted: terminal phase=%2").arg(stage, callPhaseName(_state.phase)));
      throw AppException(kCallAlreadyEnded);
    }
    return;
  }
  _log.add(QStringLiteral("🧯 %1 aborted: call session changed (%2 -> %3)")
               .arg(stage, id, current.isEmpty() ? QStringLiteral("none") : current));
  throw AppException(kCallAlreadyEnded);
}

bool CallJoinFlow::doesCurrentAccountMatchInviteRecipient(const std::optional<QString>& slotId,
                                                          const std::optional<int64_t>& userId) const {
  // A user id, when present, decides alone and the slot is not consulted. An own id that is
  // unknown is a mismatch, not a pass.
  if (userId) {
    const auto own = _account.userId ? _account.userId() : std::nullopt;
    return own && *own == *userId;
  }
  const auto bound = normalisedSlot(slotId);
  // An invite bound to neither a user nor a slot matches any account. Once a slot is bound, an
  // account without one fails the comparison below.
  if (!bound) return true;
  return normalisedSlot(_account.slotId ? _account.slotId() : std::nullopt) == bound;
}

void CallJoinFlow::ensureBoundInviteAccountContextOrThrow(const QString& callId, const QString& stage) {
  // The host created the call, so there is no invite recipient to compare with.
  if (_state.isHost) return;
  const auto userId = _state.inviteRecipientUserId;
  const auto slotId = normalisedSlot(_state.inviteRecipientSlotId);
  if (!userId && !slotId) return;
  if (doesCurrentAccountMatchInviteRecipient(slotId, userId)) return;
  const auto ownUser = _account.userId ? _account.userId() : std::nullopt;
  const auto ownSlot = normalisedSlot(_account.slotId ? _account.slotId() : std::nullopt);
  _log.add(QStringLiteral("🛑 Invite recipient mismatch before %1 (call_id=%2, expected_user=%3, current_user=%4, "
                          "expected_slot=%5, current_slot=%6)")
               .arg(stage, callId, orQuestion(userId), orQuestion(ownUser), orQuestion(slotId), orQuestion(ownSlot)));
  throw AppException(kRecipientMismatch);
}

// Reads the digits at the end of the reason: "reconnect_3" gives 3, while "bootstrap" gives none.
// Digits too large for an int also give none instead of a wrong number.
std::optional<int> CallJoinFlow::extractReconnectAttempt(const QString& reason) {
  static const QRegularExpression digits(QStringLiteral("(\\d+)$"));
  const auto match = digits.match(reason.trimmed());
  if (!match.hasMatch()) return std::nullopt;
  bool ok = false;
  const int value = match.captured(1).toInt(&ok);
  if (!ok) return std::nullopt;
  return value;
}

std::optional<QString> CallJoinFlow::extractFirstNonEmptyValue(const Json& map) {
  if (!map.is_object()) return std::nullopt;
  for (const char* key : {"token", "call_token", "callToken", "ws_token", "wsToken", "access_token", "accessToken"}) {
    const auto it = map.find(key);
    // Nested values cannot be a token and are passed over, so the search goes on with the next
    // key.
    if (it == map.end() || it->is_null() || it->is_object() || it->is_array()) continue;
    const QString text =
        (it->is_string() ? toQString(it->get<std::string>()) : QString::fromUtf8(dumpJson(*it))).trimmed();
    // The literal text "null" is treated like a missing value, in any letter case.
    if (text.isEmpty() || text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) continue;
    return text;
  }
  return std::nullopt;
}

std::optional<QString> CallJoinFlow::extractCallToken(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  // A token at the top level wins over one in a nested map.
  if (auto top = extractFirstNonEmptyValue(answer)) return top;
  // Only the first nested map is searched: a `data` map without a token ends the search.
  for (const char* key : {"data", "result", "payload"}) {
    const auto it = answer.find(key);
    if (it != answer.end() && it->is_object()) return extractFirstNonEmptyValue(*it);
  }
  return std::nullopt;
}

// The arguments are taken by value because the coroutine outlives the caller's expression;
// references could dangle after the first suspension.
QCoro::Task<void> CallJoinFlow::issueCallToken(std::optional<QString> callId, QString reason,
                                               std::optional<int> reconnectAttempt) {
  QPointer<CallJoinFlow> self(this);
  const QString id = callId.value_or(_state.currentCallId()).trimmed();
  if (id.isEmpty()) throw AppException(QStringLiteral("Невозможно получить call token: пустой call_id"));
  ensureCallSessionActiveOrThrow(id, QStringLiteral("issue_call_token"));
  ensureBoundInviteAccountContextOrThrow(id, QStringLiteral("issue_call_token"));
  // An explicit attempt number wins; the reason text is parsed only when none was passed.
  const std::optional<int> attempt = reconnectAttempt ? reconnectAttempt : extractReconnectAttempt(reason);
  const QString deviceId = co_await _deviceIds.getDeviceId();
  if (!self) throw AppException(kCallAlreadyEnded);
  // The closure captures these pointers and not the flow itself, so a repeat does not reach
  // through a destroyed flow. The state and the REST client must outlive the request.
  CallSessionState* state = &_state;
  CallRestClient* rest = &_rest;
  const QString path = QStringLiteral("/webrtc/calls/%1/token").arg(ApiService::requirePathSegment(id));
  // The body is built when it goes, so a repeat carries the phase of that moment.
  CallRestClient::Request send = [state, rest, path, reason, attempt, deviceId]() {
    Json body = {{"client_phase", toStd(callPhaseName(state->phase))},
                 {"token_reason", toStd(reason)},
                 {"reconnect_attempt", attempt ? Json(*attempt) : Json()},
                 {"is_reconnect", reason.contains(QLatin1String("reconnect"))},
                 {"device_id", toStd(deviceId)}};
    return rest->post(path, std::move(body));
  };
  Json answer = co_await send();
  if (!self) throw AppException(kCallAlreadyEnded);
  if (isWrongBackendConflict(answer)) {
    std::optional<Json> repeated =
        co_await _rest.handleWrongBackendAndRetry(id, answer, send, QStringLiteral("issue_token"));
    if (!self) throw AppException(kCallAlreadyEnded);
    // Without a repeated answer the first one stays in place and goes through the same conflict
    // and error tests below.
    if (repeated) answer = std::move(*repeated);
  }
  if (isConflictResponseMap(answer)) throw AppException(buildConflictExceptionMessage(answer));
  if (isErrorResponseMap(answer)) throw AppException(buildErrorExceptionMessage(answer));
  const auto token = extractCallToken(answer);
  // The error lists the names of the answer's keys and not their values, which is enough to see
  // the shape that came back.
  if (!token) {
    QStringList keys;
    if (answer.is_object()) {
      const auto entries = answer.items();
      for (const auto& entry : entries) keys << toQString(entry.key());
    }
    throw AppException(QStringLiteral("Сервер не вернул token для signaling (keys: %1)")
                           .arg(answer.is_object() ? keys.join(QStringLiteral(", ")) : QStringLiteral("non-map")));
  }
  // State is written only after the checks have passed, so a failed request leaves the earlier
  // token as it was.
  _state.callToken = token;
  _state.tokenIssuedAt = _clock.nowUtc();
  // An answer without expires_in clears the lifetime, so the value of an older token is not
  // carried over to this one.
  _state.tokenLifetimeSeconds = answer.contains("expires_in") ? safeInt(answer["expires_in"]) : std::nullopt;
  const QString ownerHost = answer.contains("owner_host") && answer["owner_host"].is_string()
                                ? toQString(answer["owner_host"].get<std::string>()).trimmed()
                                : QString();
  // A blank or missing host keeps the routing already in use.
  if (!ownerHost.isEmpty()) {
    _state.ownerHost = ownerHost;
    ApiConfig::beginCallRoutingSession(ownerHost);
    _log.add(QStringLiteral("📍 Token owner_host: ") + ownerHost);
  }
}

// Sends an empty body and relies on the path for the call id. An answer that is not an object can
// still count as joined; it just brings no server view.
QCoro::Task<void> CallJoinFlow::joinCall(std::optional<QString> callId) {
  QPointer<CallJoinFlow> self(this);
  const QString id = callId.value_or(_state.currentCallId()).trimmed();
  if (id.isEmpty()) throw AppException(kCallAlreadyEnded);
  ensureCallSessionActiveOrThrow(id, QStringLiteral("join_call"));
  ensureBoundInviteAccountContextOrThrow(id, QStringLiteral("join_call"));
  CallRestClient* rest = &_rest;
  const QString path = QStringLiteral("/webrtc/calls/%1/join").arg(ApiService::requirePathSegment(id));
  CallRestClient::Request send = [rest, path]() { return rest->post(path, Json::object()); };
  Json answer;
  std::exception_ptr failure;
  try {
    answer = co_await send();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Request failures that mean the call is over are reduced to the text the guards raise; others
    // are rethrown unchanged. This block uses no members, so it can run before the test of self.
    if (isCallTerminalLifecycleError(errorText(failure))) throw AppException(kCallAlreadyEnded);
    std::rethrow_exception(failure);
  }
  if (!self) throw AppException(kCallAlreadyEnded);
  if (isWrongBackendConflict(answer)) {
    std::optional<Json> repeated = co_await _rest.handleWrongBackendAndRetry(id, answer, send, QStringLiteral("join"));
    if (!self) throw AppException(kCallAlreadyEnded);
    if (repeated) answer = std::move(*repeated);
  }
  if (isConflictResponseMap(answer)) {
    // Only the soft-success rule for the call kind lets a conflict through. The function then
    // returns without reading a server view, so participants and call type stay as they were.
    if (shouldTreatJoinConflictAsSoftSuccess(answer, _state.isGroupCall)) {
      _log.add(QStringLiteral("🧷 join_call: non-terminal group conflict accepted as soft success (call_id=%1, "
                              "message=%2)")
                   .arg(id, extractConflictMessage(answer)));
      co_return;
    }
    throw AppException(buildConflictExceptionMessage(answer));
  }
  if (isErrorResponseMap(answer)) throw AppException(buildErrorExceptionMessage(answer));
  if (answer.is_object()) _takeServerView(answer);
}

void CallJoinFlow::_takeServerView(const Json& answer) {
  // The server's allowed participants (the own id among them) and its call type, which may turn
  // a direct call into a group call; then its participant maps.
  if (const auto it = answer.find("allowed_participants"); it != answer.end() && it->is_array()) {
    // Ids are added to the set and none is removed, so a repeated join can only widen it. Entries
    // that do not parse as integers are ignored.
    for (const Json& entry : *it) {
      if (const auto id = safeInt(entry)) _state.allowedParticipantIds.insert(*id);
    }
    if (const auto own = _account.userId ? _account.userId() : std::nullopt) _state.allowedParticipantIds.insert(*own);
  }
  // This only ever turns the group flag on. It has to come before the peer is chosen at the end,
  // which is skipped for group calls.
  if (const auto it = answer.find("type"); it != answer.end() && it->is_string() && it->get<std::string>() == "group")
    _state.isGroupCall = true;
  if (const auto it = answer.find("participants"); it != answer.end() && it->is_array()) {
    for (const Json& entry : *it) {
      if (!entry.is_object()) continue;
      const auto id = entry.contains("user_id") ? safeInt(entry["user_id"]) : std::nullopt;
      // A newer entry replaces the stored one for the same user.
      if (id) _state.participants[*id] = entry;
      const auto role = entry.find("role");
      if (id && role != entry.end() && role->is_string() && role->get<std::string>() == "host") _state.hostUserId = id;
    }
  }
  // The creator is a fallback: it is used only when neither an earlier answer nor a "host" role
  // above has named the host.
  if (const auto it = answer.find("created_by"); it != answer.end() && !_state.hostUserId) {
    if (const auto id = safeInt(*it)) _state.hostUserId = id;
  }
  // A direct call has one other party, named once by the server's allowed list.
  if (!_state.isGroupCall && !_state.directPeerUserId) {
    const auto own = _account.userId ? _account.userId() : std::nullopt;
    std::optional<int64_t> peer;
    int remotes = 0;
    for (int64_t id : _state.allowedParticipantIds) {
      if (own && id == *own) continue;
      ++remotes;
      peer = id;
    }
    // With own id 7, the allowed ids 7 and 9 give peer 9. The ids 7, 9 and 11 leave two
    // candidates, so no peer is set rather than an arbitrary one.
    if (remotes == 1) _state.directPeerUserId = peer;
  }
}

}  // namespace tamrix
