#pragma once

#include "core/json.h"

#include <cstdint>
#include <optional>

namespace tamrix {

// What the open conversation reads of the signed-in session: the user's numeric ids and record.
class ChatControllerSession {
public:
  virtual ~ChatControllerSession() = default;
  virtual std::optional<int64_t> numericUserId() const = 0;
  virtual std::optional<int64_t> postgresUserId() const = 0;
  // The signed-in user's map, null when none.
  virtual Json currentUser() const = 0;

  // The signed-in account's slot id: the user map's `slot_id`, else `slotId`; none when blank.
  virtual std::optional<QString> currentSlotId() const;

  // `numericUserId`, else `postgresUserId`: the id the conversation's ownership rules use.
  std::optional<int64_t> currentUserId() const {
    if (auto id = numericUserId(); id && *id > 0) return id;
    if (auto id = postgresUserId(); id && *id >= 1) return id;
    return std::nullopt;
  }
};

}  // namespace tamrix
