#pragma once

#include <QPointF>

namespace tamrix {

// How far a parallax layer moves for a pointer offset in -1..1 per axis:
// offset * maxShift * depth * clamp(shortestSide / 600, 0.8, 1.4). Negative depths move against
// the pointer.
QPointF parallaxShift(const QPointF& offset, double maxShift, double depth, double shortestSide);

// The pointer position over an area, scaled to -1..1 on each axis; none for an empty area.
bool parallaxOffsetFor(const QPointF& position, double width, double height, QPointF* offset);

}  // namespace tamrix
