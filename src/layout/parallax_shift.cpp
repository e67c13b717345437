/*
 * Scales a pointer position to a centred offset, and such an offset to a layer's displacement.
 */
#include "layout/parallax_shift.h"

#include <algorithm>

namespace tamrix {

QPointF parallaxShift(const QPointF& offset, double maxShift, double depth, double shortestSide) {
  const double k = std::clamp(shortestSide / 600.0, 0.8, 1.4);
  return offset * (maxShift * k) * depth;
}

bool parallaxOffsetFor(const QPointF& position, double width, double height, QPointF* offset) {
  // On false the output is left untouched, so callers must check the result.
  if (width == 0 || height == 0) return false;
  *offset = QPointF((position.x() / width - 0.5) * 2, (position.y() / height - 0.5) * 2);
  return true;
}

}  // namespace tamrix
