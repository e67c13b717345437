#pragma once

#include "core/json.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// One person of the current call as the call screens show them: who (the numeric user id is the
// identity), under which name, slot and picture, in which role, whether it is the signed-in user,
// and whether their audio and video are on. The call keeps the records as the participant maps
// of its state (`display_name`, `slot_id`, `avatar_url`, `role`, `is_local`, `audio_on`,
// `video_on`); this is the typed reading and writing of one map.
struct CallParticipant {
  int64_t userId = 0;
  QString displayName;  // never null, may be a placeholder
  std::optional<QString> slotId;
  std::optional<QString> avatarUrl;
  QString role = QStringLiteral("guest");
  bool isLocal = false;
  bool audioEnabled = true;
  bool videoEnabled = true;

  // A record in which only the given ones of these three fields change.
  CallParticipant copyWith(std::optional<std::optional<QString>> avatarUrl = std::nullopt,
                           std::optional<bool> isLocal = std::nullopt,
                           std::optional<QString> role = std::nullopt) const;

  // A missing or non-text name reads as the empty text, a missing role as "guest", missing
  // flags as on (and `is_local` as off); blank slot ids and avatars read as none.
  static CallParticipant fromMap(int64_t userId, const Json& map);
  Json toMap() const;

  bool operator==(const CallParticipant&) const = default;
};

}  // namespace tamrix
