#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QSizeF>

namespace tamrix {

// The soft shadow under a video circle: a rounded hexagon (one corner straight above the centre,
// one straight below) inset 24 from its box, shifted 6 down and blurred with σ 18. Blurring is the
// costly part, so each (colour, corner radius, box) is blurred once and kept as a picture.
class HexagonShadow {
public:
  static constexpr double kSigma = 18;
  static constexpr double kOffset = 6;
  static constexpr double kInset = 24;

  HexagonShadow() = delete;

  // The rounded hexagon of radius min(W, H) / 2 − `inset` round the box's centre; each corner
  // rounded by a quadratic curve from `cornerRadius` (kept within 0 .. r / 2) before it to as far
  // after it.
  static QPainterPath path(const QSizeF& box, double cornerRadius, double inset = kInset);
  // The blur reaches this far past the box (3 σ): the picture covers the box grown by it.
  static constexpr double kMargin = 3 * kSigma;

  // The blurred shadow of a box at `devicePixelRatio`, covering the box grown by `kMargin` on
  // every side (drawn at the box's top-left minus the margin); from the cache when made before.
  static QImage image(const QSizeF& box, const QColor& colour, double cornerRadius, double devicePixelRatio = 1);
  // Pictures made so far (kept ones are not made again).
  static int imagesMade();
  static void clearCache();
};

}  // namespace tamrix
