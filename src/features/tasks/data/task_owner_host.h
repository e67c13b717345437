#pragma once

#include "core/json.h"
#include "features/chat/domain/entities/message_metadata.h"

#include <QString>

#include <optional>

namespace tamrix {

struct TaskOwnerRouting;

// The server a task lives on, when it is not the user's own: read from a task or from the message
// that links to it, and carried by every request about that task under "owner_host". The host is
// lower-case, without scheme, port, path or blanks.
class TaskOwnerHost {
public:
  // The value's text, trimmed; its first comma-separated entry; the host of that entry read as an
  // address ("https://" put in front without "://"); an entry that reads as no address loses a
  // trailing port instead. None for blanks and empty hosts.
  static std::optional<QString> normalize(const Json& value);
  static std::optional<QString> normalize(const std::optional<QString>& value);
  // "linked_task_owner_host", else "task_owner_host", else "owner_host" of a message's metadata.
  static std::optional<QString> fromMetadata(const MessageMetadata& metadata);
  // "owner_host", else "task_owner_host" of a task map.
  static std::optional<QString> fromTaskPayload(const Json& task);
  // {"owner_host": host}, or none without a host.
  static std::optional<Json> queryParams(const std::optional<QString>& host);
  // A copy of `body` with "owner_host" set to the host when there is one.
  static Json withHost(const Json& body, const std::optional<QString>& host);
  // The two request helpers as the REST client takes them.
  static TaskOwnerRouting routing();
};

}  // namespace tamrix
