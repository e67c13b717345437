/*
 * Picks the display name of a person or chat by falling through sources until one yields a name.
 * resolveParticipantName is the full chain of contacts, names cache, payload and slot id; the
 * async variant and the sender lookup feed into it. getChatTitle follows its own chain over the
 * contacts map and the chat's members and never touches the cache. The map builders fill the maps
 * these lookups read, so both sides must agree on upper-cased ids as keys. Without a cache
 * instance, reading and remembering are skipped.
 */
#include "services/chat/chat_name_helper.h"

#include "config/deployment_settings.h"
#include "services/storage/local_cache_service.h"
#include "utils/map_readers.h"

namespace tamrix {

namespace {

// _isUsefulDisplayName compares against kPerson, kGroup and kMe too, so _rememberName does not
// store such a fallback as somebody's name.
const QString kPerson = QStringLiteral("Пользователь");
const QString kGroup = QStringLiteral("Групповой чат");
const QString kDirect = QStringLiteral("Личный чат");
const QString kMe = QStringLiteral("Я");

std::optional<QString> text(const Json& map, std::initializer_list<const char*> keys) {
  return mapread::textForm(mapread::firstPresent(map, keys));
}

bool blank(const std::optional<QString>& value) { return !value || value->trimmed().isEmpty(); }

std::optional<QString> lookup(const ChatNameHelper::ContactsMap& map, const std::optional<QString>& key) {
  if (!key) return std::nullopt;
  const auto it = map.constFind(*key);
  if (it == map.constEnd()) return std::nullopt;
  return *it;
}

// The members that are maps, in order; none when `members` is no list.
std::vector<const Json*> memberMaps(const Json& chat) {
  std::vector<const Json*> out;
  const Json* members = mapread::present(chat, "members");
  if (!members || !members->is_array()) return out;
  for (const Json& m : *members) {
    if (m.is_object()) out.push_back(&m);
  }
  return out;
}

}  // namespace

std::optional<QString> ChatNameHelper::_norm(const std::optional<QString>& id) {
  if (!id) return std::nullopt;
  // A blank id becomes an empty text, not nullopt, while an absent id stays absent; " ab1 " gives
  // "AB1".
  return id->trimmed().toUpper();
}

// Compares trimmed, without regard to case, and against whole texts: "UNKNOWN" is refused while
// "Unknown Caller" passes.
bool ChatNameHelper::_isUsefulDisplayName(const QString& name) {
  const QString n = name.trimmed().toLower();
  if (n.isEmpty()) return false;
  const QString domain = DeploymentSettings::current().placeholderAccountDomain.trimmed().toLower();
  // With an empty domain the suffix would be a bare "@" and would refuse names that merely end in
  // it, hence the first check.
  if (!domain.isEmpty() && n.endsWith(QLatin1Char('@') + domain)) return false;
  for (const QString& fallback : {kPerson, kGroup, QStringLiteral("Звонок"), kMe}) {
    if (n == fallback.toLower()) return false;
  }
  for (const char* generic : {"unknown", "неизвестный", "входящий звонок", "входящий вызов", "новое сообщение"}) {
    if (n == QString::fromUtf8(generic)) return false;
  }
  return true;
}

void ChatNameHelper::_rememberName(const QString& name, const std::optional<QString>& slotId,
                                   const std::optional<QString>& userId) {
  if (!_isUsefulDisplayName(name)) return;
  // The slot id is the preferred cache key and the user id stands in when the slot is blank; with
  // neither there is nothing to file the name under.
  const std::optional<QString> primary = !blank(slotId) ? slotId : userId;
  if (blank(primary)) return;
  if (LocalCacheService* cache = LocalCacheService::instance())
    cache->cacheDisplayName(primary, name.trimmed(), userId);
}

// The first source that yields wins. Say the contacts and the cache have no entry and name is
// "Unknown": the filter refuses it, so slot "ab1" is returned, or defaultName when the slot is
// blank too. The user id serves only as a lookup key here and is not itself a fallback.
QString ChatNameHelper::resolveParticipantName(const std::optional<QString>& name, const ContactsMap* contactsMap,
                                               const QString& defaultName, const std::optional<QString>& slotId,
                                               const std::optional<QString>& userId) {
  if (contactsMap) {
    std::optional<QString> entry = lookup(*contactsMap, _norm(slotId));
    if (!entry) entry = lookup(*contactsMap, _norm(userId));
    if (entry) {
      _rememberName(*entry, slotId, userId);
      return *entry;
    }
  }
  // The cache comes before the payload's name, so a name remembered earlier outranks what this
  // payload says.
  if (LocalCacheService* cache = LocalCacheService::instance()) {
    const std::optional<QString> cached = cache->getDisplayNameByAnyId(slotId, userId);
    if (!blank(cached)) return cached->trimmed();
  }
  if (!blank(name) && _isUsefulDisplayName(*name)) {
    _rememberName(*name, slotId, userId);
    return name->trimmed();
  }
  if (!blank(slotId) && _isUsefulDisplayName(*slotId)) return slotId->trimmed();
  return defaultName;
}

QCoro::Task<QString> ChatNameHelper::resolveParticipantNameAsync(QString defaultName, ContactsLoader loadContacts,
                                                                 std::optional<QString> name,
                                                                 std::optional<QString> userId,
                                                                 std::optional<QString> slotId) {
  std::optional<ContactsMap> map;
  try {
    // An empty loader throws std::bad_function_call, which the handler below treats like a failed
    // load: there is no map, so the cache and the payload decide.
    std::vector<Contact> contacts = co_await loadContacts();
    map = buildContactsMap(contacts);
  } catch (...) {
    map.reset();
  }
  co_return resolveParticipantName(name, map ? &*map : nullptr, defaultName, slotId, userId);
}

QString ChatNameHelper::resolveMessageSenderName(const ContactsMap* contactsMap, const Json& metadata, int64_t senderId,
                                                 const QString& senderName) {
  // Only what the server says of the sender looks a contact up: a display name that happens to equal
  // a contact's slot id must not borrow that contact's name.
  const std::optional<QString> slot = text(metadata, {"sender_slot_id", "senderSlotId"});
  // The decimal form matches the user id keys written by buildContactsMap, so sender 42 is found
  // under "42".
  return resolveParticipantName(senderName, contactsMap, kPerson, slot, QString::number(senderId));
}

QString ChatNameHelper::resolveCurrentUserName(const Json& user) {
  if (user.is_object()) {
    for (const char* key : {"display_name", "username", "name"}) {
      const std::optional<QString> value = mapread::textForm(mapread::present(user, key));
      if (!blank(value)) return value->trimmed();
    }
  }
  return kMe;
}

// A match on either id is enough to be the current user. A member that lacks the ids to compare
// counts as another person, and so does everyone when no current ids are given. Slot ids compare
// without case, user ids exactly.
bool ChatNameHelper::_isOtherMember(const Json& member, const std::optional<QString>& currentUserId,
                                    const std::optional<QString>& currentSlotId) {
  if (currentUserId) {
    const std::optional<QString> id = text(member, {"user_id", "id"});
    if (id && *id == *currentUserId) return false;
  }
  if (currentSlotId) {
    const std::optional<QString> slot = text(member, {"slot_id", "slotId"});
    if (slot && slot->toUpper() == currentSlotId->toUpper()) return false;
  }
  return true;
}

QString ChatNameHelper::getChatTitle(const Json& chat, const std::optional<QString>& currentUserId,
                                     const std::optional<QString>& currentSlotId, const ContactsMap* contactsMap) {
  const std::vector<const Json*> members = memberMaps(chat);
  const std::optional<QString> type = mapread::textForm(mapread::present(chat, "type"));
  // An absent type also differs from "direct", so such a chat is titled as a group.
  if (type != QStringLiteral("direct")) {
    const std::optional<QString> title = mapread::textForm(mapread::present(chat, "title"));
    if (!blank(title)) return *title;
    if (members.empty()) return kGroup;
    QStringList names;
    for (const Json* m : members) {
      // The limit counts names taken, not members passed: for the user, A, B, C and D the title is
      // "A, B, C".
      if (names.size() == 3) break;
      if (!_isOtherMember(*m, currentUserId, currentSlotId)) continue;
      const std::optional<QString> userKey = _norm(text(*m, {"user_id", "id"}));
      std::optional<QString> name;
      if (contactsMap) {
        name = lookup(*contactsMap, _norm(text(*m, {"slot_id"})));
        if (!name) name = lookup(*contactsMap, userKey);
      }
      if (!name) name = text(*m, {"display_name", "name", "slot_id"});
      if (!name) name = userKey;
      names.push_back(name.value_or(kPerson));
    }
    const QString joined = names.join(QStringLiteral(", "));
    return joined.isEmpty() ? kGroup : joined;
  }
  if (members.empty()) return kDirect;
  // Stays in force when no other member is found, so a direct chat that holds only the user is
  // titled with that user's own name.
  const Json* other = members.front();
  for (const Json* m : members) {
    if (_isOtherMember(*m, currentUserId, currentSlotId)) {
      other = m;
      break;
    }
  }
  const std::optional<QString> slot = text(*other, {"slot_id", "slotId"});
  if (contactsMap) {
    std::optional<QString> entry = lookup(*contactsMap, _norm(slot));
    if (!entry) entry = lookup(*contactsMap, _norm(text(*other, {"user_id", "id"})));
    if (entry) return *entry;
  }
  for (const char* key : {"display_name", "name"}) {
    const std::optional<QString> value = mapread::textForm(mapread::present(*other, key));
    if (value && !value->isEmpty()) return *value;
  }
  if (!blank(slot)) return slot->trimmed();
  return kPerson;
}

// Enters each named contact under its upper-cased id and, if known, its user id. insert
// overwrites, so of two contacts with one key the later wins, the opposite of the member maps
// below.
ChatNameHelper::ContactsMap ChatNameHelper::buildContactsMap(const std::vector<Contact>& contacts) {
  ContactsMap map;
  LocalCacheService* cache = LocalCacheService::instance();
  for (const Contact& contact : contacts) {
    // Only an absent display name is replaced by the id; one that is present but blank leaves the
    // contact out.
    const QString name = contact.displayName.value_or(contact.id).trimmed();
    if (name.isEmpty()) continue;
    map.insert(contact.id.toUpper(), name);
    const std::optional<QString> userId =
        contact.userId ? std::optional<QString>(QString::number(*contact.userId)) : std::nullopt;
    if (cache) cache->cacheDisplayName(contact.id, name, userId);
    if (userId) map.insert(*userId, name);
  }
  return map;
}

// Adds members beneath the contacts: a key already present keeps its name, so contacts win over
// members and earlier members over later ones. The map passed in stays unchanged.
ChatNameHelper::ContactsMap ChatNameHelper::augmentContactsMapWithMembers(const ContactsMap& contactsMap,
                                                                          const Json& members) {
  if (!members.is_array() || members.empty()) return contactsMap;
  ContactsMap map = contactsMap;
  for (const Json& member : members) {
    if (!member.is_object()) continue;
    const std::optional<QString> rawSlot = text(member, {"slot_id", "slotId"});
    const std::optional<QString> rawUser = text(member, {"user_id", "id"});
    const QString slotKey = rawSlot ? rawSlot->trimmed().toUpper() : QString();
    const QString userKey = rawUser ? rawUser->trimmed().toUpper() : QString();
    std::optional<QString> name = text(member, {"display_name", "displayName", "name"});
    if (name) name = name->trimmed();
    if (blank(name)) name.reset();
    const QString trimmedSlot = rawSlot ? rawSlot->trimmed() : QString();
    const QString trimmedUser = rawUser ? rawUser->trimmed() : QString();
    // A member with slot " ab1 ", user 7 and name "Ann" gives "AB1" and "7", both "Ann"; without a
    // name both give "ab1", the slot as written.
    if (!slotKey.isEmpty() && !map.contains(slotKey)) {
      const QString value = name.value_or(trimmedSlot);
      map.insert(slotKey, value);
      _rememberName(value, rawSlot, rawUser);
    }
    if (!userKey.isEmpty() && !map.contains(userKey)) {
      // With neither a name nor a slot, the user id becomes the display name, so the key still
      // resolves.
      const QString value = name ? *name : (!trimmedSlot.isEmpty() ? trimmedSlot : trimmedUser);
      map.insert(userKey, value);
      _rememberName(value, rawSlot, rawUser);
    }
  }
  return map;
}

ChatNameHelper::ContactsMap ChatNameHelper::contactsMapForMembers(const ContactsMap& contactsMap, const Json& members) {
  ContactsMap map;
  // Unlike the augmented map, a members value that is no array gives an empty map, not the
  // contacts.
  if (!members.is_array()) return map;
  // The same sources in the same order as the augmented map: the contact first, then the first
  // member that names the key; a name is remembered exactly when the augmented map would add it.
  auto add = [&](const QString& key, const QString& value, const std::optional<QString>& rawSlot,
                 const std::optional<QString>& rawUser) {
    if (key.isEmpty() || map.contains(key)) return;
    if (const auto known = contactsMap.constFind(key); known != contactsMap.constEnd()) {
      map.insert(key, *known);
      return;
    }
    map.insert(key, value);
    _rememberName(value, rawSlot, rawUser);
  };
  for (const Json& member : members) {
    if (!member.is_object()) continue;
    const std::optional<QString> rawSlot = text(member, {"slot_id", "slotId"});
    const std::optional<QString> rawUser = text(member, {"user_id", "id"});
    std::optional<QString> name = text(member, {"display_name", "displayName", "name"});
    if (name) name = name->trimmed();
    if (blank(name)) name.reset();
    const QString trimmedSlot = rawSlot ? rawSlot->trimmed() : QString();
    const QString trimmedUser = rawUser ? rawUser->trimmed() : QString();
    add(rawSlot ? rawSlot->trimmed().toUpper() : QString(), name.value_or(trimmedSlot), rawSlot, rawUser);
    add(rawUser ? rawUser->trimmed().toUpper() : QString(),
        name ? *name : (!trimmedSlot.isEmpty() ? trimmedSlot : trimmedUser), rawSlot, rawUser);
  }
  return map;
}

}  // namespace tamrix
