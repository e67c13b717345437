#include "features/chat/data/repositories/message_cache_merger.h"

#include "features/chat/data/mappers/message_mapper.h"
#include "services/storage/local_cache_service.h"
#include "services/logging/logger.h"

namespace tamrix {

std::vector<Json> MessageCacheMerger::normalizeMessagesForCache(const std::vector<Json>& maps,
                                                                const MessageParseContext& c) {
  if (maps.empty()) return maps;
  std::vector<Json> out;
  out.reserve(maps.size());
  for (const Json& map : maps) {
    try {
      const Message message = MessageMapper::fromMap(map, c.baseUrl, c.currentUser, c.currentUserId, c.members);
      out.push_back(MessageMapRules::normalizeMessageForCache(map, message).map);
    } catch (const std::exception& error) {
      AppLogger::instance().w(
          QStringLiteral("⚠️ MessageMapper: сообщение пропущено (неверный формат)"),
          Json{{"chat_id", c.chatId}}, QString::fromUtf8(error.what()));
      out.push_back(map);
    }
  }
  return out;
}

MessageMapRules::MergeResult MessageCacheMerger::mergeAndCacheMessages(LocalCacheService& cache, int64_t chatId,
                                                                       const std::vector<Json>& maps,
                                                                       MessageParseContext context,
                                                                       std::optional<Json> members, bool normalize) {
  const std::vector<Json> cached = cache.getCachedMessages(chatId).value_or(std::vector<Json>{});
  if (members) {
    context.members = *members;
  } else {
    Json list = Json::array();
    for (const Json& m : cache.getCachedChatMembers(chatId).value_or(std::vector<Json>{})) list.push_back(m);
    context.members = std::move(list);
  }
  context.chatId = chatId;
  const std::vector<Json> incoming = normalize ? normalizeMessagesForCache(maps, context) : maps;
  auto result = MessageMapRules::mergeMessageMaps(cached, incoming);
  if (result.added > 0 || result.updated > 0) cache.cacheMessages(chatId, result.merged);
  return result;
}

}  // namespace tamrix
