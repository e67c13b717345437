/*
 * Draws a single frame of the spinner and restores the painter's state; turning it is up to the
 * caller, who passes a new phase for each frame.
 */
#include "widgets/glass/glass_spinner.h"

#include <QPainter>

namespace tamrix {

void paintGlassSpinner(QPainter& painter, const QRectF& box, const QColor& color, double stroke, double phase) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
  painter.setBrush(Qt::NoBrush);
  const QRectF r = box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
  // Qt counts sixteenths of a degree counter-clockwise, so the minus turns the arc clockwise:
  // phase 0.25 starts it at -90 degrees.
  painter.drawArc(r, int(-phase * 360 * 16), 270 * 16);
  painter.restore();
}

}  // namespace tamrix
