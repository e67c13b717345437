/*
 * Drives the connectivity provider through its whole life with no real network and, for its time
 * windows, no real time. A scripted link source hands over lists of links, a manual clock moves
 * the windows, and the fixture counts what comes out: recoveries, switch and path listeners,
 * change signals and queue kicks. Tests first set the link list, then run the provider's
 * initialization, then feed link changes and server reports and read status and counters. Reports
 * made inside a window show up only once the clock is advanced past it, so the order of reports
 * and advances is part of each case. The last case follows an online report into the shared
 * controller of dismissed statuses.
 */
#include "providers/connectivity_provider.h"

#include "core/clock.h"
#include "core/frame_scheduler.h"
#include "providers/connectivity_dismiss_controller.h"
#include "providers/network_link_source.h"
#include "providers/system_network_link_source.h"
#include "support/event_loop.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::AppConnectionStatus;
using tamrix::ConnectivityProvider;
using tamrix::NetworkLinks;
using tamrix::NetworkType;
using tamrix::testing::runTask;

namespace {

// The connectivity monitor as the test drives it.
class ScriptedLinks : public tamrix::NetworkLinkSource {
public:
  NetworkLinks current{NetworkType::wifi};
  bool failCheck = false;
  // Hands the values to a static coroutine that takes them by value, so the task keeps its own
  // copy and a later change of the members cannot reach it.
  QCoro::Task<NetworkLinks> checkLinks() override { return answer(failCheck, current); }
  void startWatching() override { watching = true; }
  void stopWatching() override { watching = false; }
  // Stores the list before emitting, so a slot that checks the links again reads the same list it
  // was just told. It emits whatever `watching` says.
  void change(NetworkLinks links) {
    current = links;
    Q_EMIT linksChanged(links);
  }
  bool watching = false;

private:
  static QCoro::Task<NetworkLinks> answer(bool fail, NetworkLinks links) {
    // Thrown inside a coroutine, so the exception is kept in the task and comes out where the task
    // is awaited, not at the call to checkLinks.
    if (fail) throw std::runtime_error("monitor unavailable");
    co_return links;
  }
};

class ConnectivityProviderTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The lambda is no coroutine itself: it counts at the moment of the call and returns the task
    // of a captureless one, so no suspended frame depends on the lambda's captures.
    provider.setServerRecovery([this]() -> QCoro::Task<void> {
      ++recoveries;
      return noop();
    });
    provider.setQueueKicks({[this] { kicks.push_back("offline"); }, [this] { kicks.push_back("tasks"); },
                            [this] { kicks.push_back("uploads"); }});
    // Listeners go in before any test initializes the provider, so anything the first check
    // announced by mistake would be counted too.
    provider.addNetworkSwitchListener([this] { ++switches; });
    provider.addNetworkPathChangeListener([this] { ++paths; });
    QObject::connect(&provider, &ConnectivityProvider::changed, [this] { ++notifications; });
  }
  static QCoro::Task<void> noop() { co_return; }
  static QCoro::Task<void> waitFor(bool* flag) {
    while (!*flag) co_await QCoro::sleepFor(5ms);
  }
  // Waits for `flag`, then counts the recovery as ended.
  static QCoro::Task<void> waitThenCount(bool* flag, int* ended) {
    while (!*flag) co_await QCoro::sleepFor(5ms);
    ++*ended;
  }
  // The list has to be in place before initialize runs, because the first check reads `current` at
  // that time.
  void start(NetworkLinks links) {
    links_.current = links;
    runTask(provider.initialize());
  }

  // The clock and the links stand before the provider because members are built in this order and
  // its initializer uses both. They are also destroyed after it.
  tamrix::ManualClock clock;
  ScriptedLinks links_;
  ConnectivityProvider provider{clock, &links_};
  int recoveries = 0, switches = 0, paths = 0, notifications = 0;
  std::vector<std::string> kicks;
};

// The type names the link that carries the traffic: a VPN is passed over for the wifi or mobile
// link beside it, and `other` gives way to ethernet. The signature is sorted, so the order of the
// list does not matter, and it drops `none` beside real links: vpn, none, mobile reads
// "[mobile,vpn]", while `none` alone stays "[none]".
TEST(ConnectivityLinkSets, TypeAndSignature) {
  struct Case {
    NetworkLinks links;
    NetworkType type;
    QString signature;
  };
  const Case cases[] = {
      {{}, NetworkType::none, "[]"},
      {{NetworkType::none}, NetworkType::none, "[none]"},
      {{NetworkType::wifi, NetworkType::vpn}, NetworkType::wifi, "[vpn,wifi]"},
      {{NetworkType::vpn, NetworkType::none, NetworkType::mobile}, NetworkType::mobile, "[mobile,vpn]"},
      {{NetworkType::other, NetworkType::ethernet}, NetworkType::ethernet, "[ethernet,other]"},
      {{NetworkType::bluetooth}, NetworkType::bluetooth, "[bluetooth]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConnectivityProvider::mapToNetworkType(c.links), c.type) << c.signature.toStdString();
    EXPECT_EQ(ConnectivityProvider::signatureForResults(c.links), c.signature);
  }
  using Src = tamrix::SystemNetworkLinkSource;
  // The interface name outranks the type the system gives: wg0 counts as a VPN although it is
  // reported as Ethernet. With an unknown type the name alone decides, as for tun0 and enp3s0.
  EXPECT_EQ(Src::kindForInterfaceName("tun0", QNetworkInterface::Unknown), NetworkType::vpn);
  EXPECT_EQ(Src::kindForInterfaceName("wg0", QNetworkInterface::Ethernet), NetworkType::vpn);
  EXPECT_EQ(Src::kindForInterfaceName("ppp0", QNetworkInterface::Ppp), NetworkType::vpn);
  EXPECT_EQ(Src::kindForInterfaceName("wlp2s0", QNetworkInterface::Wifi), NetworkType::wifi);
  EXPECT_EQ(Src::kindForInterfaceName("enp3s0", QNetworkInterface::Unknown), NetworkType::ethernet);
  EXPECT_EQ(Src::kindForNetworkManagerType("802-11-wireless"), NetworkType::wifi);
  EXPECT_EQ(Src::kindForNetworkManagerType("wireguard"), NetworkType::vpn);
  EXPECT_EQ(Src::kindForNetworkManagerType("gsm"), NetworkType::mobile);
}

TEST_F(ConnectivityProviderTest, FirstCheckWithoutLinkWaitsForNetwork) {
  start({NetworkType::none});
  EXPECT_EQ(provider.status(), AppConnectionStatus::waitingNetwork);
  EXPECT_FALSE(provider.isOnline());
  // Neither counter ever goes down, so a sum of 0 means both are 0: the first check sets a
  // starting point and is no change.
  EXPECT_EQ(paths + switches, 0);
  EXPECT_TRUE(links_.watching);
}

TEST_F(ConnectivityProviderTest, FirstCheckWithWifiStaysConnecting) {
  start({NetworkType::wifi});
  EXPECT_EQ(provider.networkType(), NetworkType::wifi);
  EXPECT_EQ(provider.status(), AppConnectionStatus::connecting);
  EXPECT_EQ(notifications, 1);
  EXPECT_EQ(paths, 0);
}

// A check that fails is not the same as a check that finds no link. The type stays none, yet the
// status stays connecting instead of waitingNetwork, and watching must still begin, so that a
// later change can correct the picture.
TEST_F(ConnectivityProviderTest, FailedFirstCheckStillSubscribes) {
  links_.failCheck = true;
  runTask(provider.initialize());
  EXPECT_EQ(provider.networkType(), NetworkType::none);
  EXPECT_EQ(provider.status(), AppConnectionStatus::connecting);
  EXPECT_TRUE(links_.watching);
}

TEST_F(ConnectivityProviderTest, WifiToMobileRecoversOnceWifiToEthernetOnlyNotifiesThePath) {
  start({NetworkType::wifi});
  links_.change({NetworkType::mobile});
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return recoveries == 1; }, 1000ms));
  EXPECT_EQ(switches, 1);
  EXPECT_EQ(paths, 1);
  EXPECT_TRUE(provider.hasNetworkTypeSwitched());

  // One second is longer than the 500 ms path window, so the next change is announced at once
  // instead of being held.
  clock.advance(1s);
  // The link is mobile by now, so this step goes from mobile to ethernet. It must raise the path
  // count alone, to 2, and leave recoveries and switches at 1.
  links_.change({NetworkType::ethernet});
  // The change is handled in calls queued behind it.
  ASSERT_TRUE(tamrix::testing::waitForQueuedCalls());
  EXPECT_EQ(recoveries, 1);
  EXPECT_EQ(switches, 1);
  EXPECT_EQ(paths, 2);
  links_.change({NetworkType::ethernet});  // a repeated list is no change
  EXPECT_EQ(paths, 2);
}

TEST_F(ConnectivityProviderTest, VpnOnWifiKeepsTheTypeAndChangesThePath) {
  start({NetworkType::wifi});
  // The type is wifi before and after, but the signature goes from "[wifi]" to "[vpn,wifi]", and
  // that difference makes it a path change. The previous path is the one without the VPN.
  links_.change({NetworkType::wifi, NetworkType::vpn});
  EXPECT_EQ(provider.networkType(), NetworkType::wifi);
  EXPECT_TRUE(provider.hasVpnInPath());
  EXPECT_FALSE(provider.hadVpnInPreviousPath());
  EXPECT_EQ(paths, 1);
}

// The first change is announced at once, at 0 ms. Those at 300 ms and 400 ms are held, and each
// one starts the 500 ms wait anew: nothing has come by 899 ms, and the single announcement falls
// at 900 ms, which is 400 + 500. It comes even though the path is then back to plain ethernet, as
// first announced.
TEST_F(ConnectivityProviderTest, PathChangeInsideTheWindowIsAnnouncedWhenItEnds) {
  start({NetworkType::wifi});
  links_.change({NetworkType::ethernet});
  EXPECT_EQ(paths, 1);
  clock.advance(300ms);
  links_.change({NetworkType::ethernet, NetworkType::vpn});
  clock.advance(100ms);
  links_.change({NetworkType::ethernet});
  EXPECT_EQ(paths, 1);
  clock.advance(499ms);
  EXPECT_EQ(paths, 1);
  clock.advance(1ms);
  EXPECT_EQ(paths, 2);  // one trailing announcement for the burst
  EXPECT_FALSE(provider.hasVpnInPath());
}

// The status changes at once at 0 ms and opens a 2 s window. The reports at 500 ms are held and
// the last of them, online, is applied at 2000 ms, so connecting is never shown in between. The
// queue kicks do not wait for the window.
TEST_F(ConnectivityProviderTest, StatusInsideTheWindowIsAppliedWhenItEnds) {
  start({NetworkType::wifi});
  provider.reportServerUnreachable();
  EXPECT_EQ(provider.status(), AppConnectionStatus::serverUnreachable);
  clock.advance(500ms);
  provider.reportConnecting();
  provider.reportOnline();
  EXPECT_EQ(provider.status(), AppConnectionStatus::serverUnreachable);
  EXPECT_EQ(kicks, (std::vector<std::string>{"offline", "tasks", "uploads"}));  // kicked at once
  clock.advance(1500ms);
  EXPECT_EQ(provider.status(), AppConnectionStatus::online);  // the latest report, trailing edge
  EXPECT_TRUE(provider.isOnline());

  // Forced changes skip the window.
  provider.reportSessionExpired();
  EXPECT_EQ(provider.status(), AppConnectionStatus::sessionExpired);
  // An expired session outranks reports about the connection. Even 3 s later, past any window,
  // neither of these two has replaced it, and reportSessionOk then leads back to connecting, not
  // straight to online.
  provider.reportServerUnreachable();
  provider.reportConnecting();
  clock.advance(3s);
  EXPECT_EQ(provider.status(), AppConnectionStatus::sessionExpired);
  provider.reportSessionOk();
  EXPECT_EQ(provider.status(), AppConnectionStatus::connecting);
}

TEST_F(ConnectivityProviderTest, StatusReportsFollowTheLink) {
  start({NetworkType::wifi});
  provider.reportOnline();
  // Running past the 2 s window first shows that connecting is ignored while online, and not
  // merely held back.
  clock.advance(3s);
  provider.reportConnecting();
  EXPECT_EQ(provider.status(), AppConnectionStatus::online);
  links_.change({NetworkType::none});
  EXPECT_EQ(provider.status(), AppConnectionStatus::waitingNetwork);
  EXPECT_FALSE(provider.isOnline());
  clock.advance(3s);
  provider.reportConnecting();
  provider.reportServerUnreachable();
  EXPECT_EQ(provider.status(), AppConnectionStatus::waitingNetwork) << "no link, no answer: no network";
  EXPECT_FALSE(provider.hasNetwork());
  links_.change({NetworkType::ethernet});
  // The link's return ends waitingNetwork but proves nothing about the server, so the status goes
  // to connecting and not back to online.
  clock.advance(3s);
  EXPECT_EQ(provider.status(), AppConnectionStatus::connecting);
}

// No link the monitor lists (the loopback alone), but the server answers: the machine reaches its
// server, so it is online for it and the waiting queues go, until the server no longer answers.
TEST_F(ConnectivityProviderTest, AnAnsweringServerWithoutAListedLinkIsOnline) {
  start({NetworkType::none});
  ASSERT_EQ(provider.status(), AppConnectionStatus::waitingNetwork);
  provider.reportConnecting();
  provider.reportOnline();
  provider.reportSessionOk();
  // The answer counts as a network at once, while the status still waits for its window to end.
  EXPECT_TRUE(provider.hasNetwork());
  EXPECT_EQ(kicks, (std::vector<std::string>{"offline", "tasks", "uploads"}));
  // Inside the window of the first check: applied when it ends, and the queues are told again
  // then, since they found the status not yet online when first kicked.
  EXPECT_EQ(provider.status(), AppConnectionStatus::waitingNetwork);
  clock.advance(2s);
  EXPECT_EQ(provider.status(), AppConnectionStatus::online);
  // Three kicks came with the report itself and three more when online was applied at 2 s, hence
  // 6.
  EXPECT_EQ(kicks.size(), 6u);
  provider.reportConnecting();
  EXPECT_EQ(provider.status(), AppConnectionStatus::online) << "a request starting keeps it online";
  clock.advance(3s);
  // With no link listed, the server's answers were the sole sign of a network. Losing them gives
  // waitingNetwork here, where a listed link would have given serverUnreachable.
  provider.reportServerUnreachable();
  EXPECT_EQ(provider.status(), AppConnectionStatus::waitingNetwork);
  EXPECT_FALSE(provider.hasNetwork());
}

TEST_F(ConnectivityProviderTest, SwitchesDuringARecoveryCollapseIntoOneMore) {
  int started = 0;
  int ended = 0;
  bool release = false;
  // Replaces the fixture's recovery with one that stays open until `release` is set. `started`
  // counts at the call and `ended` at the finish, so a recovery in progress shows as the
  // difference.
  provider.setServerRecovery([&]() -> QCoro::Task<void> {
    ++started;
    return waitThenCount(&release, &ended);
  });
  start({NetworkType::wifi});
  // The first switch starts a recovery that is held open. The next two arrive while it runs and
  // are remembered as one further run, so the total is 2 and not 3.
  links_.change({NetworkType::mobile});
  links_.change({NetworkType::wifi});
  links_.change({NetworkType::mobile});
  EXPECT_EQ(started, 1);
  // The flag stays true, so the second recovery passes its wait loop without sleeping.
  release = true;
  // A further recovery would start as the second one ends, in the same turn.
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return ended >= 2; }, 2000ms));
  EXPECT_EQ(started, 2);
  EXPECT_EQ(ended, 2);
}

TEST_F(ConnectivityProviderTest, NotificationsDuringAFrameWaitForItsEnd) {
  start({NetworkType::wifi});
  clock.advance(3s);
  bool inFrame = true;
  // While this check answers true, change notices are put off. Two status reports then leave one
  // notice for the frame's end, so the count rises by 1, not 2.
  provider.setFrameActiveCheck([&] { return inFrame; });
  const int before = notifications;
  provider.reportServerUnreachable();
  provider.reportSessionExpired();
  EXPECT_EQ(notifications, before);
  // Cleared before the frame is reported as rendered, so a check made from the frame's callbacks
  // already reads false.
  inFrame = false;
  tamrix::FrameScheduler::instance().frameRendered();
  // The notice goes out from the frame's end, at once: with the frame's callbacks all run, no
  // other can follow.
  EXPECT_TRUE(tamrix::testing::waitUntil(
      [&] { return notifications > before && tamrix::FrameScheduler::instance().pendingCount() == 0; }, 1000ms));
  EXPECT_EQ(notifications, before + 1);
}

TEST_F(ConnectivityProviderTest, ListenerErrorsDoNotStopOthers) {
  // The throwing listener is registered ahead of the counting one, so an exception that left the
  // provider's loop would keep `after` at 0.
  provider.addNetworkPathChangeListener([] { throw std::runtime_error("listener broke"); });
  int after = 0;
  provider.addNetworkPathChangeListener([&] { ++after; });
  start({NetworkType::wifi});
  links_.change({NetworkType::ethernet});
  EXPECT_EQ(after, 1);
  provider.dispose();
  links_.change({NetworkType::wifi});
  EXPECT_EQ(after, 1);
}

TEST(ConnectivityDismiss, RemembersHiddenStatusesUntilOnline) {
  // The controller is one object for the whole process, so what is dismissed here would outlive
  // the test if the online report at the end did not clear it.
  auto& dismiss = tamrix::ConnectivityDismissController::instance();
  int changes = 0;
  auto connection = QObject::connect(&dismiss, &tamrix::ConnectivityDismissController::changed, [&] { ++changes; });
  // Online is not a status that can be hidden, so this changes nothing and sends no signal. Of the
  // two identical calls below, the first alone signals.
  dismiss.dismiss(AppConnectionStatus::online);
  EXPECT_EQ(changes, 0);
  dismiss.dismiss(AppConnectionStatus::serverUnreachable);
  dismiss.dismiss(AppConnectionStatus::serverUnreachable);
  EXPECT_EQ(changes, 1);

  tamrix::ManualClock clock;
  ScriptedLinks links;
  ConnectivityProvider provider(clock, &links);
  runTask(provider.initialize());
  provider.reportOnline();
  EXPECT_FALSE(dismiss.isDismissed(AppConnectionStatus::serverUnreachable));
  EXPECT_EQ(changes, 2);
  // The slot refers to the local `changes`, and the controller outlives this test, so the
  // connection must be cut before the variable goes.
  QObject::disconnect(connection);
}

}  // namespace
