#include "layout/glass_context_menu_geometry.h"

#include <gtest/gtest.h>

namespace {

using namespace tamrix;
using G = GlassContextMenuGeometry;

const QSizeF kWindow(1000, 800);

TEST(GlassContextMenuGeometry, WidthsAndHeights) {
  struct Case {
    bool iconOnly;
    int items;
    double window;
    double width;
  };
  const Case widths[] = {
      {true, 2, 1000, 140},                          // 128 raised to the floor
      {true, 5, 1000, 296},  {true, 30, 1000, 968},  // capped at W - 32
      {false, 3, 1000, 260}, {false, 3, 250, 218},   // narrower than 292: W - 32
      {false, 3, 200, 200},                          // bounds cross: the floor wins
  };
  for (const Case& c : widths) {
    EXPECT_DOUBLE_EQ(G::menuWidth(c.iconOnly, c.items, c.window), c.width) << c.iconOnly << " " << c.items;
  }
  // n × 44 + 16 in [100, H / 2].
  const std::pair<int, double> heights[] = {{1, 100}, {2, 104}, {5, 236}, {9, 400}, {12, 400}};
  for (const auto& [items, height] : heights) {
    EXPECT_DOUBLE_EQ(G::estimatedMenuHeight(items, kWindow.height() / 2), height) << items;
  }
  EXPECT_EQ(G::listHeightLimit(8), std::nullopt);
  EXPECT_EQ(G::listHeightLimit(9), 380);
  EXPECT_EQ(G::listHeightLimit(14), 380);
}

TEST(GlassContextMenuGeometry, StandardSidesAndEdges) {
  struct Case {
    const char* name;
    QRectF anchor;
    int items;
    bool reactions;
    bool above;
    QRectF menu;
    std::optional<double> reactionsTop;
  };
  const Case cases[] = {
      // Centre at 401: lower half, above the anchor (h = 5 × 44 + 16 = 236).
      {"centre 401", QRectF(300, 391, 100, 20), 5, false, true, QRectF(300, 391 - 236, 260, 236), std::nullopt},
      // Centre exactly at H / 2: below, 8 under it.
      {"centre 400", QRectF(300, 390, 100, 20), 5, false, false, QRectF(300, 418, 260, 236), std::nullopt},
      // A point in the bottom-right corner: pushed in to 12 px from the right and bottom.
      {"bottom right", QRectF(995, 795, 1, 1), 5, false, true, QRectF(1000 - 260 - 12, 800 - 236 - 12, 260, 236),
       std::nullopt},
      // A tall menu above a point near the bottom: 790 − 400 is raised to keep 12 px below it.
      {"bottom edge", QRectF(500, 795, 1, 1), 12, false, true, QRectF(500, 388, 260, 400), std::nullopt},
      // The top-left corner: 12 px from the left and the top.
      {"top left", QRectF(0, 0, 1, 1), 3, false, false, QRectF(12, 12, 260, 148), std::nullopt},
      // With the reaction row the menu moves down 62 below an anchor, 52 above one.
      {"below with reactions", QRectF(100, 100, 200, 50), 3, true, false, QRectF(100, 158 + 62, 260, 148), 160},
      {"above with reactions", QRectF(100, 600, 200, 50), 3, true, true, QRectF(100, 452 + 52, 260, 148), 452},
  };
  for (const Case& c : cases) {
    const G::Standard s = G::standard(kWindow, c.anchor, c.items, c.reactions);
    EXPECT_EQ(s.above, c.above) << c.name;
    EXPECT_EQ(s.menu, c.menu) << c.name;
    EXPECT_EQ(s.reactionsTop, c.reactionsTop) << c.name;
  }
}

TEST(GlassContextMenuGeometry, ColumnKeepsThePreviewOverThePressedThing) {
  const double menu = G::menuWidth(false, 5, kWindow.width());
  // Room below: the preview stays where the bubble is, the reaction bar 62 above it.
  G::Column c = G::column(kWindow, QRectF(40, 200, 300, 80), 5, true, menu);
  EXPECT_DOUBLE_EQ(c.top, 138);
  EXPECT_DOUBLE_EQ(c.left, 40);
  EXPECT_DOUBLE_EQ(c.width, 300);
  EXPECT_DOUBLE_EQ(c.previewMaxWidth, 300);
  EXPECT_DOUBLE_EQ(c.maxHeight, 800 - 138 - 12);

  // A bubble taller than 0.45 × 800 counts as 360: 360 + 62 + 10 + 236 leaves the top at 120
  // (a full 500 would push it to the 12 px margin).
  c = G::column(kWindow, QRectF(40, 300, 300, 500), 5, true, menu);
  EXPECT_DOUBLE_EQ(c.previewHeightEstimate, 360);
  EXPECT_DOUBLE_EQ(c.top, 120);
  EXPECT_DOUBLE_EQ(c.maxHeight, 800 - 120 - 12);

  // Narrow and wide bubbles: the preview limit stays in [200, min(W − 24, 520)], the column is
  // never narrower than the menu, and a right-hand bubble is pulled in to 12 px.
  c = G::column(kWindow, QRectF(900, 100, 90, 40), 3, false, menu);
  EXPECT_DOUBLE_EQ(c.previewMaxWidth, 200);
  EXPECT_DOUBLE_EQ(c.width, 260);
  EXPECT_DOUBLE_EQ(c.left, 1000 - 260 - 12);
  EXPECT_DOUBLE_EQ(c.top, 100);
  EXPECT_DOUBLE_EQ(c.reactionSpace, 0);
  c = G::column(kWindow, QRectF(20, 100, 900, 40), 3, false, menu);
  EXPECT_DOUBLE_EQ(c.previewMaxWidth, 520);
  EXPECT_DOUBLE_EQ(c.left, 20);
}

TEST(GlassContextMenuGeometry, TheMeasuredColumnKeepsEveryActionInsideTheWindow) {
  struct Case {
    const char* name;
    double windowHeight;
    double anchorTop;
    double reactions, preview, menu;  // measured: the preview with its 10 px, the menu
    double top, shownPreview, height;
    bool scrolls;
  };
  const Case cases[] = {
      // Room enough: the preview over the bubble, the reaction bar 62 above it.
      {"room", 800, 300, 62, 100, 236, 238, 100, 336, false},
      // Room below too short: the column moves up, the preview stays whole.
      {"moved up", 800, 700, 0, 60, 236, 800 - 12 - 296, 60, 296, false},
      // The lowest bubble of a 600 px window and a ten-action menu: the preview gives up 5 px,
      // the column starts at the top margin and ends at the bottom one.
      {"600 px", 600, 540, 62, 70, 449, 12, 65, 514, false},
      // Lower than the menu itself: no preview, and only then the column scrolls.
      {"tiny", 400, 300, 62, 70, 449, 12, 0, 314, true},
  };
  for (const Case& c : cases) {
    const G::ColumnFit fit =
        G::fitColumn(QSizeF(480, c.windowHeight), QRectF(40, c.anchorTop, 300, 60), c.reactions, c.preview, c.menu);
    EXPECT_DOUBLE_EQ(fit.top, c.top) << c.name;
    EXPECT_DOUBLE_EQ(fit.previewHeight, c.shownPreview) << c.name;
    EXPECT_DOUBLE_EQ(fit.height, c.height) << c.name;
    EXPECT_EQ(fit.scrolls, c.scrolls) << c.name;
    EXPECT_LE(fit.top + c.reactions + fit.height, c.windowHeight - G::kEdge) << c.name << ": inside the margin";
  }
  // The column's list: all the room beside the reaction bar from nine items on, and below nine only
  // where the rows (n × 45 − 1) are taller than that room.
  const struct {
    int items;
    double window;
    bool reactions;
    std::optional<double> limit;
  } limits[] = {
      {8, 600, true, std::nullopt},  {10, 600, true, 600 - 24 - 62}, {10, 400, true, 400 - 24 - 62},
      {8, 300, true, 300 - 24 - 62}, {8, 300, false, 300 - 24},      {4, 300, true, std::nullopt},
  };
  for (const auto& l : limits) {
    EXPECT_EQ(G::columnListHeightLimit(l.items, l.window, l.reactions), l.limit) << l.items << " in " << l.window;
  }
}

TEST(GlassContextMenuGeometry, AStandardMenuTallerThanItsEstimateIsShiftedOrCappedIntoTheWindow) {
  EXPECT_DOUBLE_EQ(G::rowsHeight(1), 44);
  EXPECT_DOUBLE_EQ(G::rowsHeight(11), 494);
  // The list: 380 from nine items on, capped to the room inside the margins (and the reaction bar).
  const struct {
    int items;
    double window;
    bool reactions;
    std::optional<double> limit;
  } limits[] = {
      {8, 800, true, std::nullopt}, {9, 800, true, 380},           {9, 400, true, 400 - 24 - 62},
      {8, 300, false, 300 - 24},    {5, 300, false, std::nullopt}, {3, 40, false, 44},
  };
  for (const auto& l : limits) {
    EXPECT_EQ(G::standardListHeightLimit(l.items, l.window, l.reactions), l.limit) << l.items << " in " << l.window;
  }

  struct Case {
    const char* name;
    double windowHeight;
    QRectF anchor;
    int items;
    double menuHeight;
    std::optional<double> bar;
    bool above;
    double menuTop;
    std::optional<double> reactionsTop;
  };
  const Case cases[] = {
      // Fits where `standard` puts it: its place at the measured height (5 rows, 224 px).
      {"fits", 800, QRectF(300, 391, 100, 20), 5, 224, std::nullopt, true, 391 - 236, std::nullopt},
      // Nine items measure 380, more than the estimate of H / 2 in a 500 px window: placed below
      // the anchor by the estimate they would leave it, so they move up to keep the bottom margin.
      {"shifted up", 500, QRectF(40, 200, 300, 30), 9, 380, std::nullopt, false, 500 - 12 - 380, std::nullopt},
      // With the reaction bar below the anchor: bar and menu move up together.
      {"shifted with reactions", 560, QRectF(40, 200, 300, 30), 9, 380, 52.0, false, 560 - 12 - 380,
       560 - 12 - 380 - 62 + 2},
      // Taller than the window: the top margin is kept, the list's cap makes it fit.
      {"taller", 300, QRectF(40, 100, 300, 30), 9, 400, std::nullopt, false, 12, std::nullopt},
  };
  for (const Case& c : cases) {
    const QSizeF window(480, c.windowHeight);
    const G::Standard s = G::fitStandard(window, c.anchor, c.items, c.menuHeight, c.bar);
    EXPECT_EQ(s.above, c.above) << c.name;
    EXPECT_DOUBLE_EQ(s.menu.top(), c.menuTop) << c.name;
    EXPECT_DOUBLE_EQ(s.menu.height(), c.menuHeight) << c.name;
    EXPECT_EQ(s.menu.left(), G::standard(window, c.anchor, c.items, c.bar.has_value()).menu.left()) << c.name;
    EXPECT_EQ(s.reactionsTop, c.reactionsTop) << c.name;
    if (c.menuHeight <= c.windowHeight - 2 * G::kEdge) {
      EXPECT_LE(s.menu.bottom(), c.windowHeight - G::kEdge) << c.name;
    }
  }
}

TEST(GlassContextMenuGeometry, EasedProgressOpensFastAndClosesSlowFirst) {
  for (bool closing : {false, true}) {
    EXPECT_DOUBLE_EQ(G::eased(0, closing), 0);
    EXPECT_DOUBLE_EQ(G::eased(1, closing), 1);
    EXPECT_DOUBLE_EQ(G::eased(-0.2, closing), 0);
    EXPECT_DOUBLE_EQ(G::eased(1.3, closing), 1);
  }
  EXPECT_DOUBLE_EQ(G::eased(0.5, false), 0.875);
  // Ease-in (0.42, 0, 1, 1) is still low half way through.
  EXPECT_NEAR(G::eased(0.5, true), 0.315, 0.01);
  double previous = 0;
  for (int i = 1; i <= 10; ++i) {
    const double t = G::eased(i / 10.0, true);
    EXPECT_GT(t, previous);
    previous = t;
  }
}

}  // namespace
