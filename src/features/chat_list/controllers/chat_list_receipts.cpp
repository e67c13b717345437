/*
 * Turns delivery and read events into receipts and puts their marks on a chat's last message.
 * receiptOf reads an event into a kind, a chat, message ids and a reader; concernsOwnMessages
 * tells whether a read came from someone other than the user; apply writes the marks if the
 * receipt covers the message. keepHeldMarks is a separate path that carries marks from a held
 * message to a fetched copy of it. No state is kept here: the functions work only on what they are
 * passed.
 */
#include "features/chat_list/controllers/chat_list_receipts.h"

#include "features/chat_list/controllers/chat_list_event_reader.h"
#include "features/chat_list/controllers/chat_list_previews.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

namespace tamrix {

namespace {

// Every id a value names: a text or number, or a list of them.
void collectIds(const Json& value, QStringList& out) {
  if (value.is_array()) {
    for (const Json& item : value) collectIds(item, out);
    return;
  }
  const QString id = mapread::textOr(&value).trimmed();
  // Nested lists are flattened and repeats dropped: ["5", ["5", "6"]] gives "5", "6". The order of
  // first appearance stays, and `apply` relies on it when it takes the front id.
  if (!id.isEmpty() && !out.contains(id)) out << id;
}

void collectFrom(const Json& map, QStringList& out) {
  if (!map.is_object()) return;
  for (const char* key : {"messageId", "message_id", "messageIds", "message_ids"}) {
    if (const Json* value = mapread::present(map, key)) collectIds(*value, out);
  }
}

// "0", "-3" and ids that are not whole numbers give nothing, so they can match only as text.
std::optional<int64_t> numericId(const QString& text) {
  bool ok = false;
  const qlonglong id = text.toLongLong(&ok);
  return ok && id > 0 ? std::optional<int64_t>(id) : std::nullopt;
}

}  // namespace

std::optional<ChatListReceipts::Receipt> ChatListReceipts::receiptOf(const Json& event) {
  if (!event.is_object()) return std::nullopt;
  const QString type = mapread::textAt(event, {"type"}).value_or(QString());
  const Json working = ChatListEventReader::fieldsOf(event);
  Receipt receipt;
  if (type == QLatin1String("message_read")) {
    receipt.kind = Kind::read;
  } else if (type == QLatin1String("message_delivered") || type == QLatin1String("messages_delivered")) {
    receipt.kind = Kind::delivered;
  } else if (type == QLatin1String("chat_message_updated")) {
    // An update event is a receipt only if its status says read; with another status it is
    // ignored.
    const QString status = mapread::textAt(working, {"status"}).value_or(QString()).trimmed().toLower();
    if (status != QLatin1String("read") && status != QLatin1String("read_all")) return std::nullopt;
    receipt.kind = Kind::read;
  } else {
    return std::nullopt;
  }
  const std::optional<int64_t> chatId = ChatListEventReader::chatIdOf(event, working);
  if (!chatId) return std::nullopt;
  receipt.chatId = *chatId;
  // The ids are gathered from all three places without repeats. The list may stay empty, and
  // `apply` then refuses the receipt.
  collectFrom(event, receipt.messageIds);
  collectFrom(working, receipt.messageIds);
  if (const Json* metadata = mapread::present(working, "metadata")) collectFrom(*metadata, receipt.messageIds);
  if (const Json* reader = mapread::firstPresent(working, {"readBy", "userId", "user_id"}))
    receipt.readerId = safeInt(*reader);
  if (!receipt.readerId) {
    if (const Json* reader = mapread::present(event, "userId")) receipt.readerId = safeInt(*reader);
  }
  receipt.readerSlot = mapread::textOr(mapread::firstPresent(working, {"slot_id", "slotId"})).trimmed();
  return receipt;
}

bool ChatListReceipts::concernsOwnMessages(const Receipt& receipt, std::optional<int64_t> userId, const QString& slot) {
  if (receipt.kind != Kind::read) return true;
  // The user's own reading, known by id or by slot, does not show that others read the user's
  // messages. Reader 7 for user 7 gives false; a reader who cannot be told counts as someone else.
  const bool byMe =
      (receipt.readerId && *receipt.readerId >= 1 && userId && *receipt.readerId == *userId) ||
      (!receipt.readerSlot.isEmpty() && receipt.readerSlot.compare(slot.trimmed(), Qt::CaseInsensitive) == 0);
  return !byMe;
}

bool ChatListReceipts::isRead(const Json& message) {
  return mapread::isTrue(message, "is_read") || mapread::isTrue(message, "isRead") ||
         mapread::present(message, "read_at") || mapread::present(message, "readAt");
}

bool ChatListReceipts::isDelivered(const Json& message) {
  return mapread::present(message, "delivered_at") || mapread::present(message, "deliveredAt");
}

bool ChatListReceipts::apply(Json& lastMessage, const Receipt& receipt, const QString& now) {
  if (!lastMessage.is_object() || receipt.messageIds.isEmpty()) return false;
  // A read message takes no further marks, so a repeated receipt reports no change. A delivered
  // one can still become read.
  if (isRead(lastMessage)) return false;
  if (receipt.kind == Kind::delivered && isDelivered(lastMessage)) return false;
  QStringList own;
  for (const char* key : {"id", "message_id", "messageId", "uuid", "client_message_id", "clientMessageId"}) {
    if (const Json* value = mapread::present(lastMessage, key)) collectIds(*value, own);
  }
  const std::optional<int64_t> ownNumber = own.isEmpty() ? std::nullopt : numericId(own.front());
  bool covered = false;
  for (const QString& id : receipt.messageIds) {
    if (own.contains(id)) covered = true;
    const std::optional<int64_t> named = numericId(id);
    // A numeric receipt covers everything up to the id it names: message 40 is covered by 45 but
    // not by 39. Other ids need the exact match above.
    if (named && ownNumber && *ownNumber <= *named) covered = true;
    if (covered) break;
  }
  if (!covered) return false;
  if (receipt.kind == Kind::read) {
    lastMessage["is_read"] = true;
    if (!mapread::present(lastMessage, "read_at")) lastMessage["read_at"] = toStd(now);
  }
  // A message that was read must also have arrived, so a read receipt fills in a missing delivery
  // time as well.
  if (!isDelivered(lastMessage)) lastMessage["delivered_at"] = toStd(now);
  return true;
}

void ChatListReceipts::keepHeldMarks(Json& fetchedLast, const Json& heldLast) {
  if (!fetchedLast.is_object() || !heldLast.is_object()) return;
  const std::optional<QString> fetched = ChatListPreviews::messageIdentity(fetchedLast);
  // Marks pass only between two forms of the same message. They are only added: what the fetched
  // one already has is neither removed nor overwritten.
  if (!fetched || fetched != ChatListPreviews::messageIdentity(heldLast)) return;
  if (isRead(heldLast) && !isRead(fetchedLast)) {
    fetchedLast["is_read"] = true;
    if (const Json* at = mapread::firstPresent(heldLast, {"read_at", "readAt"})) fetchedLast["read_at"] = *at;
  }
  if (isDelivered(heldLast) && !isDelivered(fetchedLast)) {
    if (const Json* at = mapread::firstPresent(heldLast, {"delivered_at", "deliveredAt"}))
      fetchedLast["delivered_at"] = *at;
  }
}

}  // namespace tamrix
