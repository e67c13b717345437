/*
 * Filters raw message values down to what a media bubble can use: a usable side length, or a
 * caption that is not merely automatic text.
 */
#include "features/conversation/message_rules/media_bubble_rules.h"

#include "utils/type_helpers.h"

#include <cmath>

namespace tamrix {

std::optional<double> MediaBubbleRules::positiveDimension(const Json& value) {
  const std::optional<double> side = safeDouble(value);
  // NaN needs the finite test, as comparing it with 0 is false and would let it pass.
  if (!side || !std::isfinite(*side) || *side <= 0) return std::nullopt;
  return side;
}

std::optional<double> MediaBubbleRules::positiveDimension(const Json& fileInfo, const char* key) {
  if (!fileInfo.is_object()) return std::nullopt;
  const auto it = fileInfo.find(key);
  if (it == fileInfo.end()) return std::nullopt;
  return positiveDimension(*it);
}

QString MediaBubbleRules::displayCaption(const Message& message) {
  const QString content = message.content.trimmed();
  if (content.isEmpty()) return {};
  if (content.startsWith(QStringLiteral("📷 Фото")) || content.startsWith(QStringLiteral("🎬 Видео"))) return {};
  // Only image and video messages lose a text equal to their file's name; for other types it
  // stays. Both sides are trimmed, but case must match.
  if (message.type == MessageType::image || message.type == MessageType::video) {
    if (const std::shared_ptr<const Json> file = message.meta().file) {
      const auto name = file->find("name");
      if (name != file->end() && name->is_string() && toQString(name->get<std::string>()).trimmed() == content)
        return {};
    }
  }
  return content;
}

}  // namespace tamrix
