// The start-up audio probe and the connected rule on the test clock: a call that has ended never
// becomes connected, a group call that receives QUIC media but plays none keeps probing, the
// playout prime of a peer runs at most once in 900 ms, and a member's wait for RTP counts only from
// when its connection could carry any.
#include "calls/webrtc_session/call_startup_audio_probe.h"

#include "calls/webrtc/webrtc_service.h"
#include "calls/webrtc_session/call_participant_registry.h"
#include "calls/webrtc_session/call_peer_connections.h"
#include "calls/webrtc_session/call_remote_tracks.h"
#include "core/clock.h"
#include "logging/remote_logger_service.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tamrix;
using tamrix::testing::runTask;

namespace {

// Test sources in place of a microphone, a camera and a speaker.
CallMediaSources testSources() {
  return {QStringLiteral("audiotestsrc is-live=true wave=sine"), QStringLiteral("videotestsrc is-live=true"),
          QStringLiteral("fakesink sync=false")};
}

class CallStartupAudioProbeFlowTest : public ::testing::Test {
protected:
  void SetUp() override {
    CallStartupAudioProbe::Hooks h;
    h.hasActiveCall = [] { return true; };
    h.phase = [this] { return phase; };
    h.isGroupCall = [this] { return group; };
    h.currentUserId = [] { return std::optional<int64_t>(1); };
    h.participantIds = [] { return std::vector<int64_t>{1, 2}; };
    h.readActiveQuicMediaCounters = [this] { return counters; };
    h.setConnectedPhase = [this](QString reason) {
      phase = CallPhase::connected;
      reasons << reason;
    };
    h.primeRemoteAudioPlayout = [this](QString) -> QCoro::Task<bool> {
      ++primes;
      co_return true;
    };
    h.autoVoiceRecovery = [this](int64_t peer, QString reason) {
      recoveries << QStringLiteral("%1 %2").arg(peer).arg(reason);
    };
    h.log = [this](const QString& line) { lines << line; };
    probe = std::make_unique<CallStartupAudioProbe>(webrtc, tracks, peers, clock, std::move(h));
  }
  int logged(const QString& part) const { return int(lines.filter(part).size()); }

  ManualClock clock;
  WebRTCService webrtc{testSources(), clock, remoteLogger()};
  std::map<int64_t, Json> participants;
  std::set<int64_t> joined;
  CallParticipantRegistry registry{participants, joined, {}};
  CallRemoteTracks tracks{registry, joined, clock, {}};
  CallPeerConnections peers{webrtc, tracks, clock, {}};
  std::unique_ptr<CallStartupAudioProbe> probe;
  CallPhase phase = CallPhase::connecting;
  bool group = false;
  std::optional<CallStartupAudioProbe::QuicCounters> counters;
  QStringList reasons;
  QStringList recoveries;
  QStringList lines;
  int primes = 0;
};

TEST_F(CallStartupAudioProbeFlowTest, AnEndedOrFailedCallIsNeverMovedToConnected) {
  for (CallPhase end : {CallPhase::ended, CallPhase::failed}) {
    phase = end;
    counters = CallStartupAudioProbe::QuicCounters{{"rxCount", int64_t(reasons.size() + 10)}};
    probe->ensureConnectedPhase(QStringLiteral("ice_connected"));
    EXPECT_EQ(phase, end);
  }
  phase = CallPhase::connecting;
  counters = CallStartupAudioProbe::QuicCounters{{"rxCount", 100}};
  probe->ensureConnectedPhase(QStringLiteral("ice_connected"));
  EXPECT_EQ(phase, CallPhase::connected);
  EXPECT_EQ(reasons, QStringList{QStringLiteral("ice_connected")});
}

TEST_F(CallStartupAudioProbeFlowTest, AGroupCallReceivingQuicMediaWithoutPlayoutKeepsProbing) {
  group = true;
  counters = CallStartupAudioProbe::QuicCounters{{"rxCount", 30}, {"conferenceActiveSenders", 2}};
  probe->startStartupAudioProbe(QStringLiteral("quic_media_pipeline_started"));
  EXPECT_EQ(logged(QStringLiteral("ℹ️ startup_quic_inbound_waiting_playout elapsed_ms=0 rx=30 senders=2")), 1);
  EXPECT_TRUE(probe->running());
  EXPECT_EQ(clock.activeTimerCount(), 1);
  // Once something plays, the media is alive and the probe's work is done.
  counters = CallStartupAudioProbe::QuicCounters{{"rxCount", 60}, {"playbackWrites", 5}};
  runTask(probe->pollStartupAudioProbeOnce());
  EXPECT_EQ(logged(QStringLiteral("🔊 startup_quic_media_alive")), 1);
  EXPECT_FALSE(probe->running());
  EXPECT_EQ(logged(QStringLiteral("ℹ️ startup_audio_probe_stopped reason=quic_media_alive")), 1);
}

TEST_F(CallStartupAudioProbeFlowTest, APeersPrimeRunsAtMostOnceIn900ms) {
  runTask(probe->primeWebRtcAudioStartup(2, QStringLiteral("remote_track_added")));
  clock.advance(500ms);
  runTask(probe->primeWebRtcAudioStartup(2, QStringLiteral("first_inbound_rtp")));
  EXPECT_EQ(primes, 1);
  clock.advance(400ms);
  runTask(probe->primeWebRtcAudioStartup(2, QStringLiteral("first_inbound_rtp")));
  EXPECT_EQ(primes, 2);
}

// A group call made connected by one member's media: another member's connection, made for our
// offer that it has not answered yet, is no silent path to mend. Its wait for RTP counts from when
// its description is applied, and a connection that carries nothing after that wait is mended.
TEST_F(CallStartupAudioProbeFlowTest, AMembersMissingRtpCountsOnlyOnceItsDescriptionIsApplied) {
  const Json direct{{"iceServers", Json::array()}, {"sdpSemantics", "unified-plan"}};
  WebRTCService member{testSources(), clock, remoteLogger()};
  group = true;
  phase = CallPhase::connected;
  runTask(webrtc.createPeerConnectionForPeer(2, direct));
  probe->startStartupAudioProbe(QStringLiteral("remote_stream"));
  // Each pass reads the connection's statistics off the streaming thread: one pass at a time,
  // each awaited, the clock moved between them without firing the probe's own timer.
  const auto passUntil = [&](std::chrono::milliseconds span) {
    for (std::chrono::milliseconds at{0}; at <= span; at += CallStartupAudioProbe::kInterval) {
      clock.setNow(clock.nowUtc().addMSecs(CallStartupAudioProbe::kInterval.count()));
      runTask(probe->pollStartupAudioProbeOnce());
    }
  };
  passUntil(3 * CallStartupAudioProbe::kNoRtpThreshold);
  EXPECT_TRUE(recoveries.isEmpty()) << recoveries.join('\n').toStdString();
  EXPECT_FALSE(probe->noInboundRtpAtByPeer().count(2));

  // The member's own offer is applied and nothing flows: mended once its wait is over.
  runTask(member.createPeerConnectionForPeer(1, direct));
  const WebRtcSessionDescription offer = runTask(member.createOfferForPeer(1, false), 20s);
  runTask(webrtc.setRemoteDescriptionForPeer(2, offer), 20s);
  ASSERT_TRUE(webrtc.hasRemoteDescriptionForPeer(2));
  passUntil(0ms);
  EXPECT_TRUE(recoveries.isEmpty()) << "its wait has only begun, though the probe ran longer than the bound";
  passUntil(CallStartupAudioProbe::kNoRtpThreshold);
  EXPECT_EQ(recoveries.join('\n').toStdString(), "2 startup_no_inbound_rtp");
  EXPECT_TRUE(probe->noInboundRtpAtByPeer().count(2));
  member.dispose();
  webrtc.dispose();
}

TEST_F(CallStartupAudioProbeFlowTest, TheProbeEndsAfter45sWithoutAnyPeer) {
  probe->startStartupAudioProbe(QStringLiteral("phase_connected"));
  clock.advance(45s);
  EXPECT_TRUE(probe->running()) << "an empty peer list neither stops it nor reports";
  clock.advance(600ms);
  EXPECT_FALSE(probe->running());
  EXPECT_EQ(logged(QStringLiteral("ℹ️ startup_audio_probe_stopped reason=window_elapsed")), 1);
}

}  // namespace
