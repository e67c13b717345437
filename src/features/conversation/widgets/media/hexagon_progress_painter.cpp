#include "features/conversation/widgets/media/hexagon_progress_painter.h"

#include "design/glass_style.h"
#include "layout/avatar_shape_metrics.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tamrix {

QPainterPath HexagonProgressPainter::progressPath(const QSizeF& size, double cornerRadius, double progress) {
  const QPainterPath outline = roundedHexagonPath(size, cornerRadius);
  const double total = outline.length();
  const double share = std::clamp(progress, 0.0, 1.0) * total;
  QPainterPath part;
  if (share <= 0) return part;
  part.moveTo(outline.pointAtPercent(0));
  // Points every pixel along the outline: straight sides and their rounded corners alike.
  const int steps = std::max(2, int(std::ceil(share)));
  for (int i = 1; i <= steps; ++i) part.lineTo(outline.pointAtPercent(outline.percentAtLength(share * i / steps)));
  return part;
}

void HexagonProgressPainter::paint(QPainter& painter, const QRectF& box, double cornerRadius, double progress) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(box.topLeft());
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(withAlpha(Qt::white, 0.25), kStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(roundedHexagonPath(box.size(), cornerRadius));
  painter.setPen(QPen(withAlpha(Qt::white, 0.95), kStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(progressPath(box.size(), cornerRadius, progress));
  painter.restore();
}

}  // namespace tamrix
