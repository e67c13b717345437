#pragma once

#include "core/result.h"
#include "features/chat/domain/entities/message.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tamrix {

// The repository of one open conversation, as its controller sees it: pages of messages cache
// first, deletion, search, the typing signal and the warm-up of the encryption context. Results
// are either-results; no operation throws.
class ChatRepository {
public:
  virtual ~ChatRepository() = default;

  // Without `before` the newest page, cache first and refreshed in the background (the refresh
  // reaches `onBackgroundMessagesLoaded`); with `forceRefresh` the newest page from the server;
  // with `before` (an ISO-8601 time) up to `limit` older messages, oldest first.
  virtual QCoro::Task<Result<QList<Message>>> getMessages(int64_t chatId, std::optional<QString> before = std::nullopt,
                                                          bool forceRefresh = false, int limit = 50) = 0;
  virtual QCoro::Task<VoidResult> deleteMessage(int64_t chatId, QString messageId, QString scope) = 0;
  virtual QCoro::Task<Result<QList<Message>>> searchMessages(int64_t chatId, QString query) = 0;
  virtual QCoro::Task<VoidResult> sendTypingIndicator(int64_t chatId, bool isTyping) = 0;
  // Never fails.
  virtual QCoro::Task<void> prewarmEncryptionContext(int64_t chatId) = 0;

  // Set by the conversation's controller right after it is built, cleared when it is disposed;
  // called with the server messages, oldest first, after a background refresh changed any.
  std::function<void(int64_t chatId, QList<Message> messages)> onBackgroundMessagesLoaded;
};

}  // namespace tamrix
