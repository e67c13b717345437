/*
 * Turns a realtime event into a change of one message, tells whether a held message is the one
 * meant, and computes what the held message becomes. changeOf first settles edit or deletion, then
 * the chat, then the ids, and only for an edit the new content. names and edited work on that
 * result: the chat's last message is checked with names before the outcome of edited takes its
 * place. Nothing is kept between calls.
 */
#include "features/chat_list/controllers/chat_list_message_changes.h"

#include "features/chat_list/controllers/chat_list_event_reader.h"
#include "features/chat_list/controllers/chat_list_receipts.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

namespace tamrix {

namespace {

void addId(const Json* value, QStringList& ids) {
  // Ids are compared as trimmed text, so "42" and " 42 " give one entry. A blank id would make two
  // unrelated messages match, so it is left out.
  const QString id = mapread::textOr(value).trimmed();
  if (!id.isEmpty() && !ids.contains(id)) ids << id;
}

void addIdsOf(const Json& map, QStringList& ids) {
  if (!map.is_object()) return;
  // All forms go into one list without their key, so an id under `uuid` in the event matches the
  // same value under `client_message_id` in the held message.
  for (const char* key : {"messageId", "message_id", "id", "uuid", "client_message_id", "clientMessageId"})
    addId(mapread::present(map, key), ids);
}

bool encryptedUnread(const Json& message) {
  return (mapread::isTrue(message, "encrypted") || mapread::isTrue(message, "is_encrypted")) &&
         !mapread::isTrue(message, "decrypted");
}

// A text the row can show: not blank, and not a placeholder standing for a ciphertext.
std::optional<QString> readable(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const QString text = toQString(value->get_ref<const std::string&>());
  if (text.trimmed().isEmpty() || text.trimmed().startsWith(QStringLiteral("🔒"))) return std::nullopt;
  return text;
}

}  // namespace

std::optional<ChatListMessageChanges::Change> ChatListMessageChanges::changeOf(const Json& event) {
  if (!event.is_object()) return std::nullopt;
  const QString type = mapread::textAt(event, {"type"}).value_or(QString());
  const QString action = mapread::textAt(event, {"action"}).value_or(QString());
  const Json working = ChatListEventReader::fieldsOf(event);
  Change change;
  // `action` counts only when `type` is empty: a `chat_message_updated` that also carries an
  // action is judged by its status.
  if (type == QLatin1String("chat_message_edited") || (type.isEmpty() && action == QLatin1String("edit"))) {
    change.kind = Kind::edited;
  } else if (type.isEmpty() && action == QLatin1String("delete")) {
    change.kind = Kind::deleted;
  } else if (type == QLatin1String("chat_message_updated")) {
    const QString status = mapread::textAt(working, {"status"}).value_or(QString()).trimmed().toLower();
    if (status == QLatin1String("deleted") || status == QLatin1String("delete"))
      change.kind = Kind::deleted;
    else if (status == QLatin1String("edited") || status == QLatin1String("updated"))
      change.kind = Kind::edited;
    else
      return std::nullopt;
  } else {
    return std::nullopt;
  }
  const std::optional<int64_t> chatId = ChatListEventReader::chatIdOf(event, working);
  if (!chatId) return std::nullopt;
  change.chatId = *chatId;
  addId(mapread::firstPresent(event, {"messageId", "message_id"}), change.messageIds);
  addId(mapread::firstPresent(working, {"messageId", "message_id"}), change.messageIds);
  const Json* message = mapread::present(working, "message");
  // A `message` that is not an object, such as a bare string, counts as absent, and the one on the
  // event itself is tried next.
  if (message && !message->is_object()) message = nullptr;
  if (!message) message = mapread::present(event, "message");
  if (message && !message->is_object()) message = nullptr;
  if (message) addIdsOf(*message, change.messageIds);
  if (change.messageIds.isEmpty()) return std::nullopt;
  // A deletion needs no content, so the search below for a usable text applies to edits alone.
  if (change.kind == Kind::deleted) return change;

  change.text = readable(mapread::present(event, "content"));
  if (!change.text) change.text = readable(mapread::firstPresent(working, {"content", "text"}));
  // An encrypted form outranks a plain text found above: with `text` reset, edited takes the whole
  // new message instead of writing a text into the old one.
  if (message && encryptedUnread(*message)) {
    change.encrypted = *message;
    change.text.reset();
  } else if (!change.text && message) {
    change.text = readable(mapread::firstPresent(*message, {"text", "content"}));
  }
  if (!change.text && !change.encrypted) return std::nullopt;
  return change;
}

bool ChatListMessageChanges::names(const Json& message, const QStringList& ids) {
  if (!message.is_object()) return false;
  QStringList own;
  addIdsOf(message, own);
  for (const QString& id : ids) {
    if (own.contains(id)) return true;
  }
  return false;
}

Json ChatListMessageChanges::edited(const Json& last, const Change& change) {
  if (change.encrypted) {
    Json next = *change.encrypted;
    ChatListReceipts::keepHeldMarks(next, last);
    return next;
  }
  Json next = last.is_object() ? last : Json::object();
  if (change.text) {
    next["text"] = toStd(*change.text);
    // `content` is rewritten only where the held message has it, so the two fields agree and none
    // is added.
    if (next.contains("content")) next["content"] = toStd(*change.text);
    // The new text is known as it reads: an encrypted message the list had not decrypted yet is
    // readable now, and its old ciphertext is not decrypted into the row any more.
    if (encryptedUnread(next)) {
      next["decrypted"] = true;
      for (const char* key : {"decryption_error", "decryption_warning", "decryption_pending"}) next.erase(key);
    }
  }
  next["edited"] = true;
  return next;
}

}  // namespace tamrix
