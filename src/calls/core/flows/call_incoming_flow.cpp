/*
 * Takes an incoming invite from arrival to its end: it decides whether the invite rings, fills in
 * the name, title and avatar, and handles ring-out, remote cancel and an answer elsewhere.
 * receiveIncomingInvite runs the gates, writes the invite into the shared CallSessionState, arms
 * the ring timer and starts coroutines that improve the presentation later. The timer and those
 * presentation coroutines run after the state may have moved on, so they compare the pending
 * invite's trimmed call id with their own before changing it. Before an accept,
 * ensureInviteAccountContext finds the account the invite addresses and switches to it if needed.
 * Outside effects go through the hooks; setPhase is called without a check and must be set.
 */
#include "calls/core/flows/call_incoming_flow.h"

#include "calls/core/flows/call_phase_runner.h"
#include "calls/core/state/call_log.h"
#include "core/clock.h"
#include "services/chat/chat_name_helper.h"
#include "utils/map_readers.h"
#include "utils/tmx_identity_scope.h"

#include <QRegularExpression>

namespace tamrix {

namespace {

// Log text for an optional string: a blank value reads as unset, so "  " gives "none" and " A1 "
// gives "A1".
QString orNone(const std::optional<QString>& value) {
  return value && !value->trimmed().isEmpty() ? value->trimmed() : QStringLiteral("none");
}

// Zero is printed as a number here; just an unset value gives "none".
QString orNone(const std::optional<int64_t>& value) { return value ? QString::number(*value) : QStringLiteral("none"); }

// Folds unset, empty and blank into nullopt, so callers can test for a usable value with one check
// and get it trimmed.
std::optional<QString> incomingNonBlank(const std::optional<QString>& value) {
  if (!value || value->trimmed().isEmpty()) return std::nullopt;
  return value->trimmed();
}

// Makes slot ids comparable: " a1" and "A1" both become "A1". An unset slot becomes an empty
// string, so a comparison of two possibly missing slots needs its own check for empty.
QString normalisedSlot(const std::optional<QString>& slot) { return slot.value_or(QString()).trimmed().toUpper(); }

// The title an invite carries when the payload names none.
const QString kNoChatTitle = QStringLiteral("Звонок");

// The placeholder title counts as no name, which lets groupInviteTitle fall back to the caller and
// lets the chat list supply the real name.
QString groupName(const CallInvite& invite) {
  const QString title = invite.chatTitle.trimmed();
  return title == kNoChatTitle ? QString() : title;
}

// Keys are tried in the order given and the search stops at the first value that is not null. An
// empty string counts as present: with call_id "" and callId "c1" the result is "".
Json firstPresent(const Json& map, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const Json value = mapread::valueOr(map, key);
    if (!value.is_null()) return value;
  }
  return Json();
}

}  // namespace

// State, clock and log are kept by reference and must outlive this object; the hooks are moved in
// and owned here.
CallIncomingFlow::CallIncomingFlow(CallSessionState& state, Clock& clock, CallLog& log, Hooks hooks, QObject* parent)
    : QObject(parent), _state(state), _clock(clock), _log(log), _h(std::move(hooks)) {}

// Either match is enough: equal user ids, or equal slots when the ids differ or one is unknown.
bool CallIncomingFlow::isInviteOwnedByCurrentAccount(const CallInvite& invite) const {
  const std::optional<int64_t> own = _h.currentUserId ? _h.currentUserId() : std::nullopt;
  if (own && invite.callerUserId && *own == *invite.callerUserId) return true;
  const QString ownSlot = normalisedSlot(_h.currentSlotId ? _h.currentSlotId() : std::nullopt);
  const QString callerSlot = normalisedSlot(invite.callerSlotId);
  // Both sides must be non-empty, or an invite without a caller slot would count as the account's
  // own whenever the current slot is unknown too.
  return !ownSlot.isEmpty() && !callerSlot.isEmpty() && ownSlot == callerSlot;
}

// The camel-case key is read just when the snake-case one is missing or null. The value is
// compared as text, so " TRUE " and "1" count as a manual reinvite, while "yes" and "2" do not.
bool CallIncomingFlow::isManualReinviteInvite(const CallInvite& invite) {
  Json value = mapread::valueOr(invite.rawPayload, "manual_reinvite");
  if (value.is_null()) value = mapread::valueOr(invite.rawPayload, "manualReinvite");
  if (value.is_null()) return false;
  const QString text = jsonTextOrEmpty(value).trimmed().toLower();
  return text == QLatin1String("true") || text == QLatin1String("1");
}

// Tells a placeholder from a real name, so that a contact or group name can take its place.
// "User_42", "user 7" and a blank name are generic; "user42a" is not, because the pattern has to
// match the whole text.
bool CallIncomingFlow::isGenericIncomingCallerName(const QString& name) {
  static const QRegularExpression numberedUser(QStringLiteral("^user[\\s_-]*\\d+$"));
  const QString text = name.trimmed().toLower();
  if (text.isEmpty() || text == QStringLiteral("пользователь") || text == QStringLiteral("неизвестный") ||
      text == QLatin1String("unknown") || text == QLatin1String("user"))
    return true;
  return numberedUser.match(text).hasMatch();
}

// The gates run in order and the first one that applies ends the method. Nothing is written to the
// session state until all have passed, so a rejected invite leaves the current call as it was.
void CallIncomingFlow::receiveIncomingInvite(const CallInvite& received) {
  const QString callId = received.callId.trimmed();
  if (callId.isEmpty()) {
    _log.add(QStringLiteral("⚠️ receiveIncomingInvite: empty call_id, skip"));
    return;
  }
  const bool group = received.callType == QLatin1String("group");
  const bool active = _h.hasActiveCall && _h.hasActiveCall();
  // The log gets the names of the payload's keys without their values.
  Json keys = Json::array();
  if (received.rawPayload.is_object())
    for (auto it = received.rawPayload.begin(); it != received.rawPayload.end(); ++it) keys.push_back(it.key());
  const std::optional<int64_t> own = _h.currentUserId ? _h.currentUserId() : std::nullopt;
  _log.remote(QStringLiteral("CALL_ENTRY"),
              Json{{"action", "receiveIncomingInvite"},
                   {"call_id", toStd(callId)},
                   {"host_id", received.callerUserId ? Json(*received.callerUserId) : Json()},
                   {"chat_id", received.chatId},
                   {"call_type", toStd(received.callType)},
                   {"is_group_call", group},
                   {"self_user_id", own ? Json(*own) : Json()},
                   {"phase_before", toStd(QStringLiteral("CallPhase.") + callPhaseName(_state.phase))},
                   {"has_active_call", active},
                   {"payload_keys", keys}});

  if (isInviteOwnedByCurrentAccount(received)) {
    _log.add(QStringLiteral("🛑 receiveIncomingInvite: self-account invite suppressed (call_id=%1)").arg(callId));
    return;
  }
  // Keeps a late copy of an invite from ringing again after its call ended; the ring timer,
  // handleRemoteCancel and handleAnsweredElsewhere put ids into this memory.
  if (_h.isTerminalSuppressed && _h.isTerminalSuppressed(callId)) {
    _log.add(QStringLiteral("🧯 receiveIncomingInvite: suppressed terminal call replay (call_id=%1)").arg(callId));
    return;
  }
  // A manual reinvite passes this gate, since someone asked for the user again on purpose. It does
  // not pass the terminal gate above, which has no such exception.
  if (group && _h.isGroupSuppressed && _h.isGroupSuppressed(callId) && !isManualReinviteInvite(received)) {
    _log.add(QStringLiteral("🧯 receiveIncomingInvite: suppressed repeated group incoming (call_id=%1)").arg(callId));
    return;
  }
  const CallPhase phase = _state.phase;
  // ringingIn is left out of the list on purpose: a repeat of an invite that still rings has to
  // get through, to refresh the pending one further down.
  const bool sameCallUnderWay =
      _state.currentCallId() == callId && (phase == CallPhase::preparing || phase == CallPhase::connecting ||
                                           phase == CallPhase::connected || phase == CallPhase::reconnecting);
  // The accept hook covers the time after the user has answered but before the phase shows it;
  // without it a repeated invite could ring over the call being accepted.
  if ((_h.isLocalAcceptInFlight && _h.isLocalAcceptInFlight(callId)) || sameCallUnderWay) {
    _log.add(QStringLiteral("🧷 receiveIncomingInvite: suppressed same-call replay during local accept/active window "
                            "(call_id=%1, phase=CallPhase.%2)")
                 .arg(callId, callPhaseName(phase)));
    return;
  }
  // True for a repeat of the invite already ringing. It then updates the data in place and skips
  // the session start, the phase change and the timer.
  const bool wasPending = _state.pendingInvite && _state.pendingInvite->callId.trimmed() == callId;
  // Answering an invite that arrives during another call as busy is the router's task.
  if (active && !wasPending) return;

  // Has to come before the first write to the state, so that a clean-up of the previous call does
  // not wipe the new invite. A repeat belongs to the session already open.
  if (!wasPending && _h.beginCallSession) _h.beginCallSession();
  _state.callId = callId;
  // A call can be invited again under the same id, as a manual reinvite is, so a hang-up still
  // queued for that id must not be left to end it.
  if (_h.dropQueuedHangups) _h.dropQueuedHangups(callId);
  // Enrichment returns nothing when it has no change to make, and the invite is then used as
  // received.
  CallInvite invite = enrichIncomingInviteFromContacts(received).value_or(received);
  // Stores the trimmed id, the same form that goes into the session's callId.
  invite.callId = callId;
  bindInviteRecipient(invite);
  _state.pendingInvite = invite;

  _log.event(QStringLiteral("CALL_INVITE_RECEIVED"),
             Json{{"call_id", toStd(callId)},
                  {"from_user_id", invite.callerUserId ? Json(*invite.callerUserId) : Json()},
                  {"from_slot_id", invite.callerSlotId ? Json(toStd(*invite.callerSlotId)) : Json()},
                  {"chat_id", invite.chatId},
                  {"with_video", invite.withVideo}});
  if (_h.logRoutingDiag)
    _h.logRoutingDiag(
        callId, QStringLiteral("receive_invite"),
        invite.ownerHost ? QStringLiteral("invite_carries_owner_host") : QStringLiteral("invite_missing_owner_host"),
        invite.ownerHost);
  _applyInviteCallState(invite);

  // A repeat does not restart the ring time: with the default 60 s, an invite repeated after 40 s
  // still rings out 20 s later.
  if (wasPending) {
    _log.add(QStringLiteral("🔁 Incoming invite updated (call_id=%1)").arg(callId));
  } else {
    // A phase left over from a finished call is first taken back to idle, so that ringing starts
    // from idle and not from ended or failed.
    if (_state.phase == CallPhase::ended || _state.phase == CallPhase::failed)
      _h.setPhase(CallPhase::idle, QStringLiteral("incoming_reset_after_terminal"));
    _h.setPhase(CallPhase::ringingIn, QStringLiteral("receiveIncomingInvite"));
    _armRingTimer(callId);
    if (_h.preWarmIce) _h.preWarmIce(invite);
    // This coroutine and the next two are started without being awaited. A QCoro task begins at
    // once and goes on after its handle is dropped, so the invite rings while they work.
    preWarmMicPermission();
    refreshIncomingInvitePresentationFromContacts(callId);
    // The chat list is asked just for a group invite whose own title is empty or the placeholder.
    if (group && groupName(invite).isEmpty()) nameGroupInviteFromChatList(callId);
  }
  if (_h.notifyListeners) _h.notifyListeners();
}

QString CallIncomingFlow::groupInviteTitle(const CallInvite& invite) {
  // A generic caller name is dropped from the title: caller "user 5" in group "Команда" gives
  // "Команда", not "user 5 · Команда".
  const QString caller = isGenericIncomingCallerName(invite.callerName) ? QString() : invite.callerName.trimmed();
  const QString group = groupName(invite);
  if (!caller.isEmpty() && !group.isEmpty()) return caller + QStringLiteral(" · ") + group;
  if (!caller.isEmpty()) return caller;
  if (!group.isEmpty()) return group;
  return QStringLiteral("Групповой звонок");
}

// Copies the invite into the fields of the session, for a new invite and for a repeat alike. Local
// video starts in the invite's own mode, and a group shows the chat's avatar in place of the
// caller's.
void CallIncomingFlow::_applyInviteCallState(const CallInvite& invite) {
  const bool group = invite.callType == QLatin1String("group");
  _state.chatId = invite.chatId;
  _state.chatType = invite.callType;
  _state.isGroupCall = group;
  _state.withVideo = invite.withVideo;
  _state.localVideoEnabled = invite.withVideo;
  // A ringing group call names who calls as well: the group's title alone says nothing of that,
  // and a call promoted from a direct chat has none ("Звонок" on every surface before).
  _state.callTitle = group ? groupInviteTitle(invite) : invite.callerName;
  _state.peerAvatarUrl = group ? invite.chatAvatarUrl : invite.callerAvatarUrl;
}

// Takes the id by value because the coroutine outlives the caller's string once it suspends. The
// result is used just if the same invite is still pending after the wait.
QCoro::Task<void> CallIncomingFlow::nameGroupInviteFromChatList(QString callId) {
  callId = callId.trimmed();
  if (callId.isEmpty() || !_h.cachedChat || (_h.disposed && _h.disposed())) co_return;
  if (!_state.pendingInvite || _state.pendingInvite->callId.trimmed() != callId) co_return;
  const int64_t chatId = _state.pendingInvite->chatId;
  if (chatId <= 0) co_return;
  // The flow may be destroyed while the coroutine waits; this pointer then turns null.
  QPointer<CallIncomingFlow> self(this);
  std::optional<Json> chat;
  try {
    chat = co_await _h.cachedChat(chatId);
  } catch (...) {
    // A list that cannot be read names nothing; the invite rings as it came.
  }
  // self is tested first, since reading the hooks would already touch a destroyed object.
  if (!self || (_h.disposed && _h.disposed()) || !chat || !chat->is_object()) co_return;
  if (!_state.pendingInvite || _state.pendingInvite->callId.trimmed() != callId) co_return;
  // A direct chat's title is its other member, the caller most likely: no group's name.
  if (mapread::stringOrEmpty(*chat, "type").trimmed().toLower() == QLatin1String("direct")) co_return;
  const std::optional<int64_t> ownId = _h.currentUserId ? _h.currentUserId() : std::nullopt;
  const std::optional<QString> own = ownId ? std::optional<QString>(QString::number(*ownId)) : std::nullopt;
  const QString name =
      ChatNameHelper::getChatTitle(*chat, own, _h.currentSlotId ? _h.currentSlotId() : std::nullopt).trimmed();
  // During the wait a repeat may have brought a title of its own; that one is kept.
  if (name.isEmpty() || !groupName(*_state.pendingInvite).isEmpty()) co_return;
  CallInvite named = *_state.pendingInvite;
  named.chatTitle = name;
  // The list's avatar only fills a gap: an avatar the invite carried stays.
  if (!incomingNonBlank(named.chatAvatarUrl))
    named.chatAvatarUrl = incomingNonBlank(mapread::stringOrEmpty(*chat, "avatar_url"));
  _state.pendingInvite = named;
  _state.callTitle = groupInviteTitle(named);
  if (!incomingNonBlank(_state.peerAvatarUrl) && incomingNonBlank(named.chatAvatarUrl))
    _state.peerAvatarUrl = named.chatAvatarUrl;
  _log.add(QStringLiteral("🔄 Incoming group invite named from the chat list (call_id=%1)").arg(callId));
  if (_h.notifyListeners) _h.notifyListeners();
}

// Cancelling the old timer first keeps at most one invite timer running. The new one is bound to
// this call id and checks it again when it fires.
void CallIncomingFlow::_armRingTimer(const QString& callId) {
  cancelRingTimer();
  _ringTimer = _clock.createTimer(this);
  _ringTimer->setSingleShot(true);
  ClockTimer* timer = _ringTimer;
  connect(timer, &ClockTimer::timeout, this, [this, timer, callId] {
    // The member is cleared just if it still points to this timer, so a newer timer is not lost;
    // the fired one deletes itself either way.
    if (_ringTimer == timer) _ringTimer = nullptr;
    timer->deleteLater();
    // The invite may have been answered, dropped or replaced by another call in the meantime, and
    // then the timeout means nothing.
    if (!_state.pendingInvite || _state.pendingInvite->callId.trimmed() != callId) return;
    // Unanswered: a missed call here, nothing for the server (the caller's side cancels it when
    // its own ring time runs out). Until the server holds it as over, the incoming poll still
    // lists the call: an invite this side has let ring out never rings again.
    if (_h.markTerminalSuppressed) _h.markTerminalSuppressed(callId, QStringLiteral("invite_timeout"));
    if (_h.declineInvite) _h.declineInvite(callId, true, QStringLiteral("timeout"), false);
  });
  // The duration is read here, so a later setRingTimeout applies to the next invite and not to one
  // already ringing.
  _ringTimer->start(_ringTimeout);
}

// Does nothing without a timer, so it can be called repeatedly. deleteLater lets a signal handler
// of the timer that is still running finish first.
void CallIncomingFlow::cancelRingTimer() {
  if (!_ringTimer) return;
  _ringTimer->stop();
  _ringTimer->deleteLater();
  _ringTimer = nullptr;
}

bool CallIncomingFlow::ringing() const { return _ringTimer && _ringTimer->isActive(); }

// Zero stands for "not ringing" as well as for no time left; ringing() tells the two apart.
std::chrono::milliseconds CallIncomingFlow::ringRemaining() const {
  return ringing() ? _ringTimer->remaining() : std::chrono::milliseconds(0);
}

// --- presentation -----------------------------------------------------------------------------

std::optional<CallInvite> CallIncomingFlow::enrichIncomingInviteFromContacts(const CallInvite& invite) const {
  if (invite.callType == QLatin1String("group")) return std::nullopt;
  std::optional<QString> name;
  const QHash<QString, QString> contacts = _h.contactNames ? _h.contactNames() : QHash<QString, QString>();
  if (!contacts.isEmpty()) {
    // With no name in the invite, the resolver gets this placeholder as its fallback, so an
    // unknown caller can still be shown with some text.
    const QString fallback = invite.callerName.isEmpty() ? QStringLiteral("Пользователь") : invite.callerName;
    const QString resolved =
        ChatNameHelper::resolveParticipantName(
            invite.callerName, &contacts, fallback, invite.callerSlotId,
            invite.callerUserId ? std::optional<QString>(QString::number(*invite.callerUserId)) : std::nullopt)
            .trimmed();
    // A generic name found in the contacts never hides a real one the caller sent.
    if (!resolved.isEmpty() && resolved != invite.callerName &&
        !(isGenericIncomingCallerName(resolved) && !isGenericIncomingCallerName(invite.callerName)))
      name = resolved;
  }
  std::optional<QString> avatar;
  // An avatar sent with the invite wins. Otherwise the sources are tried in order until one gives
  // a value: contacts by slot, local cache by slot, contacts by user id.
  if (!incomingNonBlank(invite.callerAvatarUrl)) {
    const QString slot = normalisedSlot(invite.callerSlotId);
    if (!slot.isEmpty() && _h.contactAvatarBySlot) avatar = incomingNonBlank(_h.contactAvatarBySlot(slot));
    if (!avatar && !slot.isEmpty() && _h.cachedAvatarForSlot) avatar = incomingNonBlank(_h.cachedAvatarForSlot(slot));
    if (!avatar && invite.callerUserId && *invite.callerUserId > 0 && _h.contactAvatarByUserId)
      avatar = incomingNonBlank(_h.contactAvatarByUserId(*invite.callerUserId));
  }
  const bool avatarChanged = avatar && avatar != invite.callerAvatarUrl;
  // Returning nothing tells refreshIncomingInvitePresentationFromContacts that it need not notify
  // the listeners.
  if (!name && !avatarChanged) return std::nullopt;
  return copyInviteWithPresentation(invite, name, avatarChanged ? avatar : std::nullopt);
}

// Writes the new name and avatar both to the fields and to the raw payload under several key
// spellings, so that code reading the payload later sees the same values. A blank text changes the
// field but not the payload.
CallInvite CallIncomingFlow::copyInviteWithPresentation(const CallInvite& invite,
                                                        const std::optional<QString>& callerName,
                                                        const std::optional<QString>& callerAvatarUrl) {
  CallInvite copy = invite;
  // A payload that is not an object is replaced by an empty one, so that keys can be set in it.
  Json raw = invite.rawPayload.is_object() ? invite.rawPayload : Json::object();
  if (callerName) {
    copy.callerName = *callerName;
    if (!callerName->trimmed().isEmpty())
      for (const char* key : {"caller_name", "host_name", "callerName", "hostName"}) raw[key] = toStd(*callerName);
  }
  if (callerAvatarUrl) {
    copy.callerAvatarUrl = callerAvatarUrl;
    if (!callerAvatarUrl->trimmed().isEmpty())
      for (const char* key : {"caller_avatar", "caller_avatar_url", "callerAvatar", "callerAvatarUrl", "host_avatar",
                              "host_avatar_url", "hostAvatar", "hostAvatarUrl", "avatar_url", "avatarUrl"})
        raw[key] = toStd(*callerAvatarUrl);
  }
  copy.rawPayload = std::move(raw);
  return copy;
}

// The first enrichment used the contacts as they were when the invite arrived. This one waits for
// the index to load and tries again, so a name can appear while the call already rings.
QCoro::Task<void> CallIncomingFlow::refreshIncomingInvitePresentationFromContacts(QString callId) {
  callId = callId.trimmed();
  if (callId.isEmpty() || (_h.disposed && _h.disposed())) co_return;
  QPointer<CallIncomingFlow> self(this);
  if (_h.ensureContactsIndexLoaded) {
    try {
      co_await _h.ensureContactsIndexLoaded();
    } catch (...) {
      // An index that failed to load counts as empty.
    }
  }
  if (!self || (_h.disposed && _h.disposed())) co_return;
  if (!_state.pendingInvite || _state.pendingInvite->callId.trimmed() != callId) co_return;
  // Reads the pending invite anew after the wait, so data from a repeat that came meanwhile is
  // kept.
  const std::optional<CallInvite> enriched = enrichIncomingInviteFromContacts(*_state.pendingInvite);
  if (!enriched) co_return;
  _state.pendingInvite = *enriched;
  // The caller's name can serve as the title here because enrichment returns nothing for a group
  // invite, which has left the method above.
  _state.callTitle = enriched->callerName;
  if (_state.peerAvatarUrl.value_or(QString()).isEmpty() && incomingNonBlank(enriched->callerAvatarUrl))
    _state.peerAvatarUrl = enriched->callerAvatarUrl;
  _log.add(QStringLiteral("🔄 Incoming invite enriched from contacts cache (call_id=%1)").arg(callId));
  if (_h.notifyListeners) _h.notifyListeners();
}

// Asks for microphone access while the call rings, so that the prompt does not wait for the
// accept.
QCoro::Task<void> CallIncomingFlow::preWarmMicPermission() {
  QPointer<CallIncomingFlow> self(this);
  try {
    // A probe that succeeds, or no probe at all, means there is nothing to ask for.
    if (!_h.probeMicrophone || _h.probeMicrophone()) co_return;
    _log.add(QStringLiteral("🎤 macOS: запрашиваю микрофон заранее для приёма звонка…"));
    if (_h.requestMicrophonePermission) co_await _h.requestMicrophonePermission();
  } catch (const std::exception& error) {
    // A failure is logged and the ringing goes on. self is checked because the exception may come
    // out of the wait for the prompt, after the flow is gone.
    if (self) _log.add(QStringLiteral("⚠️ macOS mic pre-warm (non-fatal): ") + QString::fromUtf8(error.what()));
  }
}

// --- the invite's account ---------------------------------------------------------------------

std::optional<int64_t> CallIncomingFlow::extractInviteRecipientUserId(const CallInvite& invite) {
  return TmxIdentityScope::fromRecipientPayload(invite.rawPayload).userId();
}

std::optional<QString> CallIncomingFlow::extractInviteRecipientSlotId(const CallInvite& invite) {
  return TmxIdentityScope::fromRecipientPayload(invite.rawPayload).slotId();
}

// Both values are assigned even when the payload names no recipient, so those of an earlier invite
// do not linger.
void CallIncomingFlow::bindInviteRecipient(const CallInvite& invite) {
  _state.inviteRecipientUserId = extractInviteRecipientUserId(invite);
  _state.inviteRecipientSlotId = extractInviteRecipientSlotId(invite);
}

// A slot named in the payload wins. Without one, a positive user id is looked up among the saved
// accounts; with neither, the result is empty.
QCoro::Task<std::optional<QString>> CallIncomingFlow::resolveInviteRecipientSlotId(CallInvite invite) {
  const std::optional<QString> slot = incomingNonBlank(extractInviteRecipientSlotId(invite));
  if (slot) co_return slot;
  const std::optional<int64_t> user = extractInviteRecipientUserId(invite);
  if (!user || *user <= 0 || !_h.resolveActiveSlotByUserId) co_return std::nullopt;
  const std::optional<QString> resolved = co_await _h.resolveActiveSlotByUserId(*user);
  co_return resolved;
}

// Returns true when the accept may go on. What counts in the end is that the addressed user is
// active: a slot that differs is tolerated if the user is right, but a wrong user is refused even
// in the right slot.
QCoro::Task<bool> CallIncomingFlow::ensureInviteAccountContext(CallInvite invite) {
  QPointer<CallIncomingFlow> self(this);
  const std::optional<int64_t> expected = extractInviteRecipientUserId(invite);
  const auto user = [this] { return _h.currentUserId ? _h.currentUserId() : std::nullopt; };
  const auto slot = [this] { return _h.currentSlotId ? _h.currentSlotId() : std::nullopt; };
  const std::optional<QString> target = co_await resolveInviteRecipientSlotId(invite);
  if (!self) co_return false;
  if (!target) {
    // An invite that names no recipient goes on under the active account. With recipient 7 it goes
    // on just if user 7 is active; no signed-in user counts as a mismatch.
    if (!expected || expected == user()) co_return true;
    _log.add(QStringLiteral("❌ Нельзя продолжить accept-flow без корректного recipient slot (expected_user=%1, "
                            "current_user=%2)")
                 .arg(orNone(expected), orNone(user())));
    co_return false;
  }
  if (_h.currentAccountMatchesRecipient && _h.currentAccountMatchesRecipient(target, expected)) co_return true;
  // A second accept during a switch is turned down, not queued, so its caller gets false straight
  // away.
  if (_switchInFlight) {
    _log.add(QStringLiteral("⏳ Переключение аккаунта уже выполняется, откладываем ответ на звонок"));
    co_return false;
  }
  // There is no suspension between the check above and this line, so two accepts cannot both start
  // a switch.
  _switchInFlight = true;
  _log.add(QStringLiteral("🔄 Incoming call account switch: %1 -> %2").arg(orNone(slot()), *target));
  bool switched = false;
  QString failure;
  try {
    // A missing hook is thrown as an error so that it takes the same path as a switch that failed.
    if (!_h.switchToAccount) throw std::runtime_error("no account switch in this build");
    switched = co_await _h.switchToAccount(*target);
  } catch (const std::exception& error) {
    failure = QString::fromUtf8(error.what());
  }
  if (!self) co_return false;
  // A standard exception has been turned into text above, so the flag is cleared after a failed
  // switch as well and the next accept can try again.
  _switchInFlight = false;
  if (!failure.isEmpty()) {
    _log.add(QStringLiteral("❌ Ошибка переключения аккаунта для звонка: ") + failure);
    co_return false;
  }
  // Asks for the current user after the switch, not before. It is false when the invite names no
  // user, so the two fallbacks below need a known recipient.
  const bool recipientActive = expected && expected == user();
  if (switched && normalisedSlot(slot()) == normalisedSlot(target)) {
    // The slot alone is not enough: if target "A1" is active but holds user 9 while the invite is
    // for user 7, the accept stops.
    if (expected && expected != user()) {
      _log.add(QStringLiteral("❌ После account switch активирован не тот linked user: expected=%1 actual=%2")
                   .arg(QString::number(*expected), orNone(user())));
      co_return false;
    }
    _log.add(QStringLiteral("✅ Аккаунт звонка активирован: %1").arg(*target));
    co_return true;
  }
  if (switched) {
    // The reverse case goes on: target "A1", actual slot "B2", but user 7 is expected and active.
    if (recipientActive) {
      _log.add(
          QStringLiteral(
              "⚠️ Slot после switch не совпал, но recipient_user активен (expected_slot=%1, "
              "actual_slot=%2, user=%3) — продолжаем accept-flow")
              .arg(*target, orNone(slot()), QString::number(*expected)));
      co_return true;
    }
    _log.add(QStringLiteral("❌ Аккаунт после switch не совпал: expected=%1 actual=%2").arg(*target, orNone(slot())));
    co_return false;
  }
  // The switch reported false, yet the addressed user is active, so there was nothing left to
  // switch.
  if (recipientActive) {
    _log.add(QStringLiteral("⚠️ Account switch skipped, но recipient_user уже активен (target_slot=%1, "
                            "current_user=%2) — продолжаем accept-flow")
                 .arg(*target, QString::number(*expected)));
    co_return true;
  }
  _log.add(QStringLiteral("❌ Не удалось переключить аккаунт для звонка (target_slot=%1)").arg(*target));
  co_return false;
}

// --- the server's word on a call --------------------------------------------------------------

void CallIncomingFlow::_dropPendingInvite(const QString& phaseReason) {
  // Clearing the invite first makes the timer and the waiting coroutines find nothing pending. The
  // call id is cleared after the phase change, so setPhase still runs with the id in place.
  _state.pendingInvite.reset();
  cancelRingTimer();
  if (_h.clearPrewarmedData) _h.clearPrewarmedData();
  // Just a ringing phase goes back to idle; any other phase is left as it is.
  if (_state.phase == CallPhase::ringingIn) _h.setPhase(CallPhase::idle, phaseReason);
  _state.callId.reset();
  if (_h.notifyListeners) _h.notifyListeners();
}

// Three outcomes by id: a pending invite is recorded as missed and dropped, the current call is
// cleaned up, and for another call the id is remembered without ending anything.
QCoro::Task<void> CallIncomingFlow::handleRemoteCancel(QString callId, std::optional<QString> reason) {
  callId = callId.trimmed();
  if (callId.isEmpty()) co_return;
  const QString normalised = CallPhaseRunner::normalizeTerminalReason(reason);
  if (const std::optional<QString> end = CallPhaseRunner::endTextForTerminalReason(normalised)) _state.endText = end;
  // Marked before the ids are compared, because a cancel can overtake its invite; the invite that
  // comes afterwards is then stopped at the terminal gate.
  if (_h.markTerminalSuppressed) _h.markTerminalSuppressed(callId, QStringLiteral("remote_cancel"));
  if (!_state.pendingInvite || _state.pendingInvite->callId.trimmed() != callId) {
    if (_state.currentCallId() != callId) co_return;
    _log.add(QStringLiteral("📵 Remote cancel received (reason=%1)").arg(normalised));
    // Nothing after this wait touches the object, so no check that it still exists is needed.
    if (_h.cleanup) co_await _h.cleanup(CallPhase::ended);
    co_return;
  }
  // Has to run before the drop, which resets the invite passed here.
  if (_h.recordMissedCall) _h.recordMissedCall(*_state.pendingInvite);
  _dropPendingInvite(normalised == QLatin1String("busy") ? QStringLiteral("remote_busy")
                                                         : QStringLiteral("remote_cancel"));
}

// Follows the same three outcomes as handleRemoteCancel, but records no missed call, since the
// user did answer, on another device.
QCoro::Task<void> CallIncomingFlow::handleAnsweredElsewhere(QString callId) {
  callId = callId.trimmed();
  if (callId.isEmpty()) co_return;
  if (_h.markTerminalSuppressed) _h.markTerminalSuppressed(callId, QStringLiteral("answered_elsewhere"));
  if (!_state.pendingInvite || _state.pendingInvite->callId.trimmed() != callId) {
    if (_state.currentCallId() != callId) co_return;
    _log.add(QStringLiteral("📱 Call answered elsewhere, closing local call UI"));
    if (_h.cleanup) co_await _h.cleanup(CallPhase::ended);
    co_return;
  }
  // Sent while the pending invite and the call id are still set; the drop below clears both.
  if (_h.sendCallSummary) _h.sendCallSummary(CallPhase::ended, QStringLiteral("answered_elsewhere"));
  _dropPendingInvite(QStringLiteral("answered_elsewhere"));
}

void CallIncomingFlow::handleCallUpdatedPayload(const Json& payload) {
  // Accepts the fields nested under "data" or at the top level: {"data": {"call_id": "c1"}} and
  // {"call_id": "c1"} lead to the same result.
  Json data = mapread::valueOr(payload, "data");
  if (!data.is_object()) data = payload;
  if (!data.is_object()) return;
  const QString callId = jsonTextOrEmpty(firstPresent(data, {"call_id", "callId"})).trimmed();
  const QString current = _state.currentCallId();
  // An update for another call, or one without an id, is ignored, and so is any update while there
  // is no current call.
  if (current.isEmpty() || callId.isEmpty() || callId != current) return;
  // Type and reason are read for the log line alone; the state is not changed from them.
  const QString type = jsonTextOrEmpty(firstPresent(data, {"call_type", "callType", "type"}));
  QString reason = jsonTextOrEmpty(firstPresent(data, {"reason", "update_reason"}));
  if (reason.isEmpty()) reason = QStringLiteral("n/a");
  _log.add(QStringLiteral("📞 call_updated(ws): type=%1, reason=%2")
               .arg(type.isEmpty() ? QStringLiteral("?") : type, reason));
  if (_h.askServerMembership) _h.askServerMembership();
  if (_h.notifyListeners) _h.notifyListeners();
}

}  // namespace tamrix
