#pragma once

#include "core/json.h"

#include <QString>

#include <vector>

namespace tamrix {

// One W3C statistics report of a peer connection: its type ("inbound-rtp", "candidate-pair" …),
// its id and its values under the W3C field names.
struct WebRtcStatsReport {
  QString type;
  QString id;
  Json values = Json::object();
};
using WebRtcStatsReports = std::vector<WebRtcStatsReport>;

// What the start-up audio probe and the reconnect decisions read of one peer's inbound audio.
struct InboundAudioMetrics {
  qint64 bytesReceived = 0;
  qint64 packetsReceived = 0;
  std::optional<double> audioLevel;  // 0..1
  bool operator==(const InboundAudioMetrics&) const = default;
};

}  // namespace tamrix
