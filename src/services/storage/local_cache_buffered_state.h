#pragma once

// The in-memory write buffer of one chat's message list, shared by the parts of
// `LocalCacheService`; not for use elsewhere.

#include "platform/box_store.h"
#include "services/storage/local_cache_service.h"

#include <QFuture>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tamrix {

struct LocalCacheService::BufferedMessagesState {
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

  int64_t chatId = 0;
  std::optional<QString> userScope;
  // The messages box the list belongs to: a write still pending when the slot changes goes to
  // this box, never to the box of the account that is active by then.
  QString boxName;
  uint64_t serial = 0;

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

  // Rows to write and rows to delete at the next flush, by row key; a flush writes only these.
  std::unordered_set<int64_t> changedRows;
  std::unordered_set<int64_t> removedRows;
  int64_t nextRow = 1;

  // A change to a list not read yet waits for the list, which is read and parsed on the worker:
  // the event loop only takes the result. Changes that arrive meanwhile wait in order, and all
  // of them share the one read.
  struct Loaded;
  struct Load {
    QFuture<std::shared_ptr<Loaded>> result;
  };
  struct QueuedChange {
    // Applies the change to the loaded list; true when it calls for a write (and `touch` when
    // that write stamps the list's time).
    std::function<bool(BufferedMessagesState&, bool& touch)> apply;
    QString failure;  // the change's own warning
    int64_t at = 0;   // monotonic ms at the change: its write is due 120 ms later
  };
  std::shared_ptr<Load> load;
  std::vector<QueuedChange> queued;

  bool loaded = false;
  bool dirty = false;
  bool touchTimestamp = false;
  uint64_t changeCount = 0;
  bool writing = false;
  bool writeAgain = false;
  ClockTimer* timer = nullptr;

  void rebuildIndex();

  MessageList& mutableMessages() {
    if (messages.use_count() > 1) messages = std::make_shared<MessageList>(*messages);
    return *messages;
  }
};

// A list as the worker read it: parsed, in order, with its index built.
struct LocalCacheService::BufferedMessagesState::Loaded {
  BufferedMessagesState rows;
  int64_t parsed = 0;
  std::optional<QString> error;
};

}  // namespace tamrix
