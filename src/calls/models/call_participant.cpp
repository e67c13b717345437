/*
 * Converts one participant between its JSON map and the typed record. Reading replaces missing or
 * blank members with defaults, and writing puts out the full set of keys, with null for an absent
 * slot id or avatar.
 */
#include "calls/models/call_participant.h"

#include "utils/map_readers.h"

namespace tamrix {

namespace {

// Trimming serves the test alone: a text that passes is returned with its outer spaces.
std::optional<QString> nonBlank(const std::optional<QString>& text) {
  if (!text || text->trimmed().isEmpty()) return std::nullopt;
  return text;
}

Json textOrNull(const std::optional<QString>& text) { return text ? Json(toStd(*text)) : Json(); }

}  // namespace

// The avatar is doubly optional: an empty outer value keeps the present picture, while an outer
// value holding none removes it.
CallParticipant CallParticipant::copyWith(std::optional<std::optional<QString>> avatar, std::optional<bool> local,
                                          std::optional<QString> newRole) const {
  CallParticipant copy = *this;
  if (avatar) copy.avatarUrl = *avatar;
  if (local) copy.isLocal = *local;
  if (newRole) copy.role = *newRole;
  return copy;
}

CallParticipant CallParticipant::fromMap(int64_t userId, const Json& map) {
  CallParticipant p;
  // The id comes from the caller; a `user_id` in the map is not read.
  p.userId = userId;
  p.displayName = mapread::stringAt(map, "display_name").value_or(QString());
  p.slotId = nonBlank(mapread::stringAt(map, "slot_id"));
  p.avatarUrl = nonBlank(mapread::stringAt(map, "avatar_url"));
  const std::optional<QString> role = nonBlank(mapread::stringAt(map, "role"));
  p.role = role ? *role : QStringLiteral("guest");
  p.isLocal = mapread::boolOr(map, "is_local", false);
  p.audioEnabled = mapread::boolOr(map, "audio_on", true);
  p.videoEnabled = mapread::boolOr(map, "video_on", true);
  return p;
}

Json CallParticipant::toMap() const {
  return Json{{"user_id", userId},
              {"display_name", toStd(displayName)},
              {"slot_id", textOrNull(slotId)},
              {"avatar_url", textOrNull(avatarUrl)},
              {"role", toStd(role)},
              {"is_local", isLocal},
              {"audio_on", audioEnabled},
              {"video_on", videoEnabled}};
}

}  // namespace tamrix
