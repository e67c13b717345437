// The plain pieces of the quality streams: the hints from the peers' selected ICE pairs, the
// counts over the per-peer signal maps, and the snapshot map from fixed QUIC statistics.
#include "calls/qos/call_qos_report.h"

#include <gtest/gtest.h>

using namespace tamrix;

namespace {

TEST(CallQosReportTest, HintsCountTheSelectedPairsAndTheFirstCountedWinsATie) {
  struct Case {
    std::vector<QString> signatures;
    const char* candidate;
    const char* route;
  };
  const std::vector<Case> cases = {
      {{"host->host/udp/wifi", "relay->srflx/tcp/wifi"}, "host->host", "ice_udp"},
      {{"relay->srflx/tcp/wifi", "host->host/udp/wifi", "HOST->HOST/UDP/wifi"}, "host->host", "ice_udp"},
      // A signature without "/" counts for the candidate type, not the route.
      {{"srflx->srflx"}, "srflx->srflx", "unknown"},
      {{"srflx->srflx", "host->host/tcp/wifi", "srflx->srflx"}, "srflx->srflx", "ice_tcp"},
      {{}, "unknown", "unknown"},
      {{"", " /udp"}, "unknown", "ice_udp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.candidate);
    EXPECT_EQ(CallQosReport::resolveCandidateTypeHint(c.signatures), QString::fromLatin1(c.candidate));
    EXPECT_EQ(CallQosReport::resolveTransportRouteHint(c.signatures), QString::fromLatin1(c.route));
  }
}

TEST(CallQosReportTest, RecentCountsPruneAfter180sAndWindowsCountBetweenTheirBounds) {
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
  CallQosReport::SignalMap map{{1, now.addSecs(-10)}, {2, now.addSecs(-100)}, {3, now.addSecs(-181)}};
  EXPECT_EQ(CallQosReport::countRecentSignals(map, now), 1);
  // 100 s old counts nowhere recent but stays; 181 s old is gone for good.
  EXPECT_EQ(map.size(), 2u);
  EXPECT_TRUE(map.count(2));
  EXPECT_EQ(CallQosReport::countSignalsInWindow(map, now.addSecs(-100), now.addSecs(-10)), 1);
  EXPECT_EQ(CallQosReport::countSignalsInWindow(map, now.addSecs(-100), std::nullopt), 2);
  EXPECT_EQ(CallQosReport::countSignalsInWindow(map, std::nullopt, std::nullopt), 2);
  EXPECT_EQ(CallQosReport::countSignalsInWindow(map, now.addSecs(-5), std::nullopt), 0);
}

TEST(CallQosReportTest, WithoutQuicMediaTheSnapshotIsPcmAndZeros) {
  CallQosReport::SnapshotFacts facts;
  facts.callId = QStringLiteral("c1");
  facts.userId = 42;
  const Json s = CallQosReport::buildQosSnapshot(facts);
  EXPECT_EQ(s["audio_codec"], "pcm");
  EXPECT_EQ(s["audio_preset"], "");
  EXPECT_EQ(s["transport"], "webrtc");
  EXPECT_EQ(s["platform"], "macos");
  for (const char* key : {"audio_bitrate_bps", "audio_sent_total", "video_bitrate_kbps", "send_errors",
                          "init_video_pipeline_ms", "time_to_first_remote_frame_ms"})
    EXPECT_EQ(s[key], 0) << key;
  EXPECT_TRUE(s["rtt_ms"].is_number_float());
  EXPECT_EQ(s["rtt_ms"].get<double>(), 0.0);
  EXPECT_EQ(s["audio_loss_pct"].dump(), "0.0");
  EXPECT_EQ(s["video_resolution"], "");
  EXPECT_EQ(s["raw_stats"]["quic_video_active"], false);
  EXPECT_TRUE(s["raw_stats"]["macos_audio"]["native_input_devices"].is_null());
}

TEST(CallQosReportTest, TheServerGetsTheConnectionsRoundTripTheVideoBitrateAndTheCarryingTransport) {
  CallQosReport::SnapshotFacts facts;
  facts.callId = QStringLiteral("c1");
  facts.withVideo = true;
  // Jitter 15 ms and an audio encoder at 32 kbps: neither is the round trip nor the video's rate.
  facts.stats = Json{{"opusEnabled", true},       {"audioProfileMode", "voice"}, {"adaptiveBitrateBps", 32000},
                     {"rxJitterMs", 15.0},        {"rxLossPct", 2},              {"videoTxFrames", 12.9},
                     {"rxCount", "7"}};
  facts.quicMediaCarriesCall = true;
  facts.mediaRttMs = 48;
  facts.video = CallQosReport::VideoFacts{900, 3, 5, 6, true, Json{{"pipeline_local_texture_ms", 120},
                                                                   {"pipeline_first_encoded_frame_ms", 180},
                                                                   {"pipeline_first_rx_video_frame_ms", 400},
                                                                   {"encoder_init_failed", 1}}};
  const Json s = CallQosReport::buildQosSnapshot(facts);
  EXPECT_EQ(s["transport"], "quic");
  EXPECT_EQ(s["audio_codec"], "opus");
  EXPECT_EQ(s["audio_preset"], "voice");
  EXPECT_EQ(s["video_codec"], "h264");
  EXPECT_EQ(s["rtt_ms"].get<double>(), 48.0);
  EXPECT_EQ(s["video_bitrate_kbps"], 900);
  EXPECT_EQ(s["audio_bitrate_bps"], 32000);
  EXPECT_EQ(s["audio_loss_pct"].get<double>(), 2.0);
  EXPECT_EQ(s["video_tx_frames"], 12);  // a fractional counter is truncated
  EXPECT_EQ(s["audio_rx_total"], 0);    // a text is no number
  EXPECT_EQ(s["video_resolution"], "unknown");  // level 3 has no label
  EXPECT_EQ(s["init_video_pipeline_ms"], 120);
  EXPECT_EQ(s["init_camera_first_frame_ms"], 180);
  EXPECT_EQ(s["time_to_first_remote_frame_ms"], 400);
  EXPECT_EQ(s["raw_stats"]["encoder_init_failed"], 1);
  EXPECT_EQ(s["raw_stats"]["rx_video_frames"], 6);
  EXPECT_EQ(s["raw_stats"]["quic_video_active"], true);
  // A QUIC call that has not measured its round trip yet reports 0, not its jitter.
  facts.mediaRttMs = 0;
  EXPECT_EQ(CallQosReport::buildQosSnapshot(facts)["rtt_ms"].get<double>(), 0.0);
}

TEST(CallQosReportTest, ResolutionLabelsOfTheLadder) {
  EXPECT_EQ(CallQosReport::videoResolutionLabel(0), "480p");
  EXPECT_EQ(CallQosReport::videoResolutionLabel(1), "540p");
  EXPECT_EQ(CallQosReport::videoResolutionLabel(2), "720p");
  EXPECT_EQ(CallQosReport::videoResolutionLabel(3), "unknown");
}

}  // namespace
