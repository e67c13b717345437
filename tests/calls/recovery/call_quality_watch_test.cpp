#include "calls/recovery/call_quality_watch.h"

#include "core/clock.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace tamrix::call_quality_watch_test {
namespace {

const QString kConnected = QStringLiteral("RTCIceConnectionState.RTCIceConnectionStateConnected");
const QString kDisconnected = QStringLiteral("RTCIceConnectionState.RTCIceConnectionStateDisconnected");
constexpr int64_t kPeer = 7;

QCoro::Task<void> done() { co_return; }

// A running call as its watches read it: telemetry, QUIC counters, peers and their levels.
class WatchRig {
public:
  WatchRig() {
    CallQualityWatch::Ports p;
    p.disposed = [] { return false; };
    p.hasActiveCall = [this] { return active; };
    p.phase = [this] { return phase; };
    p.setPhase = [this](CallPhase to, QString reason) {
      phase = to;
      phaseReasons.push_back(reason);
    };
    p.callId = [] { return QStringLiteral("call-1"); };
    p.currentUserId = [] { return std::optional<int64_t>(1); };
    p.startupWindowActive = [] { return false; };
    p.reconnectingSince = [this] { return reconnectingSince; };
    p.telemetrySummary = [this] { return [](Json s) -> QCoro::Task<Json> { co_return s; }(summary); };
    p.quicInboundLive = [this] { return quicLive; };
    p.quicCounters = [this] { return counters; };
    p.quicMediaStarted = [this] { return quicStarted; };
    p.quicNativeAudioStarted = [] { return false; };
    p.quicNegotiated = [](int64_t) { return false; };
    p.transportSent = [this](int64_t) { return transportSent; };
    p.transportReceived = [](int64_t) { return QString(); };
    p.webRtcPeers = [] { return std::vector<int64_t>{kPeer}; };
    p.isOffererForPeer = [this](int64_t) { return offerer; };
    p.iceState = [this](int64_t) { return ice; };
    p.hasRemoteStream = [](int64_t) { return true; };
    p.hasRtpProgress = [this](int64_t) { return rtpProgress; };
    p.stopReconnectingTone = [](QString) {};
    p.triggerNetworkRecovery = [this](std::chrono::milliseconds, QString, std::chrono::milliseconds cooldown,
                                      QString trigger) {
      networkRecoveries.push_back(trigger);
      lastCooldown = cooldown;
    };
    p.scheduleIceRestart = [this](int64_t, QString reason) { restarts.push_back(reason); };
    p.audioRouteSnapshot = [this](QString label, int64_t) {
      snapshots.push_back(label);
      return done();
    };
    p.recoverSilentPlayout = [](bool, QString) { return []() -> QCoro::Task<bool> { co_return false; }(); };
    // Each reading finds 10 more packets from every peer whose path is not silent.
    p.inboundPacketsByPeer = [this] {
      for (auto& [peer, count] : packets)
        if (!silentPeers.count(peer)) count += 10;
      return [](std::map<int64_t, int64_t> counts, bool hang,
                ManualClock* clock) -> QCoro::Task<std::map<int64_t, int64_t>> {
        if (hang) co_await clock->sleep(1h);  // statistics that never answer in time
        co_return counts;
      }(packets, statsHang, &clock);
    };
    p.cleanupFailed = [this] {
      ++cleanups;
      phase = CallPhase::failed;
      return done();
    };
    p.participantIds = [this] { return participants; };
    p.peerConnected = [](int64_t) { return true; };
    p.inboundAudioLevel = [this](int64_t) {
      return [](std::optional<double> l) -> QCoro::Task<std::optional<double>> { co_return l; }(level);
    };
    p.callScreenVisible = [] { return true; };
    p.panelShown = [] { return false; };
    p.notify = [this] { ++notifies; };
    p.keyRecordUserIds = [this] { return keyRecords; };
    p.pendingParticipants = [this] { return pending; };
    p.hasPublishedKeys = [] { return true; };
    p.event = [this](QString tag, Json) { events.push_back(tag); };
    p.remote = [this](QString message, Json, int) { remotes.push_back(message); };
    p.log = [this](const QString& line) { logs.push_back(line); };
    watch = std::make_unique<CallQualityWatch>(clock, std::move(p));
  }

  bool logged(const QString& part) const {
    for (const QString& line : logs)
      if (line.contains(part)) return true;
    return false;
  }
  void pass(Json figures) {
    summary = std::move(figures);
    testing::runTask(watch->pollProactiveQualityProbeOnce());
  }
  // One heartbeat period; the tick's wait (the peers' statistics) runs on the test clock too.
  void beat() {
    clock.advance(CallQualityWatch::kHeartbeat);
    for (int i = 0; i < 35; ++i) clock.advance(100ms);
    ASSERT_TRUE(testing::waitForQueuedCalls());
  }

  ManualClock clock;
  bool active = true;
  CallPhase phase = CallPhase::connected;
  std::optional<QDateTime> reconnectingSince;
  Json summary = Json::object();
  bool quicLive = false;
  bool quicStarted = false;
  std::optional<CallQualityWatch::QuicCounters> counters;
  QString transportSent;
  QString ice = kConnected;
  bool rtpProgress = false;
  std::map<int64_t, int64_t> packets{{kPeer, 50}};
  std::vector<int64_t> participants{1, kPeer};  // the own user 1 and its peer
  std::set<int64_t> silentPeers;
  bool offerer = true;
  bool statsHang = false;
  std::optional<double> level;
  std::set<int64_t> keyRecords;
  std::vector<int64_t> pending;
  int cleanups = 0, notifies = 0;
  std::optional<std::chrono::milliseconds> lastCooldown;
  std::vector<QString> phaseReasons, networkRecoveries, restarts, snapshots, events, remotes, logs;
  std::unique_ptr<CallQualityWatch> watch;
};

TEST(CallQualityWatchProactive, FiguresSetTheLevelAtTheirThresholds) {
  struct Case {
    Json figures;
    int warning, critical;  // the streaks after one pass
  };
  const Case cases[] = {
      {{{"packet_loss_pct", 4.9}}, 0, 0},    {{{"packet_loss_pct", 5}}, 1, 0}, {{{"packet_loss_pct", 8}}, 1, 1},
      {{{"jitter_ms", 80}}, 1, 0},           {{{"jitter_ms", 120}}, 1, 1},     {{{"rtt_ms", 0}}, 0, 0},
      {{{"rtt_ms", "320"}}, 1, 0},           {{{"rtt_ms", 450.0}}, 1, 1},      {{{"silent_rtp_ratio", 0.35}}, 1, 0},
      {{{"no_inbound_rtp_peers", 1}}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.figures.dump());
    WatchRig rig;
    rig.pass(c.figures);
    EXPECT_EQ(rig.watch->warningStreak(), c.warning);
    EXPECT_EQ(rig.watch->criticalStreak(), c.critical);
  }
}

TEST(CallQualityWatchProactive, ACriticalDropWithAHardSignalRecoversOnceInTwelveSeconds) {
  WatchRig rig;
  rig.ice = kDisconnected;
  rig.phase = CallPhase::reconnecting;
  rig.pass({{"packet_loss_pct", 9}});
  rig.phase = CallPhase::connected;
  rig.pass({{"packet_loss_pct", 9}});
  ASSERT_EQ(rig.networkRecoveries, std::vector<QString>{QStringLiteral("proactive_quality_critical")});
  EXPECT_EQ(rig.lastCooldown, 4000ms);
  EXPECT_EQ(rig.watch->proactiveQualityRecoveries(), 1);
  rig.clock.advance(11s);
  rig.pass({{"packet_loss_pct", 9}});
  EXPECT_EQ(rig.networkRecoveries.size(), 1u);

  WatchRig soft;  // three warnings with every peer connected only log
  for (int i = 0; i < 3; ++i) soft.pass({{"jitter_ms", 90}});
  EXPECT_TRUE(soft.networkRecoveries.empty());
  EXPECT_TRUE(soft.logged(QStringLiteral("📊 proactive_quality_degraded (telemetry only) rtt=")));
}

TEST(CallQualityWatchProactive, LiveQuicMediaRestoresAReconnectingCallAfterTwoSeconds) {
  for (const auto inReconnecting : {1900ms, 2000ms}) {
    WatchRig rig;
    rig.phase = CallPhase::reconnecting;
    rig.reconnectingSince = rig.clock.nowUtc().addMSecs(-inReconnecting.count());
    rig.quicLive = true;
    rig.pass({{"packet_loss_pct", 6}, {"no_inbound_rtp_peers", 0}});
    EXPECT_EQ(rig.phase, inReconnecting == 2000ms ? CallPhase::connected : CallPhase::reconnecting);
  }
  WatchRig calm;  // below every threshold the pass ends before it looks at the phase
  calm.phase = CallPhase::reconnecting;
  calm.reconnectingSince = calm.clock.nowUtc().addSecs(-5);
  calm.pass({{"packet_loss_pct", 1}});
  EXPECT_EQ(calm.phase, CallPhase::reconnecting);
}

TEST(CallQualityWatchVoice, VoiceRecoveryIsRateLimitedAndSparesQuicMedia) {
  WatchRig rig;
  rig.ice = kDisconnected;
  EXPECT_TRUE(rig.watch->maybeTriggerAutoVoiceRecovery(kPeer, QStringLiteral("startup_no_inbound_rtp")));
  rig.clock.advance(4s);
  const size_t lines = rig.logs.size();
  EXPECT_FALSE(rig.watch->maybeTriggerAutoVoiceRecovery(kPeer, QStringLiteral("startup_no_inbound_rtp")));
  EXPECT_EQ(rig.logs.size(), lines);  // refused without a word
  rig.clock.advance(1s);
  EXPECT_TRUE(rig.watch->maybeTriggerAutoVoiceRecovery(kPeer, QStringLiteral("startup_no_inbound_rtp")));
  EXPECT_EQ(rig.restarts.size(), 2u);
  EXPECT_FALSE(rig.watch->maybeTriggerAutoVoiceRecovery(kPeer, QStringLiteral("startup_one_way_audio")));

  for (const bool started : {true, false}) {
    WatchRig quic;
    quic.quicStarted = started;
    quic.transportSent = started ? QString() : QStringLiteral("quic");
    EXPECT_FALSE(quic.watch->maybeTriggerAutoVoiceRecovery(kPeer, QStringLiteral("startup_no_inbound_rtp_connecting")));
    EXPECT_EQ(quic.events, std::vector<QString>{QStringLiteral("CALL_QUIC_STARTUP_NO_RTP_ICE_SUPPRESSED")});
  }

  WatchRig flowing;  // ICE up and RTP already seen: nothing to repair
  flowing.rtpProgress = true;
  EXPECT_FALSE(flowing.watch->maybeTriggerAutoVoiceRecovery(kPeer, QStringLiteral("startup_no_inbound_rtp")));
  flowing.rtpProgress = false;
  EXPECT_TRUE(flowing.watch->maybeTriggerAutoVoiceRecovery(kPeer, QStringLiteral("startup_no_inbound_rtp")));
  EXPECT_TRUE(flowing.logged(QStringLiteral("forcing audio startup repair")));
}

TEST(CallQualityWatchVoice, PlayoutRecoveryRunsTwelveSecondsApartWithItsSnapshots) {
  WatchRig rig;
  EXPECT_TRUE(rig.watch->maybeTriggerSilentPlayoutRecovery(kPeer, QStringLiteral("startup_playout_stall")));
  ASSERT_TRUE(testing::waitForQueuedCalls());
  EXPECT_EQ(rig.snapshots, (std::vector<QString>{QStringLiteral("before_startup_playout_stall"),
                                                 QStringLiteral("after_startup_playout_stall_failed")}));
  rig.clock.advance(11s);
  EXPECT_FALSE(rig.watch->maybeTriggerSilentPlayoutRecovery(kPeer, QStringLiteral("startup_playout_stall")));
  rig.clock.advance(1s);
  EXPECT_TRUE(rig.watch->maybeTriggerSilentPlayoutRecovery(kPeer, QStringLiteral("startup_playout_stall")));
}

// The counters of QUIC media only ever grow: one that stands still, at any height, is dead media.
TEST(CallQualityWatchHeartbeat, FrozenQuicCountersEndTheCallAfterThreeTicks) {
  WatchRig rig;
  rig.counters = CallQualityWatch::QuicCounters{{"rxCount", 120}, {"playbackWrites", 90}};
  rig.watch->startConnectedHeartbeat();
  rig.counters = CallQualityWatch::QuicCounters{{"rxCount", 180}, {"playbackWrites", 150}};
  rig.beat();
  EXPECT_EQ(rig.watch->heartbeatFailures(), 0);
  // The relay stops the datagrams: the counters stay where they were.
  rig.beat();
  EXPECT_EQ(rig.watch->heartbeatFailures(), 1);
  rig.beat();
  EXPECT_EQ(rig.cleanups, 0);
  rig.beat();
  EXPECT_TRUE(rig.logged(QStringLiteral("💓 Connected heartbeat: media unhealthy (3/3)")));
  EXPECT_TRUE(rig.logged(QStringLiteral("💓 Connected heartbeat: forced cleanup after 3 failures")));
  EXPECT_EQ(rig.remotes, std::vector<QString>{QStringLiteral("Connected heartbeat forced cleanup")});
  EXPECT_EQ(rig.cleanups, 1);
  EXPECT_FALSE(rig.watch->heartbeatRunning());
}

// A WebRTC path is alive while its peers' packets keep arriving, read within 3 s: a path that
// still reports statistics but carries nothing (dropped on the way, no link event) is dead, and
// its peer's ICE is restarted at once as a voice recovery.
TEST(CallQualityWatchHeartbeat, WebRtcIsAliveOnlyWhilePacketsKeepArriving) {
  WatchRig rig;
  rig.watch->startConnectedHeartbeat();
  rig.beat();
  EXPECT_EQ(rig.watch->heartbeatFailures(), 0);
  EXPECT_TRUE(rig.restarts.empty());

  // The path goes silent: the count stands where it stood.
  rig.silentPeers = {kPeer};
  rig.beat();
  EXPECT_EQ(rig.watch->heartbeatFailures(), 1);
  EXPECT_TRUE(rig.logged(QStringLiteral("💓 Connected heartbeat: no inbound RTP from 7 since the last beat")));
  EXPECT_EQ(rig.restarts, std::vector<QString>{QStringLiteral("heartbeat_no_inbound_rtp")});
  // Statistics that do not answer in 3 s count as dead too.
  rig.statsHang = true;
  rig.beat();
  EXPECT_EQ(rig.watch->heartbeatFailures(), 2);
  // The restart brought the packets back.
  rig.statsHang = false;
  rig.silentPeers.clear();
  rig.beat();
  EXPECT_EQ(rig.watch->heartbeatFailures(), 0);
  EXPECT_EQ(rig.cleanups, 0);
  EXPECT_EQ(rig.restarts.size(), 1u);
}

// Everyone else left the group call: the user waits alone, as the call's solo wait lets it, and
// nothing arrives because nobody sends. That is no dead line; once someone is back, silence from
// them counts again.
TEST(CallQualityWatchHeartbeat, ACallWithNobodyElseLeftIsNoDeadLine) {
  WatchRig rig;
  rig.watch->startConnectedHeartbeat();
  rig.beat();
  rig.participants = {1};
  rig.packets.clear();
  for (int beat = 0; beat < CallQualityWatch::kHeartbeatFailures + 1; ++beat) rig.beat();
  EXPECT_EQ(rig.cleanups, 0);
  EXPECT_EQ(rig.watch->heartbeatFailures(), 0);
  EXPECT_TRUE(rig.watch->heartbeatRunning());

  rig.participants = {1, kPeer};
  rig.packets = {{kPeer, 10}};
  rig.silentPeers = {kPeer};
  rig.beat();
  rig.beat();
  EXPECT_EQ(rig.watch->heartbeatFailures(), 2);
}

// In a group call one live peer keeps the call up; the silent one alone has its ICE restarted, and
// only by the side that makes the offers to it: the other side of the dead path waits for them.
TEST(CallQualityWatchHeartbeat, OnlyTheSilentPeerOfAGroupIsRestartedByItsOfferer) {
  WatchRig rig;
  constexpr int64_t kOther = 9;
  rig.packets = {{kPeer, 40}, {kOther, 40}};
  rig.watch->startConnectedHeartbeat();
  rig.beat();
  rig.silentPeers = {kPeer};
  rig.beat();
  EXPECT_EQ(rig.watch->heartbeatFailures(), 0);
  EXPECT_EQ(rig.restarts, std::vector<QString>{QStringLiteral("heartbeat_no_inbound_rtp")});
  EXPECT_TRUE(rig.logged(QStringLiteral("no inbound RTP from 7")));
  EXPECT_FALSE(rig.logged(QStringLiteral("no inbound RTP from 9")));

  rig.offerer = false;
  rig.clock.advance(CallQualityWatch::kVoiceRecoveryInterval);
  rig.beat();
  EXPECT_EQ(rig.restarts.size(), 1u) << "the answering side restarts nothing";
}

TEST(CallQualityWatchSpeaking, ALoudReadingMarksTheSpeakerFor650Ms) {
  WatchRig rig;
  rig.level = 0.03;
  testing::runTask(rig.watch->pollVoiceActivityOnce());
  EXPECT_FALSE(rig.watch->isPeerSpeaking(kPeer));
  rig.level = 0.031;
  testing::runTask(rig.watch->pollVoiceActivityOnce());
  EXPECT_TRUE(rig.watch->isPeerSpeaking(kPeer));
  EXPECT_EQ(rig.notifies, 1);
  rig.level = 0.0;
  rig.clock.advance(649ms);
  testing::runTask(rig.watch->pollVoiceActivityOnce());
  EXPECT_TRUE(rig.watch->isPeerSpeaking(kPeer));
  rig.clock.advance(1ms);
  testing::runTask(rig.watch->pollVoiceActivityOnce());
  EXPECT_FALSE(rig.watch->isPeerSpeaking(kPeer));
  EXPECT_EQ(rig.notifies, 2);
  EXPECT_FALSE(rig.watch->speakingByPeer().count(1));  // never the own user
}

TEST(CallQualityWatchKeys, TheDiagnosticNamesPendingAndMissingParticipants) {
  WatchRig rig;
  rig.pending = {kPeer};
  rig.watch->startKeyDiagnosticTimer();
  rig.clock.advance(5s);
  EXPECT_TRUE(rig.logged(
      QStringLiteral("⚠️ ДИАГНОСТИКА: Участники в pending после 5 сек: [7]")));
  EXPECT_TRUE(
      rig.logged(QStringLiteral("⚠️ ДИАГНОСТИКА: Отсутствуют ключи для: [7]")));
  EXPECT_EQ(rig.remotes, std::vector<QString>{QStringLiteral("E2EE: Participants still pending after 5 seconds")});
  WatchRig fine;
  fine.keyRecords = {1, kPeer};
  fine.watch->checkKeyInstallationStatus();
  EXPECT_TRUE(fine.logged(QStringLiteral("✅ ДИАГНОСТИКА: Все ключи установлены корректно")));
}

}  // namespace
}  // namespace tamrix::call_quality_watch_test
