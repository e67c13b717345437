#include "core/json.h"
#include "core/single_flight.h"

#include "support/event_loop.h"
#include "support/pending_task.h"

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

QCoro::Task<tamrix::Json> slowJson(int* starts) {
  ++*starts;
  co_await QCoro::sleepFor(std::chrono::milliseconds(20));
  tamrix::Json v = {{"n", 1}};
  co_return v;
}

// Payload values too, with several callers joining (the shared state must outlive every joiner).
TEST(SingleFlight, EveryCallerGetsTheJsonValue) {
  tamrix::SingleFlight<tamrix::Json> flight;
  int starts = 0;
  auto start = [&starts] { return slowJson(&starts); };
  auto a = tamrix::testing::startTask(flight.run(start));
  auto b = tamrix::testing::startTask(flight.run(start));
  auto c = tamrix::testing::startTask(flight.run(start));
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return a->done && b->done && c->done; }));
  ASSERT_FALSE(a->error || b->error || c->error);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(*a->value, (tamrix::Json{{"n", 1}}));
  EXPECT_EQ(*b->value, (tamrix::Json{{"n", 1}}));
  EXPECT_EQ(*c->value, (tamrix::Json{{"n", 1}}));
}

}  // namespace
