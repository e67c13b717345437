#include "core/async_fifo_mutex.h"

#include "core/one_shot_latch.h"
#include "support/event_loop.h"
#include "support/pending_task.h"
#include "support/sanitizers.h"

#include <QCoreApplication>
#include <QObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#if defined(TAMRIX_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using namespace std::chrono_literals;

using tamrix::AsyncFifoMutex;

// Takes the lock, notes its turn, holds it until `hold` opens and may fail while holding it.
QCoro::Task<void> holder(AsyncFifoMutex* mutex, QString name, std::shared_ptr<QStringList> trail,
                         std::shared_ptr<tamrix::OneShotLatch<>> hold, bool fails) {
  co_await mutex->lock();
  AsyncFifoMutex::Guard guard(*mutex);
  trail->push_back("in " + name);
  co_await hold->wait();
  trail->push_back("out " + name);
  if (fails) throw std::runtime_error("failed while holding the lock");
}

// Waiters get the lock in the order they asked for it, one at a time, also when a holder fails.
TEST(AsyncFifoMutex, WaitersGetTheLockInArrivalOrderOneAtATime) {
  AsyncFifoMutex mutex;
  auto trail = std::make_shared<QStringList>();
  auto gate = std::make_shared<tamrix::OneShotLatch<>>();
  auto open = std::make_shared<tamrix::OneShotLatch<>>();
  open->release();
  auto a = tamrix::testing::startTask(holder(&mutex, "a", trail, gate, true));
  auto b = tamrix::testing::startTask(holder(&mutex, "b", trail, open, false));
  auto c = tamrix::testing::startTask(holder(&mutex, "c", trail, open, true));
  auto d = tamrix::testing::startTask(holder(&mutex, "d", trail, open, false));
  EXPECT_EQ(*trail, QStringList({"in a"}));
  EXPECT_EQ(mutex.waiting(), 3);

  gate->release();
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return d->done; }, 2000ms));
  EXPECT_EQ(*trail, QStringList({"in a", "out a", "in b", "out b", "in c", "out c", "in d", "out d"}));
  EXPECT_TRUE(a->error && c->error);
  EXPECT_FALSE(b->error || d->error);
  EXPECT_FALSE(mutex.isLocked());

  // Free again: the next taker does not wait.
  auto e = tamrix::testing::startTask(holder(&mutex, "e", trail, open, false));
  EXPECT_TRUE(e->done);
}

// Waiters of a mutex whose owner went are dropped with it, never resumed into freed state.
TEST(AsyncFifoMutex, WaitersOfAGoneOwnerAreNotResumed) {
  auto owner = std::make_unique<QObject>();
  AsyncFifoMutex mutex(owner.get());
  auto trail = std::make_shared<QStringList>();
  auto gate = std::make_shared<tamrix::OneShotLatch<>>();
  auto open = std::make_shared<tamrix::OneShotLatch<>>();
  open->release();
  auto a = tamrix::testing::startTask(holder(&mutex, "a", trail, gate, false));
  std::shared_ptr<tamrix::testing::PendingTask<void>> b;
  {
#if defined(TAMRIX_ADDRESS_SANITIZER)
    // The dropped waiter's frame is never resumed, so never freed: that is the point, not a leak.
    __lsan::ScopedDisabler unreported;
#endif
    b = tamrix::testing::startTask(holder(&mutex, "b", trail, open, false));
  }
  gate->release();
  EXPECT_TRUE(a->done);
  owner.reset();
  // The hand-over to b was posted before its owner went: deliver what is still queued.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_FALSE(b->done);
  EXPECT_EQ(*trail, QStringList({"in a", "out a"}));
}

}  // namespace
