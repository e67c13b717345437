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

  // Scales `widget` by `scale`. At 1 the widget carries no effect at all: an idle effect would
  // still route every paint (and offscreen renders) through an extra copy.
  static void apply(QWidget* widget, double scale);

protected:
  void draw(QPainter* painter) override;

private:
  double _scale = 1.0;
};

}  // namespace tamrix
