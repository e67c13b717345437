#include "core/guarded_run.h"

#include "core/clock.h"
#include "support/pending_task.h"

#include <QObject>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;

class Owner : public QObject {
public:
  tamrix::RunEpoch epoch;
  int applied = 0;
};

// Waits on the clock, then applies its result to the owner only if the run is still current.
QCoro::Task<bool> applyLater(tamrix::GuardedRun<Owner> run, tamrix::Clock* clock) {
  co_await clock->sleep(100ms);
  if (!run) co_return false;
  ++run->applied;
  co_return true;
}

TEST(GuardedRun, ALateContinuationOfAnOldEpochOrAGoneOwnerDoesNothing) {
  tamrix::ManualClock clock;
  auto owner = std::make_unique<Owner>();

  auto current = tamrix::testing::startTask(applyLater(tamrix::GuardedRun<Owner>(owner.get(), owner->epoch), &clock));
  clock.advance(100ms);
  ASSERT_TRUE(current->done);
  EXPECT_TRUE(*current->value);
  EXPECT_EQ(owner->applied, 1);

  // Restarted while the old run waits: the old one's result is dropped.
  auto old = tamrix::testing::startTask(applyLater(tamrix::GuardedRun<Owner>(owner.get(), owner->epoch), &clock));
  owner->epoch.advance();
  auto fresh = tamrix::testing::startTask(applyLater(tamrix::GuardedRun<Owner>(owner.get(), owner->epoch), &clock));
  clock.advance(100ms);
  ASSERT_TRUE(old->done && fresh->done);
  EXPECT_FALSE(*old->value);
  EXPECT_TRUE(*fresh->value);
  EXPECT_EQ(owner->applied, 2);

  // The owner (and with it its epoch) goes while a run waits.
  auto orphan = tamrix::testing::startTask(applyLater(tamrix::GuardedRun<Owner>(owner.get(), owner->epoch), &clock));
  owner.reset();
  clock.advance(100ms);
  ASSERT_TRUE(orphan->done);
  EXPECT_FALSE(*orphan->value);
}

}  // namespace
