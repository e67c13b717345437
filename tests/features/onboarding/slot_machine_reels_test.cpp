/*
 * Checks the onboarding reels on a clock moved by hand: how they spin, stop on an id, close early
 * and size themselves. Time passes only in clock.advance(), so a test can look at the reels one
 * millisecond before and right at a stop. The fixture's random source goes into each
 * SlotMachineReels built here, which makes the shown text and the number of draws predictable.
 */
#include "features/onboarding/slot_machine_reels.h"

#include "core/clock.h"

#include <gtest/gtest.h>

using namespace tamrix;
using namespace std::chrono_literals;

namespace {

struct ReelsFixture : ::testing::Test {
  ManualClock clock;
  int draws = 0;
  // Deterministic: every draw lands on '7'.
  SlotMachineReels::RandomDraw random = [this](int bound) {
    ++draws;
    EXPECT_EQ(bound, 36);
    return 33;
  };
};

TEST_F(ReelsFixture, SpinsEachReelAtItsOwnPeriod) {
  SlotMachineReels reels(clock, std::nullopt, random);
  EXPECT_EQ(reels.shownText(), QStringLiteral("AAAAAA"));
  clock.advance(50ms);
  EXPECT_EQ(reels.shownText(), QStringLiteral("7AAAAA"));
  clock.advance(50ms);  // t = 100: reels 0 (twice), 1 (60), 2 (70), 3 (80), 4 (90), 5 (100)
  EXPECT_EQ(reels.shownText(), QStringLiteral("777777"));
  // Reel 0 draws at 50 and at 100, the other five once each by 100: 2 + 5 = 7.
  EXPECT_EQ(draws, 7);
}

TEST_F(ReelsFixture, StopsLeftToRightOnTheIdAndCompletesOnce) {
  SlotMachineReels reels(clock, std::nullopt, random);
  int completions = 0;
  QObject::connect(&reels, &SlotMachineReels::completed, [&] { ++completions; });
  clock.advance(1000ms);
  reels.setId(QStringLiteral("K3X9QZ"));
  // Milliseconds from setId(), not from the start of the spin: the clock has already moved 1000
  // when the id arrives.
  const int stops[] = {300, 500, 700, 900, 1100, 1300};
  int elapsed = 0;
  for (int i = 0; i < 6; ++i) {
    // Moves to one millisecond before the stop, counted from where the last round ended: for reel
    // 1 that is 500 - 1 - 300 = 199.
    clock.advance(std::chrono::milliseconds(stops[i] - 1 - elapsed));
    EXPECT_FALSE(reels.isLocked(i)) << i;
    clock.advance(1ms);
    elapsed = stops[i];
    EXPECT_TRUE(reels.isLocked(i)) << i;
    EXPECT_EQ(reels.character(i), QStringLiteral("K3X9QZ").at(i)) << i;
    if (i + 1 < 6) {
      EXPECT_FALSE(reels.isLocked(i + 1)) << i;
    }
    EXPECT_EQ(completions, i == 5 ? 1 : 0) << i;
  }
  EXPECT_EQ(reels.shownText(), QStringLiteral("K3X9QZ"));
  EXPECT_TRUE(reels.allStopped());
  clock.advance(5000ms);  // no timer left to change anything
  EXPECT_EQ(reels.shownText(), QStringLiteral("K3X9QZ"));
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(reels.pendingTimerCount(), 0);
}

TEST_F(ReelsFixture, OnlyTheArrivalOfASixCharacterIdStopsThem) {
  for (const QString& id : {QStringLiteral("ABCDE"), QStringLiteral("ABCDEFG")}) {
    SlotMachineReels reels(clock, std::nullopt, random);
    reels.setId(id);
    // Well past 1300, the last stop of an accepted id, so a wrongly started stop would show.
    clock.advance(3000ms);
    EXPECT_FALSE(reels.allStopped()) << id.toStdString();
    EXPECT_FALSE(reels.isLocked(0)) << id.toStdString();
  }
  SlotMachineReels present(clock, QStringLiteral("ABCDEF"), random);
  present.setId(QStringLiteral("ZZZZZZ"));  // a change of a present id starts nothing
  clock.advance(3000ms);
  EXPECT_FALSE(present.allStopped());
}

TEST_F(ReelsFixture, ClosingWhileStoppingCancelsTheRest) {
  SlotMachineReels reels(clock, std::nullopt, random);
  int completions = 0;
  QObject::connect(&reels, &SlotMachineReels::completed, [&] { ++completions; });
  reels.setId(QStringLiteral("ABCDEF"));
  // Falls between the stop of reel 1 at 500 and of reel 2 at 700, so close() meets stops still
  // pending.
  clock.advance(600ms);
  EXPECT_TRUE(reels.isLocked(1));
  reels.close();
  EXPECT_EQ(reels.pendingTimerCount(), 0);
  clock.advance(3000ms);
  EXPECT_FALSE(reels.isLocked(2));
  EXPECT_EQ(completions, 0);
}

TEST(SlotMetrics, FollowTheOfferedWidth) {
  struct Case {
    double width, slotWidth, slotHeight, fontSize;
  };
  // The slot widths fit (width - 80) / 6 held within 20 to 44: 300 gives 36.6667, 1000 is capped
  // and 100 is raised. Height is 1.36 times the slot width but at least 30, where 20 alone would
  // give 27.2; the font is 0.72 times the slot width.
  const Case cases[] = {
      {300, 36.6667, 49.8667, 26.4}, {344, 44, 59.84, 31.68}, {1000, 44, 59.84, 31.68},
      {200, 20, 30, 14.4},           {100, 20, 30, 14.4},
  };
  for (const Case& c : cases) {
    const SlotVisualMetrics m = SlotMachineReels::resolveSlotMetrics(c.width);
    EXPECT_NEAR(m.slotWidth, c.slotWidth, 1e-3) << c.width;
    EXPECT_NEAR(m.slotHeight, c.slotHeight, 1e-3) << c.width;
    EXPECT_NEAR(m.fontSize, c.fontSize, 1e-3) << c.width;
    EXPECT_EQ(m.horizontalMargin, 4);
  }
}

}  // namespace
