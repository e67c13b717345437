#include "features/chat/data/repositories/parsed_messages_memo.h"

#include "features/chat/data/mappers/message_mapper.h"
#include "features/chat/data/repositories/message_map_rules.h"
#include "utils/logger.h"

namespace tamrix {
namespace {

// The message keys whose change must give a new page key.
constexpr const char* kFingerprintKeys[] = {
    "id", "uuid", "client_message_id", "updated_at", "edited_at", "deleted_at", "created_at", "timestamp", "text",
    "content", "encrypted", "decrypted", "encrypted_text", "sender_id", "senderId", "user_id", "sender_name",
    "senderName", "sender_avatar_url", "senderAvatarUrl", "sender_slot_id", "senderSlotId", "is_mine", "isMine",
    "is_sent_by_me", "message_type", "type", "message_subtype", "status", "is_read", "is_delivered", "read_at",
    "delivered_at", "reply_to_message_id", "file_id", "file_name", "file_mime", "decryption_pending",
    "decryption_error", "linked_task_id", "linked_task_comment_id"};

const Json& field(const Json& map, const char* key) {
  static const Json kNull = nullptr;
  if (!map.is_object()) return kNull;
  auto it = map.find(key);
  return it == map.end() ? kNull : *it;
}

const Json& firstOf(const Json& map, const char* a, const char* b) {
  const Json& v = field(map, a);
  return v.is_null() ? field(map, b) : v;
}

} // namespace

void ParsedMessagesMemo::appendFingerprint(std::string& buffer, const Json& value) {
  if (value.is_null()) return;
  if (value.is_string()) {
    buffer += value.get_ref<const std::string&>();
    return;
  }
  buffer += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string ParsedMessagesMemo::buildKey(const std::vector<Json>& maps, const MessageParseContext& c) {
  std::string key;
  key.reserve(maps.size() * 512);
  key += std::to_string(c.chatId);
  key += '|';
  key += std::to_string(c.currentUserId.value_or(-1));
  key += '|';
  key += toStd(c.baseUrl);
  key += '|';
  appendFingerprint(key, c.currentUser);
  key += '|';
  if (c.members.is_array()) {
    for (const Json& m : c.members) {
      appendFingerprint(key, firstOf(m, "id", "user_id"));
      key += ':';
      appendFingerprint(key, firstOf(m, "slot_id", "sender_slot_id"));
      key += ':';
      appendFingerprint(key, firstOf(m, "name", "display_name"));
      key += ':';
      appendFingerprint(key, field(m, "avatar_url"));
      key += ';';
    }
  }
  key += '|';
  for (const Json& map : maps) {
    for (const char* k : kFingerprintKeys) {
      key += k;
      key += '=';
      appendFingerprint(key, field(map, k));
      key += ',';
    }
    key += "file=";
    appendFingerprint(key, field(map, "file"));
    key += ",audio=";
    appendFingerprint(key, field(map, "audio"));
    key += ",reply=";
    appendFingerprint(key, field(map, "reply_to_message"));
    key += ",reactions=";
    appendFingerprint(key, field(map, "reactions"));
    key += ",metadata=";
    appendFingerprint(key, field(map, "metadata"));
    key += ",sender=";
    appendFingerprint(key, field(map, "sender"));
    key += '|';
  }
  return key;
}

ParsedMessages ParsedMessagesMemo::parseUncached(const std::vector<Json>& maps, const MessageParseContext& c) {
  ParsedMessages result;
  auto normalized = std::make_shared<std::vector<Json>>();
  normalized->reserve(maps.size());
  result.messages.reserve(static_cast<qsizetype>(maps.size()));
  for (const Json& map : maps) {
    try {
      Message message = MessageMapper::fromMap(map, c.baseUrl, c.currentUser, c.currentUserId, c.members);
      auto n = MessageMapRules::normalizeMessageForCache(map, message);
      if (n.changed) ++result.normalizedCount;
      normalized->push_back(std::move(n.map));
      result.messages.push_back(std::move(message));
    } catch (const std::exception& error) {
      // One malformed map must not cost the whole page: it is left out of the messages and kept
      // as it came in the maps, so writing the page back loses nothing.
      normalized->push_back(map);
      AppLogger::instance().w(QStringLiteral("⚠️ MessageMapper: сообщение пропущено (неверный формат)"),
                              Json{{"chat_id", c.chatId}, {"message_key", toStd(MessageMapRules::messageKey(map).value_or(QString()))}},
                              QString::fromUtf8(error.what()));
    }
  }
  result.normalizedMaps = std::move(normalized);
  return result;
}

ParsedMessages ParsedMessagesMemo::parse(const std::vector<Json>& maps, const MessageParseContext& context) {
  const std::string key = buildKey(maps, context);
  if (auto it = _entries.find(key); it != _entries.end()) return it->second;
  ParsedMessages result = parseUncached(maps, context);
  _store(key, result);
  return result;
}

void ParsedMessagesMemo::_store(const std::string& key, const ParsedMessages& result) {
  if (auto it = _entries.find(key); it != _entries.end()) {
    it->second = result;  // keeps its place
    return;
  }
  if (_entries.size() >= kCapacity) {
    _entries.erase(_order.front());
    _order.pop_front();
  }
  _entries.emplace(key, result);
  _order.push_back(key);
}

} // namespace tamrix
