// A direct audio call between two whole call services over the loopback call server, on real
// WebRTC media and the system clock: both report their quality and upload snapshot batches, and a
// policy the server changes mid-call (relaying forced) reaches both and moves their start-up mode.
#include "calls/call_log_tally.h"
#include "calls/core/call_webrtc_path.h"
#include "calls/core/state/call_log.h"
#include "calls/qos/call_qos_controller.h"
#include "calls/qos/call_qos_telemetry_service.h"
#include "calls/webrtc_session/call_peer_connections.h"
#include "calls/webrtc_session/call_startup_audio_probe.h"
#include "calls/webrtc_session/call_two_party_fixture.h"

#include <QRegularExpression>

#include <algorithm>
#include <map>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

class CallQosTwoPartyTest : public CallTwoPartyFixture {};

TEST_F(CallQosTwoPartyTest, ReportsAndBatchesReachTheServerAndAPolicyChangedMidCallIsApplied) {
  // Reports every 4 s (the shortest period), so the test sees several.
  callsHere.setDefaultQosPolicy(Json{{"revision", 1}, {"telemetry_interval_sec", 2}, {"profile", "balanced"}});
  const CallLogTally annaLog(anna.calls->log());
  const CallLogTally borisLog(boris.calls->log());
  const QString callId = callAndAccept();
  ASSERT_FALSE(callId.isEmpty());
  ASSERT_TRUE(waitUntil([&] { return connected(anna) && connected(boris); }, 30s))
      << anna.calls->log().lines().join('\n').toStdString();
  for (Side* side : {&anna, &boris}) {
    ASSERT_TRUE(side->calls->qos().policy());
    EXPECT_EQ(side->calls->qos().policy()->revision, 1);
    EXPECT_EQ(side->calls->qos().window().startupMode().mode, "standard");
  }
  FakeCallState::Call& held = *callsHere.call(callId);

  // The server forces relaying and tells the call; each side fetches the policy and applies it.
  callsHere.setQosPolicy(callId, Json{{"revision", 2}, {"force_relay", true}, {"telemetry_interval_sec", 2}});
  for (const auto& ends : {std::pair{&anna, &annaLog}, std::pair{&boris, &borisLog}}) {
    auto* const side = ends.first;
    auto* const log = ends.second;
    ASSERT_TRUE(
        waitUntil([&] { return side->calls->qos().policy() && side->calls->qos().policy()->revision == 2; }, 10s))
        << log->text();
    EXPECT_EQ(side->calls->qos().window().startupMode().mode, "direct_relay_biased");
    EXPECT_EQ(log->count(QStringLiteral("🧭 startup_mode[qos_signaling]: direct_relay_biased relay=true")), 1);
    // Connections made from now on relay.
    const std::optional<Json> configuration = side->calls->webrtcPath().peers()->peerConnectionConfig();
    ASSERT_TRUE(configuration);
    EXPECT_EQ((*configuration)["iceTransportPolicy"], "relay");
  }

  // Both sides' reports arrive with the live call's facts. A report made before the change may
  // still be on its way, so each side's second report from here on is one made after it.
  const size_t beforeChange = held.qosReports.size();
  ASSERT_TRUE(waitUntil(
      [&] {
        std::map<std::string, int> byReporter;
        for (size_t i = beforeChange; i < held.qosReports.size(); ++i) {
          const Json& report = held.qosReports[i];
          if (report.contains("device_id")) ++byReporter[report["device_id"].get<std::string>()];
        }
        return byReporter.size() == 2 && std::all_of(byReporter.begin(), byReporter.end(),
                                                     [](const auto& reporter) { return reporter.second >= 2; });
      },
      20s))
      << held.qosReports.size();
  const Json& report = held.qosReports.back();
  EXPECT_EQ(report["participants_count"], 2);
  EXPECT_EQ(report["peer_count"], 1);
  EXPECT_TRUE(QString::fromStdString(report["route"].get<std::string>()).startsWith(QStringLiteral("ice_")))
      << report["route"];
  EXPECT_EQ(report["profile_hint"], "balanced");
  EXPECT_EQ(report["startup_mode"], "direct_relay_biased");
  EXPECT_TRUE(report["startup_request_id"].is_string());
  // The peer's audio track came before its media did.
  ASSERT_TRUE(report["remote_track_added_ms"].is_number_integer()) << report.dump();
  EXPECT_GE(report["remote_track_added_ms"].get<int64_t>(), 0);
  if (report["startup_connected_media_ms"].is_number_integer()) {
    EXPECT_LE(report["remote_track_added_ms"].get<int64_t>(), report["startup_connected_media_ms"].get<int64_t>());
  }
  EXPECT_TRUE(waitUntil([&] { return anna.calls->qos().lastQosTelemetryAt().has_value(); }, 10s));

  // The snapshots go up every 8 s from connected.
  ASSERT_TRUE(waitUntil([&] { return held.qosBatches.size() >= 2; }, 15s));
  const Json& snapshot = held.qosBatches.front()["snapshots"][0];
  EXPECT_EQ(snapshot["call_id"], toStd(callId));
  EXPECT_EQ(snapshot["transport"], "webrtc");
  EXPECT_EQ(snapshot["rtt_ms"].get<double>(), 0.0);

  runTask(anna.calls->hangup(), 10s);
  EXPECT_TRUE(waitUntil([&] { return boris.calls->state().phase == CallPhase::ended; }, 5s));
  // The end uploads what each side still held: nothing stays behind.
  for (Side* side : {&anna, &boris}) {
    CallQosTelemetryService& collector = side->calls->qos().collector();
    EXPECT_TRUE(
        waitUntil([&] { return !collector.running() && collector.buffered() == 0 && !collector.uploading(); }, 10s));
  }
  EXPECT_FALSE(anna.calls->qos().policy());
  EXPECT_FALSE(anna.calls->qos().loopsRunning());
}

// What the call did to mend itself is in its reports: a voice recovery (an ICE restart of the
// peer, whose start and offer are start-up metrics), a silent-playout recovery, and the start-up
// metrics themselves count from the start-up probe's start.
TEST_F(CallQosTwoPartyTest, ReportsCountTheCallsRecoveriesAndTimeItsIceRestart) {
  callsHere.setDefaultQosPolicy(Json{{"revision", 1}, {"telemetry_interval_sec", 2}, {"profile", "balanced"}});
  // The probe's first inbound packet, with the probe's own age at that moment.
  std::optional<std::pair<int64_t, int64_t>> firstRtp;
  QObject watching;
  CallStartupAudioProbe* probe = anna.calls->webrtcPath().probe();
  QObject::connect(&anna.calls->log(), &CallLog::lineAdded, &watching, [&](const QString& line) {
    static const QRegularExpression metric(QStringLiteral("CALL_DIAG first_inbound_rtp_ms=(\\d+)"));
    const auto found = metric.match(line);
    if (!found.hasMatch() || firstRtp || !probe->startedAt()) return;
    firstRtp = {found.captured(1).toLongLong(), probe->startedAt()->msecsTo(QDateTime::currentDateTimeUtc())};
  });
  const QString callId = callAndAccept();
  ASSERT_FALSE(callId.isEmpty());
  ASSERT_TRUE(waitUntil([&] { return connected(anna) && connected(boris); }, 30s))
      << anna.calls->log().lines().join('\n').toStdString();
  ASSERT_TRUE(waitUntil([&] { return firstRtp.has_value(); }, 10s));
  EXPECT_LE(firstRtp->first, firstRtp->second);
  EXPECT_GE(firstRtp->first, firstRtp->second - 50) << "measured from before the probe started";

  const int64_t borisId = boris.party->userId;
  anna.calls->webrtcPath().maybeAutoVoiceRecovery(borisId, QStringLiteral("heartbeat_no_inbound_rtp"));
  anna.calls->webrtcPath().maybeSilentPlayoutRecovery(borisId, QStringLiteral("startup_playout_stall"));
  FakeCallState::Call& held = *callsHere.call(callId);
  // Only Anna restarted: her report is the one that times a restart.
  const size_t before = held.qosReports.size();
  Json report;
  ASSERT_TRUE(waitUntil(
      [&] {
        for (size_t i = before; i < held.qosReports.size(); ++i)
          if (held.qosReports[i].value("ice_restart_offer_sent_ms", Json()).is_number()) report = held.qosReports[i];
        return !report.is_null();
      },
      20s))
      << anna.calls->log().lines().join('\n').toStdString();
  EXPECT_EQ(report["recent_voice_recoveries"], 1);
  EXPECT_EQ(report["recent_playout_recoveries"], 1);
  EXPECT_TRUE(report["ice_restart_started_ms"].is_number());
  EXPECT_LE(report["ice_restart_started_ms"].get<int64_t>(), report["ice_restart_offer_sent_ms"].get<int64_t>());
  EXPECT_EQ(report["proactive_quality_recoveries"], 0);
  runTask(anna.calls->hangup(), 10s);
}

}  // namespace
