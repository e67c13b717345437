#include "layout/swipe_tracker.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tamrix {
namespace {

using K = SwipeTracker::Kind;
using D = SwipeTracker::Decision;

struct DragCase {
  const char* name;
  K kind;
  bool rtl;
  std::vector<std::pair<double, double>> moves;
  D decision;
  double offset;
};

TEST(SwipeTracker, TheDecisionDistanceDirectionAndBoundsDecideWhatMoves) {
  // A 1000 px screen: the back swipe stops at 620, the reply swipe at 96.
  const std::vector<DragCase> cases = {
      {"back: 18 px in all moves nothing", K::back, false, {{10, 0}, {4, 4}}, D::undecided, 0},
      {"back: past 18 px to the right drags", K::back, false, {{10, 0}, {9, 0}}, D::dragging, 19},
      {"back: leftward is rejected", K::back, false, {{-19, 0}}, D::rejected, 0},
      {"back: mostly vertical is rejected", K::back, false, {{10, 10}}, D::rejected, 0},
      {"back: held at 62 %", K::back, false, {{30, 0}, {900, 0}}, D::dragging, 620},
      {"back: coming back past the start stays at 0", K::back, false, {{30, 0}, {-60, 0}}, D::dragging, 0},
      {"back in RTL takes a leftward drag", K::back, true, {{-40, 0}}, D::dragging, 40},
      {"back in RTL rejects a rightward drag", K::back, true, {{40, 0}}, D::rejected, 0},
      {"reply: 14 px moves nothing", K::reply, false, {{-10, 0}, {-4, 0}}, D::undecided, 0},
      {"reply: leftward drags", K::reply, false, {{-20, 0}}, D::dragging, -20},
      {"reply: rightward is rejected", K::reply, false, {{20, 0}}, D::rejected, 0},
      {"reply: held at its distance", K::reply, false, {{-20, 0}, {-500, 0}}, D::dragging, -96},
      {"reply: past the start to the right", K::reply, false, {{-20, 0}, {50, 0}}, D::dragging, 30},
      {"reply in RTL takes a rightward drag", K::reply, true, {{20, 0}}, D::dragging, -20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SwipeTracker t(c.kind, 1000);
    t.down();
    for (const auto& [dx, dy] : c.moves) t.move(dx, dy, c.rtl);
    EXPECT_EQ(t.decision(), c.decision);
    EXPECT_DOUBLE_EQ(t.offset(), c.offset);
  }
}

TEST(SwipeTracker, ABackSwipeSlidesOutOnlyWhenReleasedAtThirtyFivePercent) {
  for (const auto& [dx, expected] : std::vector<std::pair<double, SwipeTracker::Release>>{
           {340, SwipeTracker::Release::springBack}, {350, SwipeTracker::Release::slideOut}}) {
    SCOPED_TRACE(dx);
    SwipeTracker t(K::back, 1000);
    t.down();
    t.move(dx, 0, false);
    EXPECT_EQ(t.release(), expected);
    EXPECT_EQ(t.decision(), D::undecided);
  }
  // A rejected gesture never slides out, wherever the offset stands.
  SwipeTracker t(K::back, 1000);
  t.setOffset(500);
  t.down();
  t.move(-30, 0, false);
  EXPECT_EQ(t.release(), SwipeTracker::Release::springBack);
}

TEST(SwipeTracker, TheReplyTargetIsChosenOncePerGestureAtItsDistance) {
  struct Case {
    double width, distance;
  };
  for (const Case c : {Case{200, 64}, Case{400, 80}, Case{1000, 96}, Case{0, 64}}) {
    SCOPED_TRACE(c.width);
    SwipeTracker t(K::reply, c.width);
    EXPECT_DOUBLE_EQ(t.maxDistance(), c.distance);
    t.down();
    EXPECT_FALSE(t.move(-20, 0, false));
    EXPECT_FALSE(t.move(-(c.distance - 21), 0, false));
    EXPECT_TRUE(t.move(-1, 0, false));
    EXPECT_FALSE(t.move(-30, 0, false));
    EXPECT_FALSE(t.move(60, 0, false));
    EXPECT_FALSE(t.move(-60, 0, false));
    EXPECT_EQ(t.release(), SwipeTracker::Release::springBack);
    // The next gesture may choose it again.
    t.setOffset(0);
    t.down();
    EXPECT_FALSE(t.move(-20, 0, false));
    EXPECT_TRUE(t.move(-c.distance, 0, false));
  }
}

}  // namespace
}  // namespace tamrix
