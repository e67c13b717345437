// The reaction burst in a window on the test clock: it draws over everything without taking a
// pointer event, holds each particle back by its delay, ends with every glyph at opacity 0 and
// size 0, and then takes itself out of the window; bursts run side by side.
#include "features/conversation/widgets/message_menu/emoji_explosion_overlay.h"

#include "support/clock_waits.h"
#include "support/event_loop.h"

#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// The five numbers of particle i: the fifth is i / 8, so its delay is i × 0.025 of the flight.
std::function<double()> numbers() {
  auto n = std::make_shared<int>(0);
  return [n] {
    const int k = (*n)++;
    return k % 5 == 4 ? (k / 5) / 8.0 : 0.5;
  };
}

TEST(EmojiExplosionOverlay, FliesIgnoresThePointerEndsInvisibleAndRemovesItself) {
  ManualClock clock;
  QWidget window;
  window.resize(800, 600);
  window.show();
  QPointer<EmojiExplosionOverlay> burst =
      EmojiExplosionOverlay::showInOverlay(QStringLiteral("🔥"), QPointF(400, 300), &window, clock, numbers());
  ASSERT_NE(burst, nullptr);
  EXPECT_EQ(burst->geometry(), window.rect());
  EXPECT_TRUE(burst->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(window.childAt(400, 300), nullptr);
  QPointer<EmojiExplosionOverlay> second =
      EmojiExplosionOverlay::showInOverlay(QStringLiteral("👍"), QPointF(100, 100), &window, clock, numbers());

  // 50 ms in (0.0625 of the flight): only the particles whose delay has passed.
  clock.advance(50ms);
  std::vector<bool> drawn;
  for (const auto& f : burst->frames()) drawn.push_back(f.drawn);
  EXPECT_EQ(drawn, (std::vector<bool>{true, true, true, false, false, false, false, false}));
  window.grab();

  ASSERT_TRUE(advanceWhenArmed(clock, 749ms));
  ASSERT_FALSE(burst.isNull());
  EXPECT_FALSE(burst->finished());
  clock.advance(1ms);
  ASSERT_FALSE(burst.isNull());
  EXPECT_TRUE(burst->finished());
  EXPECT_FALSE(burst->isVisible());
  for (const auto& f : burst->frames()) {
    EXPECT_DOUBLE_EQ(f.opacity, 0);
    EXPECT_DOUBLE_EQ(f.scale, 0);
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(burst.isNull());
  EXPECT_TRUE(second.isNull());
  EXPECT_EQ(clock.activeTimerCount(), 0);
}

}  // namespace
