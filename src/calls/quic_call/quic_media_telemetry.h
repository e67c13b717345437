#pragma once

#include "calls/quic_call/sender_network_monitor.h"
#include "core/json.h"

namespace tamrix {

// The two readings of a conference's sender maps: the receive quality the statistics report
// ("rxLossPct" and its siblings) and the QoS telemetry summary the call core merges over the
// WebRTC one. They weigh the senders differently on purpose: the statistics leave out a sender
// that never delivered and lost nothing, the summary counts every sender.
class QuicMediaTelemetry {
public:
  // Loss averaged over senders that delivered or lost something, the largest jitter and burst,
  // the sum of reorders; loss and jitter to two decimals.
  static SenderNetworkMonitor::Snapshot aggregateRx(const Json& senderMaps);

  struct ConferenceTotals {
    int expectedRemoteSenders = 0;
    int rxCount = 0;
    int mixedFrames = 0;
    int plcFrames = 0;
  };
  // The summary's keys in the order the telemetry writes them.
  static Json conferenceSummary(const Json& senderMaps, const ConferenceTotals& totals);

  // Readers of maps whose values may be missing: numbers read as 0, flags as false.
  static double numberAt(const Json& map, const char* key);
  static int64_t intAt(const Json& map, const char* key);
  static bool boolAt(const Json& map, const char* key);
};

}  // namespace tamrix
