/*
 * Implements the message value: names for its enums, copying with changes, access to metadata, and
 * equality with a matching hash. Metadata is kept beside a parsed reading of it, and setMetadata
 * replaces the two together. Code that assigns the JSON directly still gets right answers from
 * meta, at the price of a parse on each call.
 */
#include "features/chat/domain/entities/message.h"

#include <QHashFunctions>

namespace tamrix {
namespace {

// Indexed by the enum's numeric value, so the order here must follow the enum's.
constexpr const char* kTypeNames[] = {"text", "voice", "image", "video", "file", "system", "call"};
constexpr const char* kStatusNames[] = {"sending", "sent", "failed"};

}  // namespace

QString messageTypeName(MessageType type) { return QString::fromLatin1(kTypeNames[static_cast<int>(type)]); }

std::optional<MessageType> messageTypeFromName(const QString& name) {
  // The bound equals the length of the table; a new type has to extend the enum, the table and
  // this number together. Matching is exact, and an unknown name gives nullopt.
  for (int i = 0; i < 7; ++i) {
    if (name == QLatin1String(kTypeNames[i])) return static_cast<MessageType>(i);
  }
  return std::nullopt;
}

QString messageSendStatusName(MessageSendStatus status) {
  return QString::fromLatin1(kStatusNames[static_cast<int>(status)]);
}

std::optional<MessageSendStatus> messageSendStatusFromName(const QString& name) {
  for (int i = 0; i < 3; ++i) {
    if (name == QLatin1String(kStatusNames[i])) return static_cast<MessageSendStatus>(i);
  }
  return std::nullopt;
}

// Since an unset field means "keep", an optional field such as the reply id can be replaced but
// not cleared this way.
Message Message::copyWith(const MessageChanges& c) const {
  Message m = *this;
  if (c.senderName) m.senderName = c.senderName;
  if (c.senderAvatarUrl) m.senderAvatarUrl = c.senderAvatarUrl;
  if (c.isMine) m.isMine = c.isMine;
  if (c.content) m.content = *c.content;
  if (c.timestamp) m.timestamp = *c.timestamp;
  if (c.type) m.type = *c.type;
  if (c.isRead) m.isRead = *c.isRead;
  if (c.isDelivered) m.isDelivered = *c.isDelivered;
  if (c.isSent) m.isSent = *c.isSent;
  if (c.sendStatus) m.sendStatus = *c.sendStatus;
  if (c.errorMessage) m.errorMessage = c.errorMessage;
  if (c.replyToId) m.replyToId = c.replyToId;
  if (c.replyToMessage) m.replyToMessage = c.replyToMessage;
  if (c.attachments) m.attachments = *c.attachments;
  if (c.isEncrypted) m.isEncrypted = *c.isEncrypted;
  if (c.decryptionPending) m.decryptionPending = *c.decryptionPending;
  // A null value also keeps the old metadata. Going through setMetadata renews the reading along
  // with the JSON.
  if (c.metadata && !c.metadata->is_null()) m.setMetadata(std::make_shared<const Json>(*c.metadata));
  if (c.reactions) m.reactions = *c.reactions;
  if (c.isEdited) m.isEdited = *c.isEdited;
  if (c.editedAt) m.editedAt = c.editedAt;
  return m;
}

// An entry that is present but null comes back as a pointer to a null value, not as nullptr. The
// pointer is good only while the metadata object is alive.
const Json* Message::metadataValue(const char* key) const {
  if (!metadata || !metadata->is_object()) return nullptr;
  auto it = metadata->find(key);
  return it == metadata->end() ? nullptr : &*it;
}

MessageMetadata Message::meta() const {
  // Compares pointers, not contents. The reading holds its source alive, so another JSON object
  // cannot turn up at the same address and match by accident.
  if (metadataReading && metadataReading->source == metadata) return metadataReading->fields;
  return MessageMetadata::parse(metadata.get());
}

void Message::setMetadata(std::shared_ptr<const Json> json) {
  // Parsed and copied to the member before the pointer is moved into the reading, as it is empty
  // after that.
  MessageMetadata fields = MessageMetadata::parse(json.get());
  metadata = json;
  metadataReading =
      std::make_shared<const MessageMetadataReading>(MessageMetadataReading{std::move(json), std::move(fields)});
}

bool Message::operator==(const Message& o) const {
  return stableMessageId() == o.stableMessageId() && content == o.content && type == o.type &&
         sendStatus == o.sendStatus && isRead == o.isRead && isDelivered == o.isDelivered &&
         decryptionPending == o.decryptionPending && decryptionError == o.decryptionError && isEdited == o.isEdited &&
         reactions.size() == o.reactions.size() && attachments.size() == o.attachments.size();
}

// Draws on the same fields as operator==, which equal messages need to get equal hashes; a field
// added here alone would break that. An absent decryption error hashes like an empty one, which
// merely allows a collision.
size_t qHash(const Message& m, size_t seed) {
  return qHashMulti(seed, m.stableMessageId(), m.content, static_cast<int>(m.type), static_cast<int>(m.sendStatus),
                    m.isRead, m.isDelivered, m.decryptionPending, m.decryptionError.value_or(QString()), m.isEdited,
                    m.reactions.size(), m.attachments.size());
}

QString Message::toString() const {
  const QString shortContent = content.size() > 20 ? content.left(20) : content;
  // The texts go to a single arg call, so a "%1" inside the content is not taken for a
  // placeholder. The dots follow even when the content was not shortened.
  return QStringLiteral("Message(id: %1, uuid: %2, chatId: %3, senderId: %4, type: MessageType.%5, content: %6...)")
      .arg(QString::number(id), uuid ? *uuid : QStringLiteral("null"), QString::number(chatId),
           QString::number(senderId), messageTypeName(type), shortContent);
}

}  // namespace tamrix
