#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QSizeF>

class QPainter;

namespace tamrix {

// The playback ring of a video circle along its rounded hexagon: the whole outline as a faint
// track and the played share over it, from just before the lower right corner, clockwise.
class HexagonProgressPainter {
public:
  static constexpr double kStroke = 3;

  // The first `progress` (0..1) of the outline of a `size` box, as drawn.
  static QPainterPath progressPath(const QSizeF& size, double cornerRadius, double progress);
  static void paint(QPainter& painter, const QRectF& box, double cornerRadius, double progress);
};

}  // namespace tamrix
