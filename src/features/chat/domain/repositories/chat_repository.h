#pragma once

#include "core/json.h"
#include "core/result.h"
#include "features/chat/domain/entities/message.h"
#include "features/chat/domain/entities/reaction.h"
#include "features/chat/domain/repositories/message_stream.h"
#include "features/chat/domain/repositories/typing_stream.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tamrix {

// The messages of one open conversation as its controller sees them: pages cache first, the
// realtime watch, and the writes. Every operation with a result gives a value or a
// `ServerFailure` and never throws.
class ChatRepository {
public:
  static constexpr int kPageSize = 50;

  virtual ~ChatRepository() = default;

  // Set by the conversation's controller right after it is built, cleared when it is disposed;
  // called with the server messages, oldest first, after a background refresh changed any.
  using BackgroundMessagesLoaded = std::function<void(int64_t chatId, const QList<Message>& messages)>;
  BackgroundMessagesLoaded onBackgroundMessagesLoaded;

  // The newest page without `before`; with it (an ISO-8601 time or a message id) the page older
  // than it. `forceRefresh` without a cursor asks the server for the newest page.
  virtual QCoro::Task<Result<QList<Message>>> getMessages(int64_t chatId, std::optional<QString> before = std::nullopt,
                                                          bool forceRefresh = false, int limit = kPageSize) = 0;
  virtual QCoro::Task<Result<Json>> getChatMembers(int64_t chatId) = 0;
  virtual QCoro::Task<void> retryPendingDecryptionsFromCache(int64_t chatId) = 0;
  virtual QCoro::Task<void> prewarmEncryptionContext(int64_t chatId) = 0;

  // The chat's new messages from the realtime channel; `listen()` on the stream starts it.
  virtual std::unique_ptr<MessageStream> watchNewMessages(int64_t chatId) = 0;
  virtual std::unique_ptr<TypingStream> watchTypingIndicator(int64_t chatId) = 0;

  virtual QCoro::Task<Result<Message>> sendMessage(int64_t chatId, QString text, QString clientMessageId = {},
                                                   Json extra = Json::object(),
                                                   std::optional<QString> replyToMessageId = std::nullopt,
                                                   bool plaintextConfirmed = false) = 0;
  virtual QCoro::Task<Result<Message>> editMessage(int64_t chatId, QString messageId, QString text) = 0;
  // `scope`: "for_everyone" or "for_me".
  virtual QCoro::Task<VoidResult> deleteMessage(int64_t chatId, QString messageId, QString scope) = 0;
  virtual QCoro::Task<Result<Reaction>> addReaction(int64_t chatId, QString messageId, QString emoji) = 0;
  virtual QCoro::Task<VoidResult> removeReaction(int64_t chatId, QString messageId, QString emoji) = 0;
  virtual QCoro::Task<VoidResult> sendTypingIndicator(int64_t chatId, bool isTyping) = 0;
  virtual QCoro::Task<Result<QList<Message>>> searchMessages(int64_t chatId, QString query) = 0;

  // One message of this conversation into another chat, by the way its encryption needs.
  virtual QCoro::Task<Result<Message>> forwardMessageFromSource(int64_t sourceChatId, Message message,
                                                                int64_t targetChatId) = 0;
  // The server's own copy of a message into another chat.
  virtual QCoro::Task<Result<Message>> forwardMessage(int64_t sourceChatId, QString messageId,
                                                      int64_t targetChatId) = 0;
};

}  // namespace tamrix
