/*
 * Builds the services a conversation's controller works with, and the controller itself, from one
 * set of collaborators. Stores and keys are handed over as plain pointers, while the offline queue
 * and the cancelling of uploads are reached through lambdas that check a QPointer first. Messages
 * are matched between the controller and both queues by their client message id.
 */
#include "app_shell/conversation_collaborators.h"

#include "features/conversation/controller/chat_controller.h"
#include "services/chat/chat_name_helper.h"
#include "services/chat/offline_queue_service.h"
#include "services/uploads/upload_queue_service.h"

#include <QPointer>

namespace tamrix {

ChatControllerServices conversationControllerServices(const ConversationCollaborators& collaborators) {
  ChatControllerServices services{collaborators.clock};
  // These pointers do not own anything: the objects behind them must outlive the controller that
  // receives the services. The `collaborators` struct itself may be a temporary, since no lambda
  // captures it.
  services.localCache = &collaborators.cache;
  services.remoteLogger = &collaborators.remoteLogger;
  services.uploads = &collaborators.uploads;
  services.encryptionService = &collaborators.encryption;
  services.contactKeys = &collaborators.contactKeys;
  services.decryptService = &collaborators.decrypt;
  services.identity = &collaborators.identity;
  services.chatService = &collaborators.chat;
  services.mediaProcessing = collaborators.mediaProcessing;
  // A null queue and one destroyed later look the same to the lambdas: the steps do nothing, the
  // query answers false and the list is empty.
  QPointer<OfflineQueueService> offline = collaborators.offlineQueue;
  services.removeFromOfflineQueue = [offline](QString clientMessageId) {
    if (offline) offline->removeByClientMessageId(clientMessageId);
  };
  services.isEnqueuedOffline = [offline](QString clientMessageId) {
    return offline && offline->isEnqueued(clientMessageId);
  };
  // The text alone: the queue's sender builds the body again, encrypted where the chat requires it.
  services.enqueueOffline = [offline](int64_t chat, QString clientMessageId, QString text,
                                      std::optional<QString> replyToId) {
    // The queue takes the client message id last, whereas the port takes it second; both it and
    // the text are strings, so a swap would still compile.
    if (offline) offline->enqueue(chat, text, replyToId, clientMessageId);
  };
  // Goes in through `enqueuePending` instead of `enqueue`; `releaseOffline` later names the same
  // entry by its client message id.
  services.holdOffline = [offline](int64_t chat, QString clientMessageId, QString text,
                                   std::optional<QString> replyToId) {
    if (offline) offline->enqueuePending(chat, text, replyToId, clientMessageId);
  };
  services.releaseOffline = [offline](QString clientMessageId) {
    if (offline) offline->release(clientMessageId);
  };
  services.queuedOffline = [offline](int64_t chat) {
    std::vector<QueuedMessage> texts;
    if (!offline) return texts;
    // The queue holds the texts of different chats, so entries are filtered by chat and copied out
    // in queue order.
    for (const QueuedMessage& entry : offline->queue())
      if (entry.chatId == chat) texts.push_back(entry);
    return texts;
  };
  QPointer<UploadQueueService> uploads = &collaborators.uploads;
  services.cancelUploadsOf = [uploads](QString clientMessageId) {
    if (!uploads) return;
    // The loop goes on after a match, because several uploads can carry one client message id.
    // Each is cancelled by its own uuid.
    for (const PendingUpload& entry : uploads->items()) {
      if (entry.clientMessageId == clientMessageId) uploads->cancel(entry.uuid);
    }
  };
  // The name a temporary row of ours shows until the server's copy arrives.
  services.resolveCurrentUserName = [](const Json& user) { return ChatNameHelper::resolveCurrentUserName(user); };
  return services;
}

std::unique_ptr<ChatController> makeConversationController(const ConversationCollaborators& collaborators,
                                                           std::shared_ptr<ConversationServer> server,
                                                           ChatControllerSession& session, int64_t chatId,
                                                           ChatRepository& repository, Json initialMembers) {
  // The server is shared and moved in, while the session and the repository are passed by
  // reference and stay the caller's.
  return std::make_unique<ChatController>(std::move(server), session, chatId, repository,
                                          conversationControllerServices(collaborators), std::move(initialMembers));
}

}  // namespace tamrix
