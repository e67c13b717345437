/*
 * Turns a message into the JSON object kept in the cache, and reads back what is needed to find
 * and date such an entry. Metadata is laid down first and the message's fields are written over
 * it, so the order of writes decides which value stays. Times go out as ISO text with
 * milliseconds, the text form the timestamp reader parses; that reader also takes numeric counts.
 */
#include "features/conversation/controller/message_cache_form.h"

#include "features/chat/data/mappers/message_mapper.h"
#include "features/conversation/controller/chat_message_merge.h"
#include "utils/map_readers.h"

#include <cmath>

namespace tamrix {
namespace {

// The range of representable times, in milliseconds either side of the epoch (100,000,000 days).
constexpr int64_t kMaxTimeMs = 8'640'000'000'000'000;
constexpr int64_t kSecondsUpTo = 1'000'000'000'000;

QString isoText(const QDateTime& time) { return time.toString(Qt::ISODateWithMs); }

bool blank(const std::optional<QString>& text) { return !text || text->trimmed().isEmpty(); }

// Counts up to 10^12, negative ones included, are seconds: 1,700,000,000 becomes 1,700,000,000,000
// ms, while 1,700,000,000,000 is taken as milliseconds already. The lower bound is tested before
// the multiplication, which therefore cannot overflow; the upper side needs no such test, as 10^12
// seconds give 10^15 ms.
std::optional<QDateTime> fromCount(int64_t count) {
  int64_t ms = 0;
  if (count <= kSecondsUpTo) {
    if (count < -kMaxTimeMs / 1000) return std::nullopt;
    ms = count * 1000;
  } else {
    ms = count;
  }
  if (ms > kMaxTimeMs || ms < -kMaxTimeMs) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

}  // namespace

// A null pointer and JSON null give none, but another non-object such as an array gives an empty
// object, so callers can iterate keys without checking the type.
std::optional<Json> MessageCacheForm::jsonSafeMapClone(const Json* map) {
  if (!map || map->is_null()) return std::nullopt;
  // Every value of our JSON type is a JSON value already; a copy is the deep copy.
  if (map->is_object()) return *map;
  return Json::object();
}

QStringList MessageCacheForm::jsonSafeStringListClone(const QStringList& list) { return QStringList(list); }

QString MessageCacheForm::sanitizeMalformedUtf16(const QString& text) {
  return MessageMapper::sanitizeMalformedUtf16(text);
}

// Id 42 with uuid " 42 " gives just "42"; zero and negative ids are left out.
QStringList MessageCacheForm::buildCacheCandidateIds(std::optional<int64_t> id, const std::optional<QString>& uuid) {
  QStringList ids;
  const QString trimmed = uuid.value_or(QString()).trimmed();
  if (!trimmed.isEmpty()) ids << trimmed;
  if (id && *id > 0) {
    const QString text = QString::number(*id);
    if (!ids.contains(text)) ids << text;
  }
  return ids;
}

std::optional<QDateTime> MessageCacheForm::parseCachedMessageTimestamp(const Json& entry) {
  const Json* raw = mapread::firstPresent(entry, {"created_at", "createdAt", "timestamp"});
  if (!raw) return std::nullopt;
  // Tested before the signed branch, because `is_number_integer` also accepts unsigned values, and
  // one above the int64 range would turn negative in `get<int64_t>`.
  if (raw->is_number_unsigned()) {
    const uint64_t value = raw->get<uint64_t>();
    if (value > static_cast<uint64_t>(kMaxTimeMs)) return std::nullopt;
    return fromCount(static_cast<int64_t>(value));
  }
  if (raw->is_number_integer()) return fromCount(raw->get<int64_t>());
  if (raw->is_number_float()) {
    const double value = std::trunc(raw->get<double>());
    // Casting a NaN or out-of-range double to int64 is undefined, so both are refused first; the
    // fraction is already cut, 12.9 counting as 12.
    if (!std::isfinite(value) || std::fabs(value) > static_cast<double>(kMaxTimeMs)) return std::nullopt;
    return fromCount(static_cast<int64_t>(value));
  }
  const QString text = raw->is_string() ? toQString(raw->get<std::string>()) : toQString(raw->dump());
  QDateTime time = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
  if (!time.isValid()) return std::nullopt;
  return time;
}

Json MessageCacheForm::messageToCacheMap(const Message& m) {
  Json map = Json::object();
  const std::optional<Json> metadata = jsonSafeMapClone(m.metadata.get());
  if (metadata) {
    for (auto it = metadata->begin(); it != metadata->end(); ++it) map[it.key()] = *it;
  }
  map["id"] = m.id;
  if (!blank(m.uuid)) {
    map["uuid"] = toStd(*m.uuid);
    map["message_id"] = toStd(*m.uuid);
  }
  map["chat_id"] = m.chatId;
  map["sender_id"] = m.senderId;
  if (m.senderName) {
    map["sender_full_name"] = toStd(*m.senderName);
    map["sender_name"] = toStd(*m.senderName);
  }
  if (m.senderAvatarUrl) map["sender_avatar_url"] = toStd(*m.senderAvatarUrl);
  if (m.isMine) map["is_mine"] = *m.isMine;
  map["text"] = toStd(m.content);
  map["content"] = toStd(m.content);
  const std::string time = toStd(isoText(m.timestamp));
  map["created_at"] = time;
  map["timestamp"] = time;
  map["type"] = toStd(messageTypeName(m.type));
  map["is_read"] = m.isRead;
  map["isRead"] = m.isRead;
  map["is_delivered"] = m.isDelivered;
  map["isDelivered"] = m.isDelivered;
  map["is_sent"] = m.isSent;
  map["isSent"] = m.isSent;
  map["send_status"] = toStd(messageSendStatusName(m.sendStatus));
  map["encrypted"] = m.isEncrypted;
  if (!m.attachments.isEmpty()) {
    Json list = Json::array();
    for (const QString& a : jsonSafeStringListClone(m.attachments)) list.push_back(toStd(a));
    map["attachments"] = std::move(list);
    map["has_file"] = true;
  }
  if (metadata && !metadata->empty()) map["metadata"] = *metadata;
  if (auto clientId = ChatMessageMerge::normalizedClientMessageId(m)) map["client_message_id"] = toStd(*clientId);
  if (m.isEdited) {
    map["edited"] = true;
    map["is_edited"] = true;
    if (m.editedAt) map["edited_at"] = toStd(isoText(*m.editedAt));
  }
  const Message* preview = m.replyToMessage.get();
  const bool previewHasUuid = preview && !blank(preview->uuid);
  if (m.replyToId) {
    map["reply_to_id"] = *m.replyToId;
    // The preview's uuid is preferred over the numeric id: reply id 7 is written here as the text
    // "7" only when the preview has no uuid, while `reply_to_id` stays the number 7.
    map["reply_to_message_id"] = previewHasUuid ? toStd(*preview->uuid) : std::to_string(*m.replyToId);
  } else if (previewHasUuid) {
    map["reply_to_message_id"] = toStd(*preview->uuid);
  }
  if (preview) {
    // Placeholder text is not stored, so a later read cannot take it for the quoted message's own
    // words.
    const bool realText = !ChatMessageMerge::isReplyPreviewPlaceholderText(preview->content);
    if (realText) map["reply_to_message_text"] = toStd(preview->content);
    if (!blank(preview->senderName)) map["reply_to_message_sender_name"] = toStd(*preview->senderName);
    Json reply = Json::object();
    if (previewHasUuid) reply["id"] = toStd(*preview->uuid);
    if (realText) reply["text"] = toStd(preview->content);
    if (!blank(preview->senderName)) reply["sender_full_name"] = toStd(*preview->senderName);
    if (preview->senderId > 0) reply["sender_id"] = preview->senderId;
    map["reply_to_message"] = std::move(reply);
  }
  return map;
}

}  // namespace tamrix
