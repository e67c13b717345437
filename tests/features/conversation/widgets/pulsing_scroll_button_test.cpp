// The scroll-to-bottom button's words, badge and pulse on the test clock.
#include "features/conversation/widgets/pulsing_scroll_button.h"

#include "core/clock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tamrix;

namespace {

// Russian plural forms follow the last digit, except that 11 to 14 take the form used for 5: 22
// and 102 read like 2, but 112 ends in 12 and reads like 5. The badge gives exact numbers up to
// 99.
TEST(PulsingScrollButton, TheWordFollowsTheCount) {
  const std::vector<std::pair<int, QString>> cases = {
      {1, QStringLiteral("сообщение")},  {2, QStringLiteral("сообщения")},   {5, QStringLiteral("сообщений")},
      {11, QStringLiteral("сообщений")}, {21, QStringLiteral("сообщение")},  {22, QStringLiteral("сообщения")},
      {25, QStringLiteral("сообщений")}, {102, QStringLiteral("сообщения")}, {112, QStringLiteral("сообщений")},
  };
  for (const auto& [count, word] : cases) EXPECT_EQ(PulsingScrollButton::wordFor(count), word) << count;
  EXPECT_EQ(PulsingScrollButton::badgeText(99), QStringLiteral("99"));
  EXPECT_EQ(PulsingScrollButton::badgeText(100), QStringLiteral("99+"));
}

TEST(PulsingScrollButton, TheBadgeBouncesWithTheOldNumberAndShowsTheNewOneAfter) {
  ManualClock clock;
  PulsingScrollButton button(clock, 3);
  EXPECT_TRUE(button.isPulsing());
  EXPECT_EQ(button.displayedCount(), 3);
  // The new count is stored at once, but the badge keeps drawing 3 until the bounce has finished.
  button.setCount(4);
  EXPECT_TRUE(button.isBouncing());
  clock.advance(50ms);  // swelling
  EXPECT_EQ(button.displayedCount(), 3);
  EXPECT_GT(button.bounceAt(clock.monotonicMs()), 1.2);
  clock.advance(200ms);  // springing back
  EXPECT_EQ(button.displayedCount(), 3);
  EXPECT_TRUE(button.isBouncing());
  // 50 + 200 + 50 ms reaches the end of the 300 ms bounce. The extra tick is needed because the
  // state changes on a frame, not at the exact moment.
  clock.advance(50ms + std::chrono::milliseconds(PulsingScrollButton::kTickMs));  // the first frame after 300 ms
  EXPECT_FALSE(button.isBouncing());
  EXPECT_EQ(button.displayedCount(), 4);

  // No count: "Вниз", no pulse, scale at rest.
  button.setCount(0);
  EXPECT_FALSE(button.isPulsing());
  EXPECT_FALSE(button.showsCount());
  EXPECT_DOUBLE_EQ(button.scaleAt(clock.monotonicMs()), 1.0);
  EXPECT_DOUBLE_EQ(button.glowAt(clock.monotonicMs()), 0.4);
  // Plain reads "Вниз" whatever the count and still pulses.
  button.setCount(7);
  button.setPlain(true);
  EXPECT_FALSE(button.showsCount());
  EXPECT_TRUE(button.isPulsing());
  // The clock stood still while the count went from 0 to 7 and the plain mode was set, so the
  // restarted pulse is exactly 375 ms old here.
  clock.advance(375ms);
  EXPECT_NEAR(button.scaleAt(clock.monotonicMs()), 1.025, 1e-9);
}

}  // namespace
