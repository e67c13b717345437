#pragma once

#include "core/json.h"

#include <cstdint>
#include <memory>

namespace tamrix {

class ChatController;
class ChatControllerSession;
class ChatRepository;
class ChatService;
class Clock;
class ContactKeysService;
class ConversationServer;
class CurrentIdentity;
class EncryptionService;
class LocalCacheService;
class MediaAttachmentProcessingService;
class OfflineQueueService;
class RemoteLoggerService;
class UnifiedDecryptService;
class UploadQueueService;
struct ChatControllerServices;

// What one open conversation's controller works with, as the window's services hold it: the
// program fills it from its service graph, the tests from their own accounts, and both build the
// controller through `makeConversationController`, so a port the program sets is set in the tests
// too.
struct ConversationCollaborators {
  Clock& clock;
  LocalCacheService& cache;
  RemoteLoggerService& remoteLogger;
  UploadQueueService& uploads;
  EncryptionService& encryption;
  ContactKeysService& contactKeys;
  UnifiedDecryptService& decrypt;
  const CurrentIdentity& identity;
  ChatService& chat;
  // The text queue; none (or gone) leaves every queue step a no-op.
  OfflineQueueService* offlineQueue = nullptr;
  // Compression and pixel sizes of attachments; none keeps every source as it is.
  MediaAttachmentProcessingService* mediaProcessing = nullptr;
};

// The controller's services and ports over `collaborators`: the stores, the log, the keys, the
// outgoing queues (texts and uploads) and the user's own name on temporary rows.
ChatControllerServices conversationControllerServices(const ConversationCollaborators& collaborators);

// The controller of chat `chatId` over `repository`, wired as the program wires it; not started.
std::unique_ptr<ChatController> makeConversationController(const ConversationCollaborators& collaborators,
                                                           std::shared_ptr<ConversationServer> server,
                                                           ChatControllerSession& session, int64_t chatId,
                                                           ChatRepository& repository, Json initialMembers = nullptr);

}  // namespace tamrix
