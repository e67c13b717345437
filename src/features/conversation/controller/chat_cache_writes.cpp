/*
 * Turns what happens to messages in one chat into changes of that chat's cached rows. Single
 * messages are written, patched or deleted by id, whereas status receipts walk the rows from the
 * newest back and replace those that still lack a mark. Flags and text are written under more than
 * one key spelling, and the flag checks accept either spelling. Snapshots, edits and deletions log
 * a `std::exception` from the cache and carry on.
 */
#include "features/conversation/controller/chat_cache_writes.h"

#include "features/conversation/controller/message_cache_form.h"
#include "services/storage/local_cache_service.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

namespace tamrix {
namespace {

// Trims the ids, drops blank ones and keeps the first of any repeats in their order: [" 7", "7",
// ""] becomes ["7"], so a row is not patched or deleted twice under the same id.
QStringList cleanedIds(const QStringList& ids) {
  QStringList out;
  for (const QString& id : ids) {
    const QString trimmed = id.trimmed();
    if (!trimmed.isEmpty() && !out.contains(trimmed)) out << trimmed;
  }
  return out;
}

bool isTrueFlag(const Json& entry, const char* key) { return mapread::isTrue(entry, key); }

}  // namespace

ChatCacheWrites::ChatCacheWrites(LocalCacheService& cache, int64_t chatId) : _cache(cache), _chatId(chatId) {}

void ChatCacheWrites::persistSnapshot(const Message& message) {
  try {
    _cache.cacheNewMessage(_chatId, MessageCacheForm::messageToCacheMap(message));
  } catch (const std::exception& e) {
    _logger.warning(
        QStringLiteral("⚠️ Failed to persist message snapshot to cache: %1").arg(QString::fromUtf8(e.what())));
  }
}

void ChatCacheWrites::persistEdit(const QStringList& ids, const QString& text, const QDateTime& editedAt) {
  const QStringList cleaned = cleanedIds(ids);
  if (cleaned.isEmpty()) return;
  // One patch serves all the ids, so every entry of the message gets the same text and edit time.
  // The time is written as `editedAt` carries it, without conversion to UTC.
  const Json patch{{"text", toStd(text)},
                   {"content", toStd(text)},
                   {"edited", true},
                   {"is_edited", true},
                   {"edited_at", toStd(editedAt.toString(Qt::ISODateWithMs))}};
  for (const QString& id : cleaned) {
    // The try sits inside the loop, so an id that fails does not keep the remaining ones from
    // being patched.
    try {
      _cache.updateCachedMessage(_chatId, id, patch);
    } catch (const std::exception& e) {
      _logger.warning(
          QStringLiteral("⚠️ Failed to persist message edit to cache: %1").arg(QString::fromUtf8(e.what())));
    }
  }
}

void ChatCacheWrites::deleteByIds(const QStringList& ids) {
  for (const QString& id : cleanedIds(ids)) {
    try {
      _cache.deleteCachedMessage(_chatId, id);
    } catch (const std::exception& e) {
      _logger.warning(
          QStringLiteral("⚠️ Failed to delete message from cache: %1").arg(QString::fromUtf8(e.what())));
    }
  }
}

void ChatCacheWrites::persistDelivered(const QString& messageId) {
  _cache.updateCachedMessage(_chatId, messageId, Json{{"is_delivered", true}, {"isDelivered", true}});
}

void ChatCacheWrites::persistStatusUpTo(const QDateTime& upTo, int64_t senderId, bool markRead) {
  // Receipts only ever reach further back, so a message of the sender within the bound that
  // already carries the marks was reached by an earlier receipt, and every older one with it:
  // the walk stops there, and a receipt reads about the messages it marks.
  _cache.visitCachedMessagesNewestFirst(_chatId, [&](const Json& entry) {
    LocalCacheService::MessageVisit step;
    const Json* senderValue = mapread::firstPresent(entry, {"sender_id", "senderId", "user_id", "userId"});
    const std::optional<int64_t> sender = senderValue ? safeInt(*senderValue) : std::nullopt;
    // An empty optional never equals a number, so an entry with a missing or unreadable sender is
    // passed over like one from somebody else.
    if (sender != senderId) return step;
    const std::optional<QDateTime> time = MessageCacheForm::parseCachedMessageTimestamp(entry);
    // The bound is inclusive: an entry stamped exactly `upTo` is still marked.
    if (!time || *time > upTo) return step;
    // Without `markRead` the read half counts as done, so the delivered mark alone decides. Take
    // an entry that is delivered but unread: a delivery receipt stops there, while a read receipt
    // gets `read` false, adds only the two read keys and goes on to older entries.
    const bool read = !markRead || isTrueFlag(entry, "is_read") || isTrueFlag(entry, "isRead");
    const bool delivered = isTrueFlag(entry, "is_delivered") || isTrueFlag(entry, "isDelivered");
    if (read && delivered) {
      step.stop = true;
      return step;
    }
    Json copy = entry;
    if (!read) {
      copy["is_read"] = true;
      copy["isRead"] = true;
    }
    if (!delivered) {
      copy["is_delivered"] = true;
      copy["isDelivered"] = true;
    }
    step.replacement = std::move(copy);
    return step;
  });
}

}  // namespace tamrix
