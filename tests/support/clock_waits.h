#pragma once

#include "core/clock.h"
#include "support/event_loop.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace tamrix::testing {

// How long the waits below run the event loop before they fail: the timer a test waits for is often
// armed only after a loopback request's round trip, which on a loaded machine can take seconds.
inline constexpr std::chrono::milliseconds kArmedTimerTimeout{15000};

// Runs the event loop until `clock` has at least `count` armed timers due within `within`: the
// state a test must reach before it moves the test clock, since a timer armed by work that is
// still on its way would otherwise start after the move and miss it. Fails, naming the timers
// that are armed, when `timeout` of wall time passes first.
inline ::testing::AssertionResult waitForArmedTimer(
    const ManualClock& clock, std::chrono::milliseconds within = std::chrono::milliseconds::max(), int count = 1,
    std::chrono::milliseconds timeout = kArmedTimerTimeout) {
  auto dueWithin = [&] {
    const auto delays = clock.armedTimerDelays();
    return std::count_if(delays.begin(), delays.end(), [&](auto d) { return d <= within; }) >= count;
  };
  if (waitUntil(dueWithin, timeout)) return ::testing::AssertionSuccess();
  QStringList armed;
  for (auto d : clock.armedTimerDelays()) armed << QString::number(d.count()) + QStringLiteral(" ms");
  auto failure = ::testing::AssertionFailure() << "no " << count << " timer(s) due within ";
  if (within == std::chrono::milliseconds::max())
    failure << "any time";
  else
    failure << within.count() << " ms";
  return failure << " were armed within " << timeout.count() << " ms; armed: ["
                 << armed.join(QStringLiteral(", ")).toStdString() << "]";
}

// Waits for a timer due within `by`, then moves the clock by `by`; the clock stays put on failure.
inline ::testing::AssertionResult advanceWhenArmed(
    ManualClock& clock, std::chrono::milliseconds by,
    std::chrono::milliseconds timeout = kArmedTimerTimeout) {
  ::testing::AssertionResult armed = waitForArmedTimer(clock, by, 1, timeout);
  if (armed) clock.advance(by);
  return armed;
}

// Runs the event loop until `clock` has a timer armed for exactly `delay` (the test clock does not
// move meanwhile, so that is a timer armed just now for it): the one a test expects, not another
// that happens to be due within the same time. Fails, naming the armed timers, after `timeout`.
inline ::testing::AssertionResult waitForTimerArmedFor(
    const ManualClock& clock, std::chrono::milliseconds delay,
    std::chrono::milliseconds timeout = kArmedTimerTimeout) {
  auto armedFor = [&] {
    const auto delays = clock.armedTimerDelays();
    return std::find(delays.begin(), delays.end(), delay) != delays.end();
  };
  if (waitUntil(armedFor, timeout)) return ::testing::AssertionSuccess();
  QStringList armed;
  for (auto d : clock.armedTimerDelays()) armed << QString::number(d.count()) + QStringLiteral(" ms");
  return ::testing::AssertionFailure() << "no timer armed for " << delay.count() << " ms within " << timeout.count()
                                       << " ms; armed: [" << armed.join(QStringLiteral(", ")).toStdString() << "]";
}

// Waits for a timer armed for exactly `delay`, then moves the clock by it; the clock stays put on
// failure.
inline ::testing::AssertionResult advanceWhenArmedFor(
    ManualClock& clock, std::chrono::milliseconds delay,
    std::chrono::milliseconds timeout = kArmedTimerTimeout) {
  ::testing::AssertionResult armed = waitForTimerArmedFor(clock, delay, timeout);
  if (armed) clock.advance(delay);
  return armed;
}

}  // namespace tamrix::testing
