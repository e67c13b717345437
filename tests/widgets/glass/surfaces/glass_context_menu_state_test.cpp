#include "widgets/glass/surfaces/glass_context_menu_state.h"

#include "support/clock_waits.h"
#include "support/event_loop.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

using Phase = GlassContextMenuState::Phase;

// The caller's wait on the menu: records when it resumed.
QCoro::Task<void> awaitClosing(GlassContextMenuState* menu, QStringList* log) {
  co_await menu->untilClosing();
  log->append("resumed");
}

TEST(GlassContextMenuState, OpensIn200msAndTheChosenActionRunsBeforeTheWaiter) {
  ManualClock clock;
  GlassContextMenuState menu(clock);
  menu.open();
  EXPECT_EQ(menu.phase(), Phase::opening);
  EXPECT_DOUBLE_EQ(menu.progress(), 0);
  QStringList log;
  auto waiting = awaitClosing(&menu, &log);

  clock.advance(100ms);
  EXPECT_DOUBLE_EQ(menu.progress(), 0.875);  // ease-out cubic half way
  clock.advance(100ms);
  EXPECT_EQ(menu.phase(), Phase::open);
  EXPECT_DOUBLE_EQ(menu.progress(), 1);
  EXPECT_EQ(clock.activeTimerCount(), 0);  // no frames while it stands open

  int closedSignals = 0;
  QObject::connect(&menu, &GlassContextMenuState::closed, [&] { ++closedSignals; });
  menu.choose([&] { log << "action:" + QString(menu.phase() == Phase::closing ? "closing" : "not closing"); });
  EXPECT_EQ(log, (QStringList{"action:closing", "resumed"}));
  // A second tap while it fades chooses nothing.
  menu.choose([&] { log << "late"; });
  clock.advance(60ms);
  EXPECT_NEAR(menu.progress(), 0.315, 0.01);  // ease-in is still high half way out
  EXPECT_EQ(closedSignals, 0);
  clock.advance(60ms);
  EXPECT_EQ(menu.phase(), Phase::closed);
  EXPECT_EQ(closedSignals, 1);
  EXPECT_EQ(log.size(), 2);
  runTask(std::move(waiting));
}

TEST(GlassContextMenuState, ADismissDuringTheOpeningFadesBackFromWhereItWas) {
  ManualClock clock;
  GlassContextMenuState menu(clock);
  QStringList log;
  menu.open();
  clock.advance(96ms);  // 0.48 of the way
  auto waiting = awaitClosing(&menu, &log);
  menu.dismiss();
  EXPECT_EQ(log, QStringList{"resumed"});
  EXPECT_EQ(menu.phase(), Phase::closing);
  // 0.48 of the way back at 1/120 per ms: closed after 57.6 ms.
  clock.advance(57ms);
  EXPECT_EQ(menu.phase(), Phase::closing);
  EXPECT_GT(menu.progress(), 0);
  clock.advance(1ms);
  EXPECT_EQ(menu.phase(), Phase::closed);
  EXPECT_DOUBLE_EQ(menu.progress(), 0);
  runTask(std::move(waiting));

  // Opened again, it has a closing of its own to wait for.
  menu.open();
  bool resumed = false;
  auto again = [](GlassContextMenuState* m, bool* flag) -> QCoro::Task<void> {
    co_await m->untilClosing();
    *flag = true;
  };
  auto second = again(&menu, &resumed);
  EXPECT_FALSE(resumed);
  menu.dismiss();
  EXPECT_TRUE(resumed);
  runTask(std::move(second));
}

}  // namespace
