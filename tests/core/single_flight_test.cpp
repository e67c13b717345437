#include "core/single_flight.h"

#include "support/event_loop.h"

#include <QCoroTimer>
#include <QString>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

QCoro::Task<QString> slowValue(int* starts) {
  ++*starts;
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(5);
  co_await timer;
  co_return QString("shared value");
}

TEST(SingleFlight, EveryConcurrentCallerGetsTheWholeValue) {
  tamrix::SingleFlight<QString> flight;
  int starts = 0;
  std::vector<QString> results(4);
  int done = 0;
  auto call = [&](int slot) -> QCoro::Task<void> {
    results[slot] = co_await flight.run([&starts] { return slowValue(&starts); });
    ++done;
  };
  std::vector<QCoro::Task<void>> calls;
  for (int i = 0; i < 4; ++i) calls.push_back(call(i));
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return done == 4; }));
  EXPECT_EQ(starts, 1);
  for (const auto& result : results) EXPECT_EQ(result, "shared value");
}

}  // namespace
