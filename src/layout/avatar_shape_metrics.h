#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QSizeF>

#include <vector>

namespace tamrix {

// Layout of the group avatar made of up to five overlapping member medals in an S x S square.
struct GroupMedalsMetrics {
  int count = 0;                 // members drawn, at most 5
  double diameter = 0;           // clamp(S * 0.52, 16, 28)
  double step = 0;               // clamp(0.33 * diameter, 5, 10)
  double rowWidth = 0;           // diameter for one medal, else step * (n - 1) + diameter
  std::vector<QPointF> origins;  // top-left corner of each medal, later ones drawn on top
};

GroupMedalsMetrics groupMedalsMetrics(double size, int memberCount);

// Hexagon with rounded corners inscribed in the shorter side of `box`, a vertex at the top and
// the bottom; the corner radius is clamped to 0..d/4 so the roundings of one side never overlap.
QPainterPath roundedHexagonPath(const QSizeF& box, double cornerRadius);

}  // namespace tamrix
