/*
 * Takes an incoming call from the user's accept to the point where media can connect, and renews
 * the call token when signaling has to reconnect. An accept first rules out duplicates, then
 * switches account, cleans up and fills the shared session state, and only then joins the call,
 * opens signaling and readies the local stream. The outcome is either a commit marker that
 * suppresses repeats or a failure path that sets the end phase and cleans up. The work is done in
 * coroutines that can outlive this object, so they check for that after an await before touching
 * members again.
 */
#include "calls/core/flows/call_accept_flow.h"

#include "calls/core/flows/call_incoming_flow.h"
#include "calls/core/flows/call_join_flow.h"
#include "calls/core/flows/call_media_access.h"
#include "calls/core/flows/call_rest_client.h"
#include "calls/core/flows/call_signaling_dispatcher.h"
#include "calls/core/flows/call_signaling_sender.h"
#include "calls/core/state/call_error_model.h"
#include "calls/core/state/call_log.h"
#include "calls/keys/call_encryption_manager.h"
#include "calls/signaling/i_call_signaling_service.h"
#include "config/api_config.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/logger.h"
#include "services/chat/chat_name_helper.h"

#include <QPointer>

namespace tamrix {

namespace {

// Treats blank text as missing and trims the rest: "  " gives no value, " a " gives "a". This lets
// the lookups below move on to the next source when one holds only spaces.
std::optional<QString> nonBlank(const std::optional<QString>& value) {
  if (!value || value->trimmed().isEmpty()) return std::nullopt;
  return value->trimmed();
}

// The phases in which a token refresh may be retried within the grace window and may fall back on
// the token already held.
bool isActiveTokenPhase(CallPhase phase) {
  return phase == CallPhase::connecting || phase == CallPhase::connected || phase == CallPhase::reconnecting;
}

// Waits 1, 2, 4 and 8 seconds for attempts 0 to 3, and 8 seconds for each later one. The attempt
// counts from 0 and must not be negative, as it indexes the table.
std::chrono::milliseconds tokenRetryDelay(int attempt) {
  static constexpr int kDelays[] = {1000, 2000, 4000, 8000};
  return std::chrono::milliseconds(attempt < 4 ? kDelays[attempt] : 8000);
}

}  // namespace

// The collaborators are kept by reference and must outlive this object. Hooks are optional and
// tested before use, with one exception: setPhase is called without a test, so it has to be set.
CallAcceptFlow::CallAcceptFlow(CallSessionState& state, CallIncomingFlow& incoming, CallRestClient& rest,
                               CallJoinFlow& join, CallMediaAccess& media, CallSignalingSender& sender, CallSignalingDispatcher& dispatcher,
                               Clock& clock, CallLog& log, Hooks hooks, QObject* parent)
    : QObject(parent),
      _state(state),
      _incoming(incoming),
      _rest(rest),
      _join(join),
      _media(media),
      _sender(sender),
      _dispatcher(dispatcher),
      _clock(clock),
      _log(log),
      _h(std::move(hooks)) {}

// --- the markers of an accept ------------------------------------------------------------------

bool CallAcceptFlow::isLocalAcceptInFlightForCall(const std::optional<QString>& callId,
                                                  std::chrono::milliseconds within) const {
  // True only for the same trimmed id and up to the end of the window, the last millisecond
  // included. With a start at 10000 and a window of 5000, the accept counts as running at 15000
  // but not at 15001. A negative window is taken as 0, and an empty id never matches.
  const QString id = callId.value_or(QString()).trimmed();
  if (id.isEmpty() || !_inFlightCallId || *_inFlightCallId != id || !_inFlightStartedMs) return false;
  const int64_t window = std::max<int64_t>(0, within.count());
  return _clock.monotonicMs() - *_inFlightStartedMs <= window;
}

// Both markers go together, as one without the other means nothing. acceptInvite sets them and
// does not clear them itself, so until this runs, the window passes or another accept replaces
// them, a repeat for the same call counts as a duplicate.
void CallAcceptFlow::forgetAcceptInFlight() {
  _inFlightCallId.reset();
  _inFlightStartedMs.reset();
}

// Drops entries older than the window; one that is exactly as old as the window stays. This keeps
// the map from growing over many calls.
void CallAcceptFlow::_pruneCommitted() {
  const int64_t now = _clock.monotonicMs();
  std::erase_if(_committedAtMs, [&](const auto& entry) { return now - entry.second > kCommittedWindow.count(); });
}

// Pruning first is what turns a plain lookup into "within the window". It is also why this method
// cannot be const.
bool CallAcceptFlow::isAcceptRecentlyCommitted(const QString& callId) {
  _pruneCommitted();
  return _committedAtMs.count(callId.trimmed()) > 0;
}

// Marking an id again restarts its window. A blank id is ignored, so it cannot suppress other
// invites that lack an id.
void CallAcceptFlow::markAcceptCommitted(const QString& callId, const QString& reason) {
  const QString id = callId.trimmed();
  if (id.isEmpty()) return;
  (void)reason;
  _committedAtMs[id] = _clock.monotonicMs();
  _pruneCommitted();
}

void CallAcceptFlow::ensureConnectingPhase(const QString& reason) {
  // Moves the phase forward only from the stages before connecting. A call that is already
  // connected is not set back, and one that ended or failed while the accept was still preparing
  // is not brought back to life.
  const CallPhase phase = _state.phase;
  if (phase == CallPhase::connecting || phase == CallPhase::connected || phase == CallPhase::reconnecting ||
      phase == CallPhase::ended || phase == CallPhase::failed)
    return;
  _h.setPhase(CallPhase::connecting, reason);
}

// --- accept -------------------------------------------------------------------------------------

QCoro::Task<void> CallAcceptFlow::acceptInvite(CallInvite invite, bool withVideo) {
  // The invite is taken by value because the caller's copy may be gone after the first suspension.
  // Errors found before the call state is touched are thrown to the caller; errors from the
  // preparation end in _fail instead.
  if (_h.disposed && _h.disposed()) co_return;
  QPointer<CallAcceptFlow> self(this);
  const QString callId = invite.callId.trimmed();
  // An invite without an id cannot be joined, so it is reported with the same text as a call that
  // has already ended.
  if (callId.isEmpty()) throw AppException(QStringLiteral("[409] Call already ended"));
  const bool group = invite.callType == QLatin1String("group");
  const bool active = _h.hasActiveCall && _h.hasActiveCall();
  const std::optional<int64_t> own = _h.currentUserId ? _h.currentUserId() : std::nullopt;
  // Only the names of the payload's fields are collected for the log, not their values.
  Json keys = Json::array();
  if (invite.rawPayload.is_object())
    for (auto it = invite.rawPayload.begin(); it != invite.rawPayload.end(); ++it) keys.push_back(it.key());
  _log.remote(QStringLiteral("CALL_ENTRY"),
              Json{{"action", "acceptInvite"},
                   {"call_id", toStd(callId)},
                   {"host_id", invite.callerUserId ? Json(*invite.callerUserId) : Json()},
                   {"host_name", toStd(invite.callerName)},
                   {"host_slot_id", invite.callerSlotId ? Json(toStd(*invite.callerSlotId)) : Json()},
                   {"chat_id", invite.chatId},
                   {"call_type", toStd(invite.callType)},
                   {"is_group_call", group},
                   {"with_video", withVideo},
                   {"self_user_id", own ? Json(*own) : Json()},
                   {"phase_before", toStd(QStringLiteral("CallPhase.") + callPhaseName(_state.phase))},
                   {"has_active_call", active},
                   {"payload_keys", keys}});

  // Two markers cover the two halves of an accept: the commit marker stands for one that
  // succeeded, the in-flight marker for one still under way. Both use the same window, and a
  // repeat ends here quietly without an error.
  if (isAcceptRecentlyCommitted(callId) || isLocalAcceptInFlightForCall(callId, kCommittedWindow)) {
    _log.add(QStringLiteral("🧷 acceptInvite: duplicate suppressed for callId=") + callId);
    co_return;
  }
  // The same call is already past ringing, so there is nothing to accept. It is marked as
  // committed, which lets the test above catch the next repeat. Ringing is left out because that
  // is the phase an accept normally starts from.
  if (_state.currentCallId() == callId && active && _state.phase != CallPhase::ringingIn) {
    markAcceptCommitted(callId, QStringLiteral("already_active_same_call"));
    _log.add(QStringLiteral("ℹ️ acceptInvite: звонок уже активен (call_id=%1, phase=CallPhase.%2)")
                 .arg(callId, callPhaseName(_state.phase)));
    co_return;
  }
  // Comes before the cleanup and the state changes, so a refused account does not cost the user
  // whatever is going on now.
  const bool allowed = co_await _incoming.ensureInviteAccountContext(invite);
  if (!self) co_return;
  if (!allowed) throw AppException(QStringLiteral("Не удалось активировать целевой аккаунт для звонка"));

  // The panel's transition is opened before the cleanup and closed only after the preparing phase
  // has been set, so it spans the reset in between.
  if (_h.markPanelAcceptTransition) _h.markPanelAcceptTransition(callId);
  if (_h.softCleanup) co_await _h.softCleanup();
  if (!self) co_return;

  // The invite's own host comes first, then the host of the base URL, and with neither the routing
  // session starts unpinned. Only the invite's host is stored in the state further down, so a
  // fallback to the base host is not recorded there as the owner.
  const std::optional<QString> ownerHost = nonBlank(invite.ownerHost);
  const QString baseHost = _h.baseUrlHost ? _h.baseUrlHost() : QString();
  const std::optional<QString> pinned =
      ownerHost ? ownerHost : (baseHost.isEmpty() ? std::nullopt : std::optional<QString>(baseHost));
  ApiConfig::beginCallRoutingSession(pinned);

  // From here on the state is written for the new call. This has to follow the soft cleanup, or
  // the values could be lost with those of the call before.
  _state.historyRecorded = false;
  _state.chatSummarySent = false;
  if (_h.resetHistoryCapture) _h.resetHistoryCapture();
  if (_h.beginAcceptedCall) _h.beginAcceptedCall(callId, invite.chatId, group, invite.callerUserId.value_or(0));
  _incoming.bindInviteRecipient(invite);
  _state.pendingInvite.reset();
  _state.callId = callId;
  _state.ownerHost = ownerHost;

  _log.event(QStringLiteral("CALL_ACCEPT_REQUESTED"),
             Json{{"call_id", toStd(callId)},
                  {"from_user_id", invite.callerUserId ? Json(*invite.callerUserId) : Json()},
                  {"from_slot_id", invite.callerSlotId ? Json(toStd(*invite.callerSlotId)) : Json()},
                  {"chat_id", invite.chatId},
                  {"with_video", withVideo}});
  if (_h.logRoutingDiag)
    _h.logRoutingDiag(callId, QStringLiteral("accept_invite"),
                      CallRestClient::classifyRoutingDiagCause(ApiConfig::enabledRoutingHosts(),
                                                               ownerHost.value_or(QString()),
                                                               ApiConfig::callOwnerHost().value_or(QString())),
                      ownerHost);
  // From this point a repeated accept of the same id is suppressed. The start is a monotonic time,
  // so a change of the system clock neither shortens nor stretches the window.
  _inFlightCallId = callId;
  _inFlightStartedMs = _clock.monotonicMs();

  _takePresentation(invite);
  _state.chatId = invite.chatId;
  _state.withVideo = withVideo;
  _state.localVideoEnabled = withVideo;
  _state.endText.reset();
  _state.isHost = false;
  _state.hostUserId = invite.callerUserId;

  const std::optional<int64_t> caller = invite.callerUserId;
  // A missing or non-positive caller id does not stop the accept. It is logged, and the host
  // simply gets no entry in the participant map here.
  if (!caller || *caller < 1) {
    _log.remote(QStringLiteral("CALL_PARTICIPANTS_HOST_MISSING"),
                Json{{"reason", "invite_host_id_null_or_zero"},
                     {"call_id", toStd(callId)},
                     {"invite_host_id_raw", caller ? Json(*caller) : Json()},
                     {"invite_payload_keys", keys}},
                true);
  } else {
    // What the map already knows about the caller is copied first, to fill the gaps the invite
    // leaves. Fields that are absent or hold no text read as empty.
    const Json existing = _state.participants.count(*caller) ? _state.participants[*caller] : Json::object();
    const auto existingText = [&](const char* key) {
      return existing.contains(key) && existing[key].is_string() ? QString::fromStdString(existing[key].get<std::string>())
                                                                 : QString();
    };
    const QHash<QString, QString> contacts = _h.contactNames ? _h.contactNames() : QHash<QString, QString>();
    // The name is resolved with an empty fallback on purpose, so that an empty result leads on to
    // the next sources: the existing entry, then the slot id, then a generic word. With an empty
    // caller name, no contact and no slot, the user sees the generic word.
    QString name = ChatNameHelper::resolveParticipantName(invite.callerName, &contacts, QString(), invite.callerSlotId,
                                                          QString::number(*caller));
    if (name.isEmpty()) name = existingText("display_name");
    if (name.isEmpty()) name = invite.callerSlotId.value_or(QString());
    if (name.isEmpty()) name = QStringLiteral("Пользователь");
    // The existing value is used only if the invite has none at all. A slot or avatar that is
    // present but empty stays empty.
    QString slot = invite.callerSlotId.value_or(existingText("slot_id"));
    QString avatar = invite.callerAvatarUrl.value_or(existingText("avatar_url"));
    QString role = existingText("role");
    // The entry is replaced as a whole, so fields of the old one that are not listed here do not
    // carry over. A known role and known audio and video flags are kept; without them the caller
    // is a host with audio on and video as the invite says.
    _state.participants[*caller] =
        Json{{"user_id", *caller},
             {"display_name", toStd(name)},
             {"slot_id", toStd(slot)},
             {"avatar_url", toStd(avatar)},
             {"role", toStd(role.isEmpty() ? QStringLiteral("host") : role)},
             {"is_local", false},
             {"audio_on", existing.contains("audio_on") ? existing["audio_on"] : Json(true)},
             {"video_on", existing.contains("video_on") ? existing["video_on"] : Json(invite.withVideo)}};
    Json participantKeys = Json::array();
    for (const auto& [id, entry] : _state.participants) participantKeys.push_back(id);
    _log.remote(QStringLiteral("CALL_PARTICIPANTS_SNAPSHOT"),
                Json{{"event", "host_added_on_accept"},
                     {"call_id", toStd(callId)},
                     {"host_id", *caller},
                     {"self_user_id", own ? Json(*own) : Json()},
                     {"participants_keys", participantKeys},
                     {"participants_count", _state.participants.size()}});
  }

  _state.isGroupCall = group;
  if (_h.clearUiLog) _h.clearUiLog();
  _log.add(QStringLiteral("📞 Входящий звонок: %1 (%2)")
               .arg(group ? QStringLiteral("групповой") : QStringLiteral("индивидуальный"), invite.callType));
  _log.add(QStringLiteral("👤 isHost=false, hostUserId=%1")
               .arg(caller ? QString::number(*caller) : QStringLiteral("null")));
  if (_h.setDetailStatus) _h.setDetailStatus(QStringLiteral("Подключаем..."));
  _h.setPhase(CallPhase::preparing, QStringLiteral("acceptInvite"));
  if (_h.startStartupWindow) _h.startStartupWindow(QStringLiteral("incoming"));
  if (_h.clearPanelAcceptTransition) _h.clearPanelAcceptTransition(callId);

  QString failure;
  try {
    co_await _prepare(callId, invite, withVideo);
  } catch (...) {
    failure = call_errors::errorText(std::current_exception());
    if (failure.isEmpty()) failure = QStringLiteral("unknown error");
  }
  if (!self) co_return;
  if (!failure.isEmpty()) {
    co_await _fail(callId, failure);
    co_return;
  }
  // Marked only after the whole preparation went through. A failed accept leaves no commit marker.
  markAcceptCommitted(callId, QStringLiteral("accept_success"));
}

// Chooses what the call screen shows. A group call takes title and picture from the chat as they
// are. A direct call looks for the avatar in the invite, then by slot among the contacts, then in
// the slot cache, then by user id, and the first that is not blank wins.
void CallAcceptFlow::_takePresentation(const CallInvite& invite) {
  if (invite.callType == QLatin1String("group")) {
    _state.callTitle = invite.chatTitle;
    _state.peerAvatarUrl = invite.chatAvatarUrl;
    return;
  }
  QString title = invite.callerName;
  std::optional<QString> avatar = nonBlank(invite.callerAvatarUrl);
  // The slot is trimmed and put in upper case for the lookups, so " ab12 " is searched as "AB12".
  const QString slot = invite.callerSlotId.value_or(QString()).trimmed().toUpper();
  if (!avatar && !slot.isEmpty()) {
    if (_h.contactAvatarBySlot) avatar = nonBlank(_h.contactAvatarBySlot(slot));
    if (!avatar && _h.cachedAvatarForSlot) avatar = nonBlank(_h.cachedAvatarForSlot(slot));
  }
  if (!avatar && invite.callerUserId && _h.contactAvatarByUserId) avatar = nonBlank(_h.contactAvatarByUserId(*invite.callerUserId));
  const QHash<QString, QString> contacts = _h.contactNames ? _h.contactNames() : QHash<QString, QString>();
  // Without contacts the name from the invite stands. With them the resolver may replace it, but
  // an empty result never overwrites the title.
  if (!contacts.isEmpty()) {
    const QString fallback = invite.callerName.isEmpty() ? QStringLiteral("Пользователь") : invite.callerName;
    const QString resolved = ChatNameHelper::resolveParticipantName(
        invite.callerName, &contacts, fallback, invite.callerSlotId,
        invite.callerUserId ? std::optional<QString>(QString::number(*invite.callerUserId)) : std::nullopt);
    if (!resolved.isEmpty()) title = resolved;
  }
  _state.callTitle = title;
  _state.peerAvatarUrl = avatar;
}

// Prepares the accepted call in an order the steps depend on: join, ICE configuration, token and
// signaling, local stream, frame keys, then the release of held signaling. Errors are thrown and
// acceptInvite turns them into a failed or ended call.
QCoro::Task<void> CallAcceptFlow::_prepare(QString callId, CallInvite invite, bool withVideo) {
  QPointer<CallAcceptFlow> self(this);
  (void)invite;
  // Asked once at the start, so the log line and the key preparation further down agree even if
  // the setting changes in between.
  const bool frameE2ee = _h.mediaFrameE2ee && _h.mediaFrameE2ee();
  // From here on the caller's offers and candidates wait for the local stream.
  _dispatcher.holdIncomingMediaSignaling(true);
  _join.ensureCallSessionActiveOrThrow(callId, QStringLiteral("accept_before_join"));
  co_await _join.joinCall(callId);
  if (!self) co_return;
  if (_h.prepareIceConfiguration) {
    co_await _h.prepareIceConfiguration();
    if (!self) co_return;
  }
  if (_h.refreshStartupMode) _h.refreshStartupMode(QStringLiteral("incoming_ice_servers"));
  const std::optional<int64_t> own = _h.currentUserId ? _h.currentUserId() : std::nullopt;
  _log.add(QStringLiteral("👤 currentUserId=%1").arg(own ? QString::number(*own) : QStringLiteral("null")));
  // An entry that is already there for the local user is left alone; only a missing one is added.
  if (own && !_state.participants.count(*own))
    _state.participants[*own] = Json{{"user_id", *own},   {"role", "participant"},      {"is_local", true},
                                     {"audio_on", true}, {"video_on", withVideo}};
  // Signaling opens before the local stream exists, so the caller's offer can arrive too early to
  // be answered with media. That is why the hold was set at the top.
  co_await connectCallSignaling(callId);
  if (!self) co_return;
  if (_h.bootstrapQosAfterSignaling) _h.bootstrapQosAfterSignaling();

  // The preparations run side by side; the first failure is raised once they are all done.
  std::exception_ptr first;
  // QCoro tasks start running when they are created, so the QoS and permission work is already
  // under way while the stream is made. The awaits below only collect the results.
  std::optional<QCoro::Task<void>> qos;
  if (_h.bootstrapQos) qos.emplace(_h.bootstrapQos(QStringLiteral("accept_preconnect"), false));
  QCoro::Task<void> permissions = _media.ensurePermissions(withVideo);
  std::optional<CallMediaAccess::LocalStreamInitResult> stream;
  try {
    // A group call's guest may already have made the stream: its offer to another guest on the
    // server's participant list goes out while this accept still prepares.
    stream = _media.heldOrNewLocalStream(withVideo);
  } catch (...) {
    first = std::current_exception();
  }
  // Awaited even if the stream has failed, so no started work is left running behind an error. The
  // failure kept is the first in collecting order, not in time: if QoS fails early and permissions
  // fail later, the permission error is raised.
  try {
    co_await permissions;
  } catch (...) {
    if (!first) first = std::current_exception();
  }
  if (qos) {
    try {
      co_await *qos;
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  // If this object is gone, the coroutine ends quietly and a collected error is dropped, as there
  // is no accept left to fail.
  if (!self) co_return;
  if (first) std::rethrow_exception(first);

  _log.add(frameE2ee ? QStringLiteral("🔐 Advanced: FrameCryptor включён (ratchet salt: per-call)")
                     : QStringLiteral("ℹ️ FrameCryptor выключен: медиа защищено только DTLS-SRTP"));
  // The keys are prepared before the local stream is activated, so they are ready when its tracks
  // go into use.
  if (frameE2ee && _h.prepareCallKeys) {
    co_await _h.prepareCallKeys(callId);
    if (!self) co_return;
  }
  // The stream is certain to hold a value here: had making it thrown, the error would have been
  // raised above.
  co_await _media.activateWebRtcLocalStream(std::move(*stream), QStringLiteral("accept_media_ready"));
  if (!self) co_return;
  // The hold is lifted before the queue is flushed, so messages that arrive during the flush are
  // not held again with nobody left to release them.
  _dispatcher.holdIncomingMediaSignaling(false);
  co_await _dispatcher.flushPendingIncomingMediaSignaling();
  if (!self) co_return;

  if (_h.e2eSignalingEnabled && _h.e2eSignalingEnabled())
    _log.add(QStringLiteral("🔐 E2E Signaling включено"));
  else
    _log.add(QStringLiteral("⚠️ E2E Signaling отключено (compat mode)"));
  if (_h.syncDisplayWakelock) _h.syncDisplayWakelock(QStringLiteral("accept_invite_ready"));
  if (_h.mediaReady) _h.mediaReady(QStringLiteral("accept_invite_ready"));
  // Covers the case where the host still has no entry by now. An entry made earlier in the accept,
  // or changed since, is not overwritten.
  if (_state.hostUserId && !_state.participants.count(*_state.hostUserId))
    _state.participants[*_state.hostUserId] =
        Json{{"user_id", *_state.hostUserId}, {"display_name", toStd(invite.callerName)},
             {"role", "host"},                {"is_local", false},
             {"audio_on", true},              {"video_on", true}};
  // The awaits above give the call time to advance, even to connected. Going through
  // ensureConnectingPhase keeps such progress, where setting the phase directly would undo it.
  ensureConnectingPhase(QStringLiteral("acceptInvite_ready"));
}

QCoro::Task<void> CallAcceptFlow::_fail(QString callId, QString error) {
  // The text is set before the phase changes, so whoever reacts to the phase finds the reason
  // already in place.
  _state.endText = call_errors::normalizeCallSetupError(error, call_errors::SetupErrorSource::request);
  CallPhase target = CallPhase::failed;
  // A call that is over on the server is no fault of this accept, so it ends as ended rather than
  // failed and is marked as suppressed. The cleanup gets the same target phase that was set here.
  if (call_errors::isCallTerminalLifecycleError(error)) {
    _log.add(QStringLiteral("ℹ️ Звонок уже завершён на сервере"));
    AppLogger::instance().w(QStringLiteral("⚠️ acceptInvite: call already ended on the server: ") + error);
    if (_h.markTerminalSuppressed) _h.markTerminalSuppressed(callId, QStringLiteral("accept_terminal"));
    target = CallPhase::ended;
    _h.setPhase(CallPhase::ended, QStringLiteral("acceptInvite_terminal"));
  } else {
    _log.add(QStringLiteral("❌ Ошибка приема: ") + *_state.endText);
    AppLogger::instance().e(QStringLiteral("❌ Call accept failed: ") + error);
    _h.setPhase(CallPhase::failed, QStringLiteral("acceptInvite_error"));
  }
  // The last step, so no check for this object's survival is needed: no member is touched after
  // the await.
  if (_h.cleanup) co_await _h.cleanup(target);
}

// --- signaling ----------------------------------------------------------------------------------

QCoro::Task<void> CallAcceptFlow::connectCallSignaling(QString callId) {
  // Makes sure there is a token, then sets up and connects the signaling channel. Failures are
  // thrown to the caller, which for an accept means that the preparation fails.
  QPointer<CallAcceptFlow> self(this);
  callId = callId.trimmed();
  if (callId.isEmpty()) throw AppException(QStringLiteral("Невозможно подключить signaling: пустой call_id"));
  _join.ensureCallSessionActiveOrThrow(callId, QStringLiteral("accept_early_ws_before_signaling"));
  // A token already held is used as it is; one is requested only if it is missing or blank.
  if (_state.callToken.value_or(QString()).trimmed().isEmpty()) {
    QPointer<CallJoinFlow> join(&_join);
    // The lambda is no coroutine itself. It passes copies to the static _tokenOnce, so a running
    // request does not depend on the lambda's captures or on this object still being there.
    std::function<QCoro::Task<Json>()> request = [join, callId] { return _tokenOnce(join, callId); };
    QCoro::Task<Json> issued = _rest.withBootstrapRetry(request, QStringLiteral("issue_call_token"));
    co_await issued;
    if (!self) co_return;
  }
  // The token is read from the state because the retried request returns only an empty JSON value.
  // If it is still blank after a request that raised no error, the connect is given up here.
  const QString token = _state.callToken.value_or(QString()).trimmed();
  if (token.isEmpty()) throw AppException(QStringLiteral("Невозможно подключить signaling: token missing"));
  // An accepted call signals over WebSocket; a QUIC channel is rebuilt as one first.
  _sender.ensureSignalingServiceMatchesTransport(QStringLiteral("accept_early_ws"));
  // Fetched only after the channel was matched to the transport, since that step may have put a
  // new one in place. Encryption mode and call context are set before connecting, so the first
  // message already goes out under them.
  ICallSignalingService& channel = _sender.active();
  _sender.configureSignalingEncryptionMode(channel);
  channel.setCallContext(callId, token, _state.ownerHost);
  co_await channel.connect();
  if (!self) co_return;
  // Messages that had to wait for a connection go out now, before the channel is reported as
  // connected.
  co_await _sender.flushPendingSignaling();
  if (!self) co_return;
  _log.event(QStringLiteral("CALL_SIGNALING_CONNECTED"),
             Json{{"reason", "accept_early_ws"},
                  {"transport", _sender.activeIsQuic() ? "quic" : "websocket"},
                  {"owner_host", _state.ownerHost ? Json(toStd(*_state.ownerHost)) : Json()}});
}

// One attempt at issuing a token, in the form the retry wrapper expects. The token itself ends up
// in the session state; the empty JSON only fills the return type. If the join flow is gone, the
// attempt fails as a call that has ended.
QCoro::Task<Json> CallAcceptFlow::_tokenOnce(QPointer<CallJoinFlow> join, QString callId) {
  if (!join) throw AppException(QStringLiteral("[409] Call already ended"));
  co_await join->issueCallToken(callId, QStringLiteral("accept_early_ws"));
  co_return Json();
}

// Without an issue time or a positive lifetime the rest is unknown and no value is given. A token
// issued at 1000000 ms for 3600 seconds expires at 4600000, so at 4500000 there are 100000 ms
// left. An expired token gives a negative number.
std::optional<std::chrono::milliseconds> CallAcceptFlow::currentCallTokenRemaining() const {
  if (!_state.tokenIssuedAt || !_state.tokenLifetimeSeconds || *_state.tokenLifetimeSeconds <= 0) return std::nullopt;
  const int64_t expiresMs = _state.tokenIssuedAt->toMSecsSinceEpoch() + *_state.tokenLifetimeSeconds * 1000;
  return std::chrono::milliseconds(expiresMs - _clock.nowMs());
}

// A token of unknown expiry counts as usable. A known one needs strictly more time left than the
// margin, so it does not run out in the middle of a reconnect.
bool CallAcceptFlow::canReuseCurrentCallTokenForReconnect() const {
  if (_state.callToken.value_or(QString()).trimmed().isEmpty()) return false;
  const std::optional<std::chrono::milliseconds> remaining = currentCallTokenRemaining();
  return !remaining || *remaining > kTokenReuseMargin;
}

// Returns a new token, or the one already held if it can still serve, or nothing when signaling
// should not reconnect with a token from here. Request errors are turned into one of these results
// instead of being thrown.
QCoro::Task<std::optional<QString>> CallAcceptFlow::refreshCallTokenForSignalingReconnect(QString reason) {
  QPointer<CallAcceptFlow> self(this);
  const QString callId = _state.currentCallId();
  if (callId.isEmpty() || _state.phase == CallPhase::ended || _state.phase == CallPhase::failed)
    co_return std::nullopt;
  // Remembered before the first request, so the fallback is the token held when the refresh began.
  const QString held = _state.callToken.value_or(QString()).trimmed();
  const std::optional<QString> fallback = held.isEmpty() ? std::nullopt : std::optional<QString>(held);
  const bool active = isActiveTokenPhase(_state.phase);
  std::optional<int64_t> deadline;
  if (active) {
    // The deadline is kept in a member, so a refresh that follows a failed one shares its window
    // instead of opening a new one. In this method only a new token clears it. Outside the active
    // phases there is no deadline, and so just one attempt.
    if (!_graceDeadlineMs) _graceDeadlineMs = _clock.monotonicMs() + kTokenGrace.count();
    deadline = _graceDeadlineMs;
  }
  const std::optional<int> attempt = CallJoinFlow::extractReconnectAttempt(reason);
  QString failure;
  for (int i = 0;; ++i) {
    failure.clear();
    try {
      co_await _join.issueCallToken(callId, reason, attempt);
    } catch (...) {
      failure = call_errors::errorText(std::current_exception());
      if (failure.isEmpty()) failure = QStringLiteral("unknown error");
    }
    if (!self) co_return std::nullopt;
    // No error but a blank token also ends the refresh, without a retry and without the fallback.
    if (failure.isEmpty()) {
      const QString fresh = _state.callToken.value_or(QString()).trimmed();
      if (fresh.isEmpty()) co_return std::nullopt;
      _graceDeadlineMs.reset();
      if (i > 0) ++_shortRetryCyclesRestored;
      _log.add(QStringLiteral("🔐 Signaling token refresh OK (reason=%1)").arg(reason));
      co_return std::optional<QString>(fresh);
    }
    const std::chrono::milliseconds delay = tokenRetryDelay(i);
    // The next attempt must begin before the deadline. With 3000 ms left, the first wait of 1000
    // fits; with 2000 ms left after it, the second wait of 2000 is not less than the rest, so the
    // loop stops. An error that is not retryable stops it at once.
    const bool retry = call_errors::isRetryableCallBootstrapError(failure) && deadline &&
                       _clock.monotonicMs() + delay.count() < *deadline;
    if (!retry) break;
    // Counted and logged once per refresh, however many attempts follow. Its counterpart, the
    // restored count, goes up only when a later attempt succeeds.
    if (i == 0) {
      ++_shortRetryCyclesStarted;
      _log.add(QStringLiteral("🛟 signaling_token_grace_entered reason=%1 window_ms=%2")
                   .arg(reason)
                   .arg(kTokenGrace.count()));
    }
    _log.add(QStringLiteral("⏳ signaling_token_retry reason=%1 delay_ms=%2").arg(reason).arg(delay.count()));
    co_await _clock.sleep(delay);
    if (!self) co_return std::nullopt;
  }
  // Comes before the fallback on purpose: once the call is over, a token that is still valid is of
  // no use, and returning it would keep the reconnect going.
  if (call_errors::isCallTerminalLifecycleError(failure)) {
    _log.add(QStringLiteral("ℹ️ Signaling token refresh skipped (terminal lifecycle)"));
    co_return std::nullopt;
  }
  // The held token bridges the gap in the active phases only, and only while enough of its life is
  // left. Returning it lets signaling reconnect even though the refresh failed.
  if (active && canReuseCurrentCallTokenForReconnect()) {
    _log.add(QStringLiteral("🛟 Signaling token refresh fallback: reusing still-valid token (reason=%1)").arg(reason));
    co_return fallback;
  }
  _log.add(QStringLiteral("⚠️ Signaling token refresh failed: ") + failure);
  co_return std::nullopt;
}

}  // namespace tamrix
