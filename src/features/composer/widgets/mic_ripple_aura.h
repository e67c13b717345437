#pragma once

#include <QColor>
#include <QPointF>
#include <QWidget>

#include <vector>

class QPainter;
class QVariantAnimation;

namespace tamrix {

// The rings that swell around the record button while a voice records: three rings leaving the
// button, a soft glow and six orbiting dots, all stronger with the input level. One animation runs
// from 0 to 1 every 1600 ms while the aura is shown; it takes no pointer events.
class MicRippleAura : public QWidget {
  Q_OBJECT
public:
  static constexpr int kPeriodMs = 1600;
  static constexpr int kRings = 3;

  struct Ring {
    double radius = 0;
    double opacity = 0;
    double stroke = 0;
  };
  struct Dot {
    QPointF centre;
    double opacity = 0;
  };
  // The rings of one frame at animation value `t` and level 0..1 in an area of `side` (the shorter
  // side); rings that would not show are left out.
  static std::vector<Ring> rings(double side, double level, double t);
  static std::vector<Dot> dots(const QPointF& centre, double side, double level, double t);
  static double glowOpacity(double level);
  static void paintAura(QPainter& painter, const QRectF& area, double level, const QColor& colour, double t);

  explicit MicRippleAura(QWidget* parent = nullptr);

  void setLevel(double level);
  void setColour(const QColor& colour);
  double level() const { return _level; }
  double phase() const { return _t; }
  bool isAnimating() const;

protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

private:
  QVariantAnimation* _animation = nullptr;
  double _level = 0;
  double _t = 0;
  QColor _colour;
};

}  // namespace tamrix
