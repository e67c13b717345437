/*
 * Sends scripted link changes through a real ConnectivityProvider into CallNetworkHandover, which
 * drives a real CallIceRecovery, and checks the epochs, restarts and fallbacks that follow.
 * SetUp() prepares the provider and the recovery, and build() then attaches the hand-over to them.
 * The two halves share the fixture's fastUntil and epochs maps: the hand-over writes them and the
 * recovery reads them for its cooldown and its offers. Time moves when a test advances the clock,
 * so debounces, cooldowns and fallbacks can be checked at exact points.
 */
#include "calls/recovery/call_network_handover.h"

#include "calls/recovery/call_ice_recovery.h"
#include "core/clock.h"
#include "providers/connectivity_provider.h"
#include "providers/network_link_source.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace tamrix::call_network_handover_test {
namespace {

const QString kDisconnected = QStringLiteral("RTCIceConnectionState.RTCIceConnectionStateDisconnected");
const QString kConnected = QStringLiteral("RTCIceConnectionState.RTCIceConnectionStateConnected");

QCoro::Task<void> done() { co_return; }

// The machine's links as a test scripts them.
class ScriptedLinks : public NetworkLinkSource {
public:
  // Wi-Fi is the starting point, so a test's first change is judged against it.
  NetworkLinks current{NetworkType::wifi};
  QCoro::Task<NetworkLinks> checkLinks() override { return answer(current); }
  // Nothing to start or stop here, since changes come from change() alone.
  void startWatching() override {}
  void stopWatching() override {}
  // Stores the links before the signal goes out, so a listener that calls checkLinks() in response
  // gets the new links, not the old ones.
  void change(NetworkLinks links) {
    current = links;
    Q_EMIT linksChanged(links);
  }

private:
  static QCoro::Task<NetworkLinks> answer(NetworkLinks links) { co_return links; }
};

// A connected call with WebRTC peers whose recovery follows the provider's network events.
class CallNetworkHandoverTest : public ::testing::Test {
protected:
  // The provider is initialised to the end before any link changes. Only part of the recovery's
  // ports is filled in; a test that depends on another one, such as the inbound audio metrics, has
  // to add it here.
  void SetUp() override {
    provider.setServerRecovery([]() -> QCoro::Task<void> { return done(); });
    testing::runTask(provider.initialize());

    CallIceRecovery::Ports r;
    r.disposed = [] { return false; };
    r.hasActiveCall = [] { return true; };
    r.phase = [this] { return phase; };
    r.setPhase = [this](CallPhase to, QString) { phase = to; };
    r.isGroupCall = [this] { return group; };
    r.iceState = [this](int64_t) { return iceText; };
    // A peer without an entry has no window. The count comes first because operator[] would insert
    // an empty QDateTime and turn "no window" into a value.
    r.fastFailoverUntil = [this](int64_t peer) -> std::optional<QDateTime> {
      if (!fastUntil.count(peer)) return std::nullopt;
      return fastUntil[peer];
    };
    r.localHandoverEpoch = [this](int64_t peer) { return epochs.count(peer) ? epochs[peer] : 0; };
    r.noInboundRtpPeers = [] { return [](int n) -> QCoro::Task<int> { co_return n; }(1); };
    r.restartIce = [this](int64_t) {
      ++restarts;
      return []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("v=0"); }();
    };
    r.sendSignaling = [this](Json message, int64_t) {
      sent.push_back(message);
      return done();
    };
    r.canRebuild = [] { return true; };
    r.recreatePeerConnection = [this](int64_t) {
      ++rebuilds;
      return done();
    };
    r.sendFreshOffer = [](int64_t, Json) {};
    r.log = [this](const QString& line) { logs.push_back(line); };
    recovery = std::make_unique<CallIceRecovery>(clock, std::move(r));
  }

  // Run by the test itself, so that it can set peers, phase or group first. It needs the recovery
  // from SetUp(), and attaches last, when the ports are complete.
  void build() {
    CallNetworkHandover::Ports n;
    n.disposed = [] { return false; };
    n.hasActiveCall = [] { return true; };
    n.phase = [this] { return phase; };
    n.isGroupCall = [this] { return group; };
    n.callId = [] { return QStringLiteral("call-1"); };
    n.webRtcPeers = [this] { return peers; };
    n.iceState = [this](int64_t) { return iceText; };
    n.setLocalHandoverEpoch = [this](int64_t peer, int epoch) { epochs[peer] = epoch; };
    n.setFastFailoverUntil = [this](int64_t peer, QDateTime until) { fastUntil[peer] = until; };
    n.flushHangups = [this] { ++hangupFlushes; };
    // Returns the number dropped and empties the queue, so a second call reports 0. The n inside
    // is a plain count that hides the Ports object of the same name.
    n.dropPendingOfferAnswer = [this] {
      const int n = queuedOfferAnswer;
      queuedOfferAnswer = 0;
      return n;
    };
    n.forceSignalingReconnect = [this](QString reason) { reconnects.push_back(reason); };
    n.log = [this](const QString& line) { logs.push_back(line); };
    handover = std::make_unique<CallNetworkHandover>(clock, *recovery, std::move(n));
    handover->attach(&provider);
  }

  bool logged(const QString& part) const {
    for (const QString& line : logs)
      if (line.contains(part)) return true;
    return false;
  }
  int count(const QString& part) const {
    int n = 0;
    for (const QString& line : logs)
      if (line.contains(part)) ++n;
    return n;
  }

  // Clock and links stand before the provider because its initialiser uses both, and members are
  // built in the order of their declaration.
  ManualClock clock;
  ScriptedLinks links;
  ConnectivityProvider provider{clock, &links};
  CallPhase phase = CallPhase::connected;
  bool group = false;
  QString iceText = kDisconnected;
  std::vector<int64_t> peers{7};
  std::map<int64_t, QDateTime> fastUntil;
  std::map<int64_t, int> epochs;
  int restarts = 0, rebuilds = 0, hangupFlushes = 0, queuedOfferAnswer = 0;
  std::vector<Json> sent;
  std::vector<QString> reconnects;
  std::vector<QString> logs;
  std::unique_ptr<CallIceRecovery> recovery;
  // Declared after the recovery it refers to, and so destroyed before it.
  std::unique_ptr<CallNetworkHandover> handover;
};

// One change from Wi-Fi to mobile reaches the hand-over twice: as a network switch handled at
// once, and as a path change handled after its 500 ms debounce. The 2 s cooldown shared by both
// keeps the second from opening another epoch.
TEST_F(CallNetworkHandoverTest, WifiToMobileRaisesTheEpochOnceAndThePathChangeMeetsTheSharedCooldown) {
  build();
  queuedOfferAnswer = 2;
  links.change({NetworkType::mobile});
  EXPECT_EQ(handover->handoverEpoch(), 1);
  EXPECT_EQ(epochs[7], 1);
  EXPECT_EQ(hangupFlushes, 1);
  EXPECT_TRUE(logged(QStringLiteral("🧹 Handover epoch: dropped 2 pending offer/answer item(s)")));
  EXPECT_TRUE(logged(QStringLiteral("🌐 Triggering ICE restart for peer 7 due to network switch")));
  clock.advance(500ms);
  EXPECT_TRUE(logged(QStringLiteral("🌐 Skip network_path_change: cooldown 500ms < 2000ms")));
  EXPECT_EQ(handover->handoverEpoch(), 1);
  // The switch's restart goes out on its 450 ms debounce and 900 ms stabilising wait.
  clock.advance(900ms);
  ASSERT_TRUE(testing::waitUntil([&] { return sent.size() == 1; }, 2000ms));
  EXPECT_EQ(sent[0]["reconnect"], "network_handover");
  EXPECT_EQ(sent[0]["handover_epoch"], 1);
}

// None of these changes raises the epoch at once; each must do so exactly when its debounce ends,
// hence the check 1 ms before. Coming back from no network takes 1200 ms, the other rows 500 ms.
TEST_F(CallNetworkHandoverTest, PathChangesAreDebouncedByWhatTheyInvolve) {
  struct Case {
    NetworkLinks from, to;
    std::chrono::milliseconds debounce;
  };
  const Case cases[] = {
      {{NetworkType::ethernet}, {NetworkType::wifi}, 500ms},
      {{NetworkType::wifi}, {NetworkType::wifi, NetworkType::vpn}, 500ms},
      {{NetworkType::wifi, NetworkType::vpn}, {NetworkType::ethernet}, 500ms},
      {{NetworkType::none}, {NetworkType::wifi}, 1200ms},  // the loss itself is announced to no one
  };
  build();
  for (const Case& c : cases) {
    links.change(c.from);
    clock.advance(10s);  // past the gate, the provider's window and the cooldown
    logs.clear();
    // Read after the change to c.from, which may have opened an epoch of its own.
    const int before = handover->handoverEpoch();
    links.change(c.to);
    ASSERT_TRUE(logged(QStringLiteral("🌐 Network path change detected")));
    clock.advance(c.debounce - 1ms);
    EXPECT_EQ(handover->handoverEpoch(), before);
    clock.advance(1ms);
    EXPECT_EQ(handover->handoverEpoch(), before + 1);
  }
}

// The VPN joins 1 s after the first change. The last 5 s outlast the longest debounce, so a late
// second epoch would show up.
TEST_F(CallNetworkHandoverTest, ASecondPathChangeWithinTwoSecondsIsIgnored) {
  build();
  links.change({NetworkType::ethernet});
  clock.advance(1s);
  links.change({NetworkType::ethernet, NetworkType::vpn});
  clock.advance(1s);  // the provider announces the second at the end of its window
  EXPECT_EQ(count(QStringLiteral("🌐 Network path change detected")), 1);
  clock.advance(5s);
  EXPECT_EQ(handover->handoverEpoch(), 1);
}

// The network is looked at again when the debounce ends. It disappears at 300 ms, and at 500 ms
// the recovery is called off, because there is no path to restart on.
TEST_F(CallNetworkHandoverTest, APathEndingWithoutNetworkStartsNoRecovery) {
  build();
  links.change({NetworkType::ethernet});
  clock.advance(300ms);
  links.change({NetworkType::none});  // lost during the debounce
  clock.advance(200ms);
  EXPECT_TRUE(logged(QStringLiteral("🌐 Network path change ignored after debounce: network is none")));
  EXPECT_EQ(handover->handoverEpoch(), 0);
}

// Follows one hand-over along its safety net: the restart offer at 1350 ms, the signaling
// reconnect by 6 s and the rebuild by 8 s. The fallbacks go by the call's phase here, as ICE
// itself already reports connected.
TEST_F(CallNetworkHandoverTest, TheFallbacksReconnectSignalingAndRebuildOncePerDirectCall) {
  build();
  links.change({NetworkType::mobile});
  clock.advance(1400ms);
  ASSERT_TRUE(testing::waitUntil([&] { return sent.size() == 1; }, 2000ms));
  iceText = kConnected;  // ICE is back, but no restore has moved the call out of reconnecting
  clock.advance(4600ms);
  EXPECT_EQ(reconnects, std::vector<QString>{QStringLiteral("network_switch_fallback")});
  clock.advance(2s);
  EXPECT_TRUE(logged(QStringLiteral("🧯 Handover controller escalated to single rebuild (epoch=1)")));
  ASSERT_TRUE(testing::waitUntil([&] { return rebuilds == 1; }, 2000ms));
  EXPECT_TRUE(recovery->handoverRebuildDone());
  // A later hand-over of the same call arms the net again, but rebuilds no more.
  clock.advance(10s);
  links.change({NetworkType::wifi});
  clock.advance(1400ms);
  // 1.4 + 8 = 9.4 s after the second change, past the 8 s at which its rebuild would have come.
  clock.advance(8s);
  ASSERT_TRUE(testing::waitForQueuedCalls());
  EXPECT_EQ(rebuilds, 1);
}

// Both fallbacks are armed as soon as the link changes. A cancelled pair must stay silent through
// the 9.4 s that follow; in a group the signaling fallback remains, but no rebuild is armed.
TEST_F(CallNetworkHandoverTest, ARestoreCancelsBothFallbacksAndAGroupCallArmsNoRebuild) {
  build();
  links.change({NetworkType::mobile});
  ASSERT_TRUE(handover->signalingFallbackArmed());
  ASSERT_TRUE(handover->rebuildFallbackArmed());
  handover->cancelFallbacks();  // what a restore of any peer does
  clock.advance(1400ms);
  iceText = kConnected;
  clock.advance(8s);
  EXPECT_TRUE(reconnects.empty());
  EXPECT_EQ(rebuilds, 0);

  group = true;
  // Moves past the cooldown of the first change, which would otherwise swallow the next one.
  clock.advance(10s);
  links.change({NetworkType::wifi});
  EXPECT_TRUE(handover->signalingFallbackArmed());
  EXPECT_FALSE(handover->rebuildFallbackArmed());
}

// Without WebRTC peers there is nobody to restart, yet the epoch and both fallbacks do not depend
// on the peer list. 2 s are more than the 1350 ms a restart would take.
TEST_F(CallNetworkHandoverTest, AQuicOnlyCallOpensAnEpochButSchedulesNoRestart) {
  peers.clear();
  build();
  links.change({NetworkType::mobile});
  EXPECT_EQ(handover->handoverEpoch(), 1);
  EXPECT_TRUE(handover->signalingFallbackArmed());
  EXPECT_TRUE(handover->rebuildFallbackArmed());
  clock.advance(2s);
  EXPECT_EQ(restarts, 0);
}

// The attempt is counted when the debounce ends, before its offer goes out. A second recovery
// during the stabilising wait must leave that count alone; a reset would show as 0.
TEST_F(CallNetworkHandoverTest, AnAttemptInFlightKeepsItsCounters) {
  build();
  links.change({NetworkType::mobile});
  clock.advance(450ms);  // the restart's stabilising wait runs
  ASSERT_TRUE(recovery->inFlight(7));
  ASSERT_EQ(recovery->attempts(7), 1);
  // Another recovery while it runs (no cooldown between them here).
  handover->triggerNetworkRecovery(30s, QStringLiteral("reconnect watchdog stage1"), 0ms,
                                   QStringLiteral("reconnect_watchdog_stage1"));
  EXPECT_TRUE(
      logged(QStringLiteral("⏳ ICE restart[7] in-flight, skip hard reset [trigger=reconnect_watchdog_stage1]")));
  EXPECT_EQ(recovery->attempts(7), 1);
  EXPECT_EQ(handover->handoverEpoch(), 1);  // not a network trigger: no new epoch
}

// Pending hang-ups are worth sending on the new network even when no call is up, but an idle phase
// opens no epoch and logs no switch.
TEST_F(CallNetworkHandoverTest, OutsideACallTheSwitchOnlyFlushesHangups) {
  phase = CallPhase::idle;
  build();
  links.change({NetworkType::mobile});
  EXPECT_EQ(hangupFlushes, 1);
  EXPECT_EQ(handover->handoverEpoch(), 0);
  EXPECT_FALSE(logged(QStringLiteral("Network switch detected")));
}

}  // namespace
}  // namespace tamrix::call_network_handover_test
