/*
 * Supplies the chats a share can go to, filled by three independent loads: cached chats, local
 * contacts and the server's list. Each one that succeeds updates the shared state and emits
 * `changed`, and `_serverListApplied` keeps a late cache answer from replacing the server's.
 * Titles are worked out on demand, so they and the search over them use whatever contacts have
 * arrived by then.
 */
#include "features/chat_creation/controllers/share_target_sheet_state.h"

#include "services/chat/chat_name_helper.h"
#include "services/contacts/contacts_service.h"
#include "services/storage/local_cache_service.h"
#include "utils/avatar_utils.h"
#include "utils/map_readers.h"

namespace tamrix {

// The two services are also held as QPointers, because either may be destroyed while a load is
// waiting.
ShareTargetSheetState::ShareTargetSheetState(Sources sources, QObject* parent)
    : QObject(parent), _sources(sources), _cache(sources.cache), _contacts(sources.contacts) {}

void ShareTargetSheetState::start() {
  _loadCachedChats();
  _loadContacts();
  _loadChats();
}

QCoro::Task<void> ShareTargetSheetState::_loadCachedChats() {
  QPointer<ShareTargetSheetState> self(this);
  QPointer<LocalCacheService> cache = _cache;
  if (!cache) co_return;
  try {
    auto reading = cache->getCachedChatsAsync();
    const std::optional<LocalCacheService::MessageList> cached = co_await reading;
    // A missing or empty cache leaves the list alone. `_loading` is not touched in this function,
    // since the server's answer is what ends the loading state.
    if (!self || _serverListApplied || !cached || cached->empty()) co_return;
    _chats.clear();
    for (const Json& chat : *cached)
      if (chat.is_object()) _chats.push_back(chat);
    Q_EMIT changed();
  } catch (...) {
  }
}

QCoro::Task<void> ShareTargetSheetState::_loadContacts() {
  QPointer<ShareTargetSheetState> self(this);
  QPointer<ContactsService> contacts = _contacts;
  if (!contacts) co_return;
  try {
    auto loading = contacts->loadLocalContacts();
    const std::vector<Contact> local = co_await loading;
    if (!self || !contacts) co_return;
    // The sync is started without using its outcome here: the names come from the local contacts
    // read just before it.
    contacts->syncWithServer();
    _contactsMap = ChatNameHelper::buildContactsMap(local);
    Q_EMIT changed();
  } catch (...) {
  }
}

QCoro::Task<void> ShareTargetSheetState::_loadChats() {
  QPointer<ShareTargetSheetState> self(this);
  if (!_sources.loadChats) {
    _loading = false;
    co_return;
  }
  try {
    auto fetching = _sources.loadChats();
    const Json answer = co_await fetching;
    if (!self) co_return;
    std::vector<Json> chats;
    // If `chats` is missing or not an array, the answer counts as an empty list, which still
    // replaces the cached one. Entries that are not objects are skipped.
    if (const Json* list = mapread::present(answer, "chats"); list && list->is_array())
      for (const Json& chat : *list)
        if (chat.is_object()) chats.push_back(chat);
    _chats = std::move(chats);
    _serverListApplied = true;
    _loading = false;
  } catch (...) {
    // After a failure the chats already shown stay, and a cache answer still on its way may fill
    // the list because `_serverListApplied` remains false.
    if (!self) co_return;
    _loading = false;
  }
  Q_EMIT changed();
}

bool ShareTargetSheetState::setQuery(const QString& text) {
  // Compared after trimming, so going from "ann" to "ann " returns false and emits nothing.
  const QString trimmed = text.trimmed();
  if (trimmed == _query) return false;
  _query = trimmed;
  Q_EMIT changed();
  return true;
}

std::vector<Json> ShareTargetSheetState::filteredChats() const {
  if (_query.isEmpty()) return _chats;
  const QString needle = _query.toLower();
  std::vector<Json> kept;
  for (const Json& chat : _chats)
    if (titleOf(chat).toLower().contains(needle)) kept.push_back(chat);
  return kept;
}

QString ShareTargetSheetState::titleOf(const Json& chat) const {
  return ChatNameHelper::getChatTitle(chat, _sources.currentUserId, _sources.currentSlotId, &_contactsMap);
}

// A group uses its own picture; other chats use that of the first member who is not the current
// user. Without a current user id nobody is skipped, so the first member is taken.
std::optional<QString> ShareTargetSheetState::avatarUrlOf(const Json& chat) const {
  const QString& base = _sources.apiBase;
  if (mapread::textForm(mapread::present(chat, "type")) == QLatin1String("group"))
    return AvatarUtils::resolveUrl(mapread::textForm(mapread::present(chat, "avatar_url")), base);
  const Json* members = mapread::present(chat, "members");
  if (!members || !members->is_array()) return std::nullopt;
  for (const Json& member : *members) {
    const Json* id = mapread::present(member, "user_id");
    if (!id) id = mapread::present(member, "id");
    // Both ids are compared as text, so a numeric `user_id` can match the stored string.
    if (id && _sources.currentUserId && mapread::textForm(id) == *_sources.currentUserId) continue;
    // The first such member decides: later members are not tried, even if this one has no picture.
    return AvatarUtils::resolveUrl(mapread::textForm(mapread::present(member, "avatar_url")), base);
  }
  return std::nullopt;
}

std::vector<Json> ShareTargetSheetState::groupMembersOf(const Json& chat) const {
  const QString& base = _sources.apiBase;
  std::vector<Json> members;
  const Json* list = mapread::present(chat, "members");
  if (!list || !list->is_array()) return members;
  for (const Json& member : *list) {
    if (!member.is_object()) continue;
    // The name falls back from `display_name` to `name` to `slot_id`. A member with none of them
    // is still listed, with an empty name, and `avatar_url` is left out when no address results.
    std::optional<QString> name = mapread::textForm(mapread::present(member, "display_name"));
    if (!name) name = mapread::textForm(mapread::present(member, "name"));
    if (!name) name = mapread::textForm(mapread::present(member, "slot_id"));
    Json shown = Json::object();
    shown["name"] = toStd(name.value_or(QString()));
    if (const auto avatar = AvatarUtils::resolveUrl(mapread::textForm(mapread::present(member, "avatar_url")), base))
      shown["avatar_url"] = toStd(*avatar);
    members.push_back(std::move(shown));
  }
  return members;
}

bool ShareTargetSheetState::showsGroupMedals(const Json& chat) {
  if (mapread::textForm(mapread::present(chat, "type")) != QLatin1String("group")) return false;
  // A picture address made only of blanks counts as no picture.
  if (!mapread::textForm(mapread::present(chat, "avatar_url")).value_or(QString()).trimmed().isEmpty()) return false;
  const Json* members = mapread::present(chat, "members");
  return members && members->is_array() && !members->empty();
}

// Takes a JSON integer or text that parses as one, so " 7 " gives 7. The sign is not checked: zero
// and negative ids are returned too.
std::optional<int64_t> ShareTargetSheetState::chosenId(const Json& chat) {
  const Json* id = mapread::present(chat, "id");
  if (!id) return std::nullopt;
  if (id->is_number_integer()) return id->get<int64_t>();
  bool ok = false;
  const qlonglong parsed = mapread::textForm(id).value_or(QString()).trimmed().toLongLong(&ok);
  return ok ? std::optional<int64_t>(parsed) : std::nullopt;
}

// Russian plural endings follow the last digit, except for 11 to 14: 21 ends in 1 and gives "21
// файл", 22 gives "22 файла", but 12 has `lastTwo` 12 and gives "12 файлов".
QString ShareTargetSheetState::filesCount(int count) {
  const int last = count % 10;
  const int lastTwo = count % 100;
  QString ending = QStringLiteral("ов");
  if (last == 1 && lastTwo != 11)
    ending.clear();
  else if (last >= 2 && last <= 4 && (lastTwo < 10 || lastTwo > 19))
    ending = QStringLiteral("а");
  return QString::number(count) + QStringLiteral(" файл") + ending;
}

QString ShareTargetSheetState::payloadSummary(const SharePayload& payload) {
  QStringList parts;
  if (payload.hasText()) parts << QStringLiteral("Текст");
  if (!payload.files.empty()) parts << filesCount(int(payload.files.size()));
  return parts.join(QStringLiteral(" • "));
}

}  // namespace tamrix
