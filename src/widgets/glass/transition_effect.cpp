/*
 * Draws a widget through a pixmap while it fades, scales or slides, and gets out of the way at
 * rest. `apply()` is the entry point: it creates the effect on first need, updates it on later
 * frames and removes it at the end.
 */
#include "widgets/glass/transition_effect.h"

#include <QPainter>
#include <QWidget>

namespace tamrix {

TransitionEffect::TransitionEffect(QObject* parent) : QGraphicsEffect(parent) {}

void TransitionEffect::setState(double opacity, double scale, const QPointF& originFraction, double translateX) {
  _opacity = opacity;
  _scale = scale;
  _origin = originFraction;
  _translateX = translateX;
  update();
}

void TransitionEffect::apply(QWidget* widget, double opacity, double scale, const QPointF& originFraction,
                             double translateX) {
  auto* current = qobject_cast<TransitionEffect*>(widget->graphicsEffect());
  if (qFuzzyCompare(opacity, 1.0) && qFuzzyCompare(scale, 1.0) && qFuzzyIsNull(translateX)) {
    // Qt deletes the effect here, so `current` must not be used afterwards.
    if (current) widget->setGraphicsEffect(nullptr);
    return;
  }
  if (!current) {
    current = new TransitionEffect(widget);
    widget->setGraphicsEffect(current);
  }
  current->setState(opacity, scale, originFraction, translateX);
}

void TransitionEffect::draw(QPainter* painter) {
  if (qFuzzyCompare(_opacity, 1.0) && qFuzzyCompare(_scale, 1.0) && qFuzzyIsNull(_translateX)) {
    drawSource(painter);
    return;
  }
  if (_opacity <= 0.001) return;
  QPoint offset;
  const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset);
  const QRectF bounds = sourceBoundingRect(Qt::LogicalCoordinates);
  const QPointF origin(bounds.left() + bounds.width() * _origin.x(), bounds.top() + bounds.height() * _origin.y());
  painter->save();
  painter->setOpacity(painter->opacity() * _opacity);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  // Applied before the scaling, so the shift stays in unscaled units.
  painter->translate(_translateX, 0);
  // Scaling between the two translations keeps the origin fixed: 200 px wide at 0.9 about the
  // centre, the left edge moves in by 10.
  painter->translate(origin);
  painter->scale(_scale, _scale);
  painter->translate(-origin);
  painter->drawPixmap(offset, pixmap);
  painter->restore();
}

}  // namespace tamrix
