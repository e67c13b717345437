#pragma once

#include "core/json.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tamrix {

// What opening a conversation asks for, from the list, contact or call row it started at to the
// page that shows it: both layouts build the conversation from this one value, so the chat shown
// has no second description beside it. A route carries it in its extra map (`toExtra`), next to
// the location's query, which keeps only what the location shows (title, type, scroll-to).
struct ChatOpenRequest {
  int64_t chatId = 0;
  QString title;  // blank: none
  std::optional<QString> type;
  // The members handed over by the caller (text-keyed maps), or none: then the conversation
  // loads them.
  std::optional<std::vector<Json>> members;
  bool archived = false;
  std::optional<QString> avatarUrl;
  std::optional<QString> scrollTo;
  std::optional<QString> sourceType;
  std::optional<QString> sourceRef;
  std::optional<QString> syncStatus;
  std::optional<QString> lastSyncedAt;
  std::optional<QString> lastError;
  bool backToRoot = false;

  // A chat known by its id and, where the caller knows them, its title and type.
  static ChatOpenRequest of(int64_t chatId, QString title = QString(), std::optional<QString> type = std::nullopt);

  // The extra map of a route that opens this request: only what is set, null when nothing is. The
  // title trimmed, blank ones left out; the scroll-to stays in the location.
  Json toExtra() const;
  // A request read from an extra map (a route's, a notification's, a window argument's): texts in
  // their text form, only a text names a type, only maps count as members, only `true` sends back
  // to the root. Anything that is no map reads as a bare id.
  static ChatOpenRequest fromExtra(int64_t chatId, const Json& extra);

  bool operator==(const ChatOpenRequest&) const = default;
};

}  // namespace tamrix
