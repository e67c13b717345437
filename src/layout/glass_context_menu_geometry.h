#pragma once

#include <QRectF>
#include <QSizeF>

#include <optional>

namespace tamrix {

// Where the anchored glass menu and its parts go in a window, as pure functions of the window
// size, the anchor rectangle (window coordinates) and the number of items. The widget lays itself
// out from these, and tests check the rules without a window.
class GlassContextMenuGeometry {
public:
  static constexpr int kOpenMs = 200;
  static constexpr int kCloseMs = 120;
  static constexpr double kEdge = 12;
  static constexpr double kItemHeight = 44;
  static constexpr double kScrollingListHeight = 380;
  static constexpr int kScrollingFromItems = 9;
  static constexpr double kReactionSpace = 62;
  static constexpr double kSlide = 12;

  // Icon-only: n × 56 + 16 in [140, W − 32]; else 260 in [200, W − 32].
  static double menuWidth(bool iconOnly, int itemCount, double windowWidth);
  // n × 44 + 16 in [100, maxHeight].
  static double estimatedMenuHeight(int itemCount, double maxHeight);
  // The action list's height limit: 380 px from nine items on, none below.
  static std::optional<double> listHeightLimit(int itemCount);
  // The height of `itemCount` action rows: 44 px each and a 1 px hairline between two.
  static double rowsHeight(int itemCount);
  // The standard menu's list limit in a window `windowHeight` high: `listHeightLimit`, and never
  // more than the window leaves the list inside its margins beside the reaction bar, so that a menu
  // too long for the window scrolls inside it rather than leaving it.
  static std::optional<double> standardListHeightLimit(int itemCount, double windowHeight, bool hasReactions);

  struct Standard {
    bool above = false;
    QRectF menu;  // the menu at its width and estimated height, moved for the reaction row
    // The top of the reaction row (spanning the window less 20 px each side); none without one.
    std::optional<double> reactionsTop;
  };
  static Standard standard(const QSizeF& window, const QRectF& anchor, int itemCount, bool hasReactions);
  // The standard menu at its measured height (and the reaction bar at its own): where `standard`
  // puts it while the menu and the bar stay inside the window's margins, else moved up into them
  // (the top margin kept first). `standard` places by the estimated height, which a long list
  // passes in a low window.
  static Standard fitStandard(const QSizeF& window, const QRectF& anchor, int itemCount, double menuHeight,
                              std::optional<double> reactionBarHeight);

  struct Column {
    double left = 0;
    double top = 0;
    double width = 0;      // the larger of the preview limit and the menu width
    double maxHeight = 0;  // the column scrolls beyond it
    double previewMaxWidth = 0;
    double reactionSpace = 0;  // 62 with a reaction bar, else 0
    double previewHeightEstimate = 0;
  };
  static Column column(const QSizeF& window, const QRectF& anchor, int itemCount, bool hasReactions, double menuWidth);

  // The column's action list limit: from nine items on, all the height the window leaves the menu
  // beside the reaction bar, so that a long menu shows every action where the window has room for
  // them and scrolls inside the window where it has not; below nine items the same limit where the
  // rows are taller than that room, else none.
  static std::optional<double> columnListHeightLimit(int itemCount, double windowHeight, bool hasReactions);

  // The column placed from the measured heights of its parts: the preview (with the 10 px below
  // it) and the menu. The preview stays over the pressed thing where the window has room, the
  // column moves up where it has not, and when it is taller than the window less its margins the
  // preview gives up height (shown from its top, down to nothing) before any action leaves the
  // window; only a menu taller than the window itself scrolls.
  struct ColumnFit {
    double top = 0;            // the reaction bar's top (the preview's without one)
    double previewHeight = 0;  // how much of the preview (and its 10 px) shows
    double height = 0;         // from the preview's top to the menu's bottom, as shown
    bool scrolls = false;
  };
  static ColumnFit fitColumn(const QSizeF& window, const QRectF& anchor, double reactionSpace, double previewHeight,
                             double menuHeight);

  // The page's eased progress for the route's linear value: ease-out cubic while opening,
  // ease-in while closing (the value then runs from 1 down to 0), clamped to 0..1.
  static double eased(double linear, bool closing);

private:
  // The height a list has inside the window's margins beside the reaction bar (one row at least).
  static double _listRoom(double windowHeight, bool hasReactions);
};

}  // namespace tamrix
