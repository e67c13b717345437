/*
 * Sorts a window size into a form factor, the phone test first and then rising width limits: 800 x
 * 500 is a phone, 800 x 700 a tablet, and a width of exactly 1240 a desktop.
 */
#include "responsive/breakpoints.h"

#include <algorithm>

namespace tamrix {

Breakpoints Breakpoints::fromSize(const QSizeF& size) {
  Breakpoints b;
  b.width = size.width();
  b.shortestSide = std::min(size.width(), size.height());
  // A square window counts as portrait.
  b.orientation = size.width() > size.height() ? WindowOrientation::landscape : WindowOrientation::portrait;
  if (b.shortestSide < kShortestSideSplit && b.width < kWidthSplit) {
    b.formFactor = FormFactor::phone;
  } else if (b.width < kWidthDesktop) {
    b.formFactor = FormFactor::tablet;
  } else if (b.width < kWidthLarge) {
    b.formFactor = FormFactor::desktop;
  } else {
    b.formFactor = FormFactor::large;
  }
  return b;
}

}  // namespace tamrix
