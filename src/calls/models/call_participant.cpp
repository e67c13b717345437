#include "calls/models/call_participant.h"

namespace tamrix {

namespace {

std::optional<QString> textAt(const Json& map, const char* key) {
  if (!map.is_object()) return std::nullopt;
  const auto it = map.find(key);
  if (it == map.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

std::optional<QString> nonBlank(const std::optional<QString>& text) {
  if (!text || text->trimmed().isEmpty()) return std::nullopt;
  return text;
}

bool flagAt(const Json& map, const char* key, bool fallback) {
  if (!map.is_object()) return fallback;
  const auto it = map.find(key);
  return it != map.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

Json textOrNull(const std::optional<QString>& text) { return text ? Json(toStd(*text)) : Json(); }

}  // namespace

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
  p.userId = userId;
  p.displayName = textAt(map, "display_name").value_or(QString());
  p.slotId = nonBlank(textAt(map, "slot_id"));
  p.avatarUrl = nonBlank(textAt(map, "avatar_url"));
  const std::optional<QString> role = nonBlank(textAt(map, "role"));
  p.role = role ? *role : QStringLiteral("guest");
  p.isLocal = flagAt(map, "is_local", false);
  p.audioEnabled = flagAt(map, "audio_on", true);
  p.videoEnabled = flagAt(map, "video_on", true);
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
