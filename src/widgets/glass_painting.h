#pragma once

#include "design/theme/decoration_specs.h"

#include <QImage>
#include <QLinearGradient>
#include <QRectF>

class QPainter;

namespace tamrix {

// Painter helpers that turn the decoration descriptions into drawing.
class GlassPainting {
public:
  GlassPainting() = delete;

  static QLinearGradient toGradient(const GradientSpec& gradient, const QRectF& box);
  // A soft shadow of a rounded box: the box's shape in the shadow colour, blurred, offset.
  static void paintShadow(QPainter& painter, const QRectF& box, double radius, const ShadowSpec& shadow);
  // A blurred backdrop image clipped to the rounded box.
  static void paintBackdrop(QPainter& painter, const QRectF& box, double radius, const QImage& backdrop,
                            const QPointF& imageOrigin);
};

}  // namespace tamrix
