#pragma once

#include <QGraphicsEffect>
#include <QPointF>

namespace tamrix {

// Entrance and exit of overlays: the widget drawn with an opacity, scaled about an origin given
// as fractions of its size, and moved sideways. At rest (opaque, scale 1, no shift) it draws the
// widget directly.
class TransitionEffect : public QGraphicsEffect {
  Q_OBJECT
public:
  explicit TransitionEffect(QObject* parent = nullptr);

  void setState(double opacity, double scale, const QPointF& originFraction, double translateX);
  double opacity() const { return _opacity; }
  double scale() const { return _scale; }
  double translateX() const { return _translateX; }

  // Puts `widget` in this state; at rest the widget carries no effect.
  static void apply(QWidget* widget, double opacity, double scale, const QPointF& originFraction, double translateX);

protected:
  void draw(QPainter* painter) override;

private:
  double _opacity = 1;
  double _scale = 1;
  QPointF _origin{0.5, 0.5};
  double _translateX = 0;
};

}  // namespace tamrix
