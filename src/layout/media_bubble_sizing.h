#pragma once

#include <QSize>

#include <optional>

namespace tamrix {

// How big an image's or a video's frame is inside its bubble, and at how many device pixels its
// picture is decoded. Pure: the painted media rows and their tests call the same rules.
class MediaBubbleSizing {
public:
  static constexpr double kImageMinWidth = 220;
  static constexpr double kImageMaxWidth = 340;
  static constexpr double kImageMaxHeight = 420;
  static constexpr double kVideoMinWidth = 220;
  static constexpr double kVideoMaxWidth = 320;
  static constexpr double kVideoMaxHeight = 280;

  // The frame of a picture of `width` × `height` pixels (either side may be unknown) in a bubble
  // at most `maxWidth` wide. Images are shown at about half the width a video gets (a row of
  // photos stays readable) but never smaller than 96 × 72, so a panorama keeps a tappable strip.
  static QSize adaptiveSize(std::optional<double> width, std::optional<double> height, double maxWidth,
                            bool isVideo = false);

  // The decode side in device pixels for a side of `extent` logical pixels: the screen's pixel
  // ratio (1 when it reports none) kept within 1..3, so a dense screen never decodes beyond 3×.
  static std::optional<int> decodeExtentPx(double extent, double devicePixelRatio);
};

}  // namespace tamrix
