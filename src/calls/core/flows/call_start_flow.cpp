/*
 * Places an outgoing call from a chat. A synchronous part refuses or merges the start and writes
 * the call's opening state into the shared CallSessionState, then one long coroutine checks
 * devices, creates the call on the server, joins it, connects signaling and moves the phase to
 * ringing or connecting. The order matters: later steps need the call id, owner host and local
 * stream that earlier ones produced. Errors thrown inside that coroutine end in one failure path,
 * which sets the end text, the final phase and the clean-up. The object may be destroyed during a
 * wait, so a guarded pointer to it is tested before members are used again.
 */
#include "calls/core/flows/call_start_flow.h"

#include "calls/core/flows/call_join_flow.h"
#include "calls/core/flows/call_media_access.h"
#include "calls/core/flows/call_rest_client.h"
#include "calls/core/state/call_error_model.h"
#include "calls/core/state/call_log.h"
#include "config/api_config.h"
#include "core/errors/app_exception.h"
#include "logging/logger.h"
#include "utils/map_readers.h"

#include <QUuid>

#include <exception>

namespace tamrix {

namespace {

// Accepts an id as an integer or as numeric text, so 42 and " 42 " both give 42. Zero, negatives,
// fractions, text such as "42a" and other JSON types give nothing, which lets callers treat a
// present value as usable without another range check.
std::optional<int64_t> positiveId(const Json& value) {
  if (value.is_number_integer()) {
    const int64_t id = value.get<int64_t>();
    if (id > 0) return id;
    return std::nullopt;
  }
  if (value.is_string()) {
    bool ok = false;
    const int64_t id = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
    if (ok && id > 0) return id;
  }
  return std::nullopt;
}

// A missing key and a blank value both come back as an empty string, so callers need only the one
// isEmpty test before trying another key or a default.
QString textAt(const Json& map, const char* key) {
  return mapread::scalarTextAt(map, key).value_or(QString()).trimmed();
}

// The tasks of one step all run to their end before the step's first failure is raised, so
// none of them outlives the step.
void keepFirst(std::exception_ptr& first) {
  // Works only inside a catch handler, where current_exception is set. Later failures of the same
  // step are dropped, so the order in which a step awaits its tasks decides which error is
  // reported.
  if (!first) first = std::current_exception();
}

}  // namespace

// The state, REST client, join flow, media access and log are held by reference and must outlive
// this object. Hooks that are tested before use may be left empty; those called directly, such as
// setPhase, setDetailStatus, softCleanup, connectSignaling and cleanup, must be set.
CallStartFlow::CallStartFlow(CallSessionState& state, CallRestClient& rest, CallJoinFlow& join, CallMediaAccess& media,
                             CallLog& log, Hooks hooks, QObject* parent)
    : QObject(parent), _state(state), _rest(rest), _join(join), _media(media), _log(log), _h(std::move(hooks)) {}

// Tries the keys in order and moves on when one is present but unusable: {"user_id": 0, "userId":
// "17"} gives 17. A bare "id" counts only as a JSON integer, so {"id": "17"} gives nothing.
std::optional<int64_t> CallStartFlow::resolveParticipantUserId(const Json& member) {
  if (!member.is_object()) return std::nullopt;
  for (const char* key : {"user_id", "userId", "linked_user_id"}) {
    if (member.contains(key))
      if (auto id = positiveId(member[key])) return id;
  }
  if (member.contains("id") && member["id"].is_number_integer()) return positiveId(member["id"]);
  return std::nullopt;
}

// True means the start may go ahead. False covers both a refusal and a crossing call that was
// handed to acceptCrossingInvite, so the caller has nothing more to do in either case.
bool CallStartFlow::_guardsPass(const Json& members, bool withVideo) {
  if (_h.disposed && _h.disposed()) return false;
  if (_state.preparing) {
    _log.add(QStringLiteral("⚠️ startCallFromChat: уже стартуем звонок, пропускаем"));
    return false;
  }
  // Both parts are needed: a call id still in the state while the phase is idle or ended does not
  // block a new start.
  const bool held =
      !_state.currentCallId().isEmpty() && _state.phase != CallPhase::idle && _state.phase != CallPhase::ended;
  const bool ringing = _state.phase == CallPhase::ringingIn && _state.pendingInvite;
  if (!held && !ringing) return true;
  // Two people calling each other at once: the start toward the caller of the ringing invite
  // joins that call rather than creating a second one.
  if (ringing && _state.pendingInvite->callerUserId && _h.acceptCrossingInvite) {
    const int64_t caller = *_state.pendingInvite->callerUserId;
    // Read into a value and a flag: GCC took the id the ternary's empty side leaves unset for a
    // read of it.
    const std::optional<int64_t> own = _h.currentUserId ? _h.currentUserId() : std::nullopt;
    const bool hasOwn = own.has_value();
    const int64_t ownId = own.value_or(0);
    // With the own id unknown the caller is taken to be someone else, so a merge stays possible.
    // With own id 5 and an invite from 5 there is no merge.
    const bool callerIsSomeoneElse = !hasOwn || ownId != caller;
    bool among = false;
    if (members.is_array() && callerIsSomeoneElse)
      for (const Json& member : members) {
        const std::optional<int64_t> id = resolveParticipantUserId(member);
        if (id && *id == caller) among = true;
      }
    if (among) {
      // Copied out of the state so the invite stays intact for the log lines and the hook even if
      // accepting it changes or clears pendingInvite.
      const CallInvite invite = *_state.pendingInvite;
      _log.add(QStringLiteral("🔀 Glare merge: встречный звонок → авто-accept (invite callId=%1, hostId=%2)")
                   .arg(invite.callId)
                   .arg(caller));
      _log.remote(QStringLiteral("CALL_GLARE_MERGE"), Json{{"action", "auto_accept_glare"},
                                                           {"call_id", toStd(invite.callId)},
                                                           {"host_id", caller},
                                                           {"self_user_id", hasOwn ? Json(ownId) : Json()},
                                                           {"with_video", withVideo}});
      _h.acceptCrossingInvite(invite, withVideo);
      return false;
    }
  }
  // Reaching this line without a held call means the ringing case, which includes a pending
  // invite, so the dereference has a value.
  const QString id = held ? _state.currentCallId() : _state.pendingInvite->callId;
  _log.add(QStringLiteral("⚠️ startCallFromChat: уже есть активный звонок %1 (phase=%2), "
                          "пропускаем")
               .arg(id, callPhaseName(_state.phase)));
  return false;
}

// Takes the first member that is not known to be the user: with own id 5 and members 5, 9 it is 9.
// A member without a readable id counts as the peer, and if every entry is the user the first one
// is used.
void CallStartFlow::_resolvePeerAvatar(const Json& members, const std::optional<int64_t>& own) {
  if (_state.chatType == QStringLiteral("group") || !members.is_array() || members.empty()) return;
  const Json* peer = &members[0];
  for (const Json& member : members) {
    const auto id = resolveParticipantUserId(member);
    if (!own || !id || *id != *own) {
      peer = &member;
      break;
    }
  }
  QString url;
  for (const char* key : {"avatar_url", "avatarUrl", "avatar"}) {
    url = textAt(*peer, key);
    if (!url.isEmpty()) break;
  }
  // An empty result leaves the stored value alone; the caller resets it beforehand, so the
  // previous call's avatar does not carry over.
  if (!url.isEmpty()) _state.peerAvatarUrl = url;
  _log.add(QStringLiteral("🖼️ Peer avatar: slot=%1 user=%2 -> %3")
               .arg(textAt(*peer, "slot_id"), textAt(*peer, "user_id"), url.isEmpty() ? QStringLiteral("-") : url));
}

// Takes its arguments by value because the coroutine can outlast the lambda call that made it. The
// join flow is tested on entry since a repeated attempt may begin after it was destroyed. The
// empty Json only satisfies the result type that withBootstrapRetry works with.
QCoro::Task<Json> CallStartFlow::_tokenOnce(QPointer<CallJoinFlow> join, QString callId) {
  if (!join) throw AppException(QStringLiteral("[409] Call already ended"));
  co_await join->issueCallToken(callId, QStringLiteral("bootstrap"));
  co_return Json();
}

// Same shape as _tokenOnce, so both requests can go through the same retry helper.
QCoro::Task<Json> CallStartFlow::_joinOnce(QPointer<CallJoinFlow> join, QString callId) {
  if (!join) throw AppException(QStringLiteral("[409] Call already ended"));
  co_await join->joinCall(callId);
  co_return Json();
}

// The arguments are values, so they survive the suspensions further on. Nothing is awaited between
// the guard and setting the preparing flag, so a second start on the same thread cannot slip in
// between.
QCoro::Task<void> CallStartFlow::startCallFromChat(int64_t chatId, QString title, Json members, bool withVideo,
                                                   std::optional<QString> chatType) {
  if (!_guardsPass(members, withVideo)) co_return;
  QPointer<CallStartFlow> self(this);
  const std::optional<int64_t> own = _h.currentUserId ? _h.currentUserId() : std::nullopt;

  // 4: the new call is preparing from here on.
  _state.preparing = true;
  // Logged before startingOutgoing is set and before the phase changes; further down,
  // has_active_call would be true for every start and phase_before would show the new phase.
  _log.event(QStringLiteral("CALL_ENTRY"),
             Json{{"action", "startCallFromChat"},
                  {"chat_id", chatId},
                  {"chat_type", chatType ? Json(toStd(*chatType)) : Json()},
                  {"with_video", withVideo},
                  {"members_count", members.is_array() ? members.size() : 0},
                  {"self_user_id", own ? Json(*own) : Json()},
                  {"phase_before", toStd(QStringLiteral("CallPhase.") + callPhaseName(_state.phase))},
                  {"has_active_call", _state.startingOutgoing || !_state.currentCallId().isEmpty()}});
  _state.startingOutgoing = true;
  _state.chatId = chatId;
  const QString type = chatType.value_or(QString()).trimmed();
  // Blank text is stored as no type. Later comparisons with "group" then fail, so the call is
  // handled as direct.
  _state.chatType = type.isEmpty() ? std::nullopt : std::optional<QString>(type);
  _state.callTitle = title;
  _state.withVideo = withVideo;
  _state.localVideoEnabled = withVideo;
  _state.endText.reset();
  _h.setDetailStatus(QStringLiteral("Инициализация..."));
  _h.setPhase(CallPhase::preparing, QStringLiteral("startCallFromChat"));
  _state.historyRecorded = false;
  _state.chatSummarySent = false;
  if (_h.resetHistoryCapture) _h.resetHistoryCapture();
  if (_h.clearUiLog) _h.clearUiLog();
  _log.add(QStringLiteral("🚀 Старт звонка (Host) transport=QUIC"));
  _state.peerAvatarUrl.reset();
  _resolvePeerAvatar(members, own);

  co_await _setUp(std::move(members), withVideo, own);
}

// Runs the set-up steps inside one try block. fromMedia travels beside the exception and tells
// _fail whether the error came from capture or permissions, or from a request, which selects the
// wording shown to the user.
QCoro::Task<void> CallStartFlow::_setUp(Json members, bool withVideo, std::optional<int64_t> own) {
  QPointer<CallStartFlow> self(this);
  const int64_t chatId = _state.chatId.value_or(0);
  bool fromMedia = false;
  QString failure;
  try {
    // 6-7: what the previous call left goes while the devices are checked.
    _h.setDetailStatus(QStringLiteral("Проверяем разрешения..."));
    std::exception_ptr first;
    {
      QCoro::Task<void> cleanup = _h.softCleanup();
      // QCoro tasks start running when they are created, so both are under way before the first
      // await below.
      QCoro::Task<void> permissions = _media.ensurePermissions(withVideo);
      try {
        co_await cleanup;
      } catch (...) {
        keepFirst(first);
      }
      try {
        co_await permissions;
      } catch (...) {
        // The flag describes the error that will be raised. If the clean-up failed first, a
        // permission failure after it must not relabel that error as a media one.
        if (!first) fromMedia = true;
        keepFirst(first);
      }
    }
    // Tested before the rethrow, so a destroyed flow leaves quietly instead of going through the
    // failure path and its members.
    if (!self) co_return;
    if (first) std::rethrow_exception(first);
    // The clean-up reset the call's own flags; the start's stand again.
    _state.withVideo = withVideo;
    _state.localVideoEnabled = withVideo;
    if (_h.phaseGuardFollows) _h.phaseGuardFollows();
    if (_h.startStartupWindow) _h.startStartupWindow(QStringLiteral("outgoing"));
    if (_h.logRoutingDiag) _h.logRoutingDiag(QString(), QStringLiteral("start_call"), std::nullopt);

    // 11-12.
    _h.setDetailStatus(QStringLiteral("Подключаем..."));
    std::vector<int64_t> participants;
    if (members.is_array()) {
      for (const Json& member : members) {
        const auto id = resolveParticipantUserId(member);
        _log.add(QStringLiteral("👤 member user_id=%1 slot_id=%2 -> %3")
                     .arg(textAt(member, "user_id"), textAt(member, "slot_id"),
                          id ? QString::number(*id) : QStringLiteral("-")));
        // With own id 5 and members 5, 9 and one without an id, the list becomes [9]. Its size
        // matters later: exactly one entry triggers the direct-call preflight and sets
        // directPeerUserId. When the own id is unknown nobody is filtered out.
        if (id && (!own || *id != *own)) participants.push_back(*id);
      }
    }
    _log.add(QStringLiteral("👤 self user_id=%1, members=%2")
                 .arg(own ? QString::number(*own) : QStringLiteral("?"))
                 .arg(members.is_array() ? members.size() : 0));
    const bool group = _state.chatType == QStringLiteral("group");
    const QString callType = group ? QStringLiteral("group") : QStringLiteral("direct");
    const bool frameE2ee = _h.mediaFrameE2ee && _h.mediaFrameE2ee();
    const QString clientCallId = QUuid::createUuid().toString(QUuid::WithoutBraces);

    // 13.
    if (!group && participants.size() == 1) {
      // Comes before the create request, so an exception here stops the start while this flow has
      // not yet asked the server for a call.
      co_await _rest.preflightRoutingDecide(chatId, participants.front());
      if (!self) co_return;
    }
    if (_h.prepareIceConfiguration) {
      co_await _h.prepareIceConfiguration();
      if (!self) co_return;
    }
    if (_h.refreshStartupMode) _h.refreshStartupMode(QStringLiteral("outgoing_ice_servers"));

    // 14: the call is created while the local stream is made.
    Json ids = Json::array();
    for (const int64_t id : participants) ids.push_back(id);
    const Json body{{"type", toStd(callType)},
                    {"participants", ids},
                    {"chat_id", chatId},
                    {"title", toStd(_state.callTitle.value_or(QString()))},
                    {"client_call_id", toStd(clientCallId)},
                    {"media", Json{{"audio", true}, {"video", withVideo}}}};
    Json response;
    std::optional<CallMediaAccess::LocalStreamInitResult> local;
    {
      // The request is started first and awaited last, so the synchronous stream creation between
      // them uses the time the server takes to answer.
      QCoro::Task<Json> create = _rest.post(QStringLiteral("/webrtc/calls"), body);
      try {
        local = _media.createLocalStreamWithFallback(withVideo, true);
      } catch (...) {
        // No test of first is needed as at the permission check: it is still null here, because an
        // earlier failure would already have been rethrown. The create task is awaited even after
        // this failure, and an error from it is then dropped.
        fromMedia = true;
        keepFirst(first);
      }
      try {
        response = co_await create;
      } catch (...) {
        keepFirst(first);
      }
    }
    if (!self) co_return;
    if (first) std::rethrow_exception(first);
    // A refusal can arrive as an ordinary response body. Turning it into an exception sends it
    // down the same path as a failed request. Conflicts are tested first so that they get their
    // own message.
    if (call_errors::isConflictResponseMap(response))
      throw AppException(call_errors::buildConflictExceptionMessage(response));
    if (call_errors::isErrorResponseMap(response))
      throw AppException(call_errors::buildErrorExceptionMessage(response));

    // 15.
    const QString callId = textAt(response, "call_id");
    if (callId.isEmpty()) throw AppException(QStringLiteral("Server returned null call_id"));

    // 16: every later request of the call goes to its owner.
    const std::optional<QString> named = call_errors::extractCallOwnerHostFromPayload(response);
    const QString baseHost = _h.baseUrlHost ? _h.baseUrlHost() : QString();
    // The host named in the response wins, then the configured base host. With neither, the
    // routing session begins without an owner.
    std::optional<QString> owner = named;
    if (!owner && !baseHost.isEmpty()) owner = baseHost;
    ApiConfig::beginCallRoutingSession(owner);
    if (named) _log.add(QStringLiteral("📍 Call owner backend: ") + *named);
    QString sessionHost = ApiConfig::callOwnerHost().value_or(owner.value_or(QString()));
    _log.add(QStringLiteral("📍 Call routing session: ") + (sessionHost.isEmpty() ? QStringLiteral("?") : sessionHost));

    // 17: the caller hears the ringback while the rest is set up.
    QString startStatus = textAt(response, "start_status");
    if (startStatus.isEmpty()) startStatus = textAt(response, "startStatus");
    if (startStatus.isEmpty()) startStatus = QStringLiteral("created");
    // "created" plays the ringback and ends in ringingOut; "joined_existing" plays none and ends
    // in connecting, as the call is already there; another value plays none but still ends in
    // ringingOut. A missing status counts as "created".
    const bool joinedExisting = startStatus == QStringLiteral("joined_existing");
    if (joinedExisting) {
      _log.event(QStringLiteral("CALL_GLARE_MERGE"), Json{{"action", "coordinator_joined_existing"},
                                                          {"call_id", toStd(callId)},
                                                          {"self_user_id", own ? Json(*own) : Json()},
                                                          {"with_video", withVideo}});
    } else if (startStatus == QStringLiteral("created") && _h.applyTones) {
      // Only the tones are told of ringingOut here. The session phase stays at preparing until
      // signaling is connected.
      _h.applyTones(CallPhase::preparing, CallPhase::ringingOut);
    }

    // 18.
    QString serverType = textAt(response, "type");
    // The server's type overrides the one sent: a call requested as direct and answered with
    // "group" is begun as a group call.
    if (serverType.isEmpty()) serverType = callType;
    _h.beginOutgoingCall(callId, chatId, serverType == QStringLiteral("group"));
    _state.startingOutgoing = false;
    // Falls back from created_by to host_id to the user. With own id 5 and created_by 9, the host
    // is 9 and isHost is false; with neither field the host is 5 and isHost is true. An unknown
    // own id leaves isHost false.
    std::optional<int64_t> host;
    if (response.contains("created_by")) host = positiveId(response["created_by"]);
    if (!host && response.contains("host_id")) host = positiveId(response["host_id"]);
    if (!host) host = own;
    _state.hostUserId = host;
    _state.isHost = own && host && *own == *host;
    if (!_state.isGroupCall && participants.size() == 1) _state.directPeerUserId = participants.front();
    _log.add(QStringLiteral("📞 Тип звонка: %1 (chat_type=%2, server_type=%3, start_status=%4)")
                 .arg(_state.isGroupCall ? QStringLiteral("групповой") : QStringLiteral("индивидуальный"),
                      _state.chatType.value_or(QStringLiteral("-")), serverType, startStatus));

    // 19.
    if (response.contains("allowed_participants") && response["allowed_participants"].is_array()) {
      // Unreadable ids are skipped, and the rest are added to whatever the set already holds.
      for (const Json& id : response["allowed_participants"])
        if (auto allowed = positiveId(id)) _state.allowedParticipantIds.insert(*allowed);
    }

    // 20.
    fromMedia = true;
    // The optional has a value here, since a throw from the stream creation was rethrown above.
    // The media flag is raised only around this await, so later request errors are not reported as
    // capture problems.
    co_await _media.activateWebRtcLocalStream(*local, QStringLiteral("outgoing_media_ready"));
    if (!self) co_return;
    fromMedia = false;

    // 21.
    if (own) {
      // Written after isHost is settled, because the role is derived from it. An existing entry
      // for the user is replaced.
      _state.participants[*own] = Json{{"user_id", *own},
                                       {"role", _state.isHost ? "host" : "participant"},
                                       {"is_local", true},
                                       {"audio_on", true},
                                       {"video_on", _state.localVideoEnabled}};
    }

    // 23: token and join side by side, each repeated once when its error may pass, with the
    // call's QoS policy.
    {
      std::optional<QCoro::Task<void>> qos;
      // Emplaced only when the hook exists, so without one there is no task to await. A QoS
      // failure also fails the start.
      if (_h.bootstrapQos) qos.emplace(_h.bootstrapQos(QStringLiteral("start"), true));
      QPointer<CallJoinFlow> join(&_join);
      // The lambdas may be invoked again for a retry, so they capture a guarded pointer and a copy
      // of the id rather than this flow.
      std::function<QCoro::Task<Json>()> joinRequest = [join, callId] { return _joinOnce(join, callId); };
      std::function<QCoro::Task<Json>()> tokenRequest = [join, callId] { return _tokenOnce(join, callId); };
      // Both tasks are created before either is awaited. If several fail, the join error is raised
      // ahead of the token error, and that ahead of the QoS one, whichever happened first in time.
      QCoro::Task<Json> joined = _rest.withBootstrapRetry(joinRequest, QStringLiteral("join_call"));
      QCoro::Task<Json> token = _rest.withBootstrapRetry(tokenRequest, QStringLiteral("issue_call_token"));
      try {
        co_await joined;
      } catch (...) {
        keepFirst(first);
      }
      try {
        co_await token;
      } catch (...) {
        keepFirst(first);
      }
      if (qos) {
        try {
          co_await *qos;
        } catch (...) {
          keepFirst(first);
        }
      }
    }
    if (!self) co_return;
    if (first) std::rethrow_exception(first);

    // 24.
    _log.add(frameE2ee ? QStringLiteral("🔐 Advanced: FrameCryptor включён (ratchet salt: per-call)")
                       : QStringLiteral("🔓 FrameCryptor выключен: медиа защищает только DTLS-SRTP"));
    // Awaited before signaling connects, so with frame encryption on, a failure to prepare the
    // keys ends the start before that connection is made.
    if (frameE2ee && _h.prepareCallKeys) {
      co_await _h.prepareCallKeys(callId);
      if (!self) co_return;
    }

    // 26-27.
    co_await _h.connectSignaling();
    if (!self) co_return;
    if (_h.syncHybridRouting) _h.syncHybridRouting();
    _h.startStatusPolling(callId);

    // 33.
    _h.setPhase(joinedExisting ? CallPhase::connecting : CallPhase::ringingOut,
                joinedExisting ? QStringLiteral("startCallFromChat_joined_existing")
                               : QStringLiteral("startCallFromChat_ready"));
    _h.setDetailStatus(std::nullopt);
    // Cleared only after the phase has moved on. Until then the preparing flag turns away a second
    // start; from here the call id and the new phase do so.
    _state.preparing = false;
    _state.startingOutgoing = false;
    if (_h.notifyListeners) _h.notifyListeners();
    co_return;
  } catch (...) {
    // A coroutine cannot co_await inside a catch handler, so only the error text is taken here and
    // _fail is awaited after the block.
    failure = call_errors::errorText(std::current_exception());
  }
  if (!self) co_return;
  co_await _fail(failure, fromMedia);
}

// Takes the raw error text. The terminal test and the application log use it as it is, while the
// normalized form is what the user sees.
QCoro::Task<void> CallStartFlow::_fail(QString error, bool fromMedia) {
  QPointer<CallStartFlow> self(this);
  const QString text = call_errors::normalizeCallSetupError(
      error, fromMedia ? call_errors::SetupErrorSource::captureOrPermission : call_errors::SetupErrorSource::request);
  // Set before the phase changes, so the reason is already in the state when setPhase runs, and
  // written again after the clean-up.
  _state.endText = text;
  const bool terminal = call_errors::isCallTerminalLifecycleError(error);
  if (terminal) {
    _log.add(QStringLiteral("ℹ️ Звонок уже завершён на сервере"));
    AppLogger::instance().w(QStringLiteral("ℹ️ Call start reached terminal lifecycle state: ") + error);
  } else {
    _log.add(QStringLiteral("❌ Ошибка старта: ") + text);
    AppLogger::instance().e(QStringLiteral("❌ Call start failed: ") + error);
  }
  // Both flags are cleared whichever step failed; startingOutgoing may already be down if the call
  // had begun.
  _state.startingOutgoing = false;
  _state.preparing = false;
  _h.setDetailStatus(std::nullopt);
  // A call the server already ended finishes as ended rather than failed. The same value goes to
  // setPhase and cleanup, so the two agree on the outcome.
  const CallPhase to = terminal ? CallPhase::ended : CallPhase::failed;
  _h.setPhase(to, terminal ? QStringLiteral("startCallFromChat_terminal") : QStringLiteral("startCallFromChat_error"));
  co_await _h.cleanup(to);
  if (!self) co_return;
  // The screen still shows why the call could not be placed.
  _state.endText = text;
}

}  // namespace tamrix
