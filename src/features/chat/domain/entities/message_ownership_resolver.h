#pragma once

#include "core/json.h"
#include "features/chat/domain/entities/message.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// Whether a message was sent by the signed-in user, weighed from its signs in a fixed order: the
// numeric sender id against the user's id, the sender's account slot against the current slot, a
// missing sender id (the entity form) or a client-side id (the map form), then an explicit flag.
// The `try` forms may answer none (undecided); the plain forms turn that into false. A user id
// counts only from 1; slots compare trimmed and without regard to case.
class MessageOwnershipResolver {
public:
  static std::optional<bool> tryIsMine(const Message& message, const std::optional<QString>& currentSlotId,
                                       std::optional<int64_t> currentUserId);
  static bool isMine(const Message& message, const std::optional<QString>& currentSlotId,
                     std::optional<int64_t> currentUserId);
  static std::optional<bool> tryIsMineMap(const Json& map, const std::optional<QString>& currentSlotId,
                                          std::optional<int64_t> currentUserId);
  static bool isMineMap(const Json& map, const std::optional<QString>& currentSlotId,
                        std::optional<int64_t> currentUserId);
};

}  // namespace tamrix
