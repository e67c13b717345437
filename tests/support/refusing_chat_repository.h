/*
 * Implements the repository with coroutines that finish without suspending, so an awaiting caller
 * is answered at once. Where the return type can carry a failure, it is a ServerFailure with one
 * shared text; the plain void tasks just complete, and the two watchers return null. No state is
 * kept, so a derived fixture can override one operation without upsetting the others.
 */
#pragma once

#include "features/chat/domain/repositories/chat_repository.h"

namespace tamrix::testing {

// A conversation repository whose every operation refuses (or, for the streams, gives none), so a
// fixture overrides only what its case serves and a case that reaches anything else fails on the
// result instead of hanging.
class RefusingChatRepository : public ChatRepository {
public:
  QCoro::Task<Result<QList<Message>>> getMessages(int64_t, std::optional<QString>, bool, int) override {
    co_return ServerFailure(refusal());
  }
  QCoro::Task<Result<Json>> getChatMembers(int64_t) override { co_return ServerFailure(refusal()); }
  // A void task has no result to carry a refusal, so this and the prewarm below end quietly; a
  // case that reaches them by mistake will not notice it here.
  QCoro::Task<void> retryPendingDecryptionsFromCache(int64_t) override { co_return; }
  QCoro::Task<void> prewarmEncryptionContext(int64_t) override { co_return; }
  // Null means no stream, so the code under test has to check before using it.
  std::unique_ptr<MessageStream> watchNewMessages(int64_t) override { return nullptr; }
  std::unique_ptr<TypingStream> watchTypingIndicator(int64_t) override { return nullptr; }
  QCoro::Task<Result<Message>> sendMessage(int64_t, QString, QString, Json, std::optional<QString>, bool) override {
    co_return ServerFailure(refusal());
  }
  QCoro::Task<Result<Message>> editMessage(int64_t, QString, QString) override { co_return ServerFailure(refusal()); }
  QCoro::Task<VoidResult> deleteMessage(int64_t, QString, QString) override { co_return ServerFailure(refusal()); }
  QCoro::Task<Result<Reaction>> addReaction(int64_t, QString, QString) override { co_return ServerFailure(refusal()); }
  QCoro::Task<VoidResult> removeReaction(int64_t, QString, QString) override { co_return ServerFailure(refusal()); }
  QCoro::Task<VoidResult> sendTypingIndicator(int64_t, bool) override { co_return ServerFailure(refusal()); }
  QCoro::Task<Result<QList<Message>>> searchMessages(int64_t, QString) override { co_return ServerFailure(refusal()); }
  QCoro::Task<Result<Message>> forwardMessageFromSource(int64_t, Message, int64_t) override {
    co_return ServerFailure(refusal());
  }
  QCoro::Task<Result<Message>> forwardMessage(int64_t, QString, int64_t) override {
    co_return ServerFailure(refusal());
  }

private:
  static QString refusal() { return QStringLiteral("not served by this fixture"); }
};

}  // namespace tamrix::testing
