/*
 * Fits a picture's aspect ratio into width and height limits that differ for images and videos,
 * then shrinks images further, and separately converts a logical side into a decode size.
 */
#include "layout/media_bubble_sizing.h"

#include <algorithm>
#include <cmath>

namespace tamrix {

QSize MediaBubbleSizing::adaptiveSize(std::optional<double> width, std::optional<double> height, double maxWidth,
                                      bool isVideo) {
  const double maxW = isVideo ? std::clamp(maxWidth, kVideoMinWidth, kVideoMaxWidth)
                              : std::clamp(maxWidth, kImageMinWidth, kImageMaxWidth);
  const double maxH = isVideo ? kVideoMaxHeight : kImageMaxHeight;
  double aspect = isVideo ? 16.0 / 9.0 : 4.0 / 3.0;
  if (width && height && *width > 0 && *height > 0) aspect = *width / *height;
  // Even two positive sides can divide to infinity or zero at extreme values, so the quotient is
  // checked too.
  if (!std::isfinite(aspect) || aspect <= 0) return QSize(int(std::lround(maxW)), isVideo ? 180 : 200);

  double w = maxW;
  double h = maxW / aspect;
  if (h > maxH) {
    h = maxH;
    w = aspect * maxH;
  }
  if (!isVideo) {
    // 0.51, not a half: a 4/3 default then lands on whole-looking 173 × 130.
    w *= 0.51;
    h *= 0.51;
    // One factor enlarges both sides, so the ratio survives until an upper limit cuts in. A 4000 ×
    // 1000 image at width 340 shrinks to 173.4 × 43.35, then grows by about 1.66 to 288 × 72.
    double grow = 1;
    if (w < 96) grow = std::max(grow, 96 / w);
    if (h < 72) grow = std::max(grow, 72 / h);
    w = std::clamp(w * grow, 1.0, maxW);
    h = std::clamp(h * grow, 1.0, maxH);
  }
  // std::lround rounds halves away from zero.
  return QSize(int(std::lround(w)), int(std::lround(h)));
}

std::optional<int> MediaBubbleSizing::decodeExtentPx(double extent, double devicePixelRatio) {
  if (!std::isfinite(extent) || extent <= 0) return std::nullopt;
  const double ratio = std::isfinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1.0;
  // A side of 173 at ratio 2.5 gives 432.5, rounded to 433.
  return int(std::lround(extent * std::clamp(ratio, 1.0, 3.0)));
}

}  // namespace tamrix
