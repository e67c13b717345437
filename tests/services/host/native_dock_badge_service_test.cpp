// The launcher badge: counts sent once, host errors retried on the test clock, a missing host
// handler asked once, and the badge following the unread total.
#include "services/host/native_dock_badge_service.h"

#include "platform/host_channel.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_host.h"

#include <QObject>

#include <gtest/gtest.h>

using tamrix::NativeDockBadgeService;
using tamrix::testing::runTask;

namespace {

// Checks which counts reach the launcher, with a small unread source, a scripted host and a manual
// clock. A wanted count goes to the host at once unless it equals the last one sent; after a host
// error a timer sends whatever count is wanted by then. Retry tests have to wait until the timer
// is armed before moving the clock, or the advance would pass with nothing to fire.
class FakeUnread : public QObject, public tamrix::UnreadTotalSource {
  Q_OBJECT
public:
  int total = 0;
  int totalUnread() const override { return total; }
  // The context object bounds the connection: Qt drops it when the context is destroyed, so the
  // listener cannot run on a dead receiver.
  QMetaObject::Connection onChanged(QObject* context, std::function<void()> listener) override {
    return connect(this, &FakeUnread::changed, context, std::move(listener));
  }
  void set(int value) {
    // The total is stored before the signal, because a listener reads it back through
    // totalUnread().
    total = value;
    Q_EMIT changed();
  }
Q_SIGNALS:
  void changed();
};

class DockBadge : public ::testing::Test {
protected:
  // Lists every call the host recorded, including those it answered with an error, so retries show
  // up as repeated counts.
  std::vector<int> sentCounts() const {
    std::vector<int> out;
    for (const auto& call : host.callsTo("dock_badge", "setBadge"))
      out.push_back(call.arguments.toMap()["count"].toInt());
    return out;
  }
  tamrix::ManualClock clock;
  tamrix::platform::HostChannel channel;
  tamrix::testing::FakeHost host{channel, clock};
  NativeDockBadgeService badge{channel, clock};
};

TEST_F(DockBadge, SendsEachNewCountOnce) {
  host.answer("dock_badge", "setBadge", true);
  // A negative count is sent as 0, which makes the following 0 a repeat that is skipped: three
  // calls give {0, 4}.
  runTask(badge.setBadge(-3));
  runTask(badge.setBadge(0));
  runTask(badge.setBadge(4));
  EXPECT_EQ(sentCounts(), (std::vector<int>{0, 4}));
  EXPECT_EQ(badge.lastSent(), 4);
}

TEST_F(DockBadge, HostErrorsAreRetriedWithTheWantedCount) {
  host.fail("dock_badge", "setBadge", "NOT_READY", "host not ready");
  runTask(badge.setBadge(2));
  // One direct call and two retries, all failing, account for the three 2s in the expected list.
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, NativeDockBadgeService::kRetryDelay));
  runTask(badge.setBadge(5));  // wanted changes while retrying; a retry is already pending
  host.answer("dock_badge", "setBadge", true);
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, NativeDockBadgeService::kRetryDelay));
  // Advancing the clock only fires the timer; the host call it starts completes through the event
  // loop and has to be waited for.
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return badge.lastSent() == 5; }));
  // The first 5 is the direct call, which still failed, the second is the pending retry. Success
  // then resets the attempt counter.
  EXPECT_EQ(sentCounts(), (std::vector<int>{2, 2, 2, 5, 5}));
  EXPECT_EQ(badge.retryAttempts(), 0);
  EXPECT_FALSE(badge.retryPending());
}

TEST_F(DockBadge, RetriesStopAfterTwentyFiveAndAMissingHandlerIsAskedOnce) {
  host.fail("dock_badge", "setBadge", "NOT_READY", "host not ready");
  runTask(badge.setBadge(1));
  for (int i = 0; i < NativeDockBadgeService::kMaxRetries; ++i)
    ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, NativeDockBadgeService::kRetryDelay));
  // One first call plus 25 retries.
  EXPECT_EQ(host.countOf("dock_badge", "setBadge"), 26);
  EXPECT_FALSE(badge.retryPending());
  EXPECT_EQ(clock.activeTimerCount(), 0);

  // This channel has no host behind it. A missing handler is not a passing error, so no retry is
  // armed and nothing counts as sent.
  tamrix::platform::HostChannel bare;
  NativeDockBadgeService lonely(bare, clock);
  runTask(lonely.setBadge(3));
  EXPECT_FALSE(lonely.retryPending());
  EXPECT_EQ(lonely.lastSent(), std::nullopt);
}

TEST_F(DockBadge, FollowsTheUnreadTotal) {
  host.answer("dock_badge", "setBadge", true);
  FakeUnread unread;
  unread.total = 7;
  // Following sends the current total right away; no change signal has been emitted yet.
  badge.follow(unread);
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return badge.lastSent() == 7; }));
  unread.set(9);
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return badge.lastSent() == 9; }));
  EXPECT_EQ(sentCounts(), (std::vector<int>{7, 9}));
}

}  // namespace

#include "native_dock_badge_service_test.moc"
