/*
 * Answers from a message's metadata and file info how its video is framed and whether it may go
 * full screen. A missing map or key counts as no flag and a name that is not text as empty, so
 * sparse data gives an ordinary video rather than a circle.
 */
#include "features/conversation/message_rules/video_message_rules.h"

#include "features/chat/data/mappers/message_file_facts.h"
#include "utils/type_helpers.h"

#include <algorithm>

namespace tamrix {

namespace {

QString lowerText(const Json& map, const char* key) {
  if (!map.is_object()) return {};
  const auto it = map.find(key);
  if (it == map.end() || !it->is_string()) return {};
  return toQString(it->get<std::string>()).toLower();
}

bool videoMessageFlag(const Json& map, const char* key) {
  if (!map.is_object()) return false;
  const auto it = map.find(key);
  return it != map.end() && safeBool(*it);
}

}  // namespace

bool VideoMessageRules::isVideoCircle(const Message& message) {
  // Static, so the reference below has something lasting to bind to when there is no metadata.
  static const Json empty = Json::object();
  const Json& meta = message.metadata ? *message.metadata : empty;
  if (message.meta().messageSubtype.value_or(QString()).toLower() == u"video_circle") return true;
  if (videoMessageFlag(meta, "video_circle")) return true;
  const std::optional<Json> info = MessageFileFacts::fileInfo(message);
  if (!info) return false;
  if (videoMessageFlag(*info, "video_circle")) return true;
  QString name = lowerText(*info, "name");
  // Consulted only when `name` is absent, empty or not text.
  if (name.isEmpty()) name = lowerText(*info, "original_name");
  return name.startsWith(QStringLiteral("videocircle_"));
}

double VideoMessageRules::mediaCornerRadius(double cornerFactor) { return 20 * std::clamp(cornerFactor, 0.0, 1.0); }

// Radii from mediaCornerRadius end at 20, so for them only the lower bound acts: a square frame
// with R 0 still gets a shadow of 8.
double VideoMessageRules::circleShadowRadius(double mediaRadius) { return std::clamp(mediaRadius, 8.0, 28.0); }

std::optional<QString> VideoMessageRules::fullscreenNotReadyToast(const Message& message) {
  if (!MessageFileFacts::isTransferInProgress(message)) return std::nullopt;
  const QString label = MessageFileFacts::transferStatusLabel(message).value_or(QString());
  return label.isEmpty() ? QStringLiteral("Видео ещё подготавливается") : label;
}

}  // namespace tamrix
