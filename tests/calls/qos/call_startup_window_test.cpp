// The start-up window of a call on the test clock: its 12 s, the mode it refreshes, the
// first-value metrics and their log, the elapsed time's references and the full reset.
#include "calls/qos/call_startup_window.h"

#include "core/clock.h"
#include "support/clock_waits.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// The fixture runs the window on a hand-moved clock with every port a lambda over a field below.
// Inputs are read when the window calls a port, so a test changes a field and the next call sees
// the new value. Outputs pile up in `lines`, `metrics` and `tokenResets` for the checks.
class CallStartupWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    CallStartupWindow::Ports p;
    p.directCall = [this] { return direct; };
    p.networkType = [this] { return network; };
    p.forceRelay = [this] { return relay; };
    p.withVideo = [] { return false; };
    p.resetTokenState = [this] { ++tokenResets; };
    p.log = [this](const QString& line) { lines << line; };
    p.reportMetric = [this](const QString& kind, int64_t ms) { metrics.emplace_back(kind, ms); };
    p.probeStartedAt = [this] { return probeAt; };
    p.connectingSince = [this] { return connectingAt; };
    window = std::make_unique<CallStartupWindow>(clock, std::move(p));
  }
  // QStringList::filter matches by substring, so a part that also occurs inside a longer line
  // counts that line too.
  int logged(const QString& part) const { return int(lines.filter(part).size()); }

  ManualClock clock;
  bool direct = true;
  bool relay = false;
  QString network = QStringLiteral("wifi");
  int tokenResets = 0;
  std::optional<QDateTime> probeAt;
  std::optional<QDateTime> connectingAt;
  QStringList lines;
  std::vector<std::pair<QString, int64_t>> metrics;
  // Declared last, so it is destroyed first, while the clock and the fields its ports refer to
  // still exist.
  std::unique_ptr<CallStartupWindow> window;
};

TEST_F(CallStartupWindowTest, TheWindowRunsTwelveSecondsAndKeepsItsStartAndRequestId) {
  // Set before the start, because the start itself picks the mode. `relay` stays false here, so
  // the relay-biased mode and the logged relay=true come from the direct call on a cellular
  // network.
  network = QStringLiteral("cellular");
  window->startStartupWindow(QStringLiteral("outgoing"));
  EXPECT_TRUE(window->isStartupWindowActive());
  EXPECT_EQ(logged(QStringLiteral("🧭 startup_mode[begin_outgoing]: direct_relay_biased relay=true")), 1);
  EXPECT_EQ(logged(QStringLiteral("🚀 startup_window_started entry=outgoing mode=direct_relay_biased freeze_ms=12000")), 1);
  // The id is the start time in milliseconds times 1000, so a start at 5 ms would give
  // startup-5000. It has to be checked before the clock moves, as the expected value is built from
  // the current time.
  EXPECT_EQ(window->requestId(), QStringLiteral("startup-%1").arg(clock.nowUtc().toMSecsSinceEpoch() * 1000));
  EXPECT_EQ(tokenResets, 1);
  int completed = 0;
  QObject::connect(window.get(), &CallStartupWindow::completed, [&] { ++completed; });
  // 11999 ms still counts as open and the next millisecond closes it, so the end is reached at
  // exactly 12000 ms.
  clock.advance(11999ms);
  EXPECT_TRUE(window->isStartupWindowActive());
  clock.advance(1ms);
  EXPECT_FALSE(window->isStartupWindowActive());
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(logged(QStringLiteral("ℹ️ startup_window_completed mode=direct_relay_biased")), 1);
  // Running out clears only the end time. The start and the request id stay readable until
  // stopStartupWindow() is called.
  EXPECT_TRUE(window->startedAt());
  EXPECT_TRUE(window->requestId());
  EXPECT_FALSE(window->endsAt());

  // The teardown logs once and leaves the mode standard.
  window->stopStartupWindow();
  // The first stop logs although the window had already run out; this second one finds nothing
  // left to clear and stays silent, so a repeated teardown is harmless to the log.
  window->stopStartupWindow();
  EXPECT_EQ(logged(QStringLiteral("ℹ️ startup_window_stopped reason=full_reset")), 1);
  EXPECT_EQ(window->startupMode(), CallStartupModeSnapshot{});
  EXPECT_FALSE(window->requestId());
}

TEST_F(CallStartupWindowTest, ATeardownWhileTheWindowIsOpenLogsTheReset) {
  window->startStartupWindow(QStringLiteral("incoming"));
  clock.advance(3s);
  window->stopStartupWindow();
  EXPECT_EQ(logged(QStringLiteral("ℹ️ startup_window_stopped reason=full_reset")), 1);
  // A timer left armed here would still fire nine seconds later, after the teardown.
  EXPECT_EQ(clock.activeTimerCount(), 0);
  window->stopStartupWindow();
  EXPECT_EQ(logged(QStringLiteral("ℹ️ startup_window_stopped reason=full_reset")), 1);
}

TEST_F(CallStartupWindowTest, OnlyTheFirstValueOfAMetricCounts) {
  window->startStartupWindow(QStringLiteral("outgoing"));
  window->markStartupMetric(3400, QStringLiteral("connected_media"));
  window->markStartupMetric(3900, QStringLiteral("connected_media"));
  EXPECT_EQ(window->metric(QStringLiteral("connected_media")), 3400);
  EXPECT_EQ(logged(QStringLiteral("📊 CALL_DIAG connected_media_ms=3400")), 1);
  EXPECT_EQ(logged(QStringLiteral("connected_media_ms=3900")), 0);
  // Only a different value is refused once the slot is filled.
  window->markStartupMetric(3400, QStringLiteral("connected_media"));  // the same value logs again
  EXPECT_EQ(logged(QStringLiteral("📊 CALL_DIAG connected_media_ms=3400")), 2);

  // One mark fills two slots: first_inbound_rtp also sets first_rtp, and first_non_zero_audio also
  // sets first_audio. The second slot gets no log line of its own. A negative time is stored as 0.
  window->markStartupMetric(800, QStringLiteral("first_inbound_rtp"));
  EXPECT_EQ(window->metric(QStringLiteral("first_rtp")), 800);
  EXPECT_EQ(logged(QStringLiteral("first_rtp_ms")), 0);
  window->markStartupMetric(-5, QStringLiteral("first_non_zero_audio"));
  EXPECT_EQ(window->metric(QStringLiteral("first_non_zero_audio")), 0);
  EXPECT_EQ(window->metric(QStringLiteral("first_audio")), 0);
  window->markStartupMetric(10, QStringLiteral("no_such_kind"));
  // Four fits the accepted calls: 3400, its repeat, 800 and the clamped 0. The refused 3900, the
  // unknown kind and the paired slots add no report.
  EXPECT_EQ(metrics.size(), 4u);
  EXPECT_EQ(metrics.back(), std::make_pair(QStringLiteral("first_non_zero_audio"), int64_t(0)));

  // A new window starts with empty slots.
  window->startStartupWindow(QStringLiteral("outgoing"));
  EXPECT_FALSE(window->metric(QStringLiteral("connected_media")));
}

TEST_F(CallStartupWindowTest, TheElapsedTimeCountsFromTheProbeThenConnectingThenTheWindow) {
  // With no probe, no connecting time and no window there is nothing to count from, and the answer
  // is 0.
  EXPECT_EQ(window->startupElapsedMsNow(), 0);
  window->startStartupWindow(QStringLiteral("outgoing"));
  clock.advance(2500ms);
  EXPECT_EQ(window->startupElapsedMsNow(), 2500);
  // The window's own start still lies 2500 ms back, but the newly set connecting time takes over,
  // and then the probe's does: 2500, 1000, 300.
  connectingAt = clock.nowUtc().addMSecs(-1000);
  EXPECT_EQ(window->startupElapsedMsNow(), 1000);
  probeAt = clock.nowUtc().addMSecs(-300);
  EXPECT_EQ(window->startupElapsedMsNow(), 300);
}

TEST_F(CallStartupWindowTest, TheModeIsLoggedOnlyWhenItChanges) {
  // On wifi without forced relaying the refreshed mode equals the standard one the window begins
  // with, so nothing is logged.
  window->refreshStartupMode(QStringLiteral("outgoing_ice_servers"));
  EXPECT_TRUE(lines.isEmpty());
  relay = true;
  window->refreshStartupMode(QStringLiteral("qos_signaling"));
  window->refreshStartupMode(QStringLiteral("qos_signaling"));
  EXPECT_EQ(logged(QStringLiteral("🧭 startup_mode[qos_signaling]: direct_relay_biased relay=true")), 1);
  EXPECT_EQ(lines.size(), 1);
}

}  // namespace
