/*
 * Places up to five overlapping circles in a centred row and, independently of that, traces a
 * hexagon with softened corners, both computed purely from the sizes passed in.
 */
#include "layout/avatar_shape_metrics.h"

#include <QLineF>

#include <algorithm>
#include <array>
#include <cmath>

namespace tamrix {

// The size must not be negative, since it is an upper clamp bound. For size 48 and three members
// the diameter is 24.96, the step about 8.24, the row about 41.4 wide, and the first medal starts
// near x = 3.3.
GroupMedalsMetrics groupMedalsMetrics(double size, int memberCount) {
  GroupMedalsMetrics m;
  m.count = std::clamp(memberCount, 0, 5);
  m.diameter = std::clamp(size * 0.52, 16.0, 28.0);
  m.step = std::clamp(0.33 * m.diameter, 5.0, 10.0);
  m.rowWidth = m.count < 2 ? m.diameter : m.step * (m.count - 1) + m.diameter;
  const double x0 = std::clamp((size - m.rowWidth) / 2, 0.0, size);
  const double y = std::clamp((size - m.diameter) / 2, 0.0, size);
  for (int i = 0; i < m.count; ++i) m.origins.emplace_back(x0 + i * m.step, y);
  return m;
}

QPainterPath roundedHexagonPath(const QSizeF& box, double cornerRadius) {
  const double d = std::min(box.width(), box.height());
  const QPointF c(box.width() / 2, box.height() / 2);
  std::array<QPointF, 6> p;
  for (int i = 0; i < 6; ++i) {
    const double theta = (30.0 + 60.0 * i) * M_PI / 180.0;
    p[i] = c + QPointF(std::cos(theta), std::sin(theta)) * (d / 2);
  }
  // A regular hexagon's side equals its circumradius d / 2, so d / 4 is half a side.
  const double r = std::clamp(cornerRadius, 0.0, d / 4);
  auto toward = [r](const QPointF& from, const QPointF& to) {
    const QLineF line(from, to);
    if (line.length() <= 0) return from;
    return from + (to - from) * (r / line.length());
  };
  QPainterPath path;
  for (int i = 0; i < 6; ++i) {
    const QPointF& prev = p[(i + 5) % 6];
    const QPointF& next = p[(i + 1) % 6];
    const QPointF a = toward(p[i], prev);
    const QPointF b = toward(p[i], next);
    if (i == 0) {
      path.moveTo(a);
    } else {
      path.lineTo(a);
    }
    // The true corner is only the control point; the outline bends towards it without touching it.
    path.quadTo(p[i], b);
  }
  path.closeSubpath();
  return path;
}

}  // namespace tamrix
