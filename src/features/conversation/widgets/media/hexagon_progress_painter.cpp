/*
 * Strokes a ring in two passes: the whole hexagon outline faintly, then its played share nearly
 * opaque. Both passes take the outline from a one-entry cache per thread, which turns the curve
 * into points with running lengths. The played part is built by walking those points up to the
 * wanted length and interpolating inside the last segment.
 */
#include "features/conversation/widgets/media/hexagon_progress_painter.h"

#include "design/glass_style.h"
#include "layout/avatar_shape_metrics.h"

#include <QLineF>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tamrix {

namespace {

// The outline flattened once per shape, with the length run up to each of its points: every frame
// of a playing circle cuts it at its progress without measuring curves again.
struct Flattened {
  QSizeF size;
  // A radius of 0 or more cannot equal this start value, so the first request builds the outline.
  double radius = -1;
  QPolygonF points;
  std::vector<double> runs;
  QPainterPath outline;
};

const Flattened& flattened(const QSizeF& size, double cornerRadius) {
  // Holds the latest shape only: a call with another size or radius on the same thread overwrites
  // what the returned reference points at.
  thread_local Flattened last;
  if (last.size == size && last.radius == cornerRadius) return last;
  last.size = size;
  last.radius = cornerRadius;
  last.outline = roundedHexagonPath(size, cornerRadius);
  const QList<QPolygonF> parts = last.outline.toSubpathPolygons();
  last.points = parts.isEmpty() ? QPolygonF() : parts.first();
  last.runs.assign(size_t(last.points.size()), 0.0);
  for (int i = 1; i < last.points.size(); ++i)
    last.runs[size_t(i)] = last.runs[size_t(i - 1)] + QLineF(last.points[i - 1], last.points[i]).length();
  return last;
}

}  // namespace

QPainterPath HexagonProgressPainter::progressPath(const QSizeF& size, double cornerRadius, double progress) {
  const Flattened& f = flattened(size, cornerRadius);
  QPainterPath part;
  if (f.points.size() < 2) return part;
  // With runs 0, 40, 100 and progress 0.5 the share is 50: the point at 40 is kept whole, then t =
  // (50 - 40) / 60 cuts a sixth into the next segment.
  const double share = std::clamp(progress, 0.0, 1.0) * f.runs.back();
  if (share <= 0) return part;
  part.moveTo(f.points[0]);
  for (int i = 1; i < f.points.size(); ++i) {
    const double run = f.runs[size_t(i)];
    if (run < share) {
      part.lineTo(f.points[i]);
      continue;
    }
    // The cut falls in this segment.
    const double before = f.runs[size_t(i - 1)];
    const double t = run > before ? (share - before) / (run - before) : 1.0;
    part.lineTo(f.points[i - 1] + (f.points[i] - f.points[i - 1]) * t);
    break;
  }
  return part;
}

void HexagonProgressPainter::paint(QPainter& painter, const QRectF& box, double cornerRadius, double progress) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(box.topLeft());
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(withAlpha(Qt::white, 0.25), kStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(flattened(box.size(), cornerRadius).outline);
  painter.setPen(QPen(withAlpha(Qt::white, 0.95), kStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(progressPath(box.size(), cornerRadius, progress));
  painter.restore();
}

}  // namespace tamrix
