#pragma once

#include "core/json.h"
#include "features/chat/domain/entities/message.h"
#include "features/conversation/data/conversation_server.h"
#include "logging/leveled_logger.h"
#include "services/crypto/chat_encryption_policy.h"
#include "services/crypto/outgoing_encryption.h"
#include "services/media/media_attachment_processing_service.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tamrix {

class ChatSender;
class ChatSlaLog;
class ChatTimeline;
class Clock;
class CurrentIdentity;
class UnifiedDecryptService;
class UploadQueueService;
struct PendingUpload;

// The named arguments of `addTempFileMessage`.
struct ChatControllerTempFileOptions {
  QString caption;
  std::optional<int> imagePixelWidth = std::nullopt;
  std::optional<int> imagePixelHeight = std::nullopt;
  bool isVideoCircle = false;
  std::optional<QString> localThumbnailPath = std::nullopt;
  std::optional<QString> mediaQuality = std::nullopt;  // the name of a `MediaAttachmentQuality`
  std::optional<Message> replyToMessage = std::nullopt;
  std::optional<QString> replyToMessageId = std::nullopt;
  std::optional<int64_t> sendTapAtMs = std::nullopt;
};

// The named arguments of `sendFileInBackground`.
struct ChatControllerFileSendOptions {
  bool isVideoCircle = false;
  std::optional<QString> localThumbnailPath = std::nullopt;
  MediaAttachmentQuality mediaQuality = MediaAttachmentQuality::original;
  std::optional<QString> replyToMessageId = std::nullopt;
  // The user agreed in the composer to send this file without end-to-end encryption.
  bool plaintextConfirmed = false;
};

// The attachments of one open conversation: the temporary row shown at once, the pipeline behind
// it (compression, the encryption decision, encryption, the upload queue, the post through the
// conversation's sender), progress, cancel and retry, and the temporary rows of voice messages
// whose upload the voice recorder drives. Rows go into the conversation's timeline; the members,
// their encryption decision and the reply target it reaches through `Ports`. After `dispose` no
// new pipeline starts.
class ChatFileSender : public QObject {
  Q_OBJECT
public:
  using TempFileOptions = ChatControllerTempFileOptions;
  using FileSendOptions = ChatControllerFileSendOptions;
  // Larger files are encrypted from disk in chunks instead of in memory.
  static constexpr int64_t kInMemoryEncryptionLimit = 20'971'520;
  static constexpr double kProgressStep = 0.02;
  // How far a file's row goes while its bytes are all sent and the server has not answered yet.
  static constexpr double kSentAwaitingAnswer = 0.99;

  // The window's services the pipeline works with.
  struct Services {
    UploadQueueService& uploads;
    // The uploads' runner and the seals' key lookups; kept while a seal runs.
    std::shared_ptr<ConversationServer> server = nullptr;
    // Optional, both: without them an encrypted decision falls back to plaintext where the
    // policy allows it and fails the row where it does not.
    UnifiedDecryptService* decrypt = nullptr;
    const CurrentIdentity* identity = nullptr;
    // Optional: compression and pixel sizes of attachments; one that keeps every source when none.
    MediaAttachmentProcessingService* media = nullptr;
  };

  // What the other parts of the conversation answer. Every one is required.
  struct Ports {
    std::function<std::optional<int64_t>()> currentUserId;
    // The user's own name on a temporary row; empty gives no name.
    std::function<std::optional<QString>()> currentUserName;
    // The composer's reply target, and taking it away without a repaint of its own.
    std::function<std::optional<Message>()> replyTarget;
    std::function<void()> dropReplyTarget;
    // The chat's members as known now, and loading them when none are.
    std::function<Json()> members;
    std::function<QCoro::Task<void>()> loadMembers;
    // The conversation's outgoing encryption decision, members loaded if need be.
    std::function<QCoro::Task<OutgoingEncryptionDecision>()> decideEncryption;
    std::function<ChatEncryptionPolicyEntry(ChatPolicyMessageType)> policyForType;
  };

  ChatFileSender(Clock& clock, int64_t chatId, ChatTimeline& timeline, ChatSender& sender, ChatSlaLog& sla,
                 Services services, Ports ports, QObject* parent = nullptr);

  // No pipeline starts after this; safe to call more than once.
  void dispose() { _isDisposed = true; }

  // The temporary row of an attachment; its temporary id.
  int64_t addTempFileMessage(std::optional<QString> clientMessageId, QString fileName, int64_t fileSize, bool isImage,
                             QString localPath, QString mimeType, TempFileOptions options = TempFileOptions());
  void updateTempFileDimensions(int64_t tempId, std::optional<int> width, std::optional<int> height);
  // Compresses, encrypts, uploads and posts the attachment of a temporary row; completes once the
  // message is posted or the row is failed, never with an error of its own.
  QCoro::Task<void> sendFileInBackground(QString text, std::optional<QString> clientMessageId, QString filePath,
                                         bool isImage, int64_t tempId, FileSendOptions options = FileSendOptions());
  void updateTempFileProgress(int64_t tempId, double fraction);
  void markTempFileFailed(int64_t tempId, const QString& error);
  // A temporary voice row failed as a voice row (its recording no longer uploading), any other as a
  // file row.
  void markTempRowFailed(int64_t tempId, const QString& error);
  // Whether a queued or running upload of the row was cancelled.
  QCoro::Task<bool> cancelUpload(Message message);
  // Whether the pipeline took the retry of a failed file row over (false: no local file; the text
  // path retries).
  QCoro::Task<bool> retryFailedFileMessage(Message message, std::optional<QString> clientMessageId);

  int64_t addTempVoiceMessage(std::optional<QString> clientMessageId, QString codec, std::chrono::milliseconds duration,
                              QString localPath, std::optional<QString> replyId, int sampleRate, Json waveform);
  void updateTempVoiceProgress(int64_t tempId, double fraction);
  void markTempVoiceFailed(int64_t tempId, const QString& error);

  // The caption, else the file name for a document; images and videos show none.
  static QString resolveTempOutgoingFileContent(const QString& caption, const QString& fileName, bool isImage,
                                                const QString& mimeType);
  // "encrypted_payload" and the uploaded name's extension, else ".jpg" for images and ".bin".
  static QString encryptedPayloadFileName(const QString& uploadedName, bool isImage);

private:
  Message _temporaryRow(int64_t tempId, QString content, MessageType type, const std::optional<Message>& reply,
                        Json metadata) const;
  static QCoro::Task<void> _sendFile(QPointer<ChatFileSender> self, QString text,
                                     std::optional<QString> clientMessageId, QString filePath, bool isImage,
                                     int64_t tempId, FileSendOptions options);
  static QCoro::Task<bool> _retryFile(QPointer<ChatFileSender> self, Message message,
                                      std::optional<QString> clientMessageId);
  std::optional<QString> _extractTempClientMessageId(int64_t tempId) const;
  void _updateTempFilePipelineState(int64_t tempId, const QString& stage, bool uploading);
  // A file row follows its queue entry's state: progress while it uploads, queued again while a
  // failed attempt waits for its retry.
  void _followUpload(int64_t tempId, const PendingUpload& state);
  void _updateTempProcessedFileMeta(int64_t tempId, MediaAttachmentQuality quality,
                                    const MediaProcessingResult& result);
  // Rewrites the sub-map `key` of a temporary row's metadata; false when the row is gone or
  // nothing changed.
  bool _updateTempRowSubmap(int64_t tempId, const char* key, const std::function<void(Json& top, Json& sub)>& write);
  void _ensureUploadRunnerBound();
  MediaAttachmentProcessingService& _media();

  Clock& _clock;
  const int64_t _chatId;
  ChatTimeline& _timeline;
  ChatSender& _sender;
  ChatSlaLog& _sla;
  const Services _services;
  const Ports _ports;
  LeveledLogger _logger{QStringLiteral("ChatController")};
  bool _isDisposed = false;
  bool _uploadRunnerBound = false;
  std::unique_ptr<MediaAttachmentProcessingService> _ownMediaProcessing;
};

}  // namespace tamrix
