#include "core/single_flight.h"

#include "core/json.h"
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

// Counts its copies: a long answer is costly to hold once more than needed.
struct Counted {
  std::shared_ptr<int> copies;
  explicit Counted(std::shared_ptr<int> c) : copies(std::move(c)) {}
  Counted(const Counted& other) : copies(other.copies) { ++*copies; }
  Counted(Counted&&) = default;
  Counted& operator=(const Counted& other) {
    copies = other.copies;
    ++*copies;
    return *this;
  }
  Counted& operator=(Counted&&) = default;
};

QCoro::Task<Counted> slowCounted(std::shared_ptr<int> copies) {
  co_await QCoro::sleepFor(20ms);
  Counted v(std::move(copies));
  co_return v;
}

// The outcome is copied for every caller but one: the last to take it gets the value itself, so a
// list answered to three callers is held three times at its peak, not four.
TEST(SingleFlight, LastCallerTakesTheValueWithoutACopy) {
  tamrix::SingleFlight<Counted> flight;
  auto copies = std::make_shared<int>(0);
  auto start = [copies] { return slowCounted(copies); };
  auto a = tamrix::testing::startTask(flight.run(start));
  auto b = tamrix::testing::startTask(flight.run(start));
  auto c = tamrix::testing::startTask(flight.run(start));
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return a->done && b->done && c->done; }));
  EXPECT_TRUE(a->value && b->value && c->value);
  EXPECT_EQ(*copies, 2);
  EXPECT_EQ(a->value->copies, copies);
  EXPECT_EQ(c->value->copies, copies);
}

}  // namespace
