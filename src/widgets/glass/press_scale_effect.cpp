/*
 * Keeps a scale factor, asks for a redraw when it changes, and applies it in `draw()` to a pixmap
 * of the source.
 */
#include "widgets/glass/press_scale_effect.h"

#include <QPainter>

namespace tamrix {

PressScaleEffect::PressScaleEffect(QObject* parent) : QGraphicsEffect(parent) {}

void PressScaleEffect::setScale(double scale) {
  if (qFuzzyCompare(scale, _scale)) return;
  _scale = scale;
  update();
}

void PressScaleEffect::draw(QPainter* painter) {
  if (qFuzzyCompare(_scale, 1.0)) {
    drawSource(painter);
    return;
  }
  QPoint offset;
  const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset);
  const QRectF bounds = boundingRectFor(sourceBoundingRect(Qt::LogicalCoordinates));
  painter->save();
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  // Transforms reach a point in reverse order: the centre moves to the origin, is scaled, then
  // moves back. With the centre at 50 and a scale of 0.9, an edge at 100 lands on 95.
  painter->translate(bounds.center());
  painter->scale(_scale, _scale);
  painter->translate(-bounds.center());
  painter->drawPixmap(offset, pixmap);
  painter->restore();
}

}  // namespace tamrix
