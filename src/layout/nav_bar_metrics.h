#pragma once

#include <optional>

namespace tamrix {

// Measures and the drag rule of the main navigation bar: four slots under a sliding pill. All in
// logical points; the bar scales its base measures by 0.95.
struct NavBarMetrics {
  static constexpr int kSlots = 4;
  static constexpr double kScale = 0.95;

  double baseIconSize = 26;
  double iconSize = 0;
  double barHeight = 0;
  double hitHeight = 0;
  double slotWidth = 1;

  // `themeIconSize` is the theme's icon size (none: the base is 26); `windowWidth` the window's.
  static NavBarMetrics compute(std::optional<double> themeIconSize, double windowWidth);

  // The pill's position in slot units (0 … 3) for a drag of `dragOffset` from `currentIndex`.
  static double visualPosition(int currentIndex, double dragOffset, double slotWidth);
  // The slot a drag ends on: the visual position rounded (halves upward), clamped to 0 … 3.
  static int dragTarget(int currentIndex, double dragOffset, double slotWidth);
  // 1 − |position − slot| clamped to 0 … 1: how much slot `slot` is under the pill.
  static double proximity(double visualPosition, int slot);
};

}  // namespace tamrix
