/*
 * Reduces the per-sender JSON maps of a conference to single figures, either as a receive-quality
 * snapshot or as a flat telemetry map. Both reductions make one pass over the maps through the
 * tolerant readers, then average, cap and round the totals. Nothing is kept between calls.
 */
#include "calls/quic_call/quic_media_telemetry.h"

#include "utils/map_readers.h"

#include <algorithm>

namespace tamrix {

// A missing key, a null and a string all give 0, so one incomplete sender map can't make the
// reduction throw.
double QuicMediaTelemetry::numberAt(const Json& map, const char* key) {
  auto it = map.find(key);
  return it != map.end() && it->is_number() ? it->get<double>() : 0.0;
}

int64_t QuicMediaTelemetry::intAt(const Json& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end() || !it->is_number()) return 0;
  // Floats are truncated toward zero: 12.9 reads as 12.
  return it->is_number_float() ? int64_t(it->get<double>()) : it->get<int64_t>();
}

bool QuicMediaTelemetry::boolAt(const Json& map, const char* key) { return mapread::isTrue(map, key); }

SenderNetworkMonitor::Snapshot QuicMediaTelemetry::aggregateRx(const Json& senderMaps) {
  SenderNetworkMonitor::Snapshot aggregate;
  double lossSum = 0;
  int lossCount = 0;
  double jitterMax = 0;
  for (const Json& sender : senderMaps) {
    const double loss = numberAt(sender, "lossPct");
    // With losses of 4, 0 and 0 and rxFrames of 100, 50 and 0, the third sender is left out and
    // the result is 4 / 2 = 2.0; conferenceSummary() gives 4 / 3 = 1.33 for the same maps.
    if (loss > 0 || intAt(sender, "rxFrames") > 0) {
      lossSum += loss;
      ++lossCount;
    }
    jitterMax = std::max(jitterMax, numberAt(sender, "jitterMs"));
    aggregate.maxBurstLoss = std::max<int>(aggregate.maxBurstLoss, int(intAt(sender, "maxBurstLoss")));
    aggregate.reorderedPackets += int(intAt(sender, "reorderedPackets"));
  }
  aggregate.lossPct = lossCount > 0 ? SenderNetworkMonitor::roundTo2(lossSum / lossCount) : 0.0;
  aggregate.jitterMs = SenderNetworkMonitor::roundTo2(jitterMax);
  return aggregate;
}

Json QuicMediaTelemetry::conferenceSummary(const Json& senderMaps, const ConferenceTotals& totals) {
  const int n = int(senderMaps.size());
  int active = 0;
  double jitterSum = 0;
  double lossSum = 0;
  int64_t reordered = 0;
  int64_t burstMax = 0;
  int64_t lagSum = 0;
  int64_t trimSum = 0;
  int64_t overflowSum = 0;
  for (const Json& sender : senderMaps) {
    if (boolAt(sender, "isActive")) ++active;
    jitterSum += numberAt(sender, "jitterMs");
    lossSum += numberAt(sender, "lossPct");
    reordered += intAt(sender, "reorderedPackets");
    burstMax = std::max(burstMax, intAt(sender, "maxBurstLoss"));
    lagSum += intAt(sender, "playoutLagMs");
    trimSum += intAt(sender, "trimDrops");
    overflowSum += intAt(sender, "overflows");
  }
  // The larger of the expected and the reported count: 3 expected with 1 map gives 3, and a
  // negative expectation counts as 0.
  const int x = std::max(std::max(0, totals.expectedRemoteSenders), n);
  Json m = Json::object();
  m["transport_metrics_source"] = "quic_media";
  m["route"] = "quic_datagram";
  m["candidate_type"] = "quic_datagram";
  // A single active sender brings this to 0; it isn't a count of the silent ones, which is
  // quic_idle_senders.
  m["no_inbound_rtp_peers"] = active > 0 ? 0 : std::clamp(x, 0, 64);
  // The divisor is at least 1, so an empty conference yields 0 instead of dividing by zero.
  m["jitter_ms"] = SenderNetworkMonitor::roundTo2(jitterSum / std::max(n, 1));
  m["packet_loss_pct"] = SenderNetworkMonitor::roundTo2(lossSum / std::max(n, 1));
  m["reordered_packets"] = reordered;
  m["burst_loss_max"] = burstMax;
  m["quic_sender_count"] = x;
  m["quic_active_senders"] = active;
  m["quic_idle_senders"] = std::max(x - active, 0);
  // Integer division drops the fraction: a lag sum of 50 over 3 senders gives 16.
  m["quic_playout_lag_ms"] = n > 0 ? lagSum / n : 0;
  m["quic_trim_ratio"] = totals.rxCount > 0 ? double(trimSum) / double(totals.rxCount) : 0.0;
  m["quic_overflow_events"] = overflowSum;
  m["quic_conference_mixed_frames"] = totals.mixedFrames;
  m["quic_conference_plc_frames"] = totals.plcFrames;
  m["quic_sender_stats"] = senderMaps;
  return m;
}

}  // namespace tamrix
