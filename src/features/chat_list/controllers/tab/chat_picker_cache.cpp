/*
 * Keeps the last loaded chat list of each account slot with its load time, and hands it out again
 * for up to 35 seconds. `warmup` and `load` check freshness first and share `_fetch`, which writes
 * an entry only after a successful load. Old entries are not removed by age; they just stop
 * counting as fresh until a load replaces them or `clear` drops them. The avatar lookup at the end
 * is separate and touches no cache state.
 */
#include "features/chat_list/controllers/tab/chat_picker_cache.h"

#include "core/clock.h"
#include "services/chat/chat_list_loader.h"
#include "utils/map_readers.h"

namespace tamrix {

ChatPickerCache::ChatPickerCache(Clock& clock) : _clock(clock) {}

ChatPickerCache& ChatPickerCache::shared() {
  static ChatPickerCache cache(Clock::system());
  return cache;
}

bool ChatPickerCache::isFresh(const QString& slot) const {
  auto it = _entries.find(slot);
  if (it == _entries.end()) return false;
  // Monotonic time, so a change of the wall clock neither ages nor renews an entry. An age of
  // 35000 ms is fresh, 35001 is not, and a negative age counts as stale.
  const int64_t age = _clock.monotonicMs() - it->second.storedAtMs;
  return age >= 0 && age <= kFreshFor.count();
}

std::optional<QList<Json>> ChatPickerCache::fresh(const QString& slot) const {
  if (!isFresh(slot)) return std::nullopt;
  // `at` can't throw here: isFresh has just found the slot.
  return _entries.at(slot).chats;
}

// `self` is used again after the wait, so the cache must outlive a running load. The slot is taken
// by value because the coroutine's frame has to own it across that wait.
QCoro::Task<std::optional<QList<Json>>> ChatPickerCache::_fetch(ChatPickerCache* self, const ChatListLoader* chats,
                                                                QString slot) {
  // A failed load leaves the cache as it was; the picker shows an empty list.
  if (!chats) co_return std::nullopt;
  auto loading = chats->load();
  std::optional<QList<Json>> list = co_await std::move(loading);
  // Leaving before the write keeps the slot's earlier entry, stale or not.
  if (!list) co_return std::nullopt;
  // Stored under the slot the load was started for: a switch meanwhile never shows it to another.
  self->_entries[slot] = Entry{*list, self->_clock.monotonicMs()};
  co_return list;
}

QCoro::Task<void> ChatPickerCache::warmup(const ChatListLoader* chats, QString slot) {
  if (isFresh(slot)) co_return;
  // The result is dropped: a warm-up cares only for the entry that `_fetch` stores.
  auto fetch = _fetch(this, chats, std::move(slot));
  co_await std::move(fetch);
}

QCoro::Task<QList<Json>> ChatPickerCache::load(const ChatListLoader* chats, QString slot) {
  if (auto cached = fresh(slot)) co_return *cached;
  auto fetch = _fetch(this, chats, std::move(slot));
  std::optional<QList<Json>> loaded = co_await std::move(fetch);
  // A stale entry is not used as a fallback: after a failed load the caller gets an empty list.
  co_return loaded.value_or(QList<Json>{});
}

PickerAvatarInfo ChatPickerCache::resolvePickerAvatar(const Json& chat, const std::optional<QString>& currentSlotId,
                                                      const std::optional<QString>& currentUserId,
                                                      const QHash<QString, QString>& avatarMap) {
  const QString type = mapread::textOr(mapread::present(chat, "type")).toLower();
  if (type == QLatin1String("direct")) {
    const Json* members = mapread::present(chat, "members");
    if (!members || !members->is_array()) return {};
    for (const Json& member : *members) {
      if (!member.is_object()) continue;
      const QString userId = mapread::textOr(mapread::firstPresent(member, {"user_id", "id"}));
      const QString slotId = mapread::textOr(mapread::firstPresent(member, {"slot_id", "slotId"}));
      // Matching either id is enough to skip a member as oneself. An empty current id is not
      // compared, since it could match a member whose own id reads as empty.
      if (currentUserId && !currentUserId->isEmpty() && *currentUserId == userId) continue;
      if (currentSlotId && !currentSlotId->isEmpty() && *currentSlotId == slotId) continue;
      PickerAvatarInfo info;
      if (!userId.isEmpty()) info.userId = userId;
      const Json* own = mapread::present(member, "avatar_url");
      if (own && own->is_string() && !own->get_ref<const std::string&>().empty())
        info.avatarUrl = toQString(own->get_ref<const std::string&>());
      else if (!slotId.isEmpty() && avatarMap.contains(slotId))
        info.avatarUrl = avatarMap.value(slotId);
      else if (!userId.isEmpty() && avatarMap.contains(userId))
        info.avatarUrl = avatarMap.value(userId);
      // The first other member settles it, even with no URL found; the chat's own avatar is then
      // not consulted. That one serves other chat types and direct chats whose list holds no other
      // member.
      return info;
    }
  }
  PickerAvatarInfo info;
  const QString url = mapread::textOr(mapread::present(chat, "avatar_url"));
  if (!url.isEmpty()) info.avatarUrl = url;
  return info;
}

}  // namespace tamrix
