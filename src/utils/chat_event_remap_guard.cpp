/*
 * Decides from loosely typed JSON maps whether a message may move to its sender's direct chat.
 * Each field is looked up under its snake_case and camelCase spellings, then reduced to lower-case
 * text, a boolean or an integer before it is compared. The message check is a chain of vetoes: a
 * field that is missing or unreadable vetoes nothing, and the first one that speaks against the
 * move ends it. The chat check works the other way round and needs an explicit "direct".
 */
#include "utils/chat_event_remap_guard.h"

#include "utils/map_readers.h"

#include <initializer_list>

namespace tamrix {

namespace {

// The first key whose value is not null; a present blank value ends the search there.
const Json* firstOf(const Json& map, std::initializer_list<const char*> keys) {
  return mapread::firstPresent(map, keys);
}

}  // namespace

std::optional<QString> ChatEventRemapGuard::_normalizedValue(const Json* value) {
  const std::optional<QString> text = mapread::textForm(value);
  if (!text) return std::nullopt;
  const QString normalized = text->trimmed().toLower();
  if (normalized.isEmpty()) return std::nullopt;
  return normalized;
}

std::optional<bool> ChatEventRemapGuard::_parseBoolValue(const Json* value) {
  const std::optional<QString> normalized = _normalizedValue(value);
  if (!normalized) return std::nullopt;
  if (*normalized == QLatin1String("true") || *normalized == QLatin1String("1") || *normalized == QLatin1String("yes"))
    return true;
  if (*normalized == QLatin1String("false") || *normalized == QLatin1String("0") || *normalized == QLatin1String("no"))
    return false;
  return std::nullopt;
}

// The value goes through its text form, so 42 and " 42 " both give 42, while "4x" and numbers
// beyond 64 bits give none.
std::optional<int64_t> ChatEventRemapGuard::_parseIntValue(const Json* value) {
  const std::optional<QString> text = mapread::textForm(value);
  if (!text) return std::nullopt;
  const QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  bool ok = false;
  const qlonglong parsed = trimmed.toLongLong(&ok);
  if (!ok) return std::nullopt;
  return static_cast<int64_t>(parsed);
}

bool ChatEventRemapGuard::_hasSpecialMessageMarkers(const Json& message) {
  // Comparing the optional with true keeps an absent or unreadable flag from counting as set.
  if (_parseBoolValue(firstOf(message, {"imported_by_connector", "importedByConnector"})) == true) return true;
  if (_normalizedValue(firstOf(message, {"entity_type", "entityType"})) == QStringLiteral("task")) return true;
  // Each spelling is tested by itself, since `firstOf` would stop at a blank one: with
  // "linked_task_id" blank and "linkedTaskId" 7 the message still counts as marked.
  for (const char* key :
       {"linked_task_id", "linkedTaskId", "linked_task_comment_id", "linkedTaskCommentId", "external_source_id",
        "externalSourceId", "source_message_ref", "sourceMessageRef", "source_published_at", "sourcePublishedAt"}) {
    const std::optional<QString> text = mapread::textForm(mapread::present(message, key));
    if (text && !text->trimmed().isEmpty()) return true;
  }
  return false;
}

std::optional<QString> ChatEventRemapGuard::extractSenderSlotIdForChatRemap(const Json& message) {
  const std::optional<QString> normalized = _normalizedValue(firstOf(message, {"sender_slot_id", "senderSlotId"}));
  if (!normalized) return std::nullopt;
  return normalized->toUpper();
}

bool ChatEventRemapGuard::isDirectChatCandidateForChatRemap(const Json& chat) {
  std::optional<QString> kind = _normalizedValue(firstOf(chat, {"chat_kind", "chatKind"}));
  // Reached for a blank kind as well as a missing one. The first non-null key decides alone:
  // "type" of "group" beats "chat_type" of "direct".
  if (!kind) kind = _normalizedValue(firstOf(chat, {"type", "chat_type", "chatType", "base_type", "baseType"}));
  return kind && *kind == QLatin1String("direct");
}

// Permissive by default: an empty object passes every test and gives true, so callers must know by
// other means which chat to attach to.
bool ChatEventRemapGuard::shouldAllowSenderSlotChatRemap(const Json& message, std::optional<int64_t> currentUserId) {
  if (!message.is_object()) return false;
  if (_parseBoolValue(firstOf(message, {"is_mine", "isMine", "is_sent_by_me", "isSentByMe"})) == true) return false;
  // Without a current user id only the flags above can tell an own message. With one, a sender id
  // of "42" matches 42.
  if (currentUserId) {
    const std::optional<int64_t> sender =
        _parseIntValue(firstOf(message, {"sender_id", "senderId", "from_id", "fromId", "user_id", "userId"}));
    if (sender && *sender == *currentUserId) return false;
  }
  const std::optional<QString> source = _normalizedValue(firstOf(message, {"source_type", "sourceType"}));
  if (source && *source != QLatin1String("native")) return false;
  if (_normalizedValue(firstOf(message, {"message_subtype", "messageSubtype"}))) return false;
  if (_hasSpecialMessageMarkers(message)) return false;
  // Any readable integer marks a forward, 0 included; text that is no number does not.
  if (_parseIntValue(firstOf(message, {"forwarded_from_chat_id", "forwardedFromChatId"}))) return false;
  const std::optional<QString> kind = _normalizedValue(firstOf(message, {"chat_kind", "chatKind"}));
  if (kind && *kind != QLatin1String("direct")) return false;
  // The message's own `type` (its content kind) stands in only when no chat type is given at all.
  const Json* chatType = firstOf(message, {"chat_type", "chatType"});
  // A blank chat type is still present, so it keeps `type` from being consulted and then vetoes
  // nothing.
  if (!chatType) chatType = mapread::present(message, "type");
  const std::optional<QString> type = _normalizedValue(chatType);
  if (type && *type != QLatin1String("direct")) return false;
  if (_parseBoolValue(firstOf(message, {"is_group", "isGroup"})) == true) return false;
  return true;
}

}  // namespace tamrix
