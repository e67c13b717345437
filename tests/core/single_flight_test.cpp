#include "core/json.h"
#include "core/single_flight.h"
#include "support/event_loop.h"
#include "support/pending_task.h"

#include <QCoroTimer>
#include <QString>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QCoro::Task<QString> slowValue(int* starts) {
  ++*starts;
  co_await QCoro::sleepFor(20ms);
  co_return QStringLiteral("shared value");
}

// Every caller of one flight gets the whole value, not a moved-from leftover of it.
TEST(SingleFlight, EveryCallerGetsTheValue) {
  tamrix::SingleFlight<QString> flight;
  int starts = 0;
  auto start = [&starts] { return slowValue(&starts); };
  auto a = tamrix::testing::startTask(flight.run(start));
  auto b = tamrix::testing::startTask(flight.run(start));
  auto c = tamrix::testing::startTask(flight.run(start));
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return a->done && b->done && c->done; }));
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(*a->value, "shared value");
  EXPECT_EQ(*b->value, "shared value");
  EXPECT_EQ(*c->value, "shared value");
}

QCoro::Task<tamrix::Json> slowJson(int* starts) {
  ++*starts;
  co_await QCoro::sleepFor(20ms);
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
  EXPECT_FALSE(a->error || b->error || c->error);
  EXPECT_EQ(*a->value, (tamrix::Json{{"n", 1}}));
  EXPECT_EQ(*b->value, (tamrix::Json{{"n", 1}}));
  EXPECT_EQ(*c->value, (tamrix::Json{{"n", 1}}));
}

}  // namespace
