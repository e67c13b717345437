#pragma once

#include "core/json.h"
#include "services/storage/local_cache_pages.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

namespace tamrix {

namespace platform {
struct BoxRow;
}

// One chat's cached messages in memory: the maps in order, each with its sort key and its row key
// in the box's row list, found by identity and by client message id, and the changes the cache
// takes (a whole page, one message, an edit, a delete, a walk's replacements). A change merges what
// it brings into the row it finds, so that a status once true stays true, a known reply preview is
// not replaced by a placeholder and a confirmed temporary row keeps its time; it notes the rows to
// write and to delete at the next write.
struct LocalCacheMessageList {
  using MessageList = std::vector<Json>;

  // Sort key of a row, read once when the row enters the list, and the row's key in the box's
  // row list: stable while the row lives (a temporary row confirmed by its echo keeps it), and
  // the last tie-breaker, so the list in memory and the rows on disk sort the same way.
  struct Order {
    std::optional<int64_t> time;
    QString id;
    int64_t row = 0;
    // The row's identity and client message id, read with the sort key, so that finding rows
    // never reads the maps again.
    std::optional<QString> key;
    std::optional<QString> client;
  };
  // Throws `std::out_of_range` for a time outside the date range.
  static Order orderOf(const Json& map, int64_t row);
  // The order of a row read back: its sort key as stored, its identities from its map.
  static Order storedOrderOf(const Json& map, platform::BoxRow& row);
  static bool orderLess(const Order& a, const Order& b) {
    if (a.time && b.time && *a.time != *b.time) return *a.time < *b.time;
    if (a.time.has_value() != b.time.has_value()) return !a.time.has_value();
    if (a.id != b.id) return a.id < b.id;
    return a.row < b.row;
  }

  // Milliseconds since the epoch of a message map's time, nullopt without one. Throws
  // `std::out_of_range` for an integer time outside the date range.
  static std::optional<int64_t> parseMessageTimeMs(const Json& map);
  // `newMap` over `oldMap`, keeping the read, delivered and sent flags and a known reply preview.
  static Json mergeMessageStatusSticky(const Json& oldMap, const Json& newMap);

  // The changes; each returns whether it calls for a write.
  // The list becomes `messages`, each merged into the row it matches; rows matched by none go.
  bool replaceAll(const MessageList& incoming);
  // Appended, or merged into its row (a temporary row confirmed by its echo keeps its time).
  bool upsert(const Json& message);
  // The first row whose identity or client message id is `messageId` takes `changes`.
  bool update(const QString& messageId, const Json& changes);
  // Every row whose identity or client message id is `messageId` goes.
  bool remove(const QString& messageId);
  // The newest `limit` rows older than `before` when given; none when there are none.
  std::optional<LocalCacheMessagePage> page(const std::optional<LocalCachePageCursor>& before, int limit) const;
  // The rows newest first until `visit` stops; true when it replaced any.
  bool visitNewestFirst(const std::function<LocalCacheMessageVisit(const Json&)>& visit);

  void rebuildIndex();
  MessageList& mutableMessages() {
    if (messages.use_count() > 1) messages = std::make_shared<MessageList>(*messages);
    return *messages;
  }

  // Shared with a write in progress; copied before a change while shared.
  std::shared_ptr<MessageList> messages = std::make_shared<MessageList>();
  std::vector<Order> order;
  bool maybeUnsorted = false;
  // First row index by identity and by client message id; rebuilt lazily.
  // Ordered maps: they grow without a rehash of every entry, which would hold the event loop for
  // milliseconds in a large chat.
  std::map<QString, size_t> byKey;
  std::map<QString, size_t> byClient;
  bool indexValid = false;
  // Two rows share an identity or client id: a row's change then rebuilds the index rather than
  // patching it.
  bool indexHasTwins = false;

  // Rows to write and rows to delete at the next write, by row key; a write stores only these.
  std::unordered_set<int64_t> changedRows;
  std::unordered_set<int64_t> removedRows;
  int64_t nextRow = 1;
};

}  // namespace tamrix
