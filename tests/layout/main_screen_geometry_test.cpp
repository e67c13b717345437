#include "layout/main_screen_metrics.h"
#include "layout/nav_bar_metrics.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace tamrix;

TEST(MainScreenMetrics, HeaderAndPillsFollowTheButtonScale) {
  struct Case {
    double scale;
    double header;
    double pill, icon, label, chip;
  };
  const Case cases[] = {
      {1.0, 68, 32, 16, 12, 10},
      {1.2, 76.16, 34.88, 17.44, 13.08, 10.9},
      // 1.5 gives s = 1.225, capped at 1.18; the chip text meets its own cap of 11.5.
      {1.5, 88.4, 37.76, 18.88, 14, 11.5},
      // Below 1 the pills keep their floor.
      {0.8, 59.84, 32, 16, 12, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    EXPECT_NEAR(MainScreenMetrics::headerHeight(c.scale), c.header, 1e-9);
    const auto pills = MainScreenMetrics::pills(c.scale);
    EXPECT_NEAR(pills.height, c.pill, 1e-9);
    EXPECT_NEAR(pills.iconSize, c.icon, 1e-9);
    EXPECT_NEAR(pills.labelSize, c.label, 1e-9);
    EXPECT_NEAR(pills.chipTextSize, c.chip, 1e-9);
  }
}

TEST(MainScreenMetrics, BadgeText) {
  const std::pair<int, std::optional<QString>> cases[] = {
      {0, std::nullopt}, {-3, std::nullopt}, {1, "1"}, {99, "99"}, {100, "99+"}, {150, "99+"}};
  for (const auto& [count, text] : cases) EXPECT_EQ(MainScreenMetrics::badgeText(count), text) << count;
}

TEST(NavBarMetrics, MeasuresFromTheThemeIconSize) {
  struct Case {
    std::optional<double> themeIcon;
    double window;
    double icon, bar, hit, slot;
  };
  const Case cases[] = {
      // No theme size: base 26.
      {std::nullopt, 290.4, 24.7, 47.5, 52.5, 60.8},
      {std::nullopt, 1200, 24.7, 47.5, 52.5, 60.8},
      // 20 gives a base of 22: the bar meets its floor of 48 before scaling.
      {20, 1200, 20.9, 45.6, 50.6, 57},
      // A narrow window: a quarter of (200 − 47.2).
      {std::nullopt, 200, 24.7, 47.5, 52.5, 38.2},
      // Narrower than the margins: slots never below 1.
      {std::nullopt, 40, 24.7, 47.5, 52.5, 1},
      {std::nullopt, 50, 24.7, 47.5, 52.5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    const auto m = NavBarMetrics::compute(c.themeIcon, c.window);
    EXPECT_NEAR(m.iconSize, c.icon, 1e-9);
    EXPECT_NEAR(m.barHeight, c.bar, 1e-9);
    EXPECT_NEAR(m.hitHeight, c.hit, 1e-9);
    EXPECT_NEAR(m.slotWidth, c.slot, 1e-9);
  }
}

TEST(NavBarMetrics, DragEndsOnTheNearestSlotWithinTheEnds) {
  const double w = 60;
  struct Case {
    int current;
    double offset;
    double position;
    int target;
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {0, 1.5 * w, 1.5, 2},    // halves round upward
      {0, 0.49 * w, 0.49, 0},  // less than half a slot selects nothing new
      {0, 10 * w, 3, 3},       // past the last slot
      {2, -10 * w, 0, 0},      // past the first
      {3, 5 * w, 3, 3},
      {1, -0.5 * w, 0.5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current * 1000 + c.offset);
    EXPECT_NEAR(NavBarMetrics::visualPosition(c.current, c.offset, w), c.position, 1e-9);
    EXPECT_EQ(NavBarMetrics::dragTarget(c.current, c.offset, w), c.target);
  }
  // Without a usable slot width the pill stays on the current tab.
  EXPECT_EQ(NavBarMetrics::visualPosition(2, 500, 0), 2);
  EXPECT_NEAR(NavBarMetrics::proximity(1.25, 1), 0.75, 1e-9);
  EXPECT_EQ(NavBarMetrics::proximity(1.25, 3), 0);
}

}  // namespace
