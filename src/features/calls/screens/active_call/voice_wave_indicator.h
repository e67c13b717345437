#pragma once

#include <QColor>
#include <QRectF>

#include <array>

class QPainter;

namespace tamrix {

// The three-bar voice wave beside a participant's avatar, painted into rows and badges: 18 × 14,
// bars 3 wide with radius 2, bottom-aligned. While speaking bar i swings between 4 and 13 with a
// lead of 1.2 radians over the one before it, on the pulse's value t; silent, all three are 4 high
// at opacity 0.65.
class VoiceWaveIndicator {
public:
  static constexpr QSizeF kSize{18, 14};

  static std::array<double, 3> barHeights(double t, bool speaking);
  static void paint(QPainter& painter, QPointF topLeft, double t, bool speaking, const QColor& color);
};

}  // namespace tamrix
