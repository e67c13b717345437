// The row animations' curves and triggers, at the instants that matter.
#include "features/conversation/widgets/message_entry_animator.h"

#include <gtest/gtest.h>

using namespace tamrix;

namespace {

TEST(MessageEntryAnimator, AnOwnMessageRisesGrowsPastItsSizeAndRestsAt420ms) {
  const MessageEntryAnimator own(true, true, false, false, 1000);
  const auto start = own.frameAt(1000);
  EXPECT_DOUBLE_EQ(start.dy, 24);
  EXPECT_DOUBLE_EQ(start.scale, 0.88);
  EXPECT_DOUBLE_EQ(start.opacity, 0);
  EXPECT_DOUBLE_EQ(own.frameAt(1210).opacity, 1);
  EXPECT_LT(own.frameAt(1209).opacity, 1);
  const auto peak = own.frameAt(1294);
  EXPECT_NEAR(peak.scale, 1.04, 1e-9);
  EXPECT_NEAR(peak.dy, -3, 1e-9);
  EXPECT_EQ(own.frameAt(1420), MessageEntryAnimator::Frame{});
  EXPECT_FALSE(own.isAnimating(1420));
  // Another's message starts 16 px lower.
  EXPECT_DOUBLE_EQ(MessageEntryAnimator(false, true, false, false, 0).frameAt(0).dy, 16);
}

TEST(MessageEntryAnimator, AFailureShakesOncePerRiseOfItsFlagAndAReadGlowsStrongestAt240ms) {
  MessageEntryAnimator row(false, false, true, false, 0);
  EXPECT_NE(row.frameAt(30).dx, 0);  // built already failed: it shakes at once
  EXPECT_EQ(row.frameAt(360).dx, 0);
  row.update(true, false, 1000);  // still failed: no second shake
  EXPECT_EQ(row.frameAt(1030).dx, 0);
  row.update(false, false, 2000);
  row.update(true, false, 2100);  // false, then true again: it shakes again
  EXPECT_NE(row.frameAt(2130).dx, 0);

  row.update(true, true, 5000);
  EXPECT_DOUBLE_EQ(row.frameAt(5240).glow, 1);
  EXPECT_LT(row.frameAt(5200).glow, 1);
  EXPECT_LT(row.frameAt(5300).glow, 1);
  EXPECT_EQ(row.frameAt(5600).glow, 0);
}

}  // namespace
