#pragma once

#include <QSizeF>

namespace tamrix {

enum class FormFactor { phone, tablet, desktop, large };
enum class WindowOrientation { portrait, landscape };

// The size class of a window. Split layout (the desktop split view instead of the single pane with
// its bottom navigation bar) is every window that is not a phone: at least 900 px wide, or with a
// shortest side of at least 600 px. Sizes are logical pixels.
struct Breakpoints {
  static constexpr double kShortestSideSplit = 600;
  static constexpr double kWidthSplit = 900;
  static constexpr double kWidthDesktop = 1240;
  static constexpr double kWidthLarge = 1440;

  double width = 0;
  double shortestSide = 0;
  WindowOrientation orientation = WindowOrientation::portrait;
  FormFactor formFactor = FormFactor::phone;

  static Breakpoints fromSize(const QSizeF& size);
  bool isSplit() const { return width >= kWidthSplit || shortestSide >= kShortestSideSplit; }
};

}  // namespace tamrix
