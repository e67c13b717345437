#pragma once

// The in-memory write buffer of one chat's message list, shared by the parts of
// `LocalCacheService`; not for use elsewhere.

#include "services/storage/local_cache_service.h"

#include <QString>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tamrix {

struct LocalCacheService::BufferedMessagesState {
  // Sort key of a row, read once when the row enters the list.
  struct Order {
    std::optional<int64_t> time;
    QString id;
  };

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
  std::unordered_map<QString, size_t> byKey;
  std::unordered_map<QString, size_t> byClient;
  bool indexValid = false;

  bool loaded = false;
  bool dirty = false;
  bool touchTimestamp = false;
  uint64_t changeCount = 0;
  bool writing = false;
  bool writeAgain = false;
  ClockTimer* timer = nullptr;

  MessageList& mutableMessages() {
    if (messages.use_count() > 1) messages = std::make_shared<MessageList>(*messages);
    return *messages;
  }
};

}  // namespace tamrix
