// The keyboard height filter and its states on the test clock.
#include "services/host/ime_insets_controller.h"

#include "services/host/parallax_provider.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::ImeInsetsController;

namespace {

// Feeds raw keyboard heights and mouse positions to two host helpers and checks the filtered
// values they report. Time moves only through ManualClock, so the order of advance() and the next
// input decides which time window that input falls into. Without any input the keyboard counts as
// closed, while the maximum height already has a value.
TEST(ImeInsets, NoInsetKeepsEverythingClosed) {
  tamrix::ManualClock clock;
  ImeInsetsController ime(clock);
  ime.initialize();
  EXPECT_EQ(ime.currentHeight(), 0);
  EXPECT_FALSE(ime.isVisible() || ime.isOpen() || ime.isClosing() || ime.isTransitioningOrVisible());
  EXPECT_EQ(ime.maxHeight(), 320);
}

TEST(ImeInsets, FiltersTheOpeningDipAndLimitsTheHeight) {
  struct Case {
    std::chrono::milliseconds after;
    double dip;
    double expected;
  };
  // A drop is ignored only when it is both early and small: 300 to 250 after 50 ms keeps 300, but
  // the same drop after 80 ms, or a drop to 200 after 50 ms, is taken.
  for (const Case& c : {Case{50ms, 250, 300}, Case{80ms, 250, 250}, Case{50ms, 200, 200}}) {
    tamrix::ManualClock clock;
    ImeInsetsController ime(clock);
    ime.applyRawHeight(300);
    clock.advance(c.after);
    ime.applyRawHeight(c.dip);
    EXPECT_EQ(ime.currentHeight(), c.expected) << c.after.count() << " ms, " << c.dip;
  }
  tamrix::ManualClock clock;
  ImeInsetsController ime(clock);
  ime.applyRawHeight(900);
  EXPECT_EQ(ime.currentHeight(), 800);
  EXPECT_EQ(ime.maxHeight(), 800);
}

TEST(ImeInsets, OpenHysteresisClosingAndTheTransitionWindow) {
  tamrix::ManualClock clock;
  ImeInsetsController ime(clock);
  // A hide request on a closed keyboard must not start a closing state.
  ime.markKeyboardHideRequested();
  EXPECT_FALSE(ime.isClosing());
  ime.applyRawHeight(45);
  EXPECT_TRUE(ime.isOpen());
  // The wait moves past the opening filter, otherwise the small drop from 45 to 30 could be
  // ignored as a dip.
  clock.advance(100ms);
  ime.applyRawHeight(30);
  EXPECT_TRUE(ime.isOpen());
  EXPECT_TRUE(ime.isClosing());  // it went down
  ime.applyRawHeight(40);
  EXPECT_FALSE(ime.isClosing());  // a rise clears it
  ime.markKeyboardHideRequested();
  EXPECT_TRUE(ime.isClosing());
  // Opening and closing have different limits: 45 opened it, 30 kept it open, and 20 closes it
  // while it is still visible.
  ime.applyRawHeight(20);
  EXPECT_FALSE(ime.isOpen());
  ime.applyRawHeight(0);
  EXPECT_FALSE(ime.isVisible());
  EXPECT_TRUE(ime.isTransitioningOrVisible());
  // The window after reaching 0 lasts 320 ms: still on at 319, off at 320.
  clock.advance(319ms);
  EXPECT_TRUE(ime.isTransitioningOrVisible());
  clock.advance(1ms);
  EXPECT_FALSE(ime.isTransitioningOrVisible());
  EXPECT_EQ(ime.maxHeight(), 320);
}

TEST(Parallax, EasesEveryEventAndPublishesAtMostEvery33Ms) {
  tamrix::ManualClock clock;
  tamrix::ParallaxProvider parallax(clock);
  int published = 0;
  QObject::connect(&parallax, &tamrix::ParallaxProvider::offsetChanged, [&](QPointF) { ++published; });
  double expected = 0;
  for (int i = 0; i < 10; ++i) {
    clock.advance(10ms);
    parallax.updateFromMouse(1.7, 0);  // beyond the edge counts as 1
    // Each event covers 12% of the remaining way, so x goes 0.12, then 0.12 + 0.88 * 0.12 =
    // 0.2256. It moves on every event, even when nothing is published.
    expected += (1 - expected) * 0.12;
    EXPECT_DOUBLE_EQ(parallax.smoothed().x(), expected);
  }
  EXPECT_EQ(published, 2);  // at 40 and 80 ms: never twice within 33 ms
  parallax.setEnabled(false);
  // While disabled, input is dropped and the last eased value stays; it is not reset to 0.
  parallax.updateFromMouse(-1, -1);
  EXPECT_DOUBLE_EQ(parallax.smoothed().x(), expected);
}

}  // namespace
