/*
 * Checks the delays, texts and dismissals of the connection status line, and then its link to the
 * connectivity provider. Most tests use a local source whose status they set by hand. The last one
 * puts ConnectivityStatusSource between the line and a real provider, with dismissals kept in a
 * shared controller. A single ManualClock per test drives source, provider and line, so nothing
 * appears until the test moves time forward.
 */
#include "services/connectivity/connection_status_line_controller.h"

#include "core/clock.h"
#include "providers/connectivity_dismiss_controller.h"
#include "providers/connectivity_provider.h"
#include "providers/connectivity_status_source.h"
#include "services/connectivity/local_connection_status_source.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using namespace tamrix;

// The source is initialised from the clock, so the clock has to stay declared above it.
struct LineFixture : ::testing::Test {
  ManualClock clock;
  LocalConnectionStatusSource source{clock};
  // No status and an empty text look the same through this helper, since a null QString equals "".
  QString shown(const ConnectionStatusLineController& c) { return c.shownStatus() ? c.shownStatus()->text : QString(); }
};

TEST(ConnectionStatusSpec, DelaysPerStatus) {
  // Larger than the longest elapsed time in the table, so each computed change time stays
  // positive; the online row gives 1'000'000 - 999'999 = 1.
  const int64_t now = 1'000'000;
  struct {
    AppConnectionStatus status;
    int64_t elapsed;
    const char* text;
  } cases[] = {
      {AppConnectionStatus::online, 999'999, ""},
      {AppConnectionStatus::connecting, 1000, ""},
      {AppConnectionStatus::connecting, 4000, "Подключение..."},
      {AppConnectionStatus::waitingNetwork, 0, "Нет подключения"},
      {AppConnectionStatus::serverUnreachable, 2999, ""},
      {AppConnectionStatus::serverUnreachable, 3000, "Сервер недоступен"},
      {AppConnectionStatus::sessionExpired, 2499, ""},
      {AppConnectionStatus::sessionExpired, 2500, "Сессия истекла"},
  };
  for (const auto& c : cases) {
    // The rows on either side of a limit differ by 1 ms: sessionExpired is hidden at 2499 and
    // shown at 2500, so reaching the delay exactly is enough.
    const auto shown = connectionStatusSpec(c.status, now - c.elapsed, now, false);
    EXPECT_EQ(shown ? shown->text : QString(), QString::fromUtf8(c.text)) << int(c.status) << " " << c.elapsed;
  }
  // No recorded change time counts as long ago; a dismissed status shows nothing.
  EXPECT_TRUE(connectionStatusSpec(AppConnectionStatus::connecting, std::nullopt, now, false));
  EXPECT_FALSE(connectionStatusSpec(AppConnectionStatus::waitingNetwork, std::nullopt, now, true));
  const auto shown = connectionStatusSpec(AppConnectionStatus::serverUnreachable, std::nullopt, now, false);
  // QColor's comparison includes alpha, so the 0.9 opacity is checked along with the colour.
  EXPECT_EQ(shown->color, QColor::fromRgbF(1.0f, float(0x6B) / 255, float(0x35) / 255, 0.9f));
}

TEST_F(LineFixture, AStatusInsideItsDelayShowsWhenTheDelayEnds) {
  source.setStatus(AppConnectionStatus::connecting);
  // Built after the status change, without a signal to tell it. It must read the source on
  // construction and wait for the rest of the 3000 ms.
  ConnectionStatusLineController line(source, clock);
  QSignalSpy spy(&line, &ConnectionStatusLineController::specChanged);
  clock.advance(1000ms);
  EXPECT_EQ(shown(line), "");
  clock.advance(1999ms);
  EXPECT_EQ(shown(line), "");
  clock.advance(1ms);  // 3000 ms after the change, without any new notification
  EXPECT_EQ(shown(line), "Подключение...");
  // The one signal is the text appearing; the hidden stretch before it must not emit. With the
  // text shown there is nothing left to wait for, so no timer remains.
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(LineFixture, ARecoveryInsideTheDelayShowsNothing) {
  ConnectionStatusLineController line(source, clock);
  source.setStatus(AppConnectionStatus::serverUnreachable);
  clock.advance(2000ms);
  source.setStatus(AppConnectionStatus::online);
  // 2000 + 5000 ms lies beyond the 3000 ms deadline of the abandoned status, which would reveal a
  // timer that was not cancelled.
  clock.advance(5000ms);
  EXPECT_EQ(shown(line), "");
  EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(LineFixture, ADismissalHidesThatStatusUntilTheClientWasOnline) {
  ConnectionStatusLineController line(source, clock);
  source.setStatus(AppConnectionStatus::serverUnreachable);
  clock.advance(3000ms);
  ASSERT_EQ(shown(line), "Сервер недоступен");
  // The call names no status and acts on the one being shown, which is why the check above must
  // stop the test if the line is empty.
  line.dismissCurrent();
  EXPECT_EQ(shown(line), "");

  // Another status still shows, after its own delay.
  source.setStatus(AppConnectionStatus::sessionExpired);
  clock.advance(2499ms);
  EXPECT_EQ(shown(line), "");
  clock.advance(1ms);
  EXPECT_EQ(shown(line), "Сессия истекла");

  // Back to the hidden status: still hidden, and no timer waits for it.
  source.setStatus(AppConnectionStatus::serverUnreachable);
  clock.advance(10s);
  EXPECT_EQ(shown(line), "");

  // Once online, the dismissal is forgotten.
  source.setStatus(AppConnectionStatus::online);
  // The earlier dismissal no longer applies, but the delay does: the new outage again needs its
  // full 3000 ms.
  source.setStatus(AppConnectionStatus::serverUnreachable);
  clock.advance(3000ms);
  EXPECT_EQ(shown(line), "Сервер недоступен");
}

TEST_F(LineFixture, DismissingOnlineIsIgnored) {
  source.setStatus(AppConnectionStatus::online);
  source.dismiss(AppConnectionStatus::online);
  EXPECT_FALSE(source.isDismissed(AppConnectionStatus::online));
  // The spy is attached after the ignored dismissal of online, so it counts only the two calls
  // below. The second finds the status already dismissed and does not notify.
  QSignalSpy spy(&source, &ConnectionStatusSource::changed);
  source.dismiss(AppConnectionStatus::connecting);
  source.dismiss(AppConnectionStatus::connecting);
  EXPECT_EQ(spy.count(), 1);
}

TEST(ConnectivityStatusSource, TheLineFollowsTheProviderAndItsDismissals) {
  ManualClock clock;
  ConnectivityProvider provider(clock, nullptr);
  auto& dismissals = ConnectivityDismissController::instance();
  // The controller is a shared instance that outlives the test. Clearing it first keeps dismissals
  // made elsewhere out of this test, and clearing it at the end keeps this one from hiding a
  // status later.
  dismissals.resetAll();
  ConnectivityStatusSource source(provider, dismissals);
  ConnectionStatusLineController line(source, clock);
  // Without any network link the provider reports that it waits for the network.
  provider.reportServerUnreachable();
  clock.advance(10s);  // past the provider's smoothing window
  ASSERT_EQ(source.status(), AppConnectionStatus::waitingNetwork);
  ASSERT_TRUE(line.shownStatus());
  EXPECT_EQ(line.shownStatus()->text, QStringLiteral("Нет подключения"));
  // The dismissal has to travel from the line through the source to the shared controller, and the
  // change has to come back to hide the text. The two checks below cover both directions.
  line.dismissCurrent();
  EXPECT_TRUE(dismissals.isDismissed(AppConnectionStatus::waitingNetwork));
  EXPECT_FALSE(line.shownStatus());
  dismissals.resetAll();
}

}  // namespace
