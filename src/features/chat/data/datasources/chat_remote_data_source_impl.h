#pragma once

#include "core/json.h"
#include "services/chat/chat_message_poster.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>

namespace tamrix {

class ApiService;
class IdempotentPayloadMemory;

// The REST data source of one conversation's repository: one request per operation over the paths
// of `ChatEndpoints`, the decoded answer back, no logging. Its messages go out through
// `ChatMessagePoster` and so through the account's one memory of first bodies (`sent`), which it
// shares with every other send. Errors pass to the caller, except for typing indicators, which are
// best effort.
class ChatRemoteDataSourceImpl {
public:
  ChatRemoteDataSourceImpl(ApiService& api, IdempotentPayloadMemory& sent) : _api(api), _sent(sent) {}

  // Fifty messages older than `before` (an ISO-8601 time or a message id; the newest without one).
  QCoro::Task<Json> getMessages(int64_t chatId, QString before = {});
  QCoro::Task<Json> getChatMembers(int64_t chatId);
  // `onDecision` hears what the memory made of the body before it goes.
  QCoro::Task<ChatMessagePoster::Posted> sendMessage(int64_t chatId, Json body,
                                                     const ChatMessagePoster::OnDecision& onDecision = {});
  QCoro::Task<Json> editMessage(int64_t chatId, QString messageId, QString text);
  // The same PATCH with the body as given (the encrypted form of a new text).
  QCoro::Task<Json> editMessageBody(int64_t chatId, QString messageId, Json body);
  QCoro::Task<void> deleteMessage(int64_t chatId, QString messageId, QString scope);
  QCoro::Task<Json> forwardMessage(int64_t chatId, QString messageId, int64_t targetChatId);
  QCoro::Task<Json> addReaction(int64_t chatId, QString messageId, QString emoji);
  QCoro::Task<void> removeReaction(int64_t chatId, QString messageId, QString emoji);
  QCoro::Task<void> sendTypingIndicator(int64_t chatId, bool isTyping);
  QCoro::Task<Json> searchMessages(int64_t chatId, QString query);

private:
  ApiService& _api;
  IdempotentPayloadMemory& _sent;
};

}  // namespace tamrix
