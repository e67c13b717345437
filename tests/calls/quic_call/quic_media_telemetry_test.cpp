// The conference readings of the sender maps: the receive quality of the statistics and the
// QoS summary, which weigh a sender that never delivered differently.
#include "calls/quic_call/quic_media_telemetry.h"

#include <gtest/gtest.h>

namespace quic_media_telemetry_test {

using namespace tamrix;

namespace {

Json sender(double lossPct, int rxFrames, bool active = true) {
  return Json{{"senderId", 1},         {"rxFrames", rxFrames}, {"playoutLagMs", 60}, {"trimDrops", 2},
              {"overflows", 1},        {"isActive", active},   {"lossPct", lossPct}, {"jitterMs", 3.0},
              {"reorderedPackets", 1}, {"maxBurstLoss", 2}};
}

TEST(QuicMediaTelemetryTest, ASilentSenderIsLeftOutOfTheReceiveLossButCountsInTheSummary) {
  const Json senders = Json::array({sender(10.0, 50), sender(0.0, 0)});
  const SenderNetworkMonitor::Snapshot rx = QuicMediaTelemetry::aggregateRx(senders);
  EXPECT_DOUBLE_EQ(rx.lossPct, 10.0);
  EXPECT_DOUBLE_EQ(rx.jitterMs, 3.0);
  EXPECT_EQ(rx.maxBurstLoss, 2);
  EXPECT_EQ(rx.reorderedPackets, 2);

  const Json summary = QuicMediaTelemetry::conferenceSummary(senders, {2, 100, 40, 3});
  EXPECT_DOUBLE_EQ(summary["packet_loss_pct"].get<double>(), 5.0);
  Json head = summary;
  head.erase("quic_sender_stats");
  EXPECT_EQ(dumpJson(head),
            R"({"transport_metrics_source":"quic_media","route":"quic_datagram","candidate_type":"quic_datagram",)"
            R"("no_inbound_rtp_peers":0,"jitter_ms":3.0,"packet_loss_pct":5.0,"reordered_packets":2,)"
            R"("burst_loss_max":2,"quic_sender_count":2,"quic_active_senders":2,"quic_idle_senders":0,)"
            R"("quic_playout_lag_ms":60,"quic_trim_ratio":0.04,"quic_overflow_events":2,)"
            R"("quic_conference_mixed_frames":40,"quic_conference_plc_frames":3})");
}

TEST(QuicMediaTelemetryTest, PeersWithoutInboundMediaAreCountedUpToSixtyFour) {
  struct Case {
    const char* what;
    Json senders;
    int expected;
    int noInbound;
    int idle;
  } cases[] = {
      {"a hundred expected, none active", Json::array({sender(0, 5, false)}), 100, 64, 100},
      {"one active sender", Json::array({sender(0, 5, true), sender(0, 5, false)}), 100, 0, 99},
      {"no sender maps yet", Json::array(), 2, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Json summary = QuicMediaTelemetry::conferenceSummary(c.senders, {c.expected, 0, 0, 0});
    EXPECT_EQ(summary["no_inbound_rtp_peers"], c.noInbound);
    EXPECT_EQ(summary["quic_idle_senders"], c.idle);
    EXPECT_EQ(summary["quic_trim_ratio"], 0.0);
  }
  EXPECT_DOUBLE_EQ(QuicMediaTelemetry::aggregateRx(Json::array({sender(0, 0)})).lossPct, 0.0);
}

}  // namespace

}  // namespace quic_media_telemetry_test
