/*
 * Drives CallIceRecovery on a hand-moved clock with a scripted call behind it, and checks when it
 * restarts ICE, when it holds back and when it gives up on restarts. IceRig supplies the ports:
 * state ports answer from its public fields, action ports count or record what they were asked to
 * do. A test sets the fields, names a trigger, advances the clock through the debounce and the
 * stabilising wait, lets queued calls run, then reads counters, messages and log lines. The phase
 * flows both ways: the recovery reads back what it wrote through setPhase.
 */
#include "calls/recovery/call_ice_recovery.h"

#include "core/clock.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace std::chrono_literals;

namespace tamrix::call_ice_recovery_test {
namespace {

// These texts serve as the peer's current ICE state in IceRig::ice and, for failed and
// disconnected, also as the trigger handed to the scheduler.
const QString kFailed = QStringLiteral("RTCIceConnectionState.RTCIceConnectionStateFailed");
const QString kDisconnected = QStringLiteral("RTCIceConnectionState.RTCIceConnectionStateDisconnected");
const QString kConnected = QStringLiteral("RTCIceConnectionState.RTCIceConnectionStateConnected");
const QString kChecking = QStringLiteral("RTCIceConnectionState.RTCIceConnectionStateChecking");
constexpr int64_t kPeer = 7;

// Result for ports that must return a task but have nothing to wait for.
QCoro::Task<void> done() { co_return; }

// One call and its peer as the recovery sees them: the phase, the peer's ICE state and inbound
// audio, what went out on signaling and what the WebRTC side was asked to do.
class IceRig {
public:
  // Many of these lambdas capture this, so the rig has to stay at the address where it was built.
  // They read the fields when a port is called, not when it is set, so a test may change a field
  // at any point, even between two steps of the clock.
  IceRig() {
    CallIceRecovery::Ports p;
    p.disposed = [] { return false; };
    p.hasActiveCall = [this] { return active; };
    p.phase = [this] { return phase; };
    p.setPhase = [this](CallPhase to, QString reason) {
      phase = to;
      phases.push_back(reason);
    };
    p.isGroupCall = [this] { return group; };
    p.iceState = [this](int64_t) { return ice; };
    p.signalingState = [](int64_t) { return QStringLiteral("stable"); };
    p.iceProblemSince = [this](int64_t) { return problemSince; };
    p.setIceProblemSince = [this](int64_t, std::optional<QDateTime> since) { problemSince = since; };
    p.fastFailoverUntil = [this](int64_t) { return fastUntil; };
    p.setFastFailoverUntil = [this](int64_t, QDateTime until) { fastUntil = until; };
    p.localHandoverEpoch = [this](int64_t) { return handoverEpoch; };
    // The value goes in as a parameter because a coroutine copies its parameters into its own
    // frame, while captures stay in the lambda object, which is a temporary here. A suspended
    // coroutine that used a capture would read a dead object. The other ports that answer through
    // an inner coroutine follow the same pattern.
    p.inboundAudioMetrics = [this](int64_t) {
      return [](std::optional<InboundAudioMetrics> m) -> QCoro::Task<std::optional<InboundAudioMetrics>> {
        co_return m;
      }(metrics);
    };
    p.hasRecentVoiceProblem = [this](int64_t) { return voiceProblem; };
    p.hasRecentAudibleInbound = [](int64_t) { return false; };
    p.clearVoiceProblemMarks = [](int64_t) {};
    p.quicInboundLive = [] { return false; };
    p.noInboundRtpPeers = [this] { return [](int n) -> QCoro::Task<int> { co_return n; }(noRtpPeers); };
    p.playConnectionLost = [this] {
      ++lostCues;
      return done();
    };
    p.playConnectionRestored = [this] {
      ++restoredCues;
      return done();
    };
    p.stopReconnectingTone = [](QString) {};
    p.recoverAfterReconnect = [this] {
      ++audioRecoveries;
      return done();
    };
    p.resyncKeys = [this](int64_t) {
      ++keyResyncs;
      return done();
    };
    // Counted before the offer is made, so restarts also includes a request that yields no offer
    // because offerAvailable is false.
    p.restartIce = [this](int64_t) {
      ++restarts;
      return [](bool give) -> QCoro::Task<std::optional<QString>> {
        if (!give) co_return std::nullopt;
        co_return QStringLiteral("v=0 restart");
      }(offerAvailable);
    };
    p.localFingerprint = [](int64_t) { return std::optional<QString>(QStringLiteral("AB:CD")); };
    p.sendSignaling = [this](Json message, int64_t) {
      sent.push_back(message);
      return done();
    };
    p.canRebuild = [] { return true; };
    p.recreatePeerConnection = [this](int64_t) {
      ++rebuilds;
      return done();
    };
    p.sendFreshOffer = [this](int64_t, Json extra) { freshOffers.push_back(extra); };
    p.closePeerConnection = [this](int64_t) {
      ++closed;
      return done();
    };
    p.removeRemoteParticipant = [this](int64_t) { ++removed; };
    p.directPeerLeftGracePeer = [this] { return gracePeer; };
    // Clears the peer as well as noting the reason, so a later read of directPeerLeftGracePeer
    // finds no grace left to cancel.
    p.cancelDirectPeerLeftGrace = [this](QString reason) {
      graceCancels.push_back(reason);
      gracePeer.reset();
    };
    p.reconcileGroupMesh = [this](QString reason) { meshReconciles.push_back(reason); };
    p.cancelHandoverFallbacks = [this] { ++fallbackCancels; };
    p.reconnectingSince = [this] { return reconnectingSince; };
    p.log = [this](const QString& line) { logs.push_back(line); };
    recovery = std::make_unique<CallIceRecovery>(clock, std::move(p));
  }

  // Matches part of a line, so the tests depend on the wording of the recovery's log, numbers
  // included. A reworded log line fails here even if the behaviour is the same.
  bool logged(const QString& part) const {
    for (const QString& line : logs)
      if (line.contains(part)) return true;
    return false;
  }
  // The peer's ICE is broken now and its grace (5 s) is over.
  void brokenSince(std::chrono::milliseconds ago) { problemSince = clock.nowUtc().addMSecs(-ago.count()); }
  // One whole attempt: the debounce, the stabilising wait, the restart.
  void runAttempt(const QString& trigger) {
    // The 4.2 s below cover the longest debounce and wait listed in TriggerTable. A faster trigger
    // such as network_switch (450 + 900 ms) finishes inside them and leaves the rest as idle time,
    // which counts towards cooldowns and windows.
    recovery->scheduleIceRestartForPeer(kPeer, trigger);
    clock.advance(1200ms);
    clock.advance(3000ms);
    // A fatal assertion leaves this function only; the calling test goes on with its next line.
    ASSERT_TRUE(testing::waitForQueuedCalls());
  }

  ManualClock clock;
  bool active = true;
  bool group = false;
  CallPhase phase = CallPhase::connected;
  // Starts broken, so a restart has something to repair unless the test says otherwise.
  QString ice = kDisconnected;
  // Empty means that no start of an ICE problem is on record. The recovery may set it itself
  // through setIceProblemSince, and brokenSince() puts it in the past.
  std::optional<QDateTime> problemSince;
  std::optional<QDateTime> fastUntil;
  std::optional<QDateTime> reconnectingSince;
  int handoverEpoch = 0;
  std::optional<InboundAudioMetrics> metrics;
  bool voiceProblem = false;
  bool offerAvailable = true;
  // Peers without inbound RTP. With 1, an attempt moves a connected call to reconnecting; with 0
  // the audio counts as alive and the phase stays as it is.
  int noRtpPeers = 1;
  std::optional<int64_t> gracePeer;
  int lostCues = 0, restoredCues = 0, audioRecoveries = 0, keyResyncs = 0, restarts = 0, rebuilds = 0, closed = 0,
      removed = 0, fallbackCancels = 0;
  std::vector<QString> phases;
  std::vector<QString> graceCancels;
  std::vector<QString> meshReconciles;
  std::vector<Json> sent;
  std::vector<Json> freshOffers;
  std::vector<QString> logs;
  // Declared last so that it is destroyed first: its ports refer to the fields above, which must
  // outlive it.
  std::unique_ptr<CallIceRecovery> recovery;
};

// Pins the timing of each trigger through the query methods, without scheduling anything. The rows
// are checked with no fast failover window set; the window and the grace follow separately,
// because they depend on state as well as on the trigger.
TEST(CallIceRecoveryRules, TriggerTable) {
  struct Row {
    const char* trigger;
    bool fast;
    int debounce;
    int cooldown;  // seconds, outside a fast failover window
    int stabilize;
  };
  const Row rows[] = {
      {"RTCIceConnectionState.RTCIceConnectionStateFailed", false, 1200, 20, 3000},
      {"onConnectionFailed", false, 1200, 20, 3000},
      {"direct_peer_left_signal", false, 1200, 20, 3000},
      {"video_timeout_failed_fastpath", true, 200, 5, 3000},
      {"network_switch", true, 450, 2, 900},
      {"network_path_change", true, 450, 2, 900},
      {"reconnect_watchdog_stage1", true, 1200, 5, 3000},
      {"heartbeat_no_inbound_rtp", true, 1200, 5, 3000},
      {"startup_no_inbound_rtp", true, 200, 2, 250},
      {"startup_no_inbound_rtp_connecting", true, 200, 2, 250},
  };
  IceRig rig;
  for (const Row& row : rows) {
    const QString t = QString::fromLatin1(row.trigger);
    SCOPED_TRACE(row.trigger);
    EXPECT_EQ(CallIceRecovery::isFastIceRecoveryTrigger(t), row.fast);
    // The first two arguments are derived from the trigger itself, so the three cannot contradict
    // each other. A startup trigger and the video fast path both come to 200 ms, a network trigger
    // to 450 ms and the other rows to 1200 ms.
    EXPECT_EQ(CallIceRecovery::iceRestartDebounceMsForTrigger(CallIceRecovery::isStartupTrigger(t),
                                                              t == QLatin1String("video_timeout_failed_fastpath"), t),
              row.debounce);
    EXPECT_EQ(rig.recovery->cooldownSecondsFor(kPeer, t), row.cooldown);
    EXPECT_EQ(CallIceRecovery::stabilizeMsForTrigger(t), row.stabilize);
  }
  // A fast failover window ahead shortens the ordinary cooldown and follow-up check only.
  rig.fastUntil = rig.clock.nowUtc().addSecs(10);
  // An ordinary trigger drops to 1 s inside the window, while network_switch keeps the 2 s it has
  // in the table.
  EXPECT_EQ(rig.recovery->cooldownSecondsFor(kPeer, QStringLiteral("watchdog")), 1);
  EXPECT_EQ(rig.recovery->cooldownSecondsFor(kPeer, QStringLiteral("network_switch")), 2);
  // The expected follow-up lies one second past the cooldown, so that the check does not run into
  // it: 1 s gives 2000 ms here, the 2 s of a startup trigger give 3000 ms, and the ordinary 20 s
  // give 21000 ms below.
  EXPECT_EQ(rig.recovery->followUpCheckFor(kPeer, QStringLiteral("watchdog")), 2000ms);
  EXPECT_EQ(rig.recovery->followUpCheckFor(kPeer, QStringLiteral("startup_no_inbound_rtp")), 3000ms);
  rig.fastUntil.reset();
  EXPECT_EQ(rig.recovery->followUpCheckFor(kPeer, QStringLiteral("watchdog")), 21000ms);
  // The grace is 5 s, 3 s for a network trigger or inside the hand-over window.
  EXPECT_EQ(rig.recovery->iceRestartGraceWindowForPeer(kPeer, kFailed), 5000ms);
  EXPECT_EQ(rig.recovery->iceRestartGraceWindowForPeer(kPeer, QStringLiteral("network_switch")), 3000ms);
  rig.recovery->markHandoverRecovery(kPeer);
  EXPECT_EQ(rig.recovery->iceRestartGraceWindowForPeer(kPeer, kFailed), 3000ms);
  // The clock has not moved since the mark, so this lands exactly 20 s after it; the window must
  // already be closed at that point.
  rig.clock.advance(20s);
  EXPECT_FALSE(rig.recovery->isInRecentHandoverRecoveryWindow(kPeer));
}

// Neither trigger waits for a grace, although no problem start is on record. The second call comes
// 300 ms into the first one's debounce and must neither replace its trigger nor start the count
// again.
TEST(CallIceRecoveryScheduling, TheFirstOfTwoGracelessTriggersDecides) {
  IceRig rig;
  rig.recovery->scheduleIceRestartForPeer(kPeer, QStringLiteral("direct_peer_left_signal"));
  rig.clock.advance(300ms);
  rig.recovery->scheduleIceRestartForPeer(kPeer, QStringLiteral("watchdog"));
  EXPECT_TRUE(rig.logged(QStringLiteral("debounce уже запланирован [trigger=watchdog]")));
  // The first trigger's 1200 ms debounce, then its 3 s stabilising wait: one restart offer.
  rig.clock.advance(900ms);
  rig.clock.advance(3000ms);
  ASSERT_TRUE(testing::waitUntil([&] { return rig.sent.size() == 1; }, 2000ms));
  EXPECT_EQ(rig.sent[0]["reconnect_trigger"], "direct_peer_left_signal");
}

// With no problem start on record, a failed state first has to last 5 s. The end of the grace does
// not restart ICE either: it schedules the usual 1200 ms debounce under a grace_elapsed trigger.
TEST(CallIceRecoveryScheduling, AFailedStateWaitsOutItsGraceAndAFollowingFailureIsDroppedSilently) {
  IceRig rig;
  rig.ice = kFailed;
  rig.recovery->scheduleIceRestartForPeer(kPeer, kFailed);
  ASSERT_TRUE(rig.logged(QStringLiteral("ждём grace-window 5000ms")));
  // Comparing the number of lines shows that the second failure is dropped without any log entry,
  // which a search for a certain text could not show.
  const size_t lines = rig.logs.size();
  rig.recovery->scheduleIceRestartForPeer(kPeer, QStringLiteral("onConnectionFailed"));
  EXPECT_EQ(rig.logs.size(), lines);
  rig.clock.advance(5000ms);
  EXPECT_TRUE(rig.logged(QStringLiteral("планируем через 1200ms [trigger=grace_elapsed")));
}

// The audio is judged after the debounce and the stabilising wait, so a call that recovers by
// itself meanwhile is left alone. Skipping takes at least 8 packets, at least 8192 bytes, a level
// above 0.005 and no recent voice problem; each later row breaks one of these conditions.
TEST(CallIceRecoveryScheduling, StableInboundAudioSkipsTheRestartAtTheLastMoment) {
  struct Case {
    int64_t packets, bytes;
    double level;
    bool voiceProblem;
    bool skipped;
  };
  const Case cases[] = {
      {8, 8192, 0.02, false, true},    // audio flows: nothing to repair
      {7, 8192, 0.02, false, false},   // too few packets
      {8, 8191, 0.02, false, false},   // too few bytes
      {8, 8192, 0.005, false, false},  // silent inbound
      {8, 8192, 0.02, true, false},    // a recent voice problem
  };
  for (const Case& c : cases) {
    // Reads as packets followed by bytes: 708192 stands for 7 packets and 8192 bytes.
    SCOPED_TRACE(c.packets * 100000 + c.bytes);
    IceRig rig;
    // 6 s is longer than the 5 s grace, so the disconnected state goes straight to its debounce.
    // Without this the 4.2 s below would pass inside the grace.
    rig.brokenSince(6s);
    // Bytes come first here, while Case lists packets first.
    rig.metrics = InboundAudioMetrics{c.bytes, c.packets, c.level};
    rig.voiceProblem = c.voiceProblem;
    rig.recovery->scheduleIceRestartForPeer(kPeer, kDisconnected);
    rig.clock.advance(1200ms);
    rig.clock.advance(3000ms);
    ASSERT_TRUE(testing::waitForQueuedCalls());
    EXPECT_EQ(rig.logged(QStringLiteral("пропущен, RTP уже стабилен")), c.skipped);
    EXPECT_EQ(rig.restarts, c.skipped ? 0 : 1);
  }
}

// Covers both forms of the offer. A network trigger announces a hand-over with its epoch and shows
// the user a reconnecting call; an ICE state as trigger, with audio still flowing, sends a plain
// "ice" offer and leaves the phase alone.
TEST(CallIceRecoveryAttempts, TheRestartOfferCarriesItsKeysInOrder) {
  IceRig rig;
  rig.handoverEpoch = 2;
  rig.runAttempt(QStringLiteral("network_switch"));
  ASSERT_EQ(rig.sent.size(), 1u);
  // Both sides are compared as text, so the order of the keys counts as far as Json preserves it.
  EXPECT_EQ(rig.sent[0].dump(),
            Json::parse(R"({"type":"offer","sdp":"v=0 restart","iceRestart":true,"reconnect":"network_handover",)"
                        R"("reconnect_trigger":"network_switch","handover_epoch":2,"certificate_fingerprint":"AB:CD"})")
                .dump());
  EXPECT_EQ(rig.phase, CallPhase::reconnecting);
  EXPECT_EQ(rig.lostCues, 1);
  EXPECT_TRUE(rig.recovery->followUpArmed(kPeer));

  IceRig plain;
  plain.brokenSince(6s);
  plain.noRtpPeers = 0;  // audio still flows: silent mode, the phase stays
  plain.runAttempt(kDisconnected);
  ASSERT_EQ(plain.sent.size(), 1u);
  EXPECT_EQ(plain.sent[0]["reconnect"], "ice");
  // Here the epoch is 0 and the trigger is no network trigger; the key is left out rather than
  // sent as 0.
  EXPECT_FALSE(plain.sent[0].contains("handover_epoch"));
  EXPECT_EQ(plain.phase, CallPhase::connected);
  EXPECT_TRUE(plain.logged(QStringLiteral("silent mode (webrtc_rtp alive, no_rtp=0)")));
}

// Four restarts are the limit for one peer. The fifth attempt asks for no further offer: a direct
// call gets a new peer connection and a fresh offer, while a group closes and removes that one
// peer.
TEST(CallIceRecoveryAttempts, TheFifthAttemptRebuildsADirectCallAndDropsAGroupPeer) {
  for (const bool group : {false, true}) {
    SCOPED_TRACE(group ? "group" : "direct");
    IceRig rig;
    rig.group = group;
    rig.phase = CallPhase::reconnecting;
    // A startup trigger needs 200 + 250 ms, so one attempt ends well inside runAttempt. After four
    // rounds both restarts and attempts stand at 4.
    for (int i = 0; i < 4; ++i) {
      rig.runAttempt(QStringLiteral("startup_no_inbound_rtp"));
      rig.clock.advance(2s);  // past the 2 s cooldown
    }
    ASSERT_EQ(rig.restarts, 4);
    ASSERT_EQ(rig.recovery->attempts(kPeer), 4);
    rig.runAttempt(QStringLiteral("startup_no_inbound_rtp"));
    EXPECT_EQ(rig.restarts, 4);
    EXPECT_TRUE(rig.logged(QStringLiteral("Превышено макс. кол-во попыток ICE restart для 7 (4)")));
    if (group) {
      EXPECT_EQ(rig.closed, 1);
      EXPECT_EQ(rig.removed, 1);
      EXPECT_EQ(rig.rebuilds, 0);
    } else {
      EXPECT_EQ(rig.rebuilds, 1);
      ASSERT_EQ(rig.freshOffers.size(), 1u);
      EXPECT_EQ(rig.freshOffers[0], Json({{"reconnect", "rebuild"}}));
      // The rebuilt connection starts with a full budget of attempts again.
      EXPECT_EQ(rig.recovery->attempts(kPeer), 0);
    }
  }
}

// After a hand-over, a second failure in a direct call skips the remaining restarts and rebuilds
// at once. A group call must take the ordinary restart path instead, and leaves the once-per-call
// rebuild mark unset.
TEST(CallIceRecoveryAttempts, ASecondFailureSoonAfterAHandoverRebuildsADirectCallOnce) {
  for (const bool group : {false, true}) {
    SCOPED_TRACE(group ? "group" : "direct");
    IceRig rig;
    rig.group = group;
    rig.recovery->markHandoverRecovery(kPeer);
    rig.runAttempt(QStringLiteral("network_switch"));
    ASSERT_EQ(rig.recovery->attempts(kPeer), 1);
    rig.clock.advance(2s);
    // 4 s lie between the two graces: over the 3 s that apply inside the hand-over window, under
    // the usual 5 s. The mark is 6.2 s old here (4.2 + 2), so the shorter grace applies.
    rig.brokenSince(4s);
    // Without this window the group's second restart would meet the ordinary 20 s cooldown; with
    // it the cooldown is 1 s.
    rig.fastUntil = rig.clock.nowUtc().addSecs(20);  // the hand-over's fast failover window
    // Not awaited, because its wait ends when the clock below moves. 3000 ms suffice, as this path
    // has the stabilising wait but no debounce.
    auto failing = rig.recovery->handleConnectionFailedForPeer(kPeer, QStringLiteral("onConnectionFailed"));
    rig.clock.advance(3000ms);
    ASSERT_TRUE(testing::waitForQueuedCalls());
    if (group) {
      EXPECT_EQ(rig.rebuilds, 0);
      EXPECT_EQ(rig.restarts, 2);
      EXPECT_FALSE(rig.recovery->handoverRebuildDone());
    } else {
      EXPECT_EQ(rig.rebuilds, 1);
      ASSERT_EQ(rig.freshOffers.size(), 1u);
      EXPECT_EQ(rig.freshOffers[0], Json({{"reconnect", "handover_rebuild"}}));
      EXPECT_TRUE(rig.recovery->handoverRebuildDone());
      EXPECT_TRUE(rig.logged(QStringLiteral("serial handover escalation → controlled rebuild")));
    }
  }
}

// A restore that finds the call connected clears the peer's attempts and follow-up and cancels the
// fallbacks and the peer's grace. It must not resync keys or set the phase again.
TEST(CallIceRecoveryRestore, ARestoreInConnectedOnlyResetsThePeer) {
  IceRig rig;
  rig.runAttempt(QStringLiteral("network_switch"));
  // The attempt has moved the call to reconnecting, so the phase is put back by hand to reach the
  // connected case.
  rig.phase = CallPhase::connected;
  rig.gracePeer = kPeer;
  // Taken after the attempt, which recorded a phase change of its own.
  const size_t phaseMoves = rig.phases.size();
  rig.recovery->handleConnectionRestoredForPeer(kPeer);
  EXPECT_EQ(rig.recovery->attempts(kPeer), 0);
  EXPECT_FALSE(rig.recovery->followUpArmed(kPeer));
  EXPECT_EQ(rig.fallbackCancels, 1);
  EXPECT_EQ(rig.keyResyncs, 0);
  EXPECT_EQ(rig.phases.size(), phaseMoves);
  EXPECT_EQ(rig.graceCancels, std::vector<QString>{QStringLiteral("ice_restored")});
}

// Keys and audio are recovered after either length of outage, but the restored cue needs at least
// 3 s, so a short dropout ends without a sound.
TEST(CallIceRecoveryRestore, ARestoreInReconnectingResyncsKeysAndPlaysTheCueAfterThreeSeconds) {
  for (const auto reconnectingFor : {2s, 3s}) {
    IceRig rig;
    rig.phase = CallPhase::reconnecting;
    rig.reconnectingSince = rig.clock.nowUtc().addMSecs(-std::chrono::milliseconds(reconnectingFor).count());
    rig.recovery->handleConnectionRestoredForPeer(kPeer);
    EXPECT_EQ(rig.phase, CallPhase::connected);
    EXPECT_EQ(rig.phases.back(), QStringLiteral("ice_restart_restored"));
    EXPECT_EQ(rig.keyResyncs, 1);
    EXPECT_EQ(rig.audioRecoveries, 1);
    EXPECT_EQ(rig.restoredCues, reconnectingFor == 3s ? 1 : 0);
  }
}

// A group call's mesh may have lost or gained members while a peer was reconnecting: once the
// restart restores the call, the mesh is brought back in line with the members; a direct call has
// no mesh, and a restore while the call stayed connected changes nothing to reconcile.
TEST(CallIceRecoveryRestore, ARestoredGroupCallReconcilesItsMeshOnce) {
  // The whole list is compared, so a second reconcile fails the test just as a missing one does.
  struct Case {
    bool group;
    CallPhase phase;
    std::vector<QString> reconciles;
  };
  const std::vector<QString> restored{QStringLiteral("ice_restart_restored")};
  for (const Case& c : {Case{true, CallPhase::reconnecting, restored}, Case{false, CallPhase::reconnecting, {}},
                        Case{true, CallPhase::connected, {}}}) {
    IceRig rig;
    rig.group = c.group;
    rig.phase = c.phase;
    rig.recovery->handleConnectionRestoredForPeer(kPeer);
    EXPECT_EQ(rig.phase, CallPhase::connected);
    EXPECT_EQ(rig.meshReconciles, c.reconciles) << "group=" << c.group << " phase=" << int(c.phase);
  }
}

// A hint from the other side is weighed against local evidence: ICE state, inbound audio and the
// time since the last restore.
TEST(CallIceRecoveryRestore, ARemoteHintReconnectsOnlyWhenLocalMediaIsNotHealthy) {
  IceRig healthy;
  healthy.ice = kConnected;
  healthy.metrics = InboundAudioMetrics{9000, 10, 0.1};
  healthy.recovery->enterSoftReconnectFromRemoteHint(kPeer, QStringLiteral("remote_network_handover_offer"));
  EXPECT_TRUE(healthy.logged(QStringLiteral("Soft reconnect hint ignored: RTP still stable for peer=7")));
  EXPECT_EQ(healthy.phase, CallPhase::connected);

  IceRig checking;
  // The audio figures equal those of the healthy rig, so the ICE state alone makes the difference.
  checking.ice = kChecking;
  checking.metrics = InboundAudioMetrics{9000, 10, 0.1};
  checking.recovery->enterSoftReconnectFromRemoteHint(kPeer, QStringLiteral("remote_network_handover_offer"));
  EXPECT_EQ(checking.phase, CallPhase::reconnecting);
  // No restore is reported to the recovery; it looks at the ICE state by itself 8000 ms after the
  // hint, which the two steps below pin to the millisecond.
  checking.ice = kConnected;
  checking.clock.advance(7999ms);
  EXPECT_EQ(checking.phase, CallPhase::reconnecting);
  checking.clock.advance(1ms);
  EXPECT_EQ(checking.phase, CallPhase::connected);
  EXPECT_EQ(checking.phases.back(), QStringLiteral("remote_reconnect_hint_restored"));

  // A watchdog-origin hint soon after a restore is not believed.
  IceRig watchdog;
  // ICE is still checking and no metrics are set, so healthy media cannot be the reason for the
  // refusal; the restore 10 s earlier is.
  watchdog.ice = kChecking;
  watchdog.recovery->handleConnectionRestoredForPeer(kPeer);
  watchdog.clock.advance(10s);
  watchdog.recovery->enterSoftReconnectFromRemoteHint(
      kPeer, QStringLiteral("remote_reconnect_offer_reconnect_watchdog_stage1"));
  EXPECT_TRUE(watchdog.logged(QStringLiteral("recent restore already happened for peer=7")));
  EXPECT_EQ(watchdog.phase, CallPhase::connected);
}

}  // namespace
}  // namespace tamrix::call_ice_recovery_test
