/*
 * Sizes the card from the window, then picks the side of the anchor, then derives the top edge,
 * the arrow and the scale origin from those results, so the order of the steps matters.
 */
#include "layout/calendar_popover_geometry.h"

#include <algorithm>

namespace tamrix {

namespace {
// std::clamp with the bounds swapped round would be undefined; a window narrower than the card
// keeps the lower bound.
double clampSoft(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }
}  // namespace

CalendarPopoverGeometry calendarPopoverGeometry(const QSizeF& window, double topInset, double bottomInset,
                                                const QRectF& anchor, double cardHeight) {
  const double W = window.width();
  const double H = window.height();
  CalendarPopoverGeometry g;
  g.width = std::min(W - 24, 328.0);
  g.maxHeight = std::min(H - topInset - bottomInset - 24, 404.0);
  g.x = clampSoft(anchor.right() - g.width, 12, W - 12 - g.width);
  const double below = H - bottomInset - anchor.bottom() - 10;
  const double aboveSpace = anchor.top() - topInset - 10;
  // It flips only when the room below is under 300 and the room above is larger. In an 800 high
  // window without insets, an anchor from 560 to 600 leaves 190 below and 550 above, so a 404 high
  // card opens above at y = 146.
  g.above = below < 300 && below < aboveSpace;
  const double h = cardHeight < 0 ? g.maxHeight : std::min(cardHeight, g.maxHeight);
  g.y =
      g.above ? std::max(topInset + 8, anchor.top() - h - 10) : std::min(anchor.bottom() + 10, H - bottomInset - h - 8);
  g.arrowLeft = clampSoft(anchor.center().x() - g.x - kCalendarArrowSize / 2, 20, g.width - 38);
  // The guard avoids dividing by a zero width in a very narrow window.
  g.scaleOriginX = g.width > 0 ? std::clamp((anchor.center().x() - g.x) / g.width, 0.18, 0.82) : 0.5;
  return g;
}

QRectF defaultCalendarAnchorRect(double windowWidth, double topInset) {
  return QRectF(QPointF(windowWidth - 56, topInset + 8), QPointF(windowWidth - 16, topInset + 48));
}

}  // namespace tamrix
