#include "platform/quic/quic_wait_list.h"

#include "support/event_loop.h"

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace tamrix;
using tamrix::testing::runTask;
using namespace std::chrono_literals;

namespace {

QCoro::Task<bool> waitOnce(QuicWaitList* list, std::chrono::milliseconds timeout) {
  const bool woken = co_await list->wait(timeout);
  co_return woken;
}

}  // namespace

// A connection waits many times per request with long deadlines; a woken wait must take its
// deadline out of the thread's timers, or they pile up (and fire later for nothing), and it does
// so at once: a deletion handed to the event loop costs the loop a wake-up per wait.
TEST(QuicWaitList, AWakeStopsTheDeadlineAndATimeoutStillEndsTheWait) {
  QuicWaitList list;
  std::vector<QCoro::Task<bool>> waits;
  for (int i = 0; i < 100; ++i) waits.push_back(waitOnce(&list, 10min));
  EXPECT_EQ(list.armedDeadlines(), 100);
  list.wakeAll();
  EXPECT_EQ(list.deadlineTimers(), 0) << "a woken wait's timer goes at once, without an event posted for it";
  for (auto& w : waits) EXPECT_TRUE(runTask(std::move(w)));
  EXPECT_EQ(list.armedDeadlines(), 0);

  auto late = waitOnce(&list, 0ms);
  EXPECT_FALSE(runTask(std::move(late))) << "the deadline ends a wait nobody woke";
  EXPECT_EQ(list.armedDeadlines(), 0);
}
