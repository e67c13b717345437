/*
 * Computes bar heights from a phase and paints them with the caller's painter, holding no state or
 * timer.
 */
#include "features/calls/screens/active_call/voice_wave_indicator.h"

#include <QPainter>

#include <cmath>
#include <numbers>

namespace tamrix {

std::array<double, 3> VoiceWaveIndicator::barHeights(double t, bool speaking) {
  std::array<double, 3> heights{4, 4, 4};
  if (!speaking) return heights;
  const double phi = 2 * std::numbers::pi * t;
  // One cycle per unit of t: at t = 0.25 bar 0 has sine 1 and height 13, bar 1 about 10.1.
  for (int i = 0; i < 3; ++i) heights[size_t(i)] = (std::sin(phi + 1.2 * i) + 1) / 2 * 9 + 4;
  return heights;
}

void VoiceWaveIndicator::paint(QPainter& painter, QPointF topLeft, double t, bool speaking, const QColor& color) {
  painter.save();
  // Multiplied, so a fade the caller has already set still applies.
  painter.setOpacity(painter.opacity() * (speaking ? 1.0 : 0.65));
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  const std::array<double, 3> heights = barHeights(t, speaking);
  // Three bars spread across the width: at 0, the middle and the right edge.
  const double step = (kSize.width() - 3) / 2;
  for (int i = 0; i < 3; ++i) {
    const double h = heights[size_t(i)];
    painter.drawRoundedRect(QRectF(topLeft.x() + i * step, topLeft.y() + kSize.height() - h, 3, h), 2, 2);
  }
  painter.restore();
}

}  // namespace tamrix
