/*
 * Checks when a connection status turns into a visible line of text, and when it stays hidden. The
 * first test feeds hand-made times straight to connectionStatusSpec. The later ones drive a status
 * source and mostly watch the controller built on it. Source and controller share one ManualClock,
 * so a delay ends only when a test advances that clock. Dismissals are kept by the source, which
 * is why some tests question it directly.
 */
#include "core/clock.h"
#include "services/connection_status_line_controller.h"
#include "services/local_connection_status_source.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace std::chrono_literals;

namespace {

using namespace tamrix;

// The clock comes first because members are constructed in declaration order and the source's
// initialiser uses it.
struct LineFixture : ::testing::Test {
  ManualClock clock;
  LocalConnectionStatusSource source{clock};
  // A missing spec becomes a null QString, which compares equal to "", so one comparison covers
  // both the text and the "nothing shown" case.
  QString shown(const ConnectionStatusLineController& c) { return c.spec() ? c.spec()->text : QString(); }
};

TEST(ConnectionStatusSpec, DelaysPerStatus) {
  const int64_t now = 1'000'000;
  struct {
    ConnectionLineStatus status;
    int64_t elapsed;
    const char* text;
  } cases[] = {
      {ConnectionLineStatus::online, 999'999, ""},
      {ConnectionLineStatus::connecting, 1000, ""},
      {ConnectionLineStatus::connecting, 4000, "Подключение..."},
      {ConnectionLineStatus::waitingNetwork, 0, "Нет подключения"},
      {ConnectionLineStatus::serverUnreachable, 2999, ""},
      {ConnectionLineStatus::serverUnreachable, 3000, "Сервер недоступен"},
      {ConnectionLineStatus::sessionExpired, 2499, ""},
      {ConnectionLineStatus::sessionExpired, 2500, "Сессия истекла"},
  };
  for (const auto& c : cases) {
    // The change time is derived from the elapsed time: 3000 ms gives 997'000 and shows the text,
    // 2999 ms gives 997'001 and does not. The delay is therefore inclusive at its end.
    const auto spec = connectionStatusSpec(c.status, now - c.elapsed, now, false);
    EXPECT_EQ(spec ? spec->text : QString(), QString::fromUtf8(c.text)) << int(c.status) << " " << c.elapsed;
  }
  // No recorded change time counts as long ago; a dismissed status shows nothing.
  EXPECT_TRUE(connectionStatusSpec(ConnectionLineStatus::connecting, std::nullopt, now, false));
  EXPECT_FALSE(connectionStatusSpec(ConnectionLineStatus::waitingNetwork, std::nullopt, now, true));
  const auto spec = connectionStatusSpec(ConnectionLineStatus::serverUnreachable, std::nullopt, now, false);
  EXPECT_EQ(spec->color, QColor::fromRgbF(1.0f, float(0x6B) / 255, float(0x35) / 255, 0.9f));
}

TEST_F(LineFixture, AStatusInsideItsDelayShowsWhenTheDelayEnds) {
  // Set before the controller exists, so the controller has to pick up a status that is already
  // running. The delay counts from this change: 1000 + 1999 = 2999 ms is still hidden.
  source.setStatus(ConnectionLineStatus::connecting);
  ConnectionStatusLineController line(source, clock);
  QSignalSpy spy(&line, &ConnectionStatusLineController::specChanged);
  clock.advance(1000ms);
  EXPECT_EQ(shown(line), "");
  clock.advance(1999ms);
  EXPECT_EQ(shown(line), "");
  clock.advance(1ms);  // 3000 ms after the change, without any new notification
  EXPECT_EQ(shown(line), "Подключение...");
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(LineFixture, ARecoveryInsideTheDelayShowsNothing) {
  ConnectionStatusLineController line(source, clock);
  source.setStatus(ConnectionLineStatus::serverUnreachable);
  clock.advance(2000ms);
  source.setStatus(ConnectionLineStatus::online);
  // Goes well past the 3000 ms at which the unreachable status would have appeared, so a timer
  // left over from it would show up here.
  clock.advance(5000ms);
  EXPECT_EQ(shown(line), "");
  EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(LineFixture, ADismissalHidesThatStatusUntilTheClientWasOnline) {
  ConnectionStatusLineController line(source, clock);
  source.setStatus(ConnectionLineStatus::serverUnreachable);
  clock.advance(3000ms);
  ASSERT_EQ(shown(line), "Сервер недоступен");
  line.dismissCurrent();
  EXPECT_EQ(shown(line), "");

  // Another status still shows, after its own delay.
  source.setStatus(ConnectionLineStatus::sessionExpired);
  clock.advance(2499ms);
  EXPECT_EQ(shown(line), "");
  clock.advance(1ms);
  EXPECT_EQ(shown(line), "Сессия истекла");

  // Back to the hidden status: still hidden, and no timer waits for it.
  source.setStatus(ConnectionLineStatus::serverUnreachable);
  clock.advance(10s);
  EXPECT_EQ(shown(line), "");

  // Once online, the dismissal is forgotten.
  source.setStatus(ConnectionLineStatus::online);
  // No time passes between the two changes: a moment online is enough to clear the dismissal. The
  // delay then starts afresh from this change.
  source.setStatus(ConnectionLineStatus::serverUnreachable);
  clock.advance(3000ms);
  EXPECT_EQ(shown(line), "Сервер недоступен");
}

TEST_F(LineFixture, DismissingOnlineIsIgnored) {
  source.setStatus(ConnectionLineStatus::online);
  source.dismiss(ConnectionLineStatus::online);
  EXPECT_FALSE(source.isDismissed(ConnectionLineStatus::online));
  QSignalSpy spy(&source, &ConnectionStatusSource::changed);
  source.dismiss(ConnectionLineStatus::connecting);
  // Dismissing the same status twice notifies once; the repeat changes nothing.
  source.dismiss(ConnectionLineStatus::connecting);
  EXPECT_EQ(spy.count(), 1);
}

}  // namespace
