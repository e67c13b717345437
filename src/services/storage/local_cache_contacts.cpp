/*
 * Learns display names and avatars by id from the contact book, chat members and single calls, and
 * keeps them in two in-memory maps that are stored as JSON texts. Learning something new raises an
 * unwritten flag; the persist methods look at it, write the map whole and lower it again.
 * `loadNamesCache` replaces the maps in memory with the stored ones, so it belongs before the
 * learning calls. The fallback joins the names with the members of the cached chats into one
 * sorted contact list. A failed box write is logged, not reported to the caller.
 */
#include "services/storage/local_cache_contacts.h"

#include "core/clock.h"
#include "logging/logger.h"
#include "platform/box_store.h"
#include "services/storage/local_cache_chat_list.h"
#include "services/storage/local_cache_slot.h"
#include "utils/map_readers.h"

#include <QPointer>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace tamrix {

using namespace mapread;
using platform::Box;
using MessageList = LocalCacheContacts::MessageList;

namespace {

AppLogger& contactsLogger() { return AppLogger::instance(); }

// Ids may arrive as texts or numbers; both count by their text, trimmed and upper-cased.
std::optional<QString> idOf(const Json* v) {
  if (!v) return std::nullopt;
  return LocalCacheSlot::normalizeUserId(textForm(v));
}

// The key is chosen before its value is looked at: when the chosen value gives no usable id, the
// keys after it are not tried.
std::optional<QString> firstId(const Json& map, std::initializer_list<const char*> keys) {
  return idOf(firstPresent(map, keys));
}

// A blank text counts as missing, so an empty name or avatar in a contact or member never replaces
// one already learnt.
std::optional<QString> trimmedValue(const Json* v) {
  auto t = textForm(v);
  if (!t) return std::nullopt;
  const QString s = t->trimmed();
  if (s.isEmpty()) return std::nullopt;
  return s;
}

// Whether `map` changed.
bool setText(std::unordered_map<QString, QString>& map, const QString& key, const QString& value) {
  // One lookup serves both cases. Setting the same value again reports no change, which keeps the
  // unwritten flag down and spares a write of the whole map.
  const auto [it, inserted] = map.try_emplace(key, value);
  if (inserted) return true;
  if (it->second == value) return false;
  it->second = value;
  return true;
}

}  // namespace

LocalCacheContacts::LocalCacheContacts(LocalCacheSlot& slot, LocalCacheChatList& chatList, Clock& clock)
    : _slot(slot), _chatList(chatList), _clock(clock) {}

// The source mark has to go together with the maps: were it kept, `loadNamesCache` would take the
// same box and key as already read and leave both maps absent.
void LocalCacheContacts::forgetAccount() {
  _names.reset();
  _avatars.reset();
  _namesReadFrom.reset();
}

// The source mark stays, so a later load from the same place does not read again. An absent map
// stays absent, and an emptied one is not written, as persisting skips empty maps.
void LocalCacheContacts::clearMaps() {
  if (_names) _names->clear();
  if (_avatars) _avatars->clear();
}

void LocalCacheContacts::cacheContacts(const MessageList& contacts) {
  _slot.ensureInitialized();
  Box* box = _slot.contactsBox();
  Box* meta = _slot.meta();
  // The names come from the book even when it cannot be stored.
  cacheFromContacts(contacts);
  if (!box || !meta) return;
  try {
    const QString key = _slot.scopedKey(QStringLiteral("contacts_list"));
    // The timestamp is put only after the list went in, so a failed list write does not get a
    // fresh time. Either failure becomes an exception, which leads both to the one log line below.
    if (!box->put(key, Json(LocalCacheChatList::listText(contacts))) ||
        !meta->put(_slot.scopedKey(QStringLiteral("contacts_timestamp")), _clock.nowMs()))
      throw std::runtime_error(toStd(_slot.store().lastError()));
    // As with the chat list: the book's readers here are a fallback and a single added contact,
    // so neither its text nor its decoded rows are held beside the contacts service's own.
    box->evict(key);
    // Reached only when the book itself was stored. After a failure above, the unwritten flags
    // stay raised and the next persist call writes the maps.
    persistNamesCache();
    persistAvatarsCache();
  } catch (const std::exception& error) {
    contactsLogger().w(QStringLiteral("⚠️ LocalCacheService: ошибка сохранения контактов"),
                       std::nullopt, QString::fromUtf8(error.what()));
  }
}

// Gives nullopt alike for a slot not initialized yet, nothing stored, a value that is not text and
// a text that does not decode; the last two are also logged. Unlike the writing methods, it does
// not initialize the slot itself.
std::optional<MessageList> LocalCacheContacts::getCachedContacts() {
  Box* box = _slot.contactsBox();
  if (!_slot.isInitialized() || !box) return std::nullopt;
  try {
    const auto raw = _slot.readScopedOrLegacy(box, QStringLiteral("contacts_list"));
    // The read may have come from this account's key or from the unscoped one, so both are
    // evicted. `raw` already holds the value by then.
    box->evict(_slot.scopedKey(QStringLiteral("contacts_list")));
    box->evict(QStringLiteral("contacts_list"));
    if (!raw) return std::nullopt;
    if (!raw->is_string()) throw std::invalid_argument("contacts are not text");
    return LocalCacheChatList::decodeMapList(raw->get<std::string>());
  } catch (const std::exception& error) {
    contactsLogger().w(QStringLiteral("⚠️ LocalCacheService: ошибка чтения контактов"),
                       std::nullopt, QString::fromUtf8(error.what()));
    return std::nullopt;
  }
}

// The book has the last word: its names and avatars overwrite what is known, while those of chat
// members only fill gaps. A contact with slot id "ab1", user id 7 and name "Ann" puts "Ann" under
// both "AB1" and "7", so a lookup by either id finds it.
void LocalCacheContacts::cacheFromContacts(const MessageList& contacts) {
  if (!_names) _names.emplace();
  if (!_avatars) _avatars.emplace();
  for (const Json& c : contacts) {
    const auto slot = firstId(c, {"slot_id", "slotId", "id"});
    const auto user = firstId(c, {"linked_user_id", "linkedUserId", "user_id", "userId"});
    if (!slot && !user) continue;
    if (auto name = trimmedValue(firstPresent(c, {"display_name", "name", "nickname"}))) {
      // The flag is gathered with `|=`, as a plain assignment would let a later unchanged contact
      // lower it and the earlier change would not be written.
      if (slot) _namesUnwritten |= setText(*_names, *slot, *name);
      if (user) _namesUnwritten |= setText(*_names, *user, *name);
    }
    if (auto avatar = trimmedValue(firstPresent(c, {"avatar_url", "avatarUrl", "avatar"}))) {
      if (slot) _avatarsUnwritten |= setText(*_avatars, *slot, *avatar);
      if (user) _avatarsUnwritten |= setText(*_avatars, *user, *avatar);
    }
  }
}

// Both maps exist after this call even when the chat has no members. Entries that are not maps are
// passed over, as are members without an id.
void LocalCacheContacts::cacheFromChatMembers(const Json& chat) {
  if (!_names) _names.emplace();
  if (!_avatars) _avatars.emplace();
  const Json* members = present(chat, "members");
  if (!members) return;
  if (!members->is_array()) throw std::invalid_argument("chat members are not a list");
  for (const Json& m : *members) {
    if (!m.is_object()) continue;
    const auto slot = firstId(m, {"slot_id", "slotId"});
    // A bare "id" is a user id in a member, whereas in a contact it is taken as the slot id.
    const auto user = firstId(m, {"user_id", "userId", "id"});
    if (!slot && !user) continue;
    if (auto name = trimmedValue(firstPresent(m, {"display_name", "name"}))) {
      // `try_emplace` leaves a known name alone, so a name from the book or from
      // `cacheDisplayName` survives whatever a chat says. The flag rises only when an entry was
      // really added.
      if (slot) _namesUnwritten |= _names->try_emplace(*slot, *name).second;
      if (user) _namesUnwritten |= _names->try_emplace(*user, *name).second;
    }
    if (auto avatar = trimmedValue(firstPresent(m, {"avatar_url", "avatarUrl", "avatar"}))) {
      if (slot) _avatarsUnwritten |= _avatars->try_emplace(*slot, *avatar).second;
      if (user) _avatarsUnwritten |= _avatars->try_emplace(*user, *avatar).second;
    }
  }
}

// A stored map replaces the one in memory as a whole; where nothing is stored, the one in memory
// stays as it is.
void LocalCacheContacts::loadNamesCache() {
  _slot.ensureInitialized();
  Box* box = _slot.contactsBox();
  if (!box) return;
  // The start, the chat list and the contacts' fallback each ask for the maps; a book of thousands
  // of names is parsed once.
  const QString source = _slot.contactsBoxName() + '\n' + _slot.scopedKey(QStringLiteral("names_map"));
  if (_namesReadFrom == source) return;
  try {
    auto load = [&](const QString& key) -> std::optional<TextMap> {
      const auto raw = _slot.readScopedOrLegacy(box, key);
      if (!raw) return std::nullopt;
      if (!raw->is_string()) throw std::invalid_argument("stored map is not text");
      TextMap out;
      // A map of texts (what this store writes) is read without a JSON tree; in key order, as the
      // sorted object below goes, so of keys that fold together the last in that order wins.
      if (auto texts = readJsonStringMap(raw->get_ref<const std::string&>())) {
        for (const auto& [key, value] : *texts) out[toQString(key).trimmed().toUpper()] = toQString(value);
        return out;
      }
      // Read into a sorted object: the key order is not kept anyway, and the order-keeping form
      // looks every key up linearly while it parses, quadratic in a book of thousands of names.
      const nlohmann::json obj = nlohmann::json::parse(raw->get<std::string>(), nullptr, false);
      if (!obj.is_object()) throw std::invalid_argument("stored map is not a JSON object");
      for (auto it = obj.begin(); it != obj.end(); ++it) {
        QString text;
        if (it.value().is_string()) {
          text = toQString(it.value().get<std::string>());
        } else if (auto value = parseJson(it.value().dump())) {
          text = textOr(&*value);
        }
        out[toQString(it.key()).trimmed().toUpper()] = text;
      }
      return out;
    };
    // A map read from this account's own key is what that key holds; one read from the shared
    // key of older builds is still to be written under it.
    if (auto names = load(QStringLiteral("names_map"))) {
      _names = std::move(names);
      _namesUnwritten = !box->containsKey(_slot.scopedKey(QStringLiteral("names_map")));
    }
    if (auto avatars = load(QStringLiteral("avatars_map"))) {
      _avatars = std::move(avatars);
      _avatarsUnwritten = !box->containsKey(_slot.scopedKey(QStringLiteral("avatars_map")));
    }
    // Set only after both maps went through without an error. After an exception the mark keeps
    // its former value, so the next call tries the load again.
    _namesReadFrom = source;
  } catch (const std::exception& error) {
    contactsLogger().w(QStringLiteral("⚠️ LocalCacheService: ошибка загрузки кеша имён"),
                       std::nullopt, QString::fromUtf8(error.what()));
  }
}

namespace {

// Written in key order, as every build of this store wrote it.
Json mapToJson(const std::unordered_map<QString, QString>& map) {
  // Pointers to the map's own entries are sorted, which avoids copying each pair of strings; they
  // stay valid because the map is not touched meanwhile.
  std::vector<const std::pair<const QString, QString>*> sorted;
  sorted.reserve(map.size());
  for (const auto& entry : map) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  // Appended, not assigned by key: the keys are distinct, and the order-keeping object looks every
  // assigned key up linearly, quadratic in a book of thousands of names.
  Json out = Json::object();
  Json::object_t& members = out.get_ref<Json::object_t&>();
  members.reserve(sorted.size());
  for (const auto* entry : sorted) members.emplace_back(toStd(entry->first), toStd(entry->second));
  return out;
}

}  // namespace

void LocalCacheContacts::persistNamesCache() {
  _persistTextMap(_names, _namesUnwritten, QStringLiteral("names_map"),
                  QStringLiteral("⚠️ LocalCacheService: ошибка сохранения имён"));
}

void LocalCacheContacts::persistAvatarsCache() {
  _persistTextMap(_avatars, _avatarsUnwritten, QStringLiteral("avatars_map"),
                  QStringLiteral("⚠️ LocalCacheService: ошибка сохранения аватаров"));
}

void LocalCacheContacts::_persistTextMap(const std::optional<TextMap>& map, bool& unwritten, const QString& name,
                                         const QString& failure) {
  // An empty map is never written, so emptying the maps in memory does not overwrite a stored one
  // with an empty object.
  if (!map || map->empty()) return;
  _slot.ensureInitialized();
  Box* box = _slot.contactsBox();
  if (!box) return;
  const QString key = _slot.scopedKey(name);
  // The flag alone is not enough: if the key has gone from the box, the map is written again
  // although nothing was learnt since the last write.
  if (!unwritten && box->containsKey(key)) return;
  // Stored as one text, the form `loadNamesCache` insists on. When the put fails, the flag stays
  // raised and the next call tries again.
  if (!box->put(key, toStd(QString::fromUtf8(dumpJson(mapToJson(*map)))))) {
    contactsLogger().w(failure, std::nullopt, _slot.store().lastError());
    return;
  }
  unwritten = false;
}

// Changes memory only; `persistNamesCache` does the writing. A blank name is ignored, and either
// id may be missing. The new name replaces a known one, as one from the book does.
void LocalCacheContacts::cacheDisplayName(const std::optional<QString>& id, const QString& name,
                                          const std::optional<QString>& secondId) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return;
  const auto a = LocalCacheSlot::normalizeUserId(id);
  const auto b = LocalCacheSlot::normalizeUserId(secondId);
  if (!a && !b) return;
  if (!_names) _names.emplace();
  if (a) _namesUnwritten |= setText(*_names, *a, trimmed);
  if (b) _namesUnwritten |= setText(*_names, *b, trimmed);
}

// The first id has priority, but an unknown id or a blank stored name passes the question on to
// the second. Nothing is loaded here, so before a load or a learning call the answer is nullopt.
std::optional<QString> LocalCacheContacts::getDisplayNameByAnyId(const std::optional<QString>& first,
                                                                 const std::optional<QString>& second) {
  if (!_names || _names->empty()) return std::nullopt;
  for (const auto& id : {first, second}) {
    const auto key = LocalCacheSlot::normalizeUserId(id);
    if (!key) continue;
    if (auto it = _names->find(*key); it != _names->end()) {
      const QString name = it->second.trimmed();
      if (!name.isEmpty()) return name;
    }
  }
  return std::nullopt;
}

// The id is only upper-cased here and in `getAvatarUrl`, not trimmed, so it has to come without
// surrounding spaces to meet the keys the other methods use. The url is kept as given, even when
// empty.
void LocalCacheContacts::cacheAvatarUrl(const QString& id, const QString& url) {
  if (!_avatars) _avatars.emplace();
  _avatarsUnwritten |= setText(*_avatars, id.toUpper(), url);
}

std::optional<QString> LocalCacheContacts::getAvatarUrl(const QString& id) const {
  if (!_avatars) return std::nullopt;
  auto it = _avatars->find(id.toUpper());
  if (it == _avatars->end()) return std::nullopt;
  return it->second;
}

QCoro::Task<MessageList> LocalCacheContacts::getKnownContactsFallbackAsync(std::optional<QString> ownId) {
  QPointer<LocalCacheContacts> self(this);
  loadNamesCache();
  // The account's own entry is left out of the result. With no own id known, `own` is nullopt,
  // equals no key, and nobody is left out.
  const auto own = LocalCacheSlot::normalizeUserId(ownId ? ownId : _slot.activeUserId());
  std::map<QString, Json> byId;
  // Merges one sighting into the row of its id. What the sighting lacks comes from the earlier
  // row: if the names gave "Ann" and a member then brings only an avatar, the row ends up with
  // both. A row never given a name shows its id instead.
  auto upsert = [&](const std::optional<QString>& id, const std::optional<QString>& rawName, const Json* rawUserId,
                    const std::optional<QString>& rawAvatar) {
    const auto key = LocalCacheSlot::normalizeUserId(id);
    if (!key || key == own) return;
    const QString name = rawName.value_or(QString()).trimmed();
    const QString avatar = rawAvatar.value_or(QString()).trimmed();
    std::optional<int64_t> userId;
    if (rawUserId && rawUserId->is_number_integer())
      userId = rawUserId->get<int64_t>();
    else if (rawUserId) {
      bool ok = false;
      // A user id may be a text: " 42 " gives 42, while "AB1" does not parse and leaves the user
      // id from the earlier row.
      const qint64 parsed = textOr(rawUserId).trimmed().toLongLong(&ok);
      if (ok) userId = parsed;
    }
    const Json old = byId.contains(*key) ? byId[*key] : Json::object();
    Json entry = Json::object();
    entry["slot_id"] = toStd(*key);
    entry["id"] = toStd(*key);
    entry["display_name"] = !name.isEmpty() ? Json(toStd(name)) : old.value("display_name", Json(toStd(*key)));
    entry["name"] = !name.isEmpty() ? Json(toStd(name)) : old.value("name", Json(toStd(*key)));
    entry["avatar_url"] = !avatar.isEmpty() ? Json(toStd(avatar)) : old.value("avatar_url", Json(nullptr));
    entry["user_id"] = userId ? Json(*userId) : old.value("user_id", Json(nullptr));
    entry["linked_user_id"] = userId ? Json(*userId) : old.value("linked_user_id", Json(nullptr));
    entry["is_online"] = old.value("is_online", Json(false));
    byId[*key] = std::move(entry);
  };
  if (_names) {
    const auto names = *_names;
    for (const auto& [id, name] : names) {
      upsert(id, name, nullptr, _avatars ? getAvatarUrl(id) : std::nullopt);
    }
  }
  const auto chats = co_await _chatList.getCachedChatsAsync();
  // This object may be destroyed while the read is awaited. The guarded pointer is null then, and
  // the coroutine ends with an empty list.
  if (!self) co_return MessageList{};
  // Not a range over `value_or`'s copy: that copies the whole list, and a range over a temporary
  // is one of the shapes this compiler's coroutines get wrong.
  const MessageList none;
  const MessageList* list = chats ? &*chats : &none;
  for (const Json& chat : *list) {
    const Json* members = present(chat, "members");
    if (!members) continue;
    if (!members->is_array()) throw std::invalid_argument("chat members are not a list");
    for (const Json& m : *members) {
      if (!m.is_object()) continue;
      // Members come after the names map, so a name from a chat replaces the map's one in this
      // list, and among chats the later one wins. `_names` itself is not changed.
      upsert(textForm(firstPresent(m, {"slot_id", "slotId"})), textForm(firstPresent(m, {"display_name", "name"})),
             firstPresent(m, {"user_id", "id", "userId"}),
             textForm(firstPresent(m, {"avatar_url", "avatarUrl", "avatar"})));
    }
  }
  MessageList out;
  for (auto& [k, v] : byId) out.push_back(std::move(v));
  auto sortName = [](const Json& c) {
    for (const char* key : {"display_name", "name", "slot_id"}) {
      if (const Json* v = present(c, key)) return textOr(v).toLower();
    }
    return QString();
  };
  // Names are compared in lower case, so "ann" and "Ann" tie and the slot id decides between them.
  // That gives the same order for the same contacts on every call.
  std::stable_sort(out.begin(), out.end(), [&](const Json& a, const Json& b) {
    const QString na = sortName(a), nb = sortName(b);
    if (na != nb) return na < nb;
    return textOr(present(a, "slot_id")) < textOr(present(b, "slot_id"));
  });
  co_return out;
}

}  // namespace tamrix
