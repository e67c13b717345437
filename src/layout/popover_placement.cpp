/*
 * Computes where a floating card goes and how large it may grow, in window coordinates and with no
 * state between calls. The safe rectangle is the input for the size limits and for the corner
 * beside an anchor; the right-edge corner repeats the same insets itself.
 */
#include "layout/popover_placement.h"

#include <algorithm>

namespace tamrix {

namespace {
constexpr double kSafeMargin = 12;
constexpr double kAnchorGap = 8;
constexpr double kMinWidth = 280;
constexpr double kMinHeight = 260;
}  // namespace

QRectF trailingPanelSafeRect(const QSizeF& window, const QMarginsF& safeInsets) {
  QRectF rect(QPointF(0, 0), window);
  rect = rect.marginsRemoved(safeInsets);
  return rect.adjusted(kSafeMargin, kSafeMargin, -kSafeMargin, -kSafeMargin);
}

TrailingPanelSize trailingPanelSize(const QRectF& safe, double requestedWidth, double maxHeightFactor) {
  const double usableHeight = std::max(kMinHeight, safe.height());
  TrailingPanelSize size;
  size.width = std::min(requestedWidth, std::max(kMinWidth, safe.width()));
  // With a safe height of 600, a factor of 0.8 gives 480, while 0.3 gives 180 and is raised to
  // 260.
  size.maxHeight = std::min(usableHeight, std::max(kMinHeight, maxHeightFactor * usableHeight));
  return size;
}

QPointF popoverPosition(const QRectF& safe, const QRectF& anchor, double width, double maxHeight, const QSizeF& child) {
  const double cw = std::min(child.width(), width);
  const double ch = std::min(child.height(), maxHeight);
  double x = 0;
  // Room is tested with the allowed width, not the child's, so the chosen side does not change as
  // the content grows.
  if (safe.right() - anchor.right() >= width + kAnchorGap) {
    x = anchor.right() + kAnchorGap;
  } else if (anchor.left() - safe.left() >= width + kAnchorGap) {
    x = anchor.left() - cw - kAnchorGap;
  } else {
    // std::clamp needs lo <= hi; a card wider than the safe rectangle sticks to its left edge.
    x = std::max(safe.left(), std::min(anchor.center().x() - cw / 2, safe.right() - cw));
  }
  const bool above = anchor.center().y() > safe.center().y();
  const double y0 = above ? anchor.top() - ch - kAnchorGap : anchor.bottom() + kAnchorGap;
  // A card taller than the safe rectangle would put the upper bound above the top and break
  // std::clamp's precondition; raising it pins the card to the top.
  const double y = std::clamp(y0, safe.top(), std::max(safe.top(), safe.bottom() - ch));
  return {x, y};
}

QPointF trailingPanelPosition(const QSizeF& window, const QMarginsF& safeInsets, const QSizeF& card) {
  const double top = safeInsets.top() + kSafeMargin;
  const double bottom = window.height() - safeInsets.bottom() - kSafeMargin;
  const double right = window.width() - safeInsets.right() - kSafeMargin;
  const double y = top + std::max(0.0, (bottom - top - card.height()) / 2);
  return {right - card.width(), y};
}

}  // namespace tamrix
