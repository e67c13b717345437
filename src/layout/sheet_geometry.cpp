/*
 * Holds the sizing arithmetic for bottom sheets, action lists and dialogs as independent pure
 * functions.
 */
#include "layout/sheet_geometry.h"

#include <algorithm>

namespace tamrix {

SheetHeights sheetHeights(double maximum, double minimum, double initial) {
  SheetHeights h;
  // The order matters: each result bounds the next. With 0.5, 0.7 and 0.3 the minimum drops to
  // 0.5, and so the initial height becomes 0.5.
  h.maximum = std::clamp(maximum, 0.25, 0.98);
  h.minimum = std::clamp(minimum, 0.2, h.maximum);
  h.initial = std::clamp(initial, h.minimum, h.maximum);
  return h;
}

double sheetWidth(double windowWidth) { return windowWidth > 600 ? std::min(windowWidth, 520.0) : windowWidth; }

std::optional<double> actionListScrollHeight(int itemCount, std::optional<double> maxHeight) {
  if (!maxHeight && itemCount <= 8) return std::nullopt;
  return maxHeight.value_or(400.0);
}

double dialogBottomInset(double keyboardInset) { return 24 + std::max(0.0, keyboardInset); }

}  // namespace tamrix
