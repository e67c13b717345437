#pragma once

// The in-memory write buffer of one chat's message list, shared by the parts of
// `LocalCacheService`; not for use elsewhere.

#include "platform/box_store.h"
#include "services/storage/local_cache_message_list.h"
#include "services/storage/local_cache_message_rows.h"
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

struct LocalCacheService::BufferedMessagesState : LocalCacheMessageList {
  int64_t chatId = 0;
  std::optional<QString> userScope;
  // The messages box the list belongs to: a write still pending when the slot changes goes to
  // this box, never to the box of the account that is active by then.
  QString boxName;
  uint64_t serial = 0;

  // A change to a list not read yet waits for the list, which is read and parsed on the worker:
  // the event loop only takes the result. Changes that arrive meanwhile wait in order, and all
  // of them share the one read.
  struct Load {
    QFuture<std::shared_ptr<LocalCacheMessageRows::Loaded>> result;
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
};

}  // namespace tamrix
