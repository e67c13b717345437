#include "layout/main_screen_metrics.h"

#include <algorithm>

namespace tamrix {

double MainScreenMetrics::headerHeight(double buttonScale) { return ((buttonScale - 1) * 0.6 + 1) * 68; }

MainScreenMetrics::Pills MainScreenMetrics::pills(double buttonScale) {
  // The pills grow slower than the buttons so that four of them still fit the master pane.
  const double s = std::clamp((buttonScale - 1) * 0.45 + 1, 1.0, 1.18);
  Pills pills;
  pills.height = std::clamp(32 * s, 32.0, 38.0);
  pills.iconSize = std::clamp(16 * s, 16.0, 19.0);
  pills.labelSize = std::clamp(12 * s, 12.0, 14.0);
  pills.chipTextSize = std::clamp(10 * s, 10.0, 11.5);
  return pills;
}

std::optional<QString> MainScreenMetrics::badgeText(int count) {
  if (count <= 0) return std::nullopt;
  if (count >= 100) return QStringLiteral("99+");
  return QString::number(count);
}

}  // namespace tamrix
