/*
 * Draws a widget's rendered picture scaled about its centre; `apply` attaches the effect when the
 * scale leaves 1 and removes it on the return to 1.
 */
#include "widgets/glass/controls/press_scale_effect.h"

#include <QPainter>
#include <QWidget>

namespace tamrix {

PressScaleEffect::PressScaleEffect(QObject* parent) : QGraphicsEffect(parent) {}

void PressScaleEffect::setScale(double scale) {
  if (qFuzzyCompare(scale, _scale)) return;
  _scale = scale;
  update();
}

void PressScaleEffect::apply(QWidget* widget, double scale) {
  auto* current = qobject_cast<PressScaleEffect*>(widget->graphicsEffect());
  if (qFuzzyCompare(scale, 1.0)) {
    // Qt deletes the installed effect here, so `current` must not be used afterwards.
    if (current) widget->setGraphicsEffect(nullptr);
    return;
  }
  if (!current) {
    current = new PressScaleEffect(widget);
    widget->setGraphicsEffect(current);
  }
  current->setScale(scale);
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
  // The centre is moved to the origin, scaled and moved back: at 0.96 a point 100 px from it lands
  // at 96 px.
  painter->translate(bounds.center());
  painter->scale(_scale, _scale);
  painter->translate(-bounds.center());
  painter->drawPixmap(offset, pixmap);
  painter->restore();
}

}  // namespace tamrix
