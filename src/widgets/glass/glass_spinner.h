#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace tamrix {

// A busy arc of three quarters of a circle, turned by `phase` (0..1), drawn with `stroke`.
void paintGlassSpinner(QPainter& painter, const QRectF& box, const QColor& color, double stroke, double phase);

}  // namespace tamrix
