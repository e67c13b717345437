#pragma once

#include "core/json.h"
#include "features/chat/data/repositories/message_map_rules.h"
#include "features/chat/data/repositories/parsed_messages_memo.h"

#include <optional>
#include <vector>

namespace tamrix {

class LocalCacheService;

// Merging a page of message maps into a chat's cached list and writing the result back.
class MessageCacheMerger {
public:
  // Each map mapped with the context and normalised for the cache; a map that cannot be mapped
  // is kept as it came (and logged).
  static std::vector<Json> normalizeMessagesForCache(const std::vector<Json>& maps, const MessageParseContext& context);

  // Merges `maps` into the chat's cached list and, when anything was added or changed, writes the
  // merged list as the chat's whole list. Maps that change nothing are found so on the newest
  // cached pages alone; the whole list is read only for a change (the result's `merged` is then
  // the list written, and empty otherwise). Without `members` the chat's cached members are used.
  static MessageMapRules::MergeResult mergeAndCacheMessages(LocalCacheService& cache, int64_t chatId,
                                                            const std::vector<Json>& maps, MessageParseContext context,
                                                            std::optional<Json> members = std::nullopt,
                                                            bool normalize = true);
};

}  // namespace tamrix
