#pragma once

#include "features/chat/domain/entities/message.h"

#include <QString>

#include <optional>

namespace tamrix {

// What the video content of a bubble decides from the message alone: whether it is a video
// circle, the corner radii of its frame and shadow, and what asking for full screen says while
// the video is still being prepared.
class VideoMessageRules {
public:
  static constexpr double kCircleSide = 240;
  static constexpr double kCircleBox = 288;

  // By the message's subtype or flag, the file's flag, or a file name beginning "videocircle_".
  static bool isVideoCircle(const Message& message);
  // The media corner radius R: 20 × the appearance's corner factor (0..1).
  static double mediaCornerRadius(double cornerFactor);
  // The circle shadow's radius S: R kept within 8..28.
  static double circleShadowRadius(double mediaRadius);
  // The toast of full screen during the transfer (the status, else "Видео ещё подготавливается");
  // none once the viewer may open.
  static std::optional<QString> fullscreenNotReadyToast(const Message& message);
};

}  // namespace tamrix
