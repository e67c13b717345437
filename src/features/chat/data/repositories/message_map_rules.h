#pragma once

#include "core/json.h"
#include "features/chat/domain/entities/message.h"

#include <QString>

#include <optional>
#include <vector>

namespace tamrix {

// Rules on raw message maps that the repository's operations share: identity, time and order,
// merging a page into the cached list, and what is added to or removed from a map before caching.
class MessageMapRules {
public:
  struct MergeResult {
    std::vector<Json> merged;  // every row, in message order
    int added = 0;
    int updated = 0;
    std::vector<Json> changed;  // added and changed rows, in processing order
  };

  struct NormalizedMessage {
    Json map;
    bool changed = false;
  };

  // The first non-null of `id`, `message_id`, `uuid` as text; nullopt when that text is empty.
  static std::optional<QString> messageKey(const Json& map);
  static std::optional<QString> normalizedClientMessageId(const Json& map);

  static int compareMessageMaps(const Json& a, const Json& b);
  static std::vector<Json> sortedMessageMaps(std::vector<Json> maps);
  static bool deepCollectionEquals(const Json& a, const Json& b);

  static MergeResult mergeMessageMaps(const std::vector<Json>& existing, const std::vector<Json>& incoming);

  static NormalizedMessage normalizeMessageForCache(const Json& map, const Message& message);
  // The same on a map the caller owns: changed in place (only when something is to change), so a
  // page that is already as the cache keeps it is not copied. True when it changed.
  static bool normalizeMessageForCacheInPlace(Json& map, const Message& message);
  static std::vector<Json> replaceNormalizedMessages(const std::vector<Json>& maps,
                                                     const std::vector<Json>& replacements);
};

}  // namespace tamrix
