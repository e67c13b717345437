#include "features/chat/data/repositories/message_cache_merger.h"

#include "features/chat/data/mappers/message_mapper.h"
#include "logging/logger.h"
#include "services/storage/local_cache_service.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace tamrix {

namespace {

// Enough for a refresh of the newest page to find its twins among the newest cached rows even
// when a few dozen messages arrived meanwhile; beyond that the whole list is read.
constexpr int kCoveringPages = 4;

std::optional<int64_t> cacheMergerTimeOf(const Json& map) {
  try {
    return LocalCacheService::parseMessageTimeMs(map);
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
}

// The newest cached rows back to the oldest of `incoming`; none when the pages run out before
// they reach it or a message has no time to compare. A twin left out (of the same time as the
// oldest read) only counts as added, which sends the merge to the whole list.
std::optional<std::vector<Json>> newestCachedCovering(LocalCacheService& cache, int64_t chatId,
                                                      const std::vector<Json>& incoming) {
  int64_t oldest = std::numeric_limits<int64_t>::max();
  for (const Json& map : incoming) {
    const std::optional<int64_t> time = cacheMergerTimeOf(map);
    if (!time) return std::nullopt;
    oldest = std::min(oldest, *time);
  }
  std::vector<Json> rows;
  std::optional<LocalCacheService::PageCursor> cursor;
  for (int pages = 0; pages < kCoveringPages; ++pages) {
    std::optional<LocalCacheService::MessagePage> page = cache.getCachedMessagesPage(chatId, cursor);
    if (!page || page->messages.empty()) return rows;  // the whole chat was read
    rows.insert(rows.end(), std::make_move_iterator(page->messages.begin()),
                std::make_move_iterator(page->messages.end()));
    if (!page->older.time || *page->older.time <= oldest) return rows;
    if (static_cast<int>(page->messages.size()) < LocalCacheService::kPageSize) return rows;
    cursor = page->older;
  }
  return std::nullopt;
}

}  // namespace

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
  if (members) {
    context.members = *members;
  } else {
    Json list = Json::array();
    for (const Json& m : cache.getCachedChatMembers(chatId).value_or(std::vector<Json>{})) list.push_back(m);
    context.members = std::move(list);
  }
  context.chatId = chatId;
  const std::vector<Json> incoming = normalize ? normalizeMessagesForCache(maps, context) : maps;
  if (incoming.empty()) return {};
  // Most refreshes of the newest page bring nothing new: that is decided on the newest cached
  // pages, so a chat of thousands of messages is not read whole to learn it. Anything added or
  // changed there is merged into the whole list, as before.
  if (std::optional<std::vector<Json>> newest = newestCachedCovering(cache, chatId, incoming)) {
    MessageMapRules::MergeResult quick = MessageMapRules::mergeMessageMaps(*newest, incoming);
    if (quick.added == 0 && quick.updated == 0) {
      quick.merged.clear();
      return quick;
    }
  }
  const std::vector<Json> cached = cache.getCachedMessages(chatId).value_or(std::vector<Json>{});
  auto result = MessageMapRules::mergeMessageMaps(cached, incoming);
  if (result.added > 0 || result.updated > 0) cache.cacheMessages(chatId, result.merged);
  return result;
}

}  // namespace tamrix
