/*
 * Places a context menu by two routes, each a first placement from estimated heights followed by a
 * fit from measured ones. The standard route puts the menu above or below the anchor and then
 * shifts it as a block; the column route stacks reaction bar, preview and menu, and shrinks the
 * preview first. Both take their list limits from the same room calculation, so lists and
 * placement agree on the window margins. Everything is computed from the arguments, with no stored
 * state.
 */
#include "layout/glass_context_menu_geometry.h"

#include <QEasingCurve>

#include <algorithm>

namespace tamrix {

namespace {

// Lower bound first: where the bounds cross in a tiny window the lower one wins, so the menu keeps
// its margin at the top and left rather than leaving the window there.
double clampLowFirst(double value, double low, double high) { return std::max(low, std::min(value, high)); }

}  // namespace

// Three icons give 3 * 56 + 16 = 184. In a window too narrow for the lower bound, that bound still
// holds and the menu is wider than the window less 32.
double GlassContextMenuGeometry::menuWidth(bool iconOnly, int itemCount, double windowWidth) {
  const double high = windowWidth - 32;
  if (iconOnly) return clampLowFirst(itemCount * 56.0 + 16, 140, high);
  return clampLowFirst(260, 200, high);
}

// Hairlines between rows are not counted here, so this is an approximation that the fit functions
// later replace with the measured height. A maximum below 100 still yields 100.
double GlassContextMenuGeometry::estimatedMenuHeight(int itemCount, double maxHeight) {
  return clampLowFirst(itemCount * kItemHeight + 16, 100, maxHeight);
}

std::optional<double> GlassContextMenuGeometry::listHeightLimit(int itemCount) {
  if (itemCount >= kScrollingFromItems) return kScrollingListHeight;
  return std::nullopt;
}

double GlassContextMenuGeometry::rowsHeight(int itemCount) {
  // Nine rows take 9 * 45 - 1 = 404; the check for zero keeps an empty list from coming out as -1.
  return itemCount > 0 ? itemCount * (kItemHeight + 1) - 1 : 0;
}

double GlassContextMenuGeometry::_listRoom(double windowHeight, bool hasReactions) {
  // A 100 high window with reactions would leave only 100 - 24 - 62 = 14, so the floor of one row
  // applies and the result is 44.
  return std::max(kItemHeight, windowHeight - 2 * kEdge - (hasReactions ? kReactionSpace : 0));
}

std::optional<double> GlassContextMenuGeometry::standardListHeightLimit(int itemCount, double windowHeight,
                                                                        bool hasReactions) {
  const double room = _listRoom(windowHeight, hasReactions);
  std::optional<double> limit = listHeightLimit(itemCount);
  // The room only ever tightens the fixed limit. Nine items in a 400 high window with reactions
  // have 314 of room for 404 of rows, so the limit drops from 380 to 314; five items (224) in a
  // 300 high window without reactions keep no limit.
  if (rowsHeight(itemCount) > room) limit = std::min(limit.value_or(room), room);
  return limit;
}

GlassContextMenuGeometry::Standard GlassContextMenuGeometry::standard(const QSizeF& window, const QRectF& anchor,
                                                                      int itemCount, bool hasReactions) {
  const double w = window.width();
  const double h = window.height();
  Standard out;
  // The anchor's centre decides the side, not the menu's height; an anchor exactly in the middle
  // opens downwards.
  out.above = anchor.center().y() > h / 2;
  const double width = menuWidth(false, itemCount, w);
  const double height = estimatedMenuHeight(itemCount, h / 2);
  const double left = clampLowFirst(anchor.left(), kEdge, w - width - kEdge);
  const double top = clampLowFirst(out.above ? anchor.top() - height : anchor.bottom() + 8, kEdge, h - height - kEdge);
  double drawnTop = top;
  if (hasReactions) {
    out.reactionsTop = out.above ? top : anchor.bottom() + 10;
    // The menu makes way for the reaction row, which takes the menu's former top when opening
    // above. Below an anchor ending at 100, the row starts at 110 and the menu at 108 + 62 = 170.
    drawnTop += out.above ? 52 : 62;
  }
  out.menu = QRectF(left, drawnTop, width, height);
  return out;
}

GlassContextMenuGeometry::Standard GlassContextMenuGeometry::fitStandard(const QSizeF& window, const QRectF& anchor,
                                                                         int itemCount, double menuHeight,
                                                                         std::optional<double> reactionBarHeight) {
  const double h = window.height();
  Standard out = standard(window, anchor, itemCount, reactionBarHeight.has_value());
  out.menu.setHeight(menuHeight);
  double top = out.menu.top();
  double bottom = out.menu.bottom();
  // The bar and the menu are measured as one block, so the shift below keeps their distance to
  // each other.
  if (out.reactionsTop) {
    top = std::min(top, *out.reactionsTop);
    bottom = std::max(bottom, *out.reactionsTop + *reactionBarHeight);
  }
  // Up until its bottom keeps the margin, and never past the top one.
  double dy = std::min(0.0, h - kEdge - bottom);
  // The top margin beats the bottom one. In a 600 high window a block from 50 to 650 would need
  // -62, which would put its top at -12; it moves by -38 instead, to start at 12 and run past the
  // bottom margin.
  if (top + dy < kEdge) dy = kEdge - top;
  out.menu.translate(0, dy);
  if (out.reactionsTop) *out.reactionsTop += dy;
  return out;
}

GlassContextMenuGeometry::Column GlassContextMenuGeometry::column(const QSizeF& window, const QRectF& anchor,
                                                                  int itemCount, bool hasReactions,
                                                                  double menuWidthValue) {
  const double w = window.width();
  const double h = window.height();
  Column out;
  out.reactionSpace = hasReactions ? kReactionSpace : 0;
  out.previewMaxWidth = clampLowFirst(anchor.width(), 200, std::min(w - 24, 520.0));
  out.width = std::max(out.previewMaxWidth, menuWidthValue);
  out.previewHeightEstimate = clampLowFirst(anchor.height(), 56, 0.45 * h);
  const double menuHeight = estimatedMenuHeight(itemCount, 0.55 * h);
  // The inner maximum keeps the upper bound from falling below the margin when the column is wider
  // than the window allows.
  out.left = clampLowFirst(anchor.left(), kEdge, std::max(kEdge, w - out.width - kEdge));
  const double needed = out.previewHeightEstimate + out.reactionSpace + 10 + menuHeight;
  // The column's top is the reaction bar's top, so subtracting the bar's space leaves the preview
  // level with the anchor when nothing clamps.
  out.top = clampLowFirst(anchor.top() - out.reactionSpace, kEdge, std::max(kEdge, h - needed - kEdge));
  out.maxHeight = std::max(0.0, h - out.top - kEdge);
  return out;
}

std::optional<double> GlassContextMenuGeometry::columnListHeightLimit(int itemCount, double windowHeight,
                                                                      bool hasReactions) {
  const double room = _listRoom(windowHeight, hasReactions);
  // The fixed limit serves only as a test for a long list; its value of 380 is not used. Nine
  // items in an 800 high window without reactions get 776, more than their 404 of rows.
  if (!listHeightLimit(itemCount) && rowsHeight(itemCount) <= room) return std::nullopt;
  return room;
}

GlassContextMenuGeometry::ColumnFit GlassContextMenuGeometry::fitColumn(const QSizeF& window, const QRectF& anchor,
                                                                        double reactionSpace, double previewHeight,
                                                                        double menuHeight) {
  const double h = window.height();
  const double room = std::max(0.0, h - 2 * kEdge);
  ColumnFit out;
  // The preview gets what the bar and menu leave. With a 700 high window the room is 676, so a bar
  // of 62 and a menu of 300 cut a 400 preview to 314. The upper bound is held at zero or more
  // because std::clamp needs ordered bounds.
  out.previewHeight = std::clamp(room - reactionSpace - menuHeight, 0.0, std::max(0.0, previewHeight));
  const double needed = reactionSpace + out.previewHeight + menuHeight;
  // Since the preview has already given up all it can, this is true only when the bar and menu
  // alone exceed the room.
  out.scrolls = needed > room;
  out.top = clampLowFirst(anchor.top() - reactionSpace, kEdge, std::max(kEdge, h - needed - kEdge));
  // The bar's space is taken off because this height starts at the preview, while the top above
  // starts at the bar.
  out.height = std::max(0.0, std::min(needed, h - kEdge - out.top) - reactionSpace);
  return out;
}

double GlassContextMenuGeometry::eased(double linear, bool closing) {
  const double x = std::clamp(linear, 0.0, 1.0);
  if (!closing) {
    const double inv = 1 - x;
    // Opening moves fast first: halfway through, the progress is already 0.875.
    return std::clamp(1 - inv * inv * inv, 0.0, 1.0);
  }
  // The standard ease-in curve, cubic Bézier (0.42, 0) (1, 1).
  static const QEasingCurve easeIn = [] {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(1, 1), QPointF(1, 1));
    return curve;
  }();
  return std::clamp(easeIn.valueForProgress(x), 0.0, 1.0);
}

}  // namespace tamrix
