#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace tamrix {

// Placement of the date-range popover next to the button that opened it, with its pointer arrow.
struct CalendarPopoverGeometry {
  double width = 0;      // min(W - 24, 328)
  double maxHeight = 0;  // min(H - T - B - 24, 404)
  double x = 0;
  double y = 0;
  bool above = false;       // the card opens above the anchor, the arrow pointing down
  double arrowLeft = 0;     // the arrow square's left edge within the card, in 20..w-38
  double scaleOriginX = 0;  // entrance scale origin as a fraction of the width, in 0.18..0.82
};

inline constexpr double kCalendarArrowSize = 18;
inline constexpr double kCalendarArrowOverhang = 6;

// `cardHeight` is the laid-out height of the card (at most `maxHeight`); when absent the card is
// taken as `maxHeight` high. Above the anchor the card's own height decides the top edge, so a
// short card does not float away from its button.
CalendarPopoverGeometry calendarPopoverGeometry(const QSizeF& window, double topInset, double bottomInset,
                                                const QRectF& anchor, double cardHeight = -1);

// The anchor used when the caller has none: a 40 x 40 square 16 from the right edge, 8 below the
// top inset.
QRectF defaultCalendarAnchorRect(double windowWidth, double topInset);

}  // namespace tamrix
