#pragma once

#include <QGraphicsEffect>

namespace tamrix {

// Draws a widget and its children scaled about their centre: the press feedback of cards and
// long-press wrappers. At scale 1 the widget is drawn as it is, without an offscreen copy.
class PressScaleEffect : public QGraphicsEffect {
  Q_OBJECT
public:
  explicit PressScaleEffect(QObject* parent = nullptr);

  double scale() const { return _scale; }
  void setScale(double scale);

protected:
  void draw(QPainter* painter) override;

private:
  double _scale = 1.0;
};

}  // namespace tamrix
