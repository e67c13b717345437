#include "features/conversation/widgets/hold_to_preview_state.h"

#include "support/clock_waits.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tamrix;

namespace {

struct Peek {
  ManualClock clock;
  QStringList log;
  bool selecting = false;
  HoldToPreviewState state{clock,
                           {[this] { log << "tap"; }, [this] { return selecting; }, [this] { log << "toggle"; }}};
  QList<int> ids() const {
    QList<int> out;
    for (const auto& p : state.previews()) out << (p.closing ? -p.id : p.id);
    return out;
  }
};

TEST(HoldToPreview, FitsIntoEightyFivePercentEitherWay) {
  // A portrait picture in a wide window: the height limits it.
  EXPECT_EQ(HoldToPreviewState::fit({600, 1200}, {1600, 800}), QSizeF(340, 680));
  // A wide one: the width.
  EXPECT_EQ(HoldToPreviewState::fit({2000, 500}, {1000, 800}), QSizeF(850, 212.5));
}

TEST(HoldToPreview, AShortTapRunsOnlyTheTapAction) {
  Peek p;
  p.state.press();
  p.clock.advance(499ms);
  p.state.release();
  EXPECT_EQ(p.log, QStringList{"tap"});
  p.clock.advance(1000ms);
  EXPECT_TRUE(p.ids().isEmpty());
}

TEST(HoldToPreview, HoldShowsMovesKeepAndReleaseFades) {
  Peek p;
  p.state.press();
  p.clock.advance(500ms);
  ASSERT_EQ(p.ids(), QList<int>{1});
  p.clock.advance(110ms);
  EXPECT_DOUBLE_EQ(p.state.previews()[0].progress, 0.875);
  // Held long after it has grown (the pointer moving changes nothing): still shown.
  p.clock.advance(5000ms);
  EXPECT_EQ(p.ids(), QList<int>{1});
  p.state.release();
  EXPECT_TRUE(p.log.isEmpty());
  EXPECT_EQ(p.ids(), QList<int>{-1});
  // A new hold during the fade shows a new preview at once; the old one finishes and goes.
  p.clock.advance(100ms);
  p.state.press();
  p.clock.advance(100ms);
  EXPECT_EQ(p.ids(), QList<int>{-1});
  p.clock.advance(400ms);
  EXPECT_EQ(p.ids(), QList<int>{2});
  p.clock.advance(220ms);  // grown in full
  p.state.release();
  ASSERT_TRUE(tamrix::testing::waitForArmedTimer(p.clock, 220ms));
  p.clock.advance(219ms);
  EXPECT_EQ(p.ids(), QList<int>{-2});
  p.clock.advance(1ms);
  EXPECT_TRUE(p.ids().isEmpty());
}

TEST(HoldToPreview, ReleasedMidGrowthFadesFromWhereItStood) {
  Peek p;
  p.state.press();
  p.clock.advance(500ms + 110ms);
  p.state.release();
  // Half grown: half the fade.
  p.clock.advance(109ms);
  EXPECT_EQ(p.ids(), QList<int>{-1});
  p.clock.advance(1ms);
  EXPECT_TRUE(p.ids().isEmpty());
}

TEST(HoldToPreview, SelectionModeTogglesAndClosingRemovesAtOnce) {
  Peek p;
  p.selecting = true;
  p.state.press();
  p.clock.advance(500ms);
  p.state.release();
  EXPECT_EQ(p.log, QStringList{"toggle"});
  EXPECT_TRUE(p.ids().isEmpty());

  p.selecting = false;
  p.log.clear();
  p.state.press();
  p.clock.advance(600ms);
  ASSERT_EQ(p.ids(), QList<int>{1});
  p.state.dispose();
  EXPECT_TRUE(p.ids().isEmpty());
  EXPECT_EQ(p.clock.activeTimerCount(), 0);
  EXPECT_TRUE(p.log.isEmpty());
}

}  // namespace
