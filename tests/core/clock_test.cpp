/*
 * Moves a manual clock by hand so that sleeps and timers end at exact instants without real
 * waiting. The single-flight tests hold a run open with a sleep on that clock while a second
 * caller joins, then advance it to let the result or exception out to both. A coroutine here runs
 * up to its first suspension when called, so its timer is armed before the test advances time. The
 * frame test instead shares a process-wide scheduler and needs the real event loop to turn.
 */
#include "core/clock.h"

#include "core/frame_scheduler.h"
#include "core/single_flight.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

TEST(ManualClock, FiresTimersInDueOrderAtTheirOwnInstants) {
  tamrix::ManualClock clock;
  const int64_t start = clock.nowMs();
  QObject owner;
  std::vector<std::pair<char, int64_t>> fired;
  auto* late = clock.createTimer(&owner);
  auto* early = clock.createTimer(&owner);
  auto* repeating = clock.createTimer(&owner);
  repeating->setSingleShot(false);
  QObject::connect(late, &tamrix::ClockTimer::timeout, [&] { fired.emplace_back('L', clock.nowMs() - start); });
  QObject::connect(early, &tamrix::ClockTimer::timeout, [&] { fired.emplace_back('E', clock.nowMs() - start); });
  QObject::connect(repeating, &tamrix::ClockTimer::timeout, [&] { fired.emplace_back('R', clock.nowMs() - start); });
  late->start(300ms);
  early->start(100ms);
  repeating->start(120ms);
  EXPECT_EQ(early->remaining(), 100ms);

  // One jump of 250 ms passes three due times. Each handler reads the clock while it runs, so the
  // recorded values show that time stops at 100, 120 and 240 on the way.
  clock.advance(250ms);
  const std::vector<std::pair<char, int64_t>> expected{{'E', 100}, {'R', 120}, {'R', 240}};
  EXPECT_EQ(fired, expected);
  EXPECT_EQ(clock.nowMs() - start, 250);
  EXPECT_FALSE(early->isActive());

  repeating->stop();
  clock.advance(100ms);
  // The clock now stands at 350, yet the late timer saw 300, its own due time.
  EXPECT_EQ(fired.back(), (std::pair<char, int64_t>{'L', 300}));
}

TEST(ManualClock, WaitsForATimerArmedByLaterWorkBeforeMoving) {
  tamrix::ManualClock clock;
  QObject owner;
  auto* request = clock.createTimer(&owner);
  auto* retry = clock.createTimer(&owner);
  bool retried = false;
  QObject::connect(retry, &tamrix::ClockTimer::timeout, [&] { retried = true; });
  request->start(30s);
  // The retry is armed only on a later turn of the event loop, as a reply's error arrives.
  QMetaObject::invokeMethod(
      &owner, [&] { retry->start(600ms); }, Qt::QueuedConnection);
  // The queued call has not run yet because the event loop has not turned, so the request timer
  // stands alone here.
  EXPECT_EQ(clock.armedTimerDelays(), (std::vector<std::chrono::milliseconds>{30s}));
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, 600ms));
  EXPECT_TRUE(retried);
  // The request keeps its place while time moves for the retry: 30000 - 600 = 29400 ms left.
  EXPECT_EQ(clock.armedTimerDelays(), (std::vector<std::chrono::milliseconds>{29400ms}));

  // Nothing due within the span: the wait fails, names what is armed, and the clock stays put.
  const int64_t before = clock.monotonicMs();
  const ::testing::AssertionResult missing = tamrix::testing::advanceWhenArmed(clock, 1s, 50ms);
  EXPECT_FALSE(missing);
  EXPECT_THAT(missing.message(), ::testing::HasSubstr("armed: [29400 ms]"));
  EXPECT_EQ(clock.monotonicMs(), before);
  // With just the request armed, a count of 1 is met and a count of 2 is not.
  EXPECT_TRUE(tamrix::testing::waitForArmedTimer(clock, 30s, 1, 50ms));
  EXPECT_FALSE(tamrix::testing::waitForArmedTimer(clock, 30s, 2, 50ms));
}

TEST(ManualClock, SleepEndsOnlyWhenTimeMoves) {
  tamrix::ManualClock clock;
  bool woke = false;
  auto sleeper = [](tamrix::Clock& c, bool& flag) -> QCoro::Task<void> {
    co_await c.sleep(5s);
    flag = true;
  };
  auto task = sleeper(clock, woke);
  clock.advance(4999ms);
  EXPECT_FALSE(woke);
  clock.advance(1ms);
  EXPECT_TRUE(woke);
}

TEST(SingleFlight, ConcurrentCallersShareOneRunAndItsOutcome) {
  tamrix::ManualClock clock;
  tamrix::SingleFlight<int> flight;
  int starts = 0;
  auto work = [&]() -> QCoro::Task<int> {
    ++starts;
    co_await clock.sleep(10ms);
    // Read after the sleep, so a second start by the other caller would show as 14 instead of 7.
    co_return 7 * starts;
  };
  std::vector<int> results;
  auto caller = [](tamrix::SingleFlight<int>& f, std::function<QCoro::Task<int>()> w,
                   std::vector<int>& out) -> QCoro::Task<void> { out.push_back(co_await f.run(std::move(w))); };
  auto a = caller(flight, work, results);
  // Called while the first run still sleeps, so it joins that run instead of starting one.
  auto b = caller(flight, work, results);
  EXPECT_TRUE(flight.inFlight());
  clock.advance(10ms);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(results, (std::vector<int>{7, 7}));
  EXPECT_FALSE(flight.inFlight());

  // The next call after the end starts anew.
  auto c = caller(flight, work, results);
  clock.advance(10ms);
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(results.back(), 14);
}

TEST(SingleFlight, AFailureReachesEveryWaiter) {
  tamrix::ManualClock clock;
  tamrix::SingleFlight<void> flight;
  auto failing = [&]() -> QCoro::Task<void> {
    // Suspending first keeps the run in flight until both callers wait on it.
    co_await clock.sleep(1ms);
    throw std::runtime_error("boom");
  };
  int failures = 0;
  auto caller = [](tamrix::SingleFlight<void>& f, std::function<QCoro::Task<void>()> w,
                   int& count) -> QCoro::Task<void> {
    // Caught inside the caller, so the count shows how many waiters received the exception.
    try {
      co_await f.run(std::move(w));
    } catch (const std::runtime_error&) {
      ++count;
    }
  };
  auto a = caller(flight, failing, failures);
  auto b = caller(flight, failing, failures);
  clock.advance(1ms);
  EXPECT_EQ(failures, 2);
}

TEST(FrameScheduler, RunsEveryCallbackAfterTheFrameEvenWhenOneThrows) {
  auto& scheduler = tamrix::FrameScheduler::instance();
  std::vector<int> ran;
  scheduler.addPostFrameCallback([&] { ran.push_back(1); });
  scheduler.addPostFrameCallback([] { throw std::runtime_error("step failed"); });
  scheduler.addPostFrameCallback([&] { ran.push_back(3); });
  EXPECT_TRUE(ran.empty());
  // Two entries can appear only if the third callback still runs after the second threw. The
  // callbacks write to a local vector, so they must finish before the test returns.
  ASSERT_TRUE(waitUntil([&] { return ran.size() == 2; }, 2s));
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
  EXPECT_EQ(scheduler.pendingCount(), 0);
}

}  // namespace
