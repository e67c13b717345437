/*
 * Applies membership changes to the shared `CallSessionState`. Server answers replace the allowed
 * ids and settle whether the call is a group one, while a local removal erases a peer's entries
 * and then decides whether the call goes on. During a request the object may go away or another
 * call may become current, so the state is written only after both have been checked. Two
 * single-shot timers cover waiting: one for a group call with nobody else in it, one for a direct
 * peer that left. The rest of the call is reached through optional hooks, each tested before use,
 * and `resetCall` disarms both timers between calls.
 */
#include "calls/core/call_membership.h"

#include "calls/core/flows/call_rest_client.h"
#include "calls/core/state/call_log.h"
#include "calls/core/state/call_session_readout.h"
#include "calls/core/state/call_session_state.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "services/api/api_service.h"

#include <algorithm>

namespace tamrix {

namespace {

// A missing key, a value that is not a boolean and a record that is no object all read as not
// local, so such a record still counts as company unless it stands under the own id.
bool isLocalRecord(const Json& map) {
  if (!map.is_object()) return false;
  const auto it = map.find("is_local");
  return it != map.end() && it->is_boolean() && it->get<bool>();
}

// Keeps the order of the answer and drops repeats and ids below 1: [7, 7, 0, -2, 9] gives [7, 9].
// A value that is no array gives an empty list, which the callers take as nobody invited.
std::vector<int64_t> positiveIds(const Json& value) {
  std::vector<int64_t> ids;
  if (!value.is_array()) return ids;
  for (const Json& entry : value) {
    const std::optional<int64_t> id = CallSessionReadout::safeInt(entry);
    if (id && *id > 0 && std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
  }
  return ids;
}

// For log lines: two ids give `[7, 9]`, an empty list gives `[]`. The branch is picked at compile
// time because `QString::number` does not accept a `QString`.
template <typename T>
QString listText(const std::vector<T>& values) {
  QStringList parts;
  for (const T& v : values) {
    if constexpr (std::is_same_v<T, QString>)
      parts << v;
    else
      parts << QString::number(v);
  }
  return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// A missing key and a map that is no object both give a null value, so a caller can test the type
// of the result without looking at the map first.
Json field(const Json& map, const char* key) {
  if (!map.is_object()) return Json();
  const auto it = map.find(key);
  return it == map.end() ? Json() : *it;
}

// `idle` belongs here too: with no call running there is nobody for a grace to wait for.
bool isEndPhase(CallPhase phase) {
  return phase == CallPhase::ended || phase == CallPhase::failed || phase == CallPhase::idle;
}

}  // namespace

// The state, the REST client, the log and the clock are kept by reference and must outlive this
// object; the hooks are moved in and owned.
CallMembership::CallMembership(CallSessionState& state, CallRestClient& rest, CallLog& log, Clock& clock, Hooks hooks,
                               QObject* parent)
    : QObject(parent), _state(state), _rest(rest), _log(log), _clock(clock), _h(std::move(hooks)) {}

CallMembership::~CallMembership() = default;

// An unset hook reads the same as a user id that is not known yet; the callers then skip their
// tests against the own id.
std::optional<int64_t> CallMembership::_ownId() const { return _h.currentUserId ? _h.currentUserId() : std::nullopt; }
// Counted afresh from the records on every use: with own id 5 and records for 5, 8 and 9 the
// result is 2. While the own id is unknown, only the `is_local` mark can leave a record out.
int CallMembership::_remoteParticipantCount() const {
  // The own record is the local one, whether or not the server's copy of it says so.
  const std::optional<int64_t> own = _ownId();
  return int(std::count_if(_state.participants.begin(), _state.participants.end(), [&own](const auto& entry) {
    return !isLocalRecord(entry.second) && (!own || entry.first != *own);
  }));
}

bool CallMembership::_disposed() const { return _h.disposed && _h.disposed(); }
void CallMembership::_notify() {
  Q_EMIT changed();
  if (_h.notify) _h.notify();
}

// --- the allowed participants and the call's type ---

void CallMembership::setAllowedParticipantIdsFromServer(const Json& value, std::optional<QString> serverType) {
  // The set is built aside and then replaces the old one as a whole, so ids the server no longer
  // lists drop out.
  std::set<int64_t> ids;
  if (value.is_array()) {
    for (const Json& entry : value)
      if (const std::optional<int64_t> id = CallSessionReadout::safeInt(entry)) ids.insert(*id);
  }
  const std::optional<int64_t> own = _ownId();
  // The own id goes in even if the server leaves it out. With it known the set cannot be empty, so
  // the return below applies only while it is unknown.
  if (own) ids.insert(*own);
  if (ids.empty()) return;
  _state.allowedParticipantIds = ids;
  // Serves the log lines only. The number of ids does not decide the call's type; the server's
  // type text does.
  const int remoteCount = int(std::count_if(ids.begin(), ids.end(), [&](int64_t id) { return !own || id != *own; }));
  std::optional<QString> type;
  // Trimmed and lowercased, so " Group " still matches `group`; a blank text counts as no type
  // given.
  if (serverType && !serverType->trimmed().isEmpty()) type = serverType->trimmed().toLower();
  // While the type is unresolved the server's word is taken as it stands: `group` makes a group
  // call, other text a direct one. After that this method can only raise a direct call to a group
  // one, so a late `direct` ends in the log branch and changes nothing.
  if (!_callTypeResolved && type) {
    _state.isGroupCall = *type == QLatin1String("group");
    _callTypeResolved = true;
    _log.add(QStringLiteral("📞 Тип звонка (от сервера): %1 (serverType=%2)")
                 .arg(_state.isGroupCall ? QStringLiteral("групповой") : QStringLiteral("индивидуальный"), *type));
  } else if (type && *type == QLatin1String("group") && !_state.isGroupCall) {
    _state.isGroupCall = true;
    _callTypeResolved = true;
    _log.add(QStringLiteral("📞 Тип звонка повышен сервером: direct -> group (serverType=%1)").arg(*type));
    // Marked only on this change from direct to group. A call whose first known type is already
    // `group` takes the branch above and marks no promotion.
    if (_h.markGroupQuicPromotionPending) _h.markGroupQuicPromotionPending(QStringLiteral("promote_direct_to_group"));
  } else if (_callTypeResolved) {
    _log.add(QStringLiteral("📋 allowed_participants обновлён: %1 удалённых (isGroupCall=%2, fixed)")
                 .arg(remoteCount)
                 .arg(_state.isGroupCall ? QStringLiteral("true") : QStringLiteral("false")));
  } else {
    _log.add(
        QStringLiteral(
            "⚠️ allowed_participants получен, но тип звонка не определён (selfId=%1, "
            "remoteCount=%2)")
            .arg(own ? QString::number(*own) : QStringLiteral("null"))
            .arg(remoteCount));
  }
  // The hooks run last, so what they read from the state is already the new set and the new type.
  if (_h.allowedParticipantsChanged) _h.allowedParticipantsChanged();
  if (_state.isGroupCall && _h.reconcileGroupMesh)
    _h.reconcileGroupMesh(QStringLiteral("allowed_participants_refresh"));
}

QCoro::Task<void> CallMembership::refreshAllowedParticipantsFromServer() {
  // Copied before the request, because the current call can change while it is on its way; the
  // comparison after the await drops an answer that belongs to an earlier call.
  const QString callId = _state.currentCallId();
  if (callId.isEmpty()) co_return;
  QPointer<CallMembership> self(this);
  try {
    auto reading = _rest.get(QStringLiteral("/webrtc/calls/") + ApiService::requirePathSegment(callId));
    const Json answer = co_await reading;
    if (!self || _state.currentCallId() != callId) co_return;
    const Json type = field(answer, "type");
    setAllowedParticipantIdsFromServer(
        field(answer, "allowed_participants"),
        type.is_string() ? std::optional<QString>(QString::fromStdString(type.get<std::string>())) : std::nullopt);
  } catch (...) {
    // The failure is logged and not passed on, so a caller cannot tell from the task that the
    // refresh did not succeed.
    if (self)
      _log.add(QStringLiteral("⚠️ Не удалось загрузить allowed_participants: ") +
               exceptionMessage(std::current_exception(), QStringLiteral("unknown")));
  }
}

// Reads the participant records, not `allowedParticipantIds`, so an allowed member without a
// record adds no slot. The ids come back as stored; the invite normalises them before comparing.
std::set<QString> CallMembership::allowedParticipantSlotIds() const {
  std::set<QString> slots;
  for (const auto& [userId, map] : _state.participants) {
    const Json slot = field(map, "slot_id");
    if (!slot.is_string()) continue;
    const QString text = QString::fromStdString(slot.get<std::string>());
    if (!text.isEmpty()) slots.insert(text);
  }
  return slots;
}

// --- invite, re-invite, remove ---

QCoro::Task<void> CallMembership::inviteParticipantsToCall(std::vector<int64_t> userIds, std::vector<QString> slotIds) {
  if (_disposed()) co_return;
  const QString callId = _state.currentCallId();
  if (callId.isEmpty()) {
    _log.add(QStringLiteral("⚠️ inviteParticipantsToCall: callId is null"));
    co_return;
  }
  const std::optional<int64_t> own = _ownId();
  // With own id 5 and allowed ids {5, 8}, the input [8, 9, 9, 5, 0] leaves [9].
  std::vector<int64_t> newIds;
  for (const int64_t id : userIds) {
    if (id < 1 || (own && id == *own) || _state.allowedParticipantIds.count(id)) continue;
    if (std::find(newIds.begin(), newIds.end(), id) == newIds.end()) newIds.push_back(id);
  }
  const std::optional<QString> ownSlot = _h.currentSlotId ? _h.currentSlotId() : std::nullopt;
  // Slot ids are compared trimmed and in upper case, so " ab1 " and "AB1" are the same slot. The
  // normalised form is also what is sent to the server.
  const QString ownSlotKey = ownSlot ? ownSlot->trimmed().toUpper() : QString();
  std::set<QString> present;
  for (const QString& slot : allowedParticipantSlotIds()) present.insert(slot.trimmed().toUpper());
  std::vector<QString> newSlots;
  for (const QString& slot : slotIds) {
    const QString key = slot.trimmed().toUpper();
    if (key.isEmpty() || (!ownSlotKey.isEmpty() && key == ownSlotKey) || present.count(key)) continue;
    if (std::find(newSlots.begin(), newSlots.end(), key) == newSlots.end()) newSlots.push_back(key);
  }
  if (newIds.empty() && newSlots.empty()) {
    _log.add(QStringLiteral("ℹ️ Никого нового приглашать не нужно"));
    co_return;
  }
  _log.add(QStringLiteral("➕ Приглашаем участников: userIds=%1, slotIds=%2").arg(listText(newIds), listText(newSlots)));
  Json body = Json::object();
  // Each key is added only when it has entries, so an invite by slot id alone carries no empty
  // `participants` list.
  if (!newIds.empty()) body["participants"] = newIds;
  if (!newSlots.empty()) {
    Json slots = Json::array();
    for (const QString& s : newSlots) slots.push_back(s.toStdString());
    body["participant_slot_ids"] = slots;
  }
  QPointer<CallMembership> self(this);
  auto posting =
      _rest.post(QStringLiteral("/webrtc/calls/%1/invite").arg(ApiService::requirePathSegment(callId)), body);
  // An exception leaves from here with the call's state untouched, since nothing is written before
  // the answer is in.
  const Json answer = co_await posting;
  if (!self || _state.currentCallId() != callId) co_return;
  const Json type = field(answer, "type");
  setAllowedParticipantIdsFromServer(
      field(answer, "allowed_participants"),
      type.is_string() ? std::optional<QString>(QString::fromStdString(type.get<std::string>())) : std::nullopt);
  const std::vector<int64_t> invited = positiveIds(field(answer, "invited_participants"));
  // The answer can list invited people without naming the type. A direct call that gained somebody
  // is a group call all the same, so the flag is raised here; if the answer already said `group`,
  // this block is skipped.
  if (!_state.isGroupCall && !invited.empty()) {
    _state.isGroupCall = true;
    _callTypeResolved = true;
    _log.add(QStringLiteral("📢 Звонок стал групповым (добавлены участники: %1)").arg(invited.size()));
  }
  // Started before the loop below, so the key exchange is under way before an offer goes out from
  // here; the hook returns nothing to wait for.
  if (_h.publishAndFetchCallKeys) _h.publishAndFetchCallKeys();
  // Peers are handled one after another, and a peer's transport is prepared before its offer. Each
  // preparation may suspend, so the object and the call id are checked again in every round.
  for (const int64_t id : invited) {
    if (_h.preparePeerTransportForSignaling) {
      auto preparing = _h.preparePeerTransportForSignaling(id, QStringLiteral("invite_participants"));
      co_await preparing;
      if (!self || _state.currentCallId() != callId) co_return;
    }
    // An invited peer that has no participant record yet gets no offer from this loop.
    if (_state.participants.count(id) && _h.isOffererForPeer && _h.isOffererForPeer(id) && _h.createAndSendOfferToPeer)
      _h.createAndSendOfferToPeer(id);
  }
  _notify();
}

// Accepts only ids that are already allowed, the reverse of an invite: with own id 5 and allowed
// ids {5, 8, 9}, the input [9, 8, 9, 12] sends [8, 9], sorted and without repeats thanks to the
// set. A failed precondition gives an empty list, while a failed request throws.
QCoro::Task<std::vector<int64_t>> CallMembership::reinviteParticipantsInCall(std::vector<int64_t> userIds) {
  if (_disposed()) co_return std::vector<int64_t>{};
  if (!_state.isHost) {
    _log.add(QStringLiteral(
        "⚠️ Только создатель звонка может повторно приглашать "
        "участников"));
    co_return std::vector<int64_t>{};
  }
  if (!_state.isGroupCall) {
    _log.add(QStringLiteral(
        "⚠️ Повторный invite поддержан только для группового звонка"));
    co_return std::vector<int64_t>{};
  }
  const QString callId = _state.currentCallId();
  if (callId.isEmpty()) {
    _log.add(QStringLiteral("⚠️ reinviteParticipantsInCall: callId is null"));
    co_return std::vector<int64_t>{};
  }
  const std::optional<int64_t> own = _ownId();
  std::set<int64_t> ids;
  for (const int64_t id : userIds)
    if (id > 0 && (!own || id != *own) && _state.allowedParticipantIds.count(id)) ids.insert(id);
  if (ids.empty()) {
    _log.add(QStringLiteral("ℹ️ Нет валидных участников для повторного invite"));
    co_return std::vector<int64_t>{};
  }
  const std::vector<int64_t> sorted(ids.begin(), ids.end());
  QPointer<CallMembership> self(this);
  auto posting = _rest.post(QStringLiteral("/webrtc/calls/%1/reinvite").arg(ApiService::requirePathSegment(callId)),
                            Json{{"participants", sorted}});
  const Json answer = co_await posting;
  // Only the answer is read from here on and no call state is written, so the call id is not
  // compared again; `self` guards just the log line.
  std::vector<int64_t> invited = positiveIds(field(answer, "invited_participants"));
  if (self) _log.add(QStringLiteral("📨 Повторный invite отправлен: %1").arg(listText(invited)));
  co_return invited;
}

// The server is asked first and the local state follows, so a failed request leaves the
// participant in place and its exception reaches the caller.
QCoro::Task<void> CallMembership::removeParticipantFromCall(int64_t userId) {
  if (_disposed()) co_return;
  if (!_state.isHost) {
    _log.add(QStringLiteral(
        "⚠️ Только создатель звонка может отключать участников"));
    co_return;
  }
  const QString callId = _state.currentCallId();
  if (callId.isEmpty()) {
    _log.add(QStringLiteral("⚠️ removeParticipantFromCall: callId is null"));
    co_return;
  }
  const std::optional<int64_t> own = _ownId();
  if (own && userId == *own) {
    _log.add(QStringLiteral("⚠️ Нельзя отключить себя"));
    co_return;
  }
  _log.add(QStringLiteral("➖ Отключаем участника: %1").arg(userId));
  QPointer<CallMembership> self(this);
  try {
    auto posting = _rest.post(QStringLiteral("/webrtc/calls/%1/remove").arg(ApiService::requirePathSegment(callId)),
                              Json{{"user_id", userId}});
    co_await posting;
  } catch (...) {
    if (self)
      _log.add(QStringLiteral("❌ Ошибка отключения участника: ") +
               exceptionMessage(std::current_exception(), QStringLiteral("unknown")));
    throw;
  }
  if (!self || _state.currentCallId() != callId) co_return;
  removeRemoteParticipant(userId, QStringLiteral("host_remove"));
  // `removeRemoteParticipant` does not touch the allowed set, so the id is erased here. Left in, a
  // later invite would skip this user as somebody already allowed.
  _state.allowedParticipantIds.erase(userId);
  _notify();
}

// --- local removal ---

void CallMembership::removeRemoteParticipant(int64_t userId, const QString& reason) {
  // Collected before the erase, so the event also lists the one who leaves.
  Json before = Json::array();
  for (const auto& [id, map] : _state.participants) before.push_back(id);
  const std::optional<int64_t> own = _ownId();
  _log.remote(QStringLiteral("CALL_PARTICIPANT_REMOVED"),
              Json{{"call_id", _state.effectiveCallIdForLogs().toStdString()},
                   {"participant_id", userId},
                   {"reason", reason.toStdString()},
                   {"phase", (QStringLiteral("CallPhase.") + callPhaseName(_state.phase)).toStdString()},
                   {"is_group_call", _state.isGroupCall},
                   {"participants_before", before},
                   {"self_user_id", own ? Json(*own) : Json()}},
              true);
  // Erasing an absent id does nothing, so a second report of the same departure leaves these maps
  // as they are but still runs the count below.
  _state.participants.erase(userId);
  _state.joinedPeers.erase(userId);
  _state.voiceActivity.erase(userId);
  if (_h.dropPeerState) _h.dropPeerState(userId);
  // Has to follow the erase. With own id 5 and records for 5 and 8, removing 8 leaves 0: a direct
  // call then ends, a group call only starts its solo timer.
  const int remaining = _remoteParticipantCount();
  if (_state.isGroupCall) {
    if (remaining > 0) {
      cancelGroupSoloAutoLeave();
    } else {
      _log.add(QStringLiteral("👤 Групповой звонок: вы остались один — ждём, экран остаётся (таймаут 5 минут)"));
      scheduleGroupSoloAutoLeave();
    }
  } else if (remaining == 0) {
    _log.add(QStringLiteral("📵 Индивидуальный звонок: собеседник отключился, завершаем (reason=%1)").arg(reason));
    // Started without waiting: a QCoro task runs at once up to its first suspension, so the
    // clean-up has begun when this returns.
    if (_h.cleanup) _h.cleanup(CallPhase::ended);
    return;
  }
  _notify();
}

// --- alone in a group call ---

void CallMembership::scheduleGroupSoloAutoLeave() {
  // A timer that is already set keeps its start time, so further removals while alone do not
  // prolong the 5 minutes.
  if (_groupSoloAutoLeaveTimer) return;
  _groupSoloAutoLeaveTimer = _clock.createTimer(this);
  _groupSoloAutoLeaveTimer->setSingleShot(true);
  QPointer<CallMembership> self(this);
  // The static coroutine takes the object as a QPointer parameter. That lives in the coroutine's
  // frame and reads null if the object is deleted during the hangup it waits for.
  connect(_groupSoloAutoLeaveTimer, &ClockTimer::timeout, this, [self] { _soloTimeout(self); });
  _groupSoloAutoLeaveTimer->start(kGroupSoloAutoLeave);
}

void CallMembership::cancelGroupSoloAutoLeave() {
  if (!_groupSoloAutoLeaveTimer) return;
  _groupSoloAutoLeaveTimer->stop();
  // `deleteLater` keeps the timer alive until control is back in the event loop, so this may also
  // run below the timer's own signal. The null pointer lets the next schedule create a new one.
  _groupSoloAutoLeaveTimer->deleteLater();
  _groupSoloAutoLeaveTimer = nullptr;
}

bool CallMembership::groupSoloAutoLeaveArmed() const {
  return _groupSoloAutoLeaveTimer && _groupSoloAutoLeaveTimer->isActive();
}

QCoro::Task<void> CallMembership::_soloTimeout(QPointer<CallMembership> self) {
  if (!self) co_return;
  // A fired timer lets a later solo period of the same call arm a new one.
  if (self->_groupSoloAutoLeaveTimer) {
    self->_groupSoloAutoLeaveTimer->deleteLater();
    self->_groupSoloAutoLeaveTimer = nullptr;
  }
  if (self->_disposed()) co_return;
  // The conditions are read again at expiry, because somebody may have joined or the call may have
  // ended in the 5 minutes since arming.
  const bool alone = self->_remoteParticipantCount() == 0;
  const bool active = self->_h.hasActiveCall && self->_h.hasActiveCall();
  if (!self->_state.isGroupCall || !alone || !active) co_return;
  self->_log.add(QStringLiteral(
      "⏱️ Таймаут ожидания участников (5 мин): выходим из звонка"));
  // `co_await` is not allowed inside a catch handler, so the failure is carried out in a flag. A
  // hangup that threw is then followed by a local clean-up, so the call still ends on this side.
  bool failed = false;
  try {
    if (self->_h.hangup) {
      auto leaving = self->_h.hangup();
      co_await leaving;
    }
  } catch (...) {
    failed = true;
  }
  if (failed && self && self->_h.cleanup) {
    auto ending = self->_h.cleanup(CallPhase::ended);
    co_await ending;
  }
}

// --- the direct peer's grace ---

bool CallMembership::directPeerLeftGraceActive() const {
  return _directPeerLeftGraceTimer && _directPeerLeftGraceTimer->isActive();
}

// Binds the grace to one peer and one call. Both are stored and also captured by the timer, so the
// timeout can tell whether it still belongs to the grace in force.
void CallMembership::scheduleDirectPeerLeftGrace(int64_t peerId) {
  const QString callId = _state.currentCallId();
  if (_state.isGroupCall || isEndPhase(_state.phase) || callId.isEmpty()) return;
  // A repeated departure of the same peer in the same call keeps the running countdown; another
  // peer or call starts the 25 s anew.
  if (directPeerLeftGraceActive() && _gracePeerId == peerId && _graceCallId == callId) return;
  // Has to come before the assignments below, because it clears those same fields.
  cancelDirectPeerLeftGrace(QStringLiteral("reschedule"));
  _gracePeerId = peerId;
  _graceCallId = callId;
  _graceStartedAtMs = _clock.monotonicMs();
  _log.add(
      QStringLiteral("🕐 Direct-call: участник %1 временно недоступен (user_left_signal), ждём 25s перед завершением")
          .arg(peerId));
  // Runs after the peer id is set but before the timer exists, so `directPeerLeftGracePeer`
  // already names the peer while `directPeerLeftGraceActive` is still false.
  if (_h.syncDetailStatus) _h.syncDetailStatus();
  _directPeerLeftGraceTimer = _clock.createTimer(this);
  _directPeerLeftGraceTimer->setSingleShot(true);
  QPointer<CallMembership> self(this);
  connect(_directPeerLeftGraceTimer, &ClockTimer::timeout, this,
          [self, callId, peerId] { _graceTimeout(self, callId, peerId); });
  _directPeerLeftGraceTimer->start(kDirectPeerLeftGrace);
}

void CallMembership::cancelDirectPeerLeftGrace(const QString& reason) {
  // Both are read before the teardown. Once the timeout has removed the timer, only the peer id
  // still shows that a grace was on; with neither, the call stays silent.
  const bool wasActive = directPeerLeftGraceActive();
  const bool hadPeer = _gracePeerId.has_value();
  if (_directPeerLeftGraceTimer) {
    _directPeerLeftGraceTimer->stop();
    _directPeerLeftGraceTimer->deleteLater();
    _directPeerLeftGraceTimer = nullptr;
  }
  _graceCallId.reset();
  _gracePeerId.reset();
  _graceStartedAtMs.reset();
  if (wasActive || hadPeer)
    _log.add(QStringLiteral("🧯 Direct-call peer-left grace cancelled (reason=%1)").arg(reason));
  if ((wasActive || hadPeer) && _h.syncDetailStatus) _h.syncDetailStatus();
}

void CallMembership::noteSignalingFromPeer(int64_t sender, const QString& type) {
  if (!_gracePeerId || *_gracePeerId != sender) return;
  // These two types announce that the peer goes, so they are no sign of a return. Any other type
  // from this sender ends the wait.
  if (type == QLatin1String("user-left") || type == QLatin1String("hangup")) return;
  _log.add(QStringLiteral("✅ Direct-call: получен signaling от %1 (type=%2), отменяем peer-left grace")
               .arg(QString::number(sender), type));
  cancelDirectPeerLeftGrace(QStringLiteral("signal_") + type);
}

QCoro::Task<void> CallMembership::_graceTimeout(QPointer<CallMembership> self, QString callId, int64_t peerId) {
  if (!self) co_return;
  auto handling = self->_handleDirectPeerLeftGraceTimeout(callId, peerId);
  co_await handling;
}

QCoro::Task<void> CallMembership::_handleDirectPeerLeftGraceTimeout(QString callId, int64_t peerId) {
  // A firing that belongs to a cancelled grace, or to one since set for another peer or call, no
  // longer matches these fields and ends here.
  if (_disposed() || _graceCallId != callId || _gracePeerId != peerId) co_return;
  // Only the timer goes. The peer and call ids stay through the status check, so a message from
  // the peer in that time can still cancel the grace through `noteSignalingFromPeer`.
  if (_directPeerLeftGraceTimer) {
    _directPeerLeftGraceTimer->deleteLater();
    _directPeerLeftGraceTimer = nullptr;
  }
  const int64_t elapsed = _graceStartedAtMs ? _clock.monotonicMs() - *_graceStartedAtMs : kDirectPeerLeftGrace.count();
  _log.add(QStringLiteral(
               "⏱️ Direct-call peer-left grace timeout: peer=%1 (elapsed=%2ms), проверяем статус "
               "звонка")
               .arg(peerId)
               .arg(elapsed));
  QPointer<CallMembership> self(this);
  if (_h.checkCallStatus) {
    auto checking = _h.checkCallStatus(callId);
    co_await checking;
  }
  if (!self || _disposed()) co_return;
  // The call may have ended or been replaced during the check; then there is nothing to hang up
  // and only the grace is cleared.
  if (_state.currentCallId() != callId || isEndPhase(_state.phase)) {
    cancelDirectPeerLeftGrace(QStringLiteral("timeout_status_terminal"));
    co_return;
  }
  // Cleared fields mean that the peer came back during the check, and other values that a
  // different grace took over; in both cases the call goes on.
  if (_graceCallId != callId || _gracePeerId != peerId) co_return;
  _log.add(QStringLiteral("📵 Direct-call: peer %1 не восстановился за 25s, завершаем звонок").arg(peerId));
  cancelDirectPeerLeftGrace(QStringLiteral("timeout_no_recovery"));
  if (_h.hangup) {
    auto leaving = _h.hangup();
    co_await leaving;
  }
}

void CallMembership::resetCall() {
  cancelGroupSoloAutoLeave();
  cancelDirectPeerLeftGrace();
  // Forgotten so that the next call takes its first server type as it stands, and not merely as a
  // possible promotion.
  _callTypeResolved = false;
}

}  // namespace tamrix
