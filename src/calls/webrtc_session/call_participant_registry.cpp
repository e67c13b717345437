/*
 * Merges what several sources say about a call's users into one JSON record per user id. Server
 * payloads pass through `resolveParticipantUserId`; `upsertParticipant` then combines the given
 * values with the directories, the contact names and the existing record and writes the result
 * with `store`. A name that is still a placeholder starts a profile lookup, whose answer comes
 * back through `upsertParticipant`. The local user and the members given to `cacheMembers` get
 * their records built separately. Slot ids resolve to user ids only once the contacts index is
 * loaded. Every hook may be left empty, as each is tested before it is called.
 */
#include "calls/webrtc_session/call_participant_registry.h"

#include "services/chat/chat_name_helper.h"
#include "utils/map_readers.h"
#include "utils/tmx_identity_scope.h"

#include <QStringList>

namespace tamrix {

namespace {

// A given text counts when it is not blank; it is then used as given.
std::optional<QString> given(const std::optional<QString>& text) {
  if (!text || text->trimmed().isEmpty()) return std::nullopt;
  return text;
}

// Unlike `given`, this returns the trimmed text: " a " becomes "a". The directories are filled
// only with such values, so a directory hit is never blank.
std::optional<QString> trimmedNonEmpty(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QString t = text->trimmed();
  if (t.isEmpty()) return std::nullopt;
  return t;
}

std::optional<QString> lookup(const std::map<int64_t, QString>& map, int64_t id) {
  const auto it = map.find(id);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// An int as it is, a text parsed as an integer; anything else none.
std::optional<int64_t> listId(const Json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_string()) {
    bool ok = false;
    const qlonglong id = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
    if (ok) return id;
  }
  return std::nullopt;
}

}  // namespace

// Both containers are held by reference: they must outlive the registry, and changes made to them
// elsewhere show up here at once.
CallParticipantRegistry::CallParticipantRegistry(std::map<int64_t, Json>& participants, std::set<int64_t>& joined,
                                                 Hooks hooks, QObject* parent)
    : QObject(parent), _participants(participants), _joined(joined), _h(std::move(hooks)) {}

// The records are parsed anew from the maps, in ascending user id. They are copies: a change to
// one counts only after `store`.
std::vector<CallParticipant> CallParticipantRegistry::participants() const {
  std::vector<CallParticipant> out;
  out.reserve(_participants.size());
  for (const auto& [id, map] : _participants) out.push_back(CallParticipant::fromMap(id, map));
  return out;
}

std::optional<CallParticipant> CallParticipantRegistry::participant(int64_t userId) const {
  const auto it = _participants.find(userId);
  if (it == _participants.end()) return std::nullopt;
  return CallParticipant::fromMap(userId, it->second);
}

void CallParticipantRegistry::store(const CallParticipant& participant) {
  Json map = participant.toMap();
  // Fields other parts keep on the map (keys, presence) stay.
  if (const auto it = _participants.find(participant.userId); it != _participants.end() && it->second.is_object()) {
    // The new map wins key by key. With {"a":1,"k":2} stored and {"a":3} written, {"a":3,"k":2}
    // remains. A key that `toMap` leaves out therefore keeps its old value, and `store` cannot
    // remove a field. A stored value that is not an object is replaced whole.
    Json merged = it->second;
    for (auto entry = map.begin(); entry != map.end(); ++entry) merged[entry.key()] = entry.value();
    map = std::move(merged);
  }
  _participants[participant.userId] = std::move(map);
}

// Without the hook only a blank name counts as a placeholder.
bool CallParticipantRegistry::_placeholder(const QString& name, int64_t userId) const {
  return _h.isPlaceholderName ? _h.isPlaceholderName(name, userId) : name.trimmed().isEmpty();
}

// A positive user id in the payload wins; otherwise the slot id is looked up among the stored
// contacts. Before the contacts index is loaded that lookup finds nothing, so a member with only a
// slot id gives none. A returned id is always above zero.
std::optional<int64_t> CallParticipantRegistry::resolveParticipantUserId(const Json& member) const {
  const TmxIdentityScope scope = TmxIdentityScope::fromUserPayload(member);
  if (scope.userId() && *scope.userId() > 0) return scope.userId();
  if (scope.slotId() && !scope.slotId()->isEmpty()) {
    const auto it = _contactUserIdBySlot.find(*scope.slotId());
    if (it != _contactUserIdBySlot.end() && it.value() > 0) {
      if (_h.log) _h.log(QStringLiteral("🔄 Resolved slot_id %1 → user_id %2").arg(*scope.slotId()).arg(it.value()));
      return it.value();
    }
  }
  // Only the names of the keys are logged, not the member's values.
  QStringList keys;
  if (member.is_object())
    for (auto it = member.begin(); it != member.end(); ++it) keys << QString::fromStdString(it.key());
  if (_h.log)
    _h.log(QStringLiteral("⚠️ Не удалось определить user_id для member: [%1]")
               .arg(keys.join(QStringLiteral(", "))));
  return std::nullopt;
}

void CallParticipantRegistry::upsertParticipant(int64_t userId, std::optional<QString> displayName,
                                                std::optional<QString> slotId, std::optional<QString> avatarUrl) {
  const std::optional<CallParticipant> existing = participant(userId);
  // Slot and avatar are taken from the argument, then the directory, then the existing record. The
  // name has no third step here, as the old name is weighed only after the new one is resolved.
  const std::optional<QString> candidate = given(displayName) ? displayName : lookup(_directoryNames, userId);
  std::optional<QString> slot = given(slotId);
  if (!slot) slot = lookup(_directorySlotIds, userId);
  if (!slot && existing) slot = existing->slotId;
  std::optional<QString> avatar = given(avatarUrl);
  if (!avatar) avatar = lookup(_directoryAvatarUrls, userId);
  if (!avatar && existing) avatar = existing->avatarUrl;

  // The slot id serves as the fallback name, or a generic word when that is unknown too.
  QString name = ChatNameHelper::resolveParticipantName(candidate, &_contactNames,
                                                        slot ? *slot : QStringLiteral("Пользователь"), slot);
  // An event without a name must not undo a known one: "Anna" stays when the new name is only the
  // generic word. A proper new name does replace "Anna", and one placeholder may replace another.
  if (existing && !_placeholder(existing->displayName, userId) && _placeholder(name, userId))
    name = existing->displayName;

  CallParticipant record;
  record.userId = userId;
  record.displayName = name;
  record.slotId = slot;
  record.avatarUrl = avatar;
  // Role and media state are not among the arguments, so they are carried over; otherwise a mere
  // name update would reset them to their defaults.
  if (existing) {
    record.role = existing->role;
    record.isLocal = existing->isLocal;
    record.audioEnabled = existing->audioEnabled;
    record.videoEnabled = existing->videoEnabled;
  } else {
    // While the own id is unknown, a new record is marked as not local.
    const std::optional<int64_t> own = _h.currentUserId ? _h.currentUserId() : std::nullopt;
    record.isLocal = own && *own == userId;
  }
  // The record goes in before the lookup starts, because the lookup applies its answer only to a
  // user found in `_participants`. The lookup is not awaited, so the placeholder name shows until
  // the answer comes.
  store(record);
  if (_placeholder(record.displayName, userId)) maybeFetchUserDirectoryByUserId(userId);
  if (_h.notify) _h.notify();
}

void CallParticipantRegistry::_joinedEvent(const QString& source, int64_t userId, const Json& extra) {
  if (!_h.event) return;
  Json fields{{"source", toStd(source)}, {"user_id", userId}};
  for (auto it = extra.begin(); it != extra.end(); ++it) fields[it.key()] = it.value();
  // Written last, so `extra` cannot override it, while it can override the source and the user id.
  fields["has_e2e_key"] = _h.hasCallKey ? _h.hasCallKey(userId) : false;
  _h.event(QStringLiteral("CALL_PARTICIPANT_JOINED"), fields);
}

// With own id 5, the list [5, "7", 0, 7] skips 5 and 0, creates a record for 7 with a
// "participants_list" event, and meets the second 7 with "participants_list_existing".
void CallParticipantRegistry::ingestParticipantsList(const Json& ids) {
  if (!ids.is_array()) return;
  const std::optional<int64_t> own = _h.currentUserId ? _h.currentUserId() : std::nullopt;
  if (!own && _h.log)
    _h.log(QStringLiteral(
        "⚠️ _ingestParticipantsList: selfId = null, возможны проблемы с определением "
        "участников"));
  for (const Json& entry : ids) {
    const std::optional<int64_t> id = listId(entry);
    // With no own id the last test cannot filter out the local user, hence the warning above.
    if (!id || *id <= 0 || (own && *id == *own)) continue;
    _joined.insert(*id);
    // A known user keeps the record as it is; only the event is sent.
    if (!_participants.count(*id)) {
      upsertParticipant(*id, lookup(_directoryNames, *id), lookup(_directorySlotIds, *id),
                        lookup(_directoryAvatarUrls, *id));
      const std::optional<QString> slot = lookup(_directorySlotIds, *id);
      _joinedEvent(QStringLiteral("participants_list"), *id, Json{{"slot_id", slot ? Json(toStd(*slot)) : Json()}});
    } else {
      _joinedEvent(QStringLiteral("participants_list_existing"), *id, Json::object());
    }
  }
}

void CallParticipantRegistry::ingestDetailedParticipantsFromServer(const Json& value) {
  if (!value.is_array()) return;
  const std::optional<int64_t> own = _h.currentUserId ? _h.currentUserId() : std::nullopt;
  for (const Json& entry : value) {
    if (!entry.is_object()) continue;
    const std::optional<int64_t> id = resolveParticipantUserId(entry);
    if (!id || *id < 1) continue;
    const std::optional<QString> slot = mapread::textAt(entry, {"slot_id", "slotId"});
    const std::optional<QString> role = trimmedNonEmpty(mapread::textAt(entry, {"role"}));
    // A blank slot id leaves the directory's earlier value in place.
    if (const auto trimmed = trimmedNonEmpty(slot)) _directorySlotIds[*id] = *trimmed;
    _joined.insert(*id);
    // The own entry counts as joined, but it sends no joined event and its role is not applied;
    // the local record takes its role from `ensureLocalParticipantPresent`.
    if (own && *id == *own) {
      ensureLocalParticipantPresent(QStringLiteral("join_response_self"));
      continue;
    }
    // No name is read from the entry; it comes from the directory, the contacts or the existing
    // record.
    upsertParticipant(*id, std::nullopt, slot);
    // `upsertParticipant` keeps the old role, so the new one needs a second write. The record is
    // read back first, so that the name and slot just resolved are kept.
    if (role) {
      if (const std::optional<CallParticipant> stored = participant(*id))
        store(stored->copyWith(std::nullopt, false, *role));
    }
    _joinedEvent(QStringLiteral("join_response"), *id,
                 Json{{"slot_id", slot ? Json(toStd(*slot)) : Json()}, {"role", role ? Json(toStd(*role)) : Json()}});
  }
  // `ensureLocalParticipantPresent` does not notify, so this call also covers a response that
  // lists only the local user.
  if (_h.notify) _h.notify();
}

// May be called repeatedly: values already in the record win over the hooks, which only fill gaps.
void CallParticipantRegistry::ensureLocalParticipantPresent(const QString& reason) {
  const std::optional<int64_t> own = _h.currentUserId ? _h.currentUserId() : std::nullopt;
  if (!own || *own <= 0) return;
  const std::optional<CallParticipant> existing = participant(*own);
  CallParticipant record;
  record.userId = *own;
  record.displayName =
      existing && !existing->displayName.isEmpty()
          ? existing->displayName
          : ChatNameHelper::resolveCurrentUserName(_h.currentUserProfile ? _h.currentUserProfile() : Json());
  record.slotId =
      existing && existing->slotId ? existing->slotId : (_h.currentSlotId ? _h.currentSlotId() : std::nullopt);
  record.avatarUrl = existing ? existing->avatarUrl : std::nullopt;
  const bool hostsCall = _h.isHost && _h.isHost();
  // The raw map is asked for the key, so that only a role really stored there wins over the host
  // hook. `at` cannot throw, since `existing` was read from the same entry.
  record.role = existing && _participants.at(*own).contains("role") ? existing->role
                : hostsCall                                         ? QStringLiteral("host")
                                                                    : QStringLiteral("participant");
  // Also corrects a record that was created while the own id was still unknown.
  record.isLocal = true;
  // The defaults differ when a hook is empty: the microphone counts as on, the camera as off.
  record.audioEnabled = existing ? existing->audioEnabled : (!_h.microphoneEnabled || _h.microphoneEnabled());
  record.videoEnabled = existing ? existing->videoEnabled : (_h.videoEnabled && _h.videoEnabled());
  store(record);
  if (_h.log) _h.log(QStringLiteral("👤 local participant ensured (uid=%1, reason=%2)").arg(*own).arg(reason));
}

// Waits for the contacts first, as both the slot lookup and the names depend on them. The records
// are written whole, not merged as in `store`, so other fields of an existing map are dropped.
// `_joined` is left alone, and neither a notification nor an event is sent.
QCoro::Task<void> CallParticipantRegistry::cacheMembers(Json members) {
  QPointer<CallParticipantRegistry> self(this);
  auto loading = ensureContactsIndexLoaded();
  co_await loading;
  if (!self || !members.is_array()) co_return;
  const std::optional<int64_t> own = _h.currentUserId ? _h.currentUserId() : std::nullopt;
  for (const Json& member : members) {
    const std::optional<int64_t> id = resolveParticipantUserId(member);
    if (!id) continue;
    const std::optional<QString> slot = mapread::textAt(member, {"slot_id", "slotId"});
    const std::optional<QString> avatar = mapread::textAt(member, {"avatar_url", "avatarUrl", "avatar"});
    const std::optional<QString> name = mapread::textAt(member, {"display_name", "displayName", "name"});
    QString fallbackName = QStringLiteral("Пользователь");
    if (slot && !slot->isEmpty()) fallbackName = *slot;
    CallParticipant record;
    record.userId = *id;
    record.displayName = ChatNameHelper::resolveParticipantName(name, &_contactNames, fallbackName, slot);
    record.slotId = slot;
    record.avatarUrl = avatar;
    record.isLocal = own && *own == *id;
    _participants[*id] = record.toMap();
  }
}

QCoro::Task<void> CallParticipantRegistry::primeServerDirectoryFromChatMembers(int64_t chatId) {
  QPointer<CallParticipantRegistry> self(this);
  // Copied before the wait, so that logging afterwards does not need the registry's hooks.
  const std::function<void(const QString&)> log = _h.log;
  QString failure;
  Json chat;
  try {
    if (!_h.get) co_return;
    auto request = _h.get(QStringLiteral("/chat/%1").arg(chatId), kLookupTimeout);
    chat = co_await request;
  } catch (const std::exception& error) {
    failure = QString::fromUtf8(error.what());
  } catch (...) {
    failure = QStringLiteral("unknown error");
  }
  // Both the answer and the failure path come through here, so one test guards the member accesses
  // below.
  if (!self) co_return;
  if (failure.isEmpty() && !chat.is_object()) failure = QStringLiteral("unexpected answer");
  if (!failure.isEmpty()) {
    if (log)
      log(QStringLiteral(
              "⚠️ Не удалось загрузить участников чата для имён (chat=%1): "
              "%2")
              .arg(chatId)
              .arg(failure));
    co_return;
  }
  const std::optional<QString> type = trimmedNonEmpty(mapread::textAt(chat, {"type"}));
  if (type && _h.setChatType) _h.setChatType(type);
  const std::optional<QString> avatar = trimmedNonEmpty(mapread::textAt(chat, {"avatar_url"}));
  // Either sign is enough: the chat's type or the call's own flag. The chat's picture is set as
  // the peer avatar only for a group, and only while that avatar is missing or empty.
  const bool group = (type && *type == QLatin1String("group")) || (_h.isGroupCall && _h.isGroupCall());
  std::optional<QString> current;
  if (_h.peerAvatarUrl) current = _h.peerAvatarUrl();
  if (group && avatar && (!current || current->isEmpty()) && _h.setPeerAvatarUrl) {
    _h.setPeerAvatarUrl(*avatar);
    if (_h.notify) _h.notify();
  }
  Json members;
  if (chat.contains("members")) members = chat["members"];
  // Type and avatar have been applied by now, so an answer without a member list is still of use.
  if (!members.is_array()) co_return;
  int count = 0;
  for (const Json& member : members) {
    if (!member.is_object()) continue;
    const std::optional<int64_t> id = resolveParticipantUserId(member);
    if (!id || *id < 1) continue;
    const std::optional<QString> slot = mapread::textAt(member, {"slot_id", "slotId"});
    const std::optional<QString> memberAvatar = mapread::textAt(member, {"avatar_url", "avatarUrl", "avatar"});
    const std::optional<QString> name = mapread::textAt(member, {"display_name", "displayName", "name"});
    // Blank fields leave earlier directory values untouched.
    if (const auto t = trimmedNonEmpty(name)) _directoryNames[*id] = *t;
    if (const auto t = trimmedNonEmpty(slot)) _directorySlotIds[*id] = *t;
    if (const auto t = trimmedNonEmpty(memberAvatar)) _directoryAvatarUrls[*id] = *t;
    // Only users who already have a record are updated. The others stay in the directories until
    // they join, so a chat of 50 members does not put 50 people into the call.
    if (_participants.count(*id)) upsertParticipant(*id, name, slot, memberAvatar);
    ++count;
  }
  if (count > 0 && log)
    log(QStringLiteral("👥 Справочник имён (chat=%1): обновлён (%2 записей)").arg(chatId).arg(count));
}

QCoro::Task<void> CallParticipantRegistry::maybeFetchUserDirectoryByUserId(int64_t userId) {
  if (userId <= 0 || _directoryLookupsInFlight.count(userId) || !_h.get) co_return;
  QPointer<CallParticipantRegistry> self(this);
  // Entered before the request, because `upsertParticipant` asks again at each update that still
  // yields a placeholder; without this, a burst of events would send one request apiece.
  _directoryLookupsInFlight.insert(userId);
  Json answer;
  try {
    auto request = _h.get(QStringLiteral("/users/%1").arg(userId), kLookupTimeout);
    answer = co_await request;
  } catch (...) {
    // A failure is treated like an answer without a name: nothing changes, and a later update may
    // ask again.
    answer = Json::object();
  }
  if (!self) co_return;
  _directoryLookupsInFlight.erase(userId);
  if (!answer.is_object()) answer = Json::object();
  if (const std::optional<QString> name = trimmedNonEmpty(mapread::textAt(answer, {"name"}))) {
    // Kept even when the user has no record by now, so that the name is at hand on a later join.
    _directoryNames[userId] = *name;
    if (_participants.count(userId)) upsertParticipant(userId, *name);
  }
}

QCoro::Task<void> CallParticipantRegistry::ensureContactsIndexLoaded() {
  if (_contactsIndexLoaded) co_return;
  QPointer<CallParticipantRegistry> self(this);
  // The lambda is not a coroutine itself: it hands its QPointer by value to the loader's frame, so
  // the load depends neither on the lambda's lifetime nor on `this`.
  std::function<QCoro::Task<void>()> start = [self]() { return _loadContactsIndex(self); };
  auto loading = _contactsIndexLoad.run(std::move(start));
  co_await loading;
}

QCoro::Task<void> CallParticipantRegistry::_loadContactsIndex(QPointer<CallParticipantRegistry> self) {
  if (!self) co_return;
  std::vector<Contact> contacts;
  bool loaded = false;
  try {
    if (self->_h.loadStoredContacts) {
      auto load = self->_h.loadStoredContacts();
      contacts = co_await load;
      // Stays false without a hook or after an exception; the index then remains empty but still
      // counts as loaded.
      loaded = true;
    }
  } catch (...) {
    loaded = false;
  }
  if (!self) co_return;
  if (loaded) {
    self->_contactNames = ChatNameHelper::buildContactsMap(contacts);
    for (const Contact& contact : contacts) {
      // Trimmed and in upper case, so " ab12 " is stored under "AB12". `contactAvatarBySlot`
      // treats its argument the same way, and the two must stay in step.
      const QString slot = contact.id.trimmed().toUpper();
      if (contact.avatarUrl) self->_contactAvatarBySlot.insert(slot, *contact.avatarUrl);
      if (contact.userId) {
        self->_contactUserIdBySlot.insert(slot, *contact.userId);
        if (contact.avatarUrl) self->_contactAvatarByUserId[*contact.userId] = *contact.avatarUrl;
      }
    }
  }
  // A failed load is not tried again while the registry lives.
  self->_contactsIndexLoaded = true;
}

// `_participants` and `_joined` are not cleared here, as they belong to whoever passed them in.
void CallParticipantRegistry::clearCallDirectories() {
  _directoryNames.clear();
  _directorySlotIds.clear();
  _directoryAvatarUrls.clear();
  _directoryLookupsInFlight.clear();
}

// Gives none both for an unknown slot and while the contacts are not loaded; it does not start the
// load.
std::optional<QString> CallParticipantRegistry::contactAvatarBySlot(const QString& slot) const {
  const auto it = _contactAvatarBySlot.find(slot.trimmed().toUpper());
  if (it == _contactAvatarBySlot.end()) return std::nullopt;
  return it.value();
}

std::optional<QString> CallParticipantRegistry::contactAvatarByUserId(int64_t userId) const {
  const auto it = _contactAvatarByUserId.find(userId);
  if (it == _contactAvatarByUserId.end()) return std::nullopt;
  return it->second;
}

}  // namespace tamrix
