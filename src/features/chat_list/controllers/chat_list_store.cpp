#include "features/chat_list/controllers/chat_list_store.h"

#include "core/background_pool.h"
#include "platform/process/freed_heap.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace tamrix {

namespace {

bool sameStoreRaw(const Json& held, const Json* value) { return value ? held == *value : held.is_null(); }

std::optional<int64_t> storeMsOf(const std::optional<QDateTime>& time) {
  return time ? std::optional<int64_t>(time->toMSecsSinceEpoch()) : std::nullopt;
}

bool sortsBefore(const ChatListStore::SortKey& x, const ChatListStore::SortKey& y) {
  if (x.pinned.has_value() != y.pinned.has_value()) return x.pinned.has_value();
  if (x.pinned && *x.pinned != *y.pinned) return *x.pinned > *y.pinned;
  if (x.activity.has_value() != y.activity.has_value()) return x.activity.has_value();
  if (x.activity && *x.activity != *y.activity) return *x.activity > *y.activity;
  return x.id > y.id;
}

}  // namespace

// --- times -------------------------------------------------------------------------------------

std::optional<QDateTime> ChatListStore::parsedInstant(const Json* value) {
  if (!value || value->is_null()) return std::nullopt;
  if (value->is_number_integer() || value->is_number_float()) {
    double raw = value->is_number_float() ? std::trunc(value->get<double>()) : 0.0;
    int64_t n = 0;
    if (value->is_number_float()) {
      // Far outside what a date can hold: no time.
      if (!std::isfinite(raw) || std::fabs(raw) > 9.0e15) return std::nullopt;
      n = static_cast<int64_t>(raw);
    } else if (value->is_number_unsigned()) {
      const uint64_t u = value->get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      n = static_cast<int64_t>(u);
    } else {
      n = value->get<int64_t>();
    }
    int64_t ms = 0;
    if (n > 1'000'000'000'000LL) {
      ms = n;
    } else {
      if (n > std::numeric_limits<int64_t>::max() / 1000 || n < std::numeric_limits<int64_t>::min() / 1000)
        return std::nullopt;
      ms = n * 1000;
    }
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    if (!time.isValid()) return std::nullopt;
    return time;
  }
  if (value->is_string()) {
    const QString s = toQString(value->get_ref<const std::string&>());
    if (s.isEmpty()) return std::nullopt;
    QDateTime time = QDateTime::fromString(s, Qt::ISODateWithMs);
    if (!time.isValid()) time = QDateTime::fromString(s, Qt::ISODate);
    if (!time.isValid()) return std::nullopt;
    return time;
  }
  return std::nullopt;
}

std::optional<QDateTime> ChatListStore::parseChatTimestamp(const Json* value) {
  const std::optional<QDateTime> time = parsedInstant(value);
  if (!time) return std::nullopt;
  return time->toLocalTime();
}

// --- the held chats ----------------------------------------------------------------------------

ChatListStore::SortKey ChatListStore::keyOf(const Json& chat) {
  const int64_t id = HeldChat::idOf(chat).value_or(0);
  const Json* pinned = mapread::present(chat, "pinned_at");
  const Json* activity = nullptr;
  const Json* last = mapread::present(chat, "last_message");
  if (last && last->is_object()) activity = mapread::firstPresent(*last, {"created_at", "createdAt", "timestamp"});
  if (!activity) activity = mapread::firstPresent(chat, {"last_message_at", "updated_at", "created_at"});
  const auto [held, added] = _sortKeys.try_emplace(id);
  CachedSortKey& entry = held->second;
  if (added || !sameStoreRaw(entry.pinnedRaw, pinned) || !sameStoreRaw(entry.activityRaw, activity)) {
    entry.pinnedRaw = pinned ? *pinned : Json();
    entry.activityRaw = activity ? *activity : Json();
    entry.key = SortKey{id, storeMsOf(parseChatTimestamp(pinned)), storeMsOf(parseChatTimestamp(activity))};
  }
  return entry.key;
}

void ChatListStore::hold(std::vector<Json>&& maps, const std::function<void(size_t, Json&)>& prepare, bool parsedOnPool,
                         const std::function<std::optional<size_t>(size_t)>& kept) {
  // Keys of chats the list no longer holds go once they outnumber the held ones.
  if (_sortKeys.size() > 2 * maps.size() + 64) _sortKeys.clear();
  std::vector<HeldChat> held;
  held.reserve(maps.size());
  std::vector<SortKey> keys;
  keys.reserve(maps.size());
  // Each map is completed, packed and let go before the next one is touched: what completing it
  // allocates (its grown fields, the copy) is freed before the next map's, and reused for it.
  // Completing them all first would leave one such hole a chat between what the list keeps for
  // good (titles, keys), a few megabytes of heap no later allocation fits.
  for (size_t i = 0; i < maps.size(); ++i) {
    if (kept) {
      if (const std::optional<size_t> at = kept(i); at && *at < _chats.size() && keysMatch()) {
        held.push_back(_chats[*at]);
        keys.push_back(_chatKeys[*at]);
        continue;
      }
    }
    // Copying recurses once a level: a map nested deeper than any that is held is completed in
    // place (`HeldChat` drops what is too deep).
    const bool copied = parsedOnPool && !HeldChat::nestsTooDeep(maps[i]);
    Json chat = copied ? Json(maps[i]) : std::move(maps[i]);
    if (prepare) prepare(i, chat);
    keys.push_back(keyOf(chat));
    held.emplace_back(chat);
  }
  if (parsedOnPool && !maps.empty()) {
    // Its pages go back to the system as soon as it is gone: the heap it was parsed in keeps them
    // otherwise, megabytes at thousands of chats.
    auto parsed = std::make_shared<std::vector<Json>>(std::move(maps));
    // Nothing waits for the release; its future is let go.
    (void)QtConcurrent::run(&backgroundPool(), [parsed]() mutable {
      parsed.reset();
      platform::FreedHeap::release();
    });
  }
  maps.clear();
  _chats = std::move(held);
  _chatKeys = std::move(keys);
}

void ChatListStore::noteWrite(std::optional<int64_t> chatId) {
  if (_writes && chatId) _writes->insert(*chatId);
}

void ChatListStore::removeAt(size_t position) {
  if (position >= _chats.size()) return;
  noteWrite(_chats[position].id());
  _chats.erase(_chats.begin() + static_cast<std::ptrdiff_t>(position));
  _chatKeys.erase(_chatKeys.begin() + static_cast<std::ptrdiff_t>(position));
}

void ChatListStore::insertAt(size_t position, const Json& chat) {
  position = std::min(position, _chats.size());
  noteWrite(HeldChat::idOf(chat));
  HeldChat held;
  held.set(chat, false);
  _chats.insert(_chats.begin() + static_cast<std::ptrdiff_t>(position), std::move(held));
  _chatKeys.insert(_chatKeys.begin() + static_cast<std::ptrdiff_t>(position), keyOf(chat));
}

void ChatListStore::set(size_t position, const Json& chat, bool keepSource) {
  if (position >= _chats.size()) return;
  noteWrite(_chats[position].id());
  _chats[position].set(chat, keepSource);
  _chatKeys[position] = keyOf(chat);
}

void ChatListStore::clear() {
  _chats.clear();
  _chatKeys.clear();
  _sortKeys.clear();
  _writes.reset();
}

std::optional<size_t> ChatListStore::positionOf(int64_t chatId) const {
  if (chatId != 0 && keysMatch()) {
    for (size_t i = 0; i < _chatKeys.size(); ++i) {
      if (_chatKeys[i].id == chatId) return i;
    }
    return std::nullopt;
  }
  for (size_t i = 0; i < _chats.size(); ++i) {
    if (_chats[i].id() == chatId) return i;
  }
  return std::nullopt;
}

std::unordered_map<int64_t, size_t> ChatListStore::positions() const {
  std::unordered_map<int64_t, size_t> held;
  for (size_t i = 0; i < _chats.size(); ++i) {
    if (const std::optional<int64_t> id = _chats[i].id()) held[*id] = i;
  }
  return held;
}

// --- order -------------------------------------------------------------------------------------

const std::vector<size_t>& ChatListStore::sortedOrder() {
  _sortEntries.clear();
  for (size_t i = 0; i < _chatKeys.size(); ++i) _sortEntries.push_back({_chatKeys[i], i});
  // Equal keys keep their positions, as a stable sort would.
  std::sort(_sortEntries.begin(), _sortEntries.end(), [](const SortEntry& a, const SortEntry& b) {
    if (sortsBefore(a.key, b.key)) return true;
    if (sortsBefore(b.key, a.key)) return false;
    return a.position < b.position;
  });
  _sortOrder.clear();
  for (const SortEntry& e : _sortEntries) _sortOrder.push_back(e.position);
  return _sortOrder;
}

void ChatListStore::applyOrder(const std::vector<size_t>& order, std::vector<ChatListEntry>* rows) {
  // Each chat, its key and its row move once into their place, following the cycles of the order.
  _sortPlaced.assign(order.size(), false);
  for (size_t start = 0; start < order.size(); ++start) {
    if (_sortPlaced[start] || order[start] == start) continue;
    HeldChat held = std::move(_chats[start]);
    const SortKey heldKey = _chatKeys[start];
    std::optional<ChatListEntry> heldRow;
    if (rows) heldRow = std::move((*rows)[start]);
    size_t at = start;
    while (order[at] != start) {
      _chats[at] = std::move(_chats[order[at]]);
      _chatKeys[at] = _chatKeys[order[at]];
      if (rows) (*rows)[at] = std::move((*rows)[order[at]]);
      _sortPlaced[at] = true;
      at = order[at];
    }
    _chats[at] = std::move(held);
    _chatKeys[at] = heldKey;
    if (rows) (*rows)[at] = std::move(*heldRow);
    _sortPlaced[at] = true;
  }
}

void ChatListStore::sort() {
  const std::vector<size_t>& order = sortedOrder();
  applyOrder(order, nullptr);
}

// --- writes ------------------------------------------------------------------------------------

void ChatListStore::trackWrites() { _writes.emplace(); }

std::unordered_set<int64_t> ChatListStore::takeWrites() {
  std::unordered_set<int64_t> writes = _writes ? std::move(*_writes) : std::unordered_set<int64_t>();
  _writes.reset();
  return writes;
}

}  // namespace tamrix
