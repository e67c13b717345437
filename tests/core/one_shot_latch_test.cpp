#include "core/one_shot_latch.h"

#include "support/event_loop.h"
#include "support/pending_task.h"

#include <QString>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;

QCoro::Task<QString> waitFor(std::shared_ptr<tamrix::OneShotLatch<QString>> latch, std::shared_ptr<bool> resumed) {
  co_await latch->wait();
  *resumed = true;
  co_return latch->outcome();
}

// A release before the wait lets the waiter through at once; the first release wins either way.
TEST(OneShotLatch, TheFirstReleaseWinsWhetherItComesBeforeOrAfterTheWait) {
  for (const bool releasedFirst : {true, false}) {
    SCOPED_TRACE(releasedFirst ? "released before the wait" : "released during the wait");
    auto latch = std::make_shared<tamrix::OneShotLatch<QString>>();
    auto resumed = std::make_shared<bool>(false);
    if (releasedFirst) {
      EXPECT_TRUE(latch->release(QStringLiteral("first")));
    }
    auto waiting = tamrix::testing::startTask(waitFor(latch, resumed));
    EXPECT_EQ(*resumed, releasedFirst);
    if (!releasedFirst) {
      EXPECT_TRUE(latch->release(QStringLiteral("first")));
    }
    EXPECT_FALSE(latch->release(QStringLiteral("second")));
    ASSERT_TRUE(waiting->done);
    EXPECT_EQ(*waiting->value, "first");
  }
}

// Direct resumption runs the waiter inside the release (a manual clock's advance sees its effect);
// from the event loop, the releasing signal returns first.
TEST(OneShotLatch, TheWaiterGoesOnInsideTheReleaseOrFromTheEventLoop) {
  struct Case {
    tamrix::LatchResumption resumption;
    bool resumedInsideRelease;
  };
  for (const Case c :
       {Case{tamrix::LatchResumption::direct, true}, Case{tamrix::LatchResumption::fromEventLoop, false}}) {
    auto latch = std::make_shared<tamrix::OneShotLatch<QString>>(c.resumption);
    auto resumed = std::make_shared<bool>(false);
    auto waiting = tamrix::testing::startTask(waitFor(latch, resumed));
    latch->release(QStringLiteral("go"));
    EXPECT_EQ(*resumed, c.resumedInsideRelease);
    ASSERT_TRUE(tamrix::testing::waitUntil([&] { return waiting->done; }, 2000ms));
    EXPECT_EQ(*waiting->value, "go");
  }
}

}  // namespace
