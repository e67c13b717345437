#pragma once

#include "core/json.h"
#include "features/chat/domain/entities/message.h"

#include <QString>

#include <optional>

namespace tamrix {

// What the image and video contents of a bubble read from a message besides its file facts: one
// side of the picture's pixel size, and the text shown under the media as its caption.
class MediaBubbleRules {
public:
  // A side read leniently (numbers or numeric texts), kept only when finite and above 0.
  static std::optional<double> positiveDimension(const Json& value);
  // The side `key` ("width", "height") of a file info map; none when absent or not usable.
  static std::optional<double> positiveDimension(const Json& fileInfo, const char* key);

  // The trimmed content, or empty when it is the automatic text of a media message ("📷 Фото",
  // "🎬 Видео", whatever follows them) or, for an image or video message, its own file's name.
  static QString displayCaption(const Message& message);
};

}  // namespace tamrix
