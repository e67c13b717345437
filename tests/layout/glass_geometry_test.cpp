#include "layout/avatar_shape_metrics.h"
#include "layout/calendar_popover_geometry.h"
#include "layout/parallax_shift.h"
#include "layout/popover_placement.h"
#include "layout/sheet_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace tamrix;

struct PopoverCase {
  const char* name;
  QRectF anchor;
  QSizeF child;
  QPointF expected;
};

TEST(PopoverPlacement, SidesAndClamping) {
  // Safe rectangle of a 1000 x 800 window without insets: (12, 12) .. (988, 788).
  const QRectF safe = trailingPanelSafeRect({1000, 800});
  ASSERT_EQ(safe, QRectF(12, 12, 976, 776));
  const double w = 300, h = 500;
  const PopoverCase cases[] = {
      // Room on the right: 8 right of the anchor, 8 below it.
      {"right-below", QRectF(100, 100, 40, 40), {300, 200}, {148, 148}},
      // No room on the right, room on the left: 8 left of it.
      {"left-below", QRectF(900, 100, 40, 40), {300, 200}, {592, 148}},
      // Anchor in the lower half: above it, 8 apart.
      {"right-above", QRectF(100, 600, 40, 40), {300, 200}, {148, 392}},
      // Taller card than the room above: clamped to the safe top.
      {"above-clamped", QRectF(100, 420, 40, 40), {300, 450}, {148, 12}},
      // A card higher than the maximum height is placed at the maximum.
      {"child-taller-than-max", QRectF(100, 350, 40, 40), {300, 900}, {148, 288}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(popoverPosition(safe, c.anchor, w, h, c.child), c.expected) << c.name;
  }
}

TEST(PopoverPlacement, NoRoomOnEitherSideCentresOnTheAnchorInsideTheSafeRect) {
  const QRectF safe = trailingPanelSafeRect({500, 800});  // 12..488 wide
  // Centred on the anchor centre (250): 250 - 150 = 100.
  EXPECT_EQ(popoverPosition(safe, QRectF(230, 100, 40, 40), 300, 500, {300, 200}), QPointF(100, 148));
  // A narrower window with a wider card: near either edge the centred card is kept inside.
  const QRectF narrow = trailingPanelSafeRect({400, 800});  // 12..388 wide
  EXPECT_EQ(popoverPosition(narrow, QRectF(20, 100, 40, 40), 360, 500, {360, 200}).x(), 12);
  EXPECT_EQ(popoverPosition(narrow, QRectF(340, 100, 40, 40), 360, 500, {360, 200}).x(), 28);
}

TEST(TrailingPanel, SizeRuleKeepsAUsableCardInACrampedWindow) {
  struct {
    QRectF safe;
    double requested, factor, width, maxHeight;
  } cases[] = {
      {QRectF(12, 12, 976, 776), 380, 0.6, 380, 0.6 * 776},
      {QRectF(12, 12, 200, 776), 380, 0.6, 280, 0.6 * 776},  // narrow: still 280 wide
      {QRectF(12, 12, 976, 200), 380, 0.6, 380, 260},        // low: still 260 high
      {QRectF(12, 12, 976, 776), 380, 0.1, 380, 260},        // a small factor: at least 260
      {QRectF(12, 12, 976, 776), 380, 1.5, 380, 776},        // never taller than the safe height
  };
  for (const auto& c : cases) {
    const auto size = trailingPanelSize(c.safe, c.requested, c.factor);
    EXPECT_DOUBLE_EQ(size.width, c.width);
    EXPECT_DOUBLE_EQ(size.maxHeight, c.maxHeight);
  }
  const QPointF p = trailingPanelPosition({1000, 800}, QMarginsF(0, 20, 0, 0), {380, 400});
  EXPECT_EQ(p, QPointF(1000 - 12 - 380, 32 + (788 - 32 - 400) / 2));
}

TEST(CalendarPopover, WidthPlacementAndArrowClamp) {
  // A narrow window: 340 wide gives 316 wide with its left edge at 12.
  auto g = calendarPopoverGeometry({340, 800}, 0, 0, QRectF(280, 20, 40, 40));
  EXPECT_DOUBLE_EQ(g.width, 316);
  EXPECT_DOUBLE_EQ(g.x, 12);
  EXPECT_FALSE(g.above);
  EXPECT_DOUBLE_EQ(g.y, 70);

  // A wide window: the right edges line up; the height is capped at 404.
  g = calendarPopoverGeometry({1200, 900}, 30, 0, QRectF(900, 40, 40, 40));
  EXPECT_DOUBLE_EQ(g.width, 328);
  EXPECT_DOUBLE_EQ(g.maxHeight, 404);
  EXPECT_DOUBLE_EQ(g.x, 940 - 328);

  // Near the bottom with more room above: above the anchor, from its own height.
  g = calendarPopoverGeometry({1200, 900}, 0, 0, QRectF(900, 700, 40, 40));
  EXPECT_TRUE(g.above);
  EXPECT_DOUBLE_EQ(g.y, 700 - 404 - 10);
  g = calendarPopoverGeometry({1200, 900}, 0, 0, QRectF(900, 700, 40, 40), 350);
  EXPECT_DOUBLE_EQ(g.y, 700 - 350 - 10);

  // The arrow stays within 20 .. w - 38 whatever the anchor.
  for (double ax : {-200.0, 0.0, 100.0, 600.0, 1150.0, 3000.0}) {
    g = calendarPopoverGeometry({1200, 900}, 0, 0, QRectF(ax, 40, 40, 40));
    EXPECT_GE(g.arrowLeft, 20) << ax;
    EXPECT_LE(g.arrowLeft, g.width - 38) << ax;
    EXPECT_GE(g.scaleOriginX, 0.18);
    EXPECT_LE(g.scaleOriginX, 0.82);
  }
  EXPECT_EQ(defaultCalendarAnchorRect(1000, 28), QRectF(QPointF(944, 36), QPointF(984, 76)));
}

TEST(SheetGeometry, HeightFactorsAndWidth) {
  struct {
    double max, min, init, eMax, eMin, eInit;
  } cases[] = {
      {0.5, 0.35, 0.62, 0.5, 0.35, 0.5},    // initial clamped to the maximum
      {0.1, 0.35, 0.62, 0.25, 0.25, 0.25},  // a maximum of 0.1 becomes 0.25
      {0.55, 0.28, 0.4, 0.55, 0.28, 0.4},
      {1.2, 0.1, 0.05, 0.98, 0.2, 0.2},
  };
  for (const auto& c : cases) {
    const auto h = sheetHeights(c.max, c.min, c.init);
    EXPECT_DOUBLE_EQ(h.maximum, c.eMax);
    EXPECT_DOUBLE_EQ(h.minimum, c.eMin);
    EXPECT_DOUBLE_EQ(h.initial, c.eInit);
  }
  EXPECT_DOUBLE_EQ(sheetWidth(601), 520);
  EXPECT_DOUBLE_EQ(sheetWidth(600), 600);
  EXPECT_DOUBLE_EQ(dialogBottomInset(300), 324);
}

TEST(ActionList, ScrollsPastEightRowsOrWithAMaximum) {
  EXPECT_FALSE(actionListScrollHeight(8, std::nullopt));
  EXPECT_EQ(actionListScrollHeight(9, std::nullopt), 400);
  EXPECT_EQ(actionListScrollHeight(2, 180.0), 180);
  EXPECT_FALSE(actionListScrollHeight(0, std::nullopt));
}

TEST(GroupMedals, WorkedValuesForSize44) {
  struct {
    int n;
    double rowWidth, x0;
  } cases[] = {{1, 22.88, 10.56}, {2, 30.4304, 6.7848}, {3, 37.9808, 3.0096}, {4, 45.5312, 0}, {5, 53.0816, 0}};
  for (const auto& c : cases) {
    const auto m = groupMedalsMetrics(44, c.n);
    EXPECT_NEAR(m.diameter, 22.88, 1e-9);
    EXPECT_NEAR(m.step, 7.5504, 1e-9);
    EXPECT_NEAR(m.rowWidth, c.rowWidth, 1e-9) << c.n;
    ASSERT_EQ(int(m.origins.size()), c.n);
    EXPECT_NEAR(m.origins.front().x(), c.x0, 1e-9) << c.n;
    EXPECT_NEAR(m.origins.front().y(), 10.56, 1e-9);
  }
  // Seven members: five medals, the fifth ending 9.08 past the square's right edge.
  const auto seven = groupMedalsMetrics(44, 7);
  ASSERT_EQ(seven.count, 5);
  EXPECT_NEAR(seven.origins.back().x() + seven.diameter - 44, 9.0816, 1e-9);
}

TEST(RoundedHexagon, InscribedInTheShorterSideWithClampedCorners) {
  const QPainterPath sharp = roundedHexagonPath({100, 60}, 0);
  const QRectF bounds = sharp.boundingRect();
  // d = 60 centred at (50, 30): vertices on the top and bottom edges, sides at 50 -+ 30 cos 30.
  EXPECT_NEAR(bounds.top(), 0, 1e-9);
  EXPECT_NEAR(bounds.bottom(), 60, 1e-9);
  EXPECT_NEAR(bounds.left(), 50 - 30 * std::cos(M_PI / 6), 1e-9);
  EXPECT_TRUE(sharp.contains(QPointF(50, 1)));
  EXPECT_FALSE(sharp.contains(QPointF(25, 2)));
  // A radius above d/4 draws the same outline as d/4.
  const QPainterPath big = roundedHexagonPath({100, 60}, 100);
  const QPainterPath quarter = roundedHexagonPath({100, 60}, 15);
  EXPECT_EQ(big.elementCount(), quarter.elementCount());
  for (int i = 0; i < big.elementCount(); ++i) {
    EXPECT_NEAR(big.elementAt(i).x, quarter.elementAt(i).x, 1e-9);
    EXPECT_NEAR(big.elementAt(i).y, quarter.elementAt(i).y, 1e-9);
  }
  // Rounded corners pull the top vertex inside.
  EXPECT_GT(quarter.boundingRect().top(), 0.5);
}

TEST(Parallax, ShiftAndPointerOffset) {
  // 1200 x 800: k = 1.333; shift 6, depth -0.15, offset (1, 0) moves -1.2.
  const QPointF s = parallaxShift({1, 0}, 6, -0.15, 800);
  EXPECT_NEAR(s.x(), -1.2, 1e-9);
  EXPECT_NEAR(s.y(), 0, 1e-9);
  EXPECT_NEAR(parallaxShift({1, 1}, 10, 1, 300).x(), 8, 1e-9);    // k = 0.8
  EXPECT_NEAR(parallaxShift({1, 1}, 10, 1, 1000).x(), 14, 1e-9);  // k = 1.4
  QPointF offset;
  EXPECT_FALSE(parallaxOffsetFor({10, 10}, 0, 100, &offset));
  EXPECT_FALSE(parallaxOffsetFor({10, 10}, 100, 0, &offset));
  ASSERT_TRUE(parallaxOffsetFor({75, 0}, 100, 100, &offset));
  EXPECT_EQ(offset, QPointF(0.5, -1));
}

}  // namespace
