/*
 * Runs the reconnect scheduler against doubles that record what it asks of them, and finally
 * against a real channel on a loopback server. A due plan calls connectWebSocket, the failure
 * comes back as a "disconnected" event, and that event leads to the next plan. Two kinds of time
 * are involved: delays follow the ManualClock, while failures and queued calls need the Qt event
 * loop to turn. A test therefore has to advance the clock and also wait for the loop.
 */
#include "services/connectivity/connection_autopilot_service.h"

#include "core/clock.h"
#include "platform/preferences.h"
#include "services/network/connectivity_state.h"
#include "services/policy/call_activity.h"
#include "services/realtime/realtime_channel.h"
#include "services/realtime/realtime_chat_service.h"
#include "services/realtime/realtime_handler_registry.h"
#include "services/realtime/sse_assist_control.h"
#include "services/realtime/transport_preference_cache.h"
#include "support/event_loop.h"
#include "support/fake_realtime_endpoint.h"
#include "support/fake_service.h"
#include "support/realtime_doubles.h"
#include "support/temp_dir.h"

#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::AppLifecycleState;
using tamrix::ConnectionAutopilotService;
using tamrix::Json;
using tamrix::ManualClock;
using tamrix::RealtimeHandler;
using namespace tamrix::testing;

namespace {

// Changing the critical flag notifies nobody. A test emits changed() itself, so it can check
// timer-driven decisions and notified ones separately.
class TestCalls : public tamrix::CallActivity {
public:
  bool isCallCritical() const override { return critical; }
  void triggerIncomingPollFast(const QString& reason) override { polls.append(reason); }
  bool critical = false;
  QStringList polls;
};

class TestConnectivity : public tamrix::ConnectivityState {
public:
  bool hasNetwork() const override { return network; }
  bool isServerUnreachable() const override { return unreachable; }
  void reportOnline() override { reports.append("online"); }
  void reportConnecting() override { reports.append("connecting"); }
  // Both flags are written before the signal, so a slot never reads a half-updated state. Leaving
  // out the second argument also clears an earlier unreachable state.
  void set(bool hasNetwork, bool serverUnreachable = false) {
    network = hasNetwork;
    unreachable = serverUnreachable;
    Q_EMIT changed();
  }
  bool network = true;
  bool unreachable = false;
  QStringList reports;
};

class TestSse : public tamrix::SseAssistControl {
public:
  bool adaptiveSseAssistEnabled() const override { return enabled; }
  // Nothing is awaited here and a QCoro task starts at once, so the flag and the record are up to
  // date when the call returns. Each record is the direction plus the reason, such as
  // "on:ws_disconnected".
  QCoro::Task<void> setAdaptiveSseAssist(bool on, QString reason) override {
    enabled = on;
    changes.append((on ? QStringLiteral("on:") : QStringLiteral("off:")) + reason);
    co_return;
  }
  bool enabled = false;
  QStringList changes;
};

// A realtime channel whose connects fail: each ends in a `disconnected` event on the next turn of
// the event loop, as a transport reports it.
class FailingChannel : public tamrix::RealtimeChannel {
public:
  // The counter rises before the failure is posted and drops in the same callback that delivers
  // it. A caller that waits for zero by turning the event loop thus continues after the handlers
  // have been given the event. The callback uses this channel, so it must still exist then.
  void connectWebSocket() override {
    ++connects;
    ++failuresOnTheirWay;
    QTimer::singleShot(0, [this] {
      --failuresOnTheirWay;
      emitEvent("disconnected");
    });
  }
  void disconnectWebSocket() override {}
  // Emitting an event does not touch this flag. Tests set it before emitEvent so that the state a
  // handler reads agrees with the event it receives.
  bool isWebSocketConnected() const override { return connected; }
  bool isWebSocketConnecting() const override { return false; }
  void onWebSocketEvent(const QString& type, RealtimeHandler handler) override { registry.add(type, handler); }
  void offWebSocketEvent(const QString& type, const RealtimeHandler& handler) override {
    registry.remove(type, handler);
  }
  void emitEvent(const QString& type) { registry.deliver(type, Json::object(), {}); }

  int connects = 0;
  int failuresOnTheirWay = 0;
  bool connected = false;
  tamrix::RealtimeHandlerRegistry registry;
};

// The autopilot is declared last and so destroyed first, while the doubles it was given still
// exist.
class AutopilotTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Created but not started, so a test can first arrange the channel or the session. The fixed
    // seed makes the jitter repeat from run to run.
    autopilot = std::make_unique<ConnectionAutopilotService>(session, calls, channel, connectivity, sse, clock);
    autopilot->seedJitter(7);
  }
  void TearDown() override { runTask(autopilot->dispose()); }
  // Fires the pending reconnect and lets its failure come back.
  void fireReconnect() {
    // Advancing by exactly the remaining time fires this plan and not the one that its failure
    // schedules. A failed ASSERT leaves only this helper, and the calling test goes on.
    const auto remaining = autopilot->reconnectRemaining();
    ASSERT_TRUE(autopilot->isReconnectScheduled());
    clock.advance(remaining);
    ASSERT_TRUE(waitUntil([&] { return channel.failuresOnTheirWay == 0; })) << "the failed connect never came back";
  }
  // Jitter may only lengthen a delay: with 4 and 349 the accepted range is 4000 to 4349 ms.
  void expectDelayAround(int seconds, int jitterMs) {
    const auto remaining = autopilot->reconnectRemaining().count();
    EXPECT_GE(remaining, seconds * 1000) << seconds;
    EXPECT_LE(remaining, seconds * 1000 + jitterMs) << seconds;
  }

  TestSession session;
  TestCalls calls;
  TestConnectivity connectivity;
  TestSse sse;
  FailingChannel channel;
  ManualClock clock;
  std::unique_ptr<ConnectionAutopilotService> autopilot;
};

TEST_F(AutopilotTest, FailedReconnectsClimbTheLadderAndAConnectStartsItAgain) {
  autopilot->start();
  // Each rung is checked before it is fired, and the firing brings up the next one. The second 60
  // proves that the ladder stays at its top rung.
  for (int seconds : {1, 2, 4, 8, 15, 30, 60, 60}) {
    expectDelayAround(seconds, 349);
    fireReconnect();
  }
  EXPECT_EQ(channel.connects, 8);
  EXPECT_EQ(connectivity.reports.count("connecting"), 8);

  channel.connected = true;
  channel.emitEvent("connected");
  EXPECT_FALSE(autopilot->isReconnectScheduled());
  EXPECT_EQ(autopilot->reconnectStep(), 0);
  EXPECT_EQ(connectivity.reports.back(), QStringLiteral("online"));
  channel.connected = false;
  channel.emitEvent("disconnected");
  expectDelayAround(1, 349);
}

TEST_F(AutopilotTest, NetworkRestoreWarmsUpAfterTheDebounceUnlessALaterNotificationReplacesIt) {
  autopilot->start();
  fireReconnect();
  fireReconnect();
  // Two failures lead to step 2, whose delay is 4 s in the ladder 1, 2, 4.
  EXPECT_EQ(autopilot->reconnectStep(), 2);

  connectivity.set(false);
  EXPECT_FALSE(autopilot->isReconnectScheduled()) << "no network: the plan is cancelled at once";
  clock.advance(1s);
  connectivity.set(true);
  // 799 ms and then 1 ms pin the debounce at exactly 800 ms.
  clock.advance(799ms);
  EXPECT_FALSE(autopilot->isReconnectScheduled());
  clock.advance(1ms);
  ASSERT_TRUE(autopilot->isReconnectScheduled());
  // Together with the next check this gives a warm-up window of 800 to 1500 ms, apart from the
  // ladder's first rung.
  expectDelayAround(0, 1500);
  EXPECT_GE(autopilot->reconnectRemaining().count(), 800);
  EXPECT_EQ(autopilot->reconnectStep(), 0);
  EXPECT_EQ(calls.polls, QStringList{"autopilot_network_restore"});

  // Lost and back again, but a status-only notification follows within 800 ms: no warm-up.
  fireReconnect();
  fireReconnect();
  connectivity.set(false);
  clock.advance(1s);
  connectivity.set(true);
  clock.advance(300ms);
  // Arrives 300 ms into the debounce and replaces the pending restore, so the 800 ms that follow
  // end without a second poll.
  connectivity.set(true, true);
  clock.advance(800ms);
  EXPECT_EQ(calls.polls.size(), 1);
  ASSERT_TRUE(autopilot->isReconnectScheduled());
  // The step is still 2 after the two failures above, hence 4 s. A warm-up would have reset it to
  // 0 and planned at most 1500 ms.
  expectDelayAround(4, 349);
}

TEST_F(AutopilotTest, SignOutAndSignInStopOrHoldReconnects) {
  autopilot->start();
  // The assist starts switched on so that the sign-out has something to turn off. The blank token
  // below counts as no token.
  sse.enabled = true;
  session.setToken(QStringLiteral("  "));
  // The autopilot takes each change in a call queued behind it.
  ASSERT_TRUE(waitForQueuedCalls());
  EXPECT_FALSE(autopilot->isReconnectScheduled());
  EXPECT_EQ(sse.changes, QStringList{"off:no_auth:auth_changed"});

  session.signingIn = true;
  session.setToken(QStringLiteral("tok-2"));
  EXPECT_FALSE(autopilot->isReconnectScheduled()) << "no reconnect while signing in";
  session.signingIn = false;
  session.setToken(QStringLiteral("tok-3"));
  ASSERT_TRUE(autopilot->isReconnectScheduled());
  // Sign-in begins after the plan was made, so the state has to be checked again when the plan
  // falls due. No connect goes out, and a new plan takes its place.
  session.signingIn = true;
  clock.advance(autopilot->reconnectRemaining());
  EXPECT_EQ(channel.connects, 0);
  EXPECT_TRUE(autopilot->isReconnectScheduled()) << "rescheduled as auth_loading_retry";
}

TEST_F(AutopilotTest, ADisconnectStormTurnsTheAssistOnAndAStableConnectionTurnsItOff) {
  // Connected before start(), so the run begins with a live channel. One drop is not yet a storm;
  // a second one 30 s later is.
  channel.connected = true;
  autopilot->start();
  channel.connected = false;
  channel.emitEvent("disconnected");
  ASSERT_TRUE(waitForQueuedCalls());
  EXPECT_TRUE(sse.changes.isEmpty());
  clock.advance(30s);
  channel.emitEvent("disconnected");
  ASSERT_TRUE(waitForQueuedCalls());
  EXPECT_TRUE(autopilot->isDisconnectStorm());
  EXPECT_EQ(sse.changes, QStringList{"on:ws_disconnected"});

  channel.connected = true;
  channel.emitEvent("connected");
  clock.advance(100s);
  EXPECT_EQ(sse.changes.size(), 1) << "on for less than 120 s";
  calls.critical = true;
  // 100 + 40 = 140 s is past the 120 s minimum, so only the critical call still keeps the assist
  // on. Ending the call and notifying then releases it.
  clock.advance(40s);
  EXPECT_EQ(sse.changes.size(), 1) << "never during a critical call";
  calls.critical = false;
  Q_EMIT calls.changed();
  ASSERT_TRUE(waitForQueuedCalls());
  EXPECT_EQ(sse.changes.last(), QStringLiteral("off:call_state_changed"));

  // A critical call while the channel is down, or an unreachable server in the foreground.
  channel.connected = false;
  calls.critical = true;
  Q_EMIT calls.changed();
  EXPECT_EQ(sse.changes.last(), QStringLiteral("on:call_state_changed"));
}

TEST(AutopilotWithRealtimeChannel, ReconnectsTheLoopbackWebSocketAfterADrop) {
  FakeService http;
  ASSERT_TRUE(http.start());
  FakeRealtimeEndpoint endpoint(http);
  TempDir dir;
  auto prefs = tamrix::platform::Preferences::open(dir.path());
  ManualClock clock;
  // The empty interface list keeps the cache independent of the network adapters of the machine
  // that runs the test.
  tamrix::TransportPreferenceCache cache(prefs.get(), clock,
                                         [] { return std::vector<tamrix::NetworkInterfaceAddress>{}; });
  TestSession session;
  TestAddressing addressing;
  addressing.setBaseUrl(http.baseUrl());
  TestRouting routing;
  tamrix::RealtimeChatService realtime(session, addressing, routing, cache, clock);
  TestCalls calls;
  TestConnectivity connectivity;
  TestSse sse;
  ConnectionAutopilotService autopilot(session, calls, realtime, connectivity, sse, clock);

  autopilot.start();
  EXPECT_EQ(endpoint.connectionCount(), 0);
  // The jitter is not seeded here, so the clock moves past the whole first rung: 1000 + 349 = 1349
  // ms. Until then start() has only made a plan.
  clock.advance(1350ms);
  ASSERT_TRUE(waitUntil([&] { return realtime.isWebSocketConnected(); }));
  ASSERT_TRUE(waitUntil([&] { return connectivity.reports.contains("online"); }));

  endpoint.dropAll();
  ASSERT_TRUE(waitUntil([&] { return connectivity.reports.last() == "connecting"; }));
  EXPECT_TRUE(autopilot.isReconnectScheduled());
  // The same 1350 ms is enough again because the successful connect put the ladder back to its
  // first rung; the second rung would need at least 2000 ms.
  clock.advance(1350ms);
  ASSERT_TRUE(waitUntil([&] { return endpoint.connectionCount() == 2 && realtime.isWebSocketConnected(); }));
  // There is no fixture to do this, so the autopilot is disposed by hand while the objects it
  // refers to are still alive.
  runTask(autopilot.dispose());
}

}  // namespace
