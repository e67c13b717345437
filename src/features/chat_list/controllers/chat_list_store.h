#pragma once

#include "core/json.h"
#include "features/chat_list/controllers/chat_list_entry.h"
#include "features/chat_list/controllers/held_chat.h"

#include <QDateTime>

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tamrix {

// The chats the list holds, packed one by one (`HeldChat`), in the order they were put or sorted
// in, with each chat's sort key beside it so that a sort reads no chat map. Every part of the chat
// list reads and writes the chats here.
class ChatListStore {
public:
  // A chat's place in the order: pinned first (latest pin first), then the latest activity, then
  // the larger id.
  struct SortKey {
    int64_t id = 0;
    std::optional<int64_t> pinned;
    std::optional<int64_t> activity;
  };

  // The instant a chat's time field names (seconds or milliseconds since the epoch, or ISO text),
  // in local time; none for anything else.
  static std::optional<QDateTime> parseChatTimestamp(const Json* value);
  // The same instant as it was read, without the costly zone conversion.
  static std::optional<QDateTime> parsedInstant(const Json* value);

  size_t size() const { return _chats.size(); }
  bool empty() const { return _chats.empty(); }
  const HeldChat& at(size_t position) const { return _chats[position]; }
  const std::vector<HeldChat>& chats() const { return _chats; }
  // The sort key of the chat at `position`.
  const SortKey& keyAt(size_t position) const { return _chatKeys[position]; }
  // Whether every held chat has its key (they always do between the calls below).
  bool keysMatch() const { return _chatKeys.size() == _chats.size(); }
  // The position of the chat, found by the kept keys.
  std::optional<size_t> positionOf(int64_t chatId) const;
  // The positions of the held chats by id.
  std::unordered_map<int64_t, size_t> positions() const;

  // The list holds `maps` from now on (a new list, a merge), and their keys are worked out from
  // them. `prepare`, when given, completes each map (with its position in `maps`) just before it
  // is packed; the held list is still the one before until all are.
  //
  // Maps parsed on the background pool (`parsedOnPool`) are completed as copies made here, and the
  // parsed ones are let go on the pool. Whatever this thread frees of blocks another thread
  // allocated, the allocator's cache of this thread hands to this thread's next allocations of
  // that size: completing thousands of parsed maps here (each replaced value freed) would lay
  // what the list keeps for good among the blocks of the parsed trees, and keep the pool's heap
  // from going back to the system when they go, megabytes at thousands of chats.
  // `kept`, when given, names for a map the position of a held chat that already stands for it
  // as it is: that one is held again as it is, and the map is neither completed nor packed.
  void hold(std::vector<Json>&& maps, const std::function<void(size_t, Json&)>& prepare = {},
            bool parsedOnPool = false, const std::function<std::optional<size_t>(size_t)>& kept = {});
  // The chat at `position` is `chat` from now on; `keepSource` for a completion of what the server
  // sent (a decrypted last message), not a change of it.
  void set(size_t position, const Json& chat, bool keepSource = false);
  // The chat at `position` packed again with what building its row wrote into it (its stable
  // title): still what the server sent, and no write a refresh counts.
  void repack(size_t position, const Json& chat) { _chats[position].set(chat); }
  void removeAt(size_t position);
  void insertAt(size_t position, const Json& chat);
  void clear();

  // The positions of the chats in display order (stable for equal keys), in a buffer the store
  // reuses.
  const std::vector<size_t>& sortedOrder();
  // Puts the chats, their keys and, when given, `rows` (one per chat) in `order`.
  void applyOrder(const std::vector<size_t>& order, std::vector<ChatListEntry>* rows);
  void sort();

  // While tracked, the ids of the chats written (set, removed, inserted) are kept: a refresh's
  // auxiliary steps tell by them which rows they changed.
  void trackWrites();
  std::unordered_set<int64_t> takeWrites();

private:
  SortKey keyOf(const Json& chat);
  void noteWrite(std::optional<int64_t> chatId);

  std::vector<HeldChat> _chats;
  std::vector<SortKey> _chatKeys;
  // Sort keys by chat id with the raw values they were read from: a key is parsed again only when
  // the chat's pin or activity value changed, not on every sort.
  struct CachedSortKey {
    Json pinnedRaw;
    Json activityRaw;
    SortKey key;
  };
  std::unordered_map<int64_t, CachedSortKey> _sortKeys;
  // Buffers of the sort, kept between sorts: a list of thousands of chats is ordered many times a
  // second without asking the allocator for large blocks each time.
  struct SortEntry {
    SortKey key;
    size_t position;
  };
  std::vector<SortEntry> _sortEntries;
  std::vector<size_t> _sortOrder;
  std::vector<bool> _sortPlaced;
  std::optional<std::unordered_set<int64_t>> _writes;
};

}  // namespace tamrix
