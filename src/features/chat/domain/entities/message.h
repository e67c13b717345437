#pragma once

#include "core/json.h"
#include "features/chat/domain/entities/message_entity.h"
#include "features/chat/domain/entities/message_metadata.h"
#include "features/chat/domain/entities/reaction.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

namespace tamrix {

// The index is what code switching on the kind uses; the stored form is the name.
enum class MessageType { text = 0, voice = 1, image = 2, video = 3, file = 4, system = 5, call = 6 };
enum class MessageSendStatus { sending, sent, failed };

QString messageTypeName(MessageType type);
std::optional<MessageType> messageTypeFromName(const QString& name);
QString messageSendStatusName(MessageSendStatus status);
std::optional<MessageSendStatus> messageSendStatusFromName(const QString& name);

struct Message;

// `Message::metadata` and its reading, kept together so a reading never outlives its JSON.
struct MessageMetadataReading {
  std::shared_ptr<const Json> source;
  MessageMetadata fields;
};

// The fields `Message::copyWith` may replace; an unset field keeps the old value.
struct MessageChanges {
  std::optional<QString> senderName = std::nullopt;
  std::optional<QString> senderAvatarUrl = std::nullopt;
  std::optional<bool> isMine = std::nullopt;
  std::optional<QString> content = std::nullopt;
  std::optional<QDateTime> timestamp = std::nullopt;
  std::optional<MessageType> type = std::nullopt;
  std::optional<bool> isRead = std::nullopt;
  std::optional<bool> isDelivered = std::nullopt;
  std::optional<bool> isSent = std::nullopt;
  std::optional<MessageSendStatus> sendStatus = std::nullopt;
  std::optional<QString> errorMessage = std::nullopt;
  std::optional<int64_t> replyToId = std::nullopt;
  std::shared_ptr<const Message> replyToMessage = nullptr;
  std::optional<QStringList> attachments = std::nullopt;
  std::optional<bool> isEncrypted = std::nullopt;
  std::optional<bool> decryptionPending = std::nullopt;
  std::optional<Json> metadata = std::nullopt;
  std::optional<QList<Reaction>> reactions = std::nullopt;
  std::optional<bool> isEdited = std::nullopt;
  std::optional<QDateTime> editedAt = std::nullopt;
};

// The one in-memory form of a chat message. A value: lists and maps are shared between copies
// and never changed in place after construction. Built by `MessageMapper`, by the controllers for
// temporary rows, and by `copyWith`.
struct Message {
  int64_t id = 0;
  std::optional<QString> uuid;
  int64_t chatId = 0;
  int64_t senderId = 0;
  std::optional<QString> senderName;
  std::optional<QString> senderAvatarUrl;
  std::optional<bool> isMine;
  QString content;
  // Times are UTC inside; shown in local time.
  QDateTime timestamp = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
  MessageType type = MessageType::text;
  bool isRead = false;
  bool isDelivered = false;
  bool isSent = true;
  MessageSendStatus sendStatus = MessageSendStatus::sent;
  std::optional<QString> errorMessage;
  std::optional<int64_t> replyToId;
  std::shared_ptr<const Message> replyToMessage;
  QStringList attachments;
  bool isEncrypted = false;
  bool decryptionPending = false;
  std::optional<QString> decryptionError;
  // A JSON object, never an empty one: null rather than empty.
  std::shared_ptr<const Json> metadata;
  QList<Reaction> reactions;
  bool isForwarded = false;
  std::optional<int64_t> forwardedFromChatId;
  std::optional<QString> forwardedFromMessageId;
  std::optional<int64_t> forwardedFromSenderId;
  std::optional<QString> forwardedFromSenderName;
  bool isEdited = false;
  std::optional<QDateTime> editedAt;
  bool isEmojiOnly = false;
  int64_t emojiCount = 0;
  bool isInNotes = false;
  std::optional<QString> notesEntryId;
  std::shared_ptr<const Json> notesSourceRef;
  std::optional<QList<MessageEntity>> entities;
  // The reading of `metadata` made by `setMetadata` (as `MessageMapper` does); read it through
  // `meta()`, which reads again when `metadata` was replaced on its own.
  std::shared_ptr<const MessageMetadataReading> metadataReading;

  static Message empty() { return Message{}; }

  // The identity of a message everywhere: `uuid` when set, else the decimal id.
  QString stableMessageId() const { return uuid ? *uuid : QString::number(id); }

  Message copyWith(const MessageChanges& changes) const;

  // A metadata entry, or nullptr.
  const Json* metadataValue(const char* key) const;

  // The typed entries of `metadata`.
  MessageMetadata meta() const;
  // Replaces `metadata` and reads it once.
  void setMetadata(std::shared_ptr<const Json> json);

  // Equality looks at what a rendered row depends on; sender, time, metadata and the contents of
  // the reactions and attachments do not take part.
  bool operator==(const Message& other) const;

  QString toString() const;
};

size_t qHash(const Message& m, size_t seed = 0);

}  // namespace tamrix
