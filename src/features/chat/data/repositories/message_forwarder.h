#pragma once

#include "core/json.h"
#include "core/result.h"
#include "features/chat/domain/entities/message.h"
#include "services/crypto/chat_encryption_policy.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tamrix {

class ApiService;
class ChatRemoteDataSourceImpl;
class CurrentIdentity;
class LeveledLogger;
class LocalCacheService;
class SearchServiceBinding;
class UnifiedDecryptService;
class UploadQueueService;

// Forwards one message of a conversation to another chat, the way the message allows:
//  - neither encrypted nor carrying an encrypted file: the server copies it;
//  - encrypted without encrypted media (voice messages and calls included): its decrypted text and
//    file id are sent anew through the conversation's body builder, so they are encrypted for the
//    target chat's members;
//  - encrypted media with complete crypto metadata: the file key is unwrapped here and wrapped
//    again for the target chat's devices, and a new message points at the same stored file;
//  - otherwise the file is downloaded, decrypted in a private folder, encrypted again for the
//    target chat, uploaded through the upload queue, and a new message points at the new file.
// In an encrypted target a media caption never travels in the file message's plain `text`: it
// follows as its own encrypted text message. The conversation's repository owns one and hands it
// its own body builder and member lookup.
class MessageForwarder {
public:
  // The conversation's body builder: the body of a message to `chatId` with `text` (encrypted for
  // the chat's members when `encryptText` and the chat's keys allow it, else plaintext with the
  // mode and reason recorded, under the chat's plaintext rule), `fileId` as `file_id` when given,
  // `replyToMessageId` as `reply_to_message_id` when not empty, and `extra` laid over the body.
  // Throws `EncryptionRequiredException` where the chat's policy forbids the plaintext it would give.
  using BuildOutgoingMessageBody =
      std::function<QCoro::Task<Json>(int64_t chatId, QString text, Json extra, bool encryptText,
                                      std::optional<Json> fileId, std::optional<QString> replyToMessageId)>;
  // The conversation's member lookup: the member maps of `chatId` (memory, then the local cache,
  // then the server), possibly empty.
  using ResolveMembersForOutgoingMessage = std::function<QCoro::Task<Json>(int64_t chatId)>;

  static constexpr int64_t kMaxReuploadBytes = 20'971'520;
  static constexpr std::chrono::seconds kPolicySnapshotLife{30};

  struct Collaborators {
    ChatRemoteDataSourceImpl& remote;
    UnifiedDecryptService& decrypt;
    ApiService& api;
    CurrentIdentity& identity;
    UploadQueueService& uploads;
    LocalCacheService* cache = nullptr;  // none: nothing is cached
    // The window's search service, read at each forward; while it holds none nothing is indexed.
    const SearchServiceBinding& search;
    BuildOutgoingMessageBody buildOutgoingMessageBody;
    ResolveMembersForOutgoingMessage resolveMembersForOutgoingMessage;
    // Where the private folders of a re-upload are made (0700 each, removed in every outcome);
    // the program's private temporary folder when empty.
    QString tempRoot;
  };

  explicit MessageForwarder(Collaborators collaborators);
  ~MessageForwarder();
  MessageForwarder(const MessageForwarder&) = delete;
  MessageForwarder& operator=(const MessageForwarder&) = delete;

  QCoro::Task<Result<Message>> forwardMessageFromSource(int64_t sourceChatId, Message message, int64_t targetChatId);
  // The server-side copy of a message.
  QCoro::Task<Result<Message>> forwardMessage(int64_t sourceChatId, QString messageId, int64_t targetChatId);

  // --- the rules of a forward, public for tests ---
  static std::optional<Json> _extractForwardFileInfo(const Message& message);
  std::optional<QString> _resolveForwardFileUrl(const Message& message, const Json& info) const;
  static std::optional<QString> _resolveForwardMediaCaption(const Message& message);
  static Json _buildForwardMetadata(int64_t sourceChatId, const Message& message);
  static std::optional<QString> _resolveForwardText(const Message& message);
  static std::optional<Json> _resolveForwardFileId(const Message& message);
  static ChatPolicyMessageType _resolveForwardMediaPolicyType(const Message& message, const Json& info);
  static QString _resolveForwardUploadFileName(const Message& message, const Json& info);
  // ".jpg" for "PHOTO.JPG"; empty when the name has no usable extension.
  static QString _safeUploadExtension(const QString& name);
  static std::optional<int64_t> _resolveForwardFileSizeBytes(const Json& info);

private:
  struct ForwardFileEncryptionPayload {
    QString nonce;
    QString mac;
    Json encryptedKeys;      // a map or null
    Json encryptedKeysMeta;  // a map or null
  };
  struct UploadContract {
    QString fileId;
    Json requestExtra;
  };
  class PrivateFolder;

  QCoro::Task<Message> _forwardEncryptedMediaMessage(int64_t sourceChatId, Message message, int64_t targetChatId);
  QCoro::Task<Message> _legacyForwardEncryptedMediaWithReupload(int64_t sourceChatId, Message message,
                                                                int64_t targetChatId);
  QCoro::Task<Message> _sendAnew(int64_t sourceChatId, Message message, int64_t targetChatId);
  // Posts a media body; in an encrypted target the caption follows as its own encrypted message.
  QCoro::Task<Message> _postMedia(int64_t targetChatId, Json extra, std::optional<Json> fileId,
                                  std::optional<QString> caption, bool fileEncrypted, Json forwardMetadata);
  QCoro::Task<QString> _materializeForwardMediaFile(Message message, std::shared_ptr<PrivateFolder> folder);
  QCoro::Task<QString> _downloadForwardFileToTempFile(QString fileName, QString url, QString folder);
  static std::optional<ForwardFileEncryptionPayload> _extractForwardFileEncryptionPayload(const Json& info);
  QCoro::Task<UploadContract> _uploadFileWithContract(int64_t chatId, QString path, QString fileName, QString mime,
                                                      ChatPolicyMessageType policyType);
  QCoro::Task<ChatEncryptionPolicy> _chatPolicy(int64_t chatId);
  void _ensureUploadRunnerBound();
  std::shared_ptr<PrivateFolder> _makeFolder(const QString& prefix) const;
  QCoro::Task<void> _indexForSearch(int64_t chatId, Json message);
  void _cache(int64_t chatId, const Json& message, const QString& label);
  Message _map(const Json& message) const;

  Collaborators _c;
  std::unique_ptr<LeveledLogger> _log;
  std::unique_ptr<QNetworkAccessManager> _http;
  bool _uploadRunnerBound = false;
};

}  // namespace tamrix
