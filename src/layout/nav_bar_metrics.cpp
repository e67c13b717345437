#include "layout/nav_bar_metrics.h"

#include <algorithm>
#include <cmath>

namespace tamrix {

NavBarMetrics NavBarMetrics::compute(std::optional<double> themeIconSize, double windowWidth) {
  NavBarMetrics m;
  m.baseIconSize = themeIconSize ? *themeIconSize + 2 : 26;
  m.iconSize = m.baseIconSize * kScale;
  m.barHeight = std::max(m.baseIconSize + 24, 48.0) * kScale;
  m.hitHeight = m.barHeight + 5;
  // The outer margins (16 each side) and the inner padding (7.6 each side) leave the rest to the slots.
  const double quarter = std::max(windowWidth - 32 - 15.2, 0.0) / kSlots;
  m.slotWidth = std::max(std::min((m.baseIconSize + 38) * kScale, quarter), 1.0);
  return m;
}

double NavBarMetrics::visualPosition(int currentIndex, double dragOffset, double slotWidth) {
  if (slotWidth <= 0) return currentIndex;
  const double low = -(slotWidth * currentIndex);
  const double high = (kSlots - 1 - currentIndex) * slotWidth;
  const double offset = std::clamp(dragOffset, std::min(low, high), std::max(low, high));
  return std::clamp(currentIndex + offset / slotWidth, 0.0, double(kSlots - 1));
}

int NavBarMetrics::dragTarget(int currentIndex, double dragOffset, double slotWidth) {
  const double position = visualPosition(currentIndex, dragOffset, slotWidth);
  // A drag of exactly half a slot counts as reaching it, whatever the rounding of the division.
  return std::clamp(int(std::floor(position + 0.5 + 1e-9)), 0, kSlots - 1);
}

double NavBarMetrics::proximity(double visualPosition, int slot) {
  return std::clamp(1 - std::abs(visualPosition - slot), 0.0, 1.0);
}

}  // namespace tamrix
