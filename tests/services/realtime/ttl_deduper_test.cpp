/*
 * Checks that a key is accepted once and then refused until its lifetime has passed, and which
 * keys make room when there are too many. A manual clock makes the times exact.
 */
#include "services/realtime/ttl_deduper.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

TEST(TtlDeduper, AcceptsAgainOnlyOnceATtlHasPassedSinceTheLastAcceptance) {
  tamrix::ManualClock clock;
  tamrix::TtlDeduper dedupe(12s, 256, clock);
  // (time since start in ms, expected answer)
  const std::pair<int, bool> steps[] = {
      {0, true}, {5000, false}, {12000, false}, {12001, true}, {20000, false}, {24001, false}, {24002, true},
  };
  int at = 0;
  for (const auto& [time, expected] : steps) {
    clock.advance(std::chrono::milliseconds(time - at));
    at = time;
    EXPECT_EQ(dedupe.markIfNew("call_invite:42:1"), expected) << "at " << time << " ms";
  }
  EXPECT_TRUE(dedupe.markIfNew("call_invite:43:1"));
}

TEST(TtlDeduper, OverCapacityDropsTheOldestWhenNothingExpired) {
  tamrix::ManualClock clock;
  tamrix::TtlDeduper dedupe(12s, 256, clock);
  // Room is made before an insert and only when the size is already above 256, so 257 keys fit.
  // The next insert drops one and adds one.
  for (int i = 0; i < 257; ++i) {
    EXPECT_TRUE(dedupe.markIfNew(QString::number(i)));
    clock.advance(1ms);
  }
  EXPECT_EQ(dedupe.size(), 257);
  EXPECT_TRUE(dedupe.markIfNew("new"));
  EXPECT_EQ(dedupe.size(), 257);
  EXPECT_FALSE(dedupe.contains("0"));
  EXPECT_TRUE(dedupe.contains("1"));
  EXPECT_TRUE(dedupe.contains("new"));
}

TEST(TtlDeduper, OverCapacityDropsEveryExpiredKeyFirst) {
  tamrix::ManualClock clock;
  tamrix::TtlDeduper dedupe(12s, 256, clock);
  for (int i = 0; i < 10; ++i) dedupe.markIfNew("old" + QString::number(i));
  clock.advance(13s);
  // The last of these inserts finds 256 keys, which is not over the limit, so the expired ones are
  // still there.
  for (int i = 0; i < 247; ++i) dedupe.markIfNew("young" + QString::number(i));
  ASSERT_EQ(dedupe.size(), 257);
  EXPECT_TRUE(dedupe.markIfNew("new"));
  // Dropping the 10 expired keys leaves 247, within the limit, so no young key has to go; the new
  // one makes 248.
  EXPECT_EQ(dedupe.size(), 248);
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(dedupe.contains("old" + QString::number(i)));
  EXPECT_TRUE(dedupe.contains("young0"));
}

TEST(TtlDeduper, AmongEqualOldestTimesTheLastInOrderGoes) {
  tamrix::ManualClock clock;
  tamrix::TtlDeduper dedupe(12s, 2, clock);
  dedupe.markIfNew("a");
  dedupe.markIfNew("b");
  dedupe.markIfNew("c");  // three keys at one instant: over the capacity of 2
  EXPECT_TRUE(dedupe.markIfNew("d"));
  EXPECT_TRUE(dedupe.contains("a"));
  EXPECT_TRUE(dedupe.contains("b"));
  EXPECT_FALSE(dedupe.contains("c"));
}

}  // namespace
