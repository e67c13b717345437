/*
 * Feeds hand-made WebRTC statistics reports to the analyzer and checks the scores, levels,
 * summaries and log lines that come out. Two small builders make the inbound audio and candidate
 * pair reports, and each test passes them on as the batch of one peer, named by a number. The
 * analyzer remembers things between calls, such as a peer's last energy reading and its last
 * selected pair, so the order of calls on one peer is part of what is expected. Logging passes
 * take their times as arguments, so ten-second intervals are tested without waiting.
 */
#include "calls/webrtc/webrtc_stats_analyzer.h"

#include "logging/leveled_logger.h"
#include "logging/remote_logger_service.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace {

using tamrix::Json;
using tamrix::WebRtcStatsAnalyzer;
using tamrix::WebRtcStatsReport;
using tamrix::WebRtcStatsReports;

WebRtcStatsReport audioIn(Json values) {
  values["kind"] = "audio";
  return {"inbound-rtp", "in-audio", std::move(values)};
}
// The state is filled in just when the caller gave none, so a case can still pass a pair in
// another state.
WebRtcStatsReport pair(const char* id, Json values) {
  if (!values.contains("state")) values["state"] = "succeeded";
  return {"candidate-pair", id, std::move(values)};
}

TEST(WebRtcStatsAnalyzer, QualityScoresFollowTheEModel) {
  WebRtcStatsAnalyzer analyzer(tamrix::remoteLogger());
  struct Case {
    const char* name;
    WebRtcStatsReports reports;
    double mos;
  };
  // Loss is a share of lost plus received: 300 / (300 + 700) is 30 %, 5 / (5 + 95) is 5 %. With
  // nothing received, 9 lost would make 100 %, yet the score expected is that of a lossless call.
  const Case cases[] = {
      {"no loss, no jitter, no pair: RTT 100 ms",
       {audioIn({{"packetsLost", 0}, {"packetsReceived", 500}, {"jitter", 0.0}})},
       4.37},
      {"30 % loss, RTT 0",
       {audioIn({{"packetsLost", 300}, {"packetsReceived", 700}, {"jitter", 0.0}}),
        pair("p", {{"currentRoundTripTime", 0.0}})},
       1.20},
      {"5 % loss, 20 ms jitter, 200 ms RTT",
       {audioIn({{"packetsLost", 5}, {"packetsReceived", 95}, {"jitter", 0.02}}),
        pair("p", {{"currentRoundTripTime", 0.2}})},
       3.44},
      {"nothing received yet counts no loss", {audioIn({{"packetsLost", 9}, {"packetsReceived", 0}})}, 4.37},
      {"very bad values clamp at 1",
       {audioIn({{"packetsLost", 90}, {"packetsReceived", 10}, {"jitter", 1.0}}),
        pair("p", {{"currentRoundTripTime", 3.0}})},
       1.0},
  };
  // The tolerance of 0.005 is half a step of the two decimals in the table.
  for (const Case& c : cases) EXPECT_NEAR(analyzer.qualityScore(1, c.reports), c.mos, 0.005) << c.name;
  // A packet count given as text throws instead of being parsed, unlike the audio level in the
  // next test, which may be text.
  EXPECT_THROW(analyzer.qualityScore(1, {audioIn({{"packetsLost", "3"}})}), std::exception);
}

TEST(WebRtcStatsAnalyzer, InboundLevelsComeFromTheLevelOrFromTheEnergySinceLastTime) {
  WebRtcStatsAnalyzer analyzer(tamrix::remoteLogger());
  EXPECT_DOUBLE_EQ(*analyzer.inboundAudioLevel(1, {{"audioLevel", 0.2}}), 0.2);
  EXPECT_DOUBLE_EQ(*analyzer.inboundAudioLevel(1, {{"audioLevel", " 0.3 "}}), 0.3);
  // First reading of peer 2, so the whole life counts: sqrt(0.02 / 2.0) = 0.1.
  EXPECT_NEAR(*analyzer.inboundAudioLevel(2, {{"totalAudioEnergy", 0.02}, {"totalSamplesDuration", 2.0}}), 0.1, 1e-9);
  // Works on the difference to the reading above: (0.05 - 0.02) / (2.5 - 2.0) = 0.06, whose root
  // is about 0.245. Over the whole life it would be about 0.141, so the two calls must stay in
  // this order.
  EXPECT_NEAR(*analyzer.inboundAudioLevel(2, {{"totalAudioEnergy", "0.05"}, {"totalSamplesDuration", 2.5}}),
              std::sqrt(0.03 / 0.5), 1e-9);
  // A new stream with less energy than the last one seen: the level over its own life.
  EXPECT_NEAR(*analyzer.inboundAudioLevel(2, {{"totalAudioEnergy", 0.01}, {"totalSamplesDuration", 1.0}}), 0.1, 1e-9);
  // A duration of zero leaves nothing to divide by, so the result is empty rather than zero, which
  // would read as silence.
  EXPECT_FALSE(analyzer.inboundAudioLevel(3, {{"totalAudioEnergy", 0.01}, {"totalSamplesDuration", 0.0}}));
  EXPECT_FALSE(analyzer.inboundAudioLevel(3, {{"totalAudioEnergy", "x"}, {"totalSamplesDuration", 1.0}}));

  // Two inbound audio reports are not summed: the counters expected are 1000 and 40, not 1900 and
  // 70, while the level is the first report's 0.5 and not the louder 0.9.
  const auto metrics = analyzer.inboundAudioMetrics(
      4, {audioIn({{"bytesReceived", 900}, {"packetsReceived", 30}, {"audioLevel", 0.5}}),
          audioIn({{"bytesReceived", 1000}, {"packetsReceived", 40}, {"audioLevel", 0.9}})});
  EXPECT_EQ(metrics, (tamrix::InboundAudioMetrics{1000, 40, 0.5}));
  EXPECT_THROW(analyzer.inboundAudioMetrics(4, {audioIn({{"jitter", "fast"}})}), std::exception);
}

TEST(WebRtcStatsAnalyzer, TheSummaryCountsSilentAndMutePeersApart) {
  WebRtcStatsAnalyzer analyzer(tamrix::remoteLogger());
  WebRtcStatsAnalyzer::SummaryAccumulator gathered;
  // The caller sets the peer count; accumulate leaves it alone, since three calls still end with 3
  // in the summary.
  gathered.peerCount = 3;
  analyzer.accumulate(1,
                      {audioIn({{"packetsLost", 0},
                                {"packetsReceived", 100},
                                {"bytesReceived", 8000},
                                {"jitter", 0.01},
                                {"audioLevel", 0.004}}),
                       pair("p", {{"currentRoundTripTime", 0.05}})},
                      gathered);
  analyzer.accumulate(2,
                      {audioIn({{"packetsLost", 10},
                                {"packetsReceived", 90},
                                {"bytesReceived", 7000},
                                {"jitter", 0.03},
                                {"audioLevel", 0.2}}),
                       pair("p", {{"currentRoundTripTime", 0.15}})},
                      gathered);
  // Nothing arrived: counted as without inbound RTP, never as silent.
  analyzer.accumulate(3, {audioIn({{"packetsReceived", 0}, {"bytesReceived", 0}, {"audioLevel", 0.0}})}, gathered);
  // Averages run over the two peers that received something: RTT (50 + 150) / 2 = 100 ms, loss (0
  // + 10) / 2 = 5 %, level (0.004 + 0.2) / 2 = 0.102. The silent ratio divides by all three peers,
  // 1 / 3 = 0.333, and 4900 ms is cut to 4 s, not rounded.
  const Json summary = WebRtcStatsAnalyzer::summary(gathered, 4.1234, std::chrono::milliseconds(4900));
  // Compared as text, so the form of a number counts too: 100.0 and 100 would be equal as values
  // but differ here.
  EXPECT_EQ(summary.dump(), Json::parse(R"({"peer_count":3,"rtt_ms":100.0,"jitter_ms":20.0,"packet_loss_pct":5.0,
    "mos":4.12,"audio_level_avg":0.102,"silent_rtp_peers":1,"silent_rtp_ratio":0.333,"no_inbound_rtp_peers":1,
    "stats_interval_sec":4})")
                                .dump());
}

class StatsLog : public ::testing::Test {
protected:
  // The two candidates use different key names for the same facts (candidateType, address, port
  // against type, ip, portNumber), so both spellings have to be understood. The pair refers to
  // them by their ids L1 and R1.
  WebRtcStatsReports reports(const Json& pairFlag, const char* networkType, double jitter = 0.01) {
    return {audioIn({{"bytesReceived", 100}, {"packetsReceived", 10}, {"packetsLost", 0}, {"jitter", jitter}}),
            {"local-candidate",
             "L1",
             {{"candidateType", "relay"},
              {"protocol", "UDP"},
              {"networkType", networkType},
              {"address", "127.0.0.1"},
              {"port", 50000}}},
            {"remote-candidate", "R1", {{"type", "host"}, {"ip", "127.0.0.1"}, {"portNumber", 50002}}},
            pair("P1", {{"selected", pairFlag},
                        {"localCandidateId", "L1"},
                        {"remoteCandidateId", "R1"},
                        {"currentRoundTripTime", 0.02}})};
  }
  QStringList pairLines() const { return capture.infosStartingWith("WebRTC Selected Candidate Pair"); }
  int statsEvents() const { return int(capture.infosStartingWith("WebRTC Stats").size()); }

  tamrix::testing::LogCapture capture;
  WebRtcStatsAnalyzer analyzer{tamrix::remoteLogger()};
  QDateTime start = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
};

TEST_F(StatsLog, SelectedPairsAreLoggedOnceAndAgainOnEveryChange) {
  struct Flag {
    Json value;
    bool selected;
  };
  const Flag flags[] = {{" TRUE ", true}, {"1", true}, {true, true}, {"0", false}, {"false", false}};
  // Each flag gets its own analyzer, so a signature left by an earlier flag cannot pass for this
  // one's. The pair's state is "succeeded" throughout: that alone does not make it selected.
  for (const Flag& flag : flags) {
    WebRtcStatsAnalyzer fresh(tamrix::remoteLogger());
    fresh.logPass(5, reports(flag.value, "wifi"), start, start.addMSecs(1234));
    EXPECT_EQ(fresh.lastSelectedPairSignature(5).has_value(), flag.selected) << flag.value.dump();
  }
  // Drops what the loop's analyzers logged, so the counts below start from zero.
  capture.clear();
  analyzer.logPass(5, reports(true, "wifi"), start, start.addMSecs(1234));
  analyzer.logPass(5, reports(true, "wifi"), start, start.addSecs(5));
  ASSERT_EQ(pairLines().size(), 1);
  EXPECT_EQ(pairLines().first().toStdString(),
            "WebRTC Selected Candidate Pair: peer=5 pair=P1 local=relay/udp/wifi 127.0.0.1:50000 remote=host "
            "127.0.0.1:50002");
  // The signature holds candidate types, protocol and network but no address or port; the protocol
  // is lower-cased from "UDP".
  EXPECT_EQ(analyzer.lastSelectedPairSignature(5), "relay->host/udp/wifi");
  EXPECT_EQ(capture.infosStartingWith("WebRTC First Candidate Pair Time").size(), 1);
  analyzer.logPass(5, reports(true, "ethernet"), start, start.addSecs(9));
  EXPECT_EQ(pairLines().size(), 2);
  // A re-created connection logs its first pair again.
  analyzer.forgetPeer(5);
  // These are the same reports as in the pass at 9 s; without forgetPeer they would be no change.
  analyzer.logPass(5, reports(true, "ethernet"), start, start.addSecs(10));
  EXPECT_EQ(capture.infosStartingWith("WebRTC First Candidate Pair Time").size(), 2);
}

TEST_F(StatsLog, StatsEventsGoOutEveryTenSecondsOrOnEveryPassOverAThreshold) {
  for (int pass = 0; pass < 4; ++pass) analyzer.logPass(6, reports(false, "wifi"), start, start.addSecs(4 * pass));
  // 0 s, then 12 s: not at 4 s or 8 s.
  EXPECT_EQ(statsEvents(), 2);
  capture.clear();
  for (int pass = 0; pass < 3; ++pass) {
    // At 20 s just 8 s have passed since the event at 12 s, and the passes are 1 s apart, so it is
    // the jitter of 90 ms and not the interval that lets all three through.
    analyzer.logPass(6, reports(false, "wifi", 0.09), start, start.addSecs(20 + pass));
  }
  EXPECT_EQ(statsEvents(), 3);
}

}  // namespace
