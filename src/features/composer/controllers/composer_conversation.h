#pragma once

#include "core/json.h"
#include "features/chat/domain/entities/message.h"
#include "services/crypto/chat_encryption_policy.h"
#include "services/crypto/outgoing_encryption.h"
#include "services/media/media_processing_result.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace tamrix {

// The temporary row of a staged file, shown the moment the composer hands it over.
struct ComposerFileRow {
  QString clientMessageId;
  QString name;
  int64_t size = 0;
  bool isImage = false;
  QString path;
  QString mimeType;
  QString caption;
  bool isVideoCircle = false;
  std::optional<QString> localThumbnailPath = std::nullopt;
  std::optional<QString> mediaQuality = std::nullopt;  // the name of a `MediaAttachmentQuality`
  std::optional<Message> replyToMessage = std::nullopt;
  std::optional<QString> replyToMessageId = std::nullopt;
  std::optional<int64_t> sendTapAtMs = std::nullopt;
};

// The send of a file whose temporary row is shown.
struct ComposerFileSend {
  QString caption;
  QString clientMessageId;
  QString path;
  bool isImage = false;
  int64_t tempId = 0;
  bool isVideoCircle = false;
  std::optional<QString> localThumbnailPath = std::nullopt;
  MediaAttachmentQuality mediaQuality = MediaAttachmentQuality::original;
  std::optional<QString> replyToMessageId = std::nullopt;
  // The user agreed in the composer to send this file without end-to-end encryption.
  bool plaintextConfirmed = false;
};

// The temporary row of a recorded voice message, whose upload the composer's voice module drives.
struct ComposerVoiceRow {
  QString clientMessageId;
  QString codec;
  std::chrono::milliseconds duration{0};
  QString path;
  std::optional<QString> replyToMessageId = std::nullopt;
  int sampleRate = 48000;
  Json waveform = Json::array();
};

// What the composer reaches of the open conversation it writes into: the reply and edit targets,
// the rows, the outgoing encryption state and its question, and the sends of texts, files and
// voice messages. The conversation fills it in; the composer knows nothing else of it. `changed`
// fires whenever the conversation's state changed (at most once per turn of the event loop).
class ComposerConversation : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;

  // --- Reply and edit targets ---
  virtual std::optional<Message> replyingTo() const = 0;
  virtual std::optional<Message> editingMessage() const = 0;
  virtual void setReplyingTo(const std::optional<Message>& message) = 0;
  virtual void clearReply() = 0;
  virtual void clearEditing() = 0;

  // --- Rows ---
  // The rows as the conversation lists them, oldest first.
  virtual QList<Message> messages() const = 0;
  // The row out of the list and the cache, without a server call.
  virtual void removeLocalMessage(const Message& message) = 0;
  virtual QString generateClientMessageId() = 0;

  // --- The outgoing encryption ---
  virtual OutgoingEncryptionMode composeEncryptionMode() const = 0;
  virtual ChatEncryptionPolicyEntry policyForType(ChatPolicyMessageType type) const = 0;
  virtual QCoro::Task<void> refreshComposeEncryptionMode() = 0;
  virtual QCoro::Task<void> refreshGroupComposeSecuritySummary() = 0;
  // Never fails.
  virtual QCoro::Task<OutgoingEncryptionDecision> resolveOutgoingEncryptionDecision() = 0;
  // Allows plaintext on failure for one kind, at once and then on the server.
  virtual QCoro::Task<void> updateEncryptionPolicyForType(ChatPolicyMessageType type) = 0;

  // --- Texts ---
  virtual void sendTyping(bool isTyping) = 0;
  // A text the user typed for this send and that left the field: its temporary row shows before
  // this returns; completes with whether the server took it.
  virtual QCoro::Task<bool> sendTypedText(QString text, bool plaintextConfirmed) = 0;
  virtual QCoro::Task<void> retryMessage(Message message, bool plaintextConfirmed) = 0;
  // None on success; else the text to show.
  virtual QCoro::Task<std::optional<QString>> editMessageText(Message message, QString newText) = 0;

  // --- Files ---
  // The temporary row's id.
  virtual int64_t addTempFileMessage(ComposerFileRow row) = 0;
  virtual void updateTempFileDimensions(int64_t tempId, std::optional<int> width, std::optional<int> height) = 0;
  // Completes once the message is posted or its row is failed, never with an error of its own.
  virtual QCoro::Task<void> sendFileInBackground(ComposerFileSend send) = 0;

  // --- Voice messages ---
  virtual int64_t addTempVoiceMessage(ComposerVoiceRow row) = 0;
  virtual void updateTempVoiceProgress(int64_t tempId, double fraction) = 0;
  virtual void markTempVoiceFailed(int64_t tempId, const QString& error) = 0;
  // The server's copy of the voice message in its temporary row's place.
  virtual void replaceTempVoiceMessage(int64_t tempId, const Json& response, QString clientMessageId) = 0;

Q_SIGNALS:
  void changed();
};

}  // namespace tamrix
