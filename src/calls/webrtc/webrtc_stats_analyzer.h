#pragma once

#include "calls/webrtc/webrtc_stats_report.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace tamrix {

class RemoteLoggerService;

// The measuring side of the WebRTC path: quality scores, the network telemetry summary, inbound
// audio metrics and the periodic statistics log, all worked out from W3C statistics reports. It
// keeps the little per-peer state those need (the audio energy seen last, the selected pair logged
// last); the service hands it each peer's reports. A field of an unexpected type throws.
class WebRtcStatsAnalyzer {
public:
  explicit WebRtcStatsAnalyzer(RemoteLoggerService& remote) : _remote(remote) {}

  // Simplified E-model: R = 93.2 − 2.5·loss% − 0.5·jitter ms − 0.02·RTT ms (0..100), mapped to MOS
  // by ITU-T G.107 (1..5).
  static double mos(double lossPct, double jitterMs, double rttMs);
  static QString mosLabel(double mos);
  // The MOS of one peer's reports (RTT 100 ms without a succeeded pair); logs the call quality line.
  double qualityScore(int peerUserId, const WebRtcStatsReports& reports) const;

  // The level from "audioLevel", else the RMS since the previous computation from the running
  // energy and duration (over the stream's life when there is no usable previous one).
  std::optional<double> inboundAudioLevel(int peerUserId, const Json& values);
  InboundAudioMetrics inboundAudioMetrics(int peerUserId, const WebRtcStatsReports& reports);

  // Adds one peer to a summary being gathered.
  struct SummaryAccumulator {
    int peerCount = 0;
    std::vector<double> rtt, jitter, loss, levels;
    int silentPeers = 0;
    int noInboundPeers = 0;
  };
  void accumulate(int peerUserId, const WebRtcStatsReports& reports, SummaryAccumulator& into);
  static Json summary(const SummaryAccumulator& gathered, double meanMos, std::chrono::milliseconds interval);

  // One pass of the statistics log for one peer: the console line, the remote "WebRTC Stats" event
  // (at most once per 10 s unless a threshold is crossed), the first selected pair and its changes.
  void logPass(int peerUserId, const WebRtcStatsReports& reports, std::optional<QDateTime> createdAt,
               const QDateTime& now);

  std::optional<QString> lastSelectedPairSignature(int peerUserId) const;
  // What a new or closed peer connection forgets; the audio energy marks stay.
  void forgetPeer(int peerUserId);
  void clearSignatures() { _signatures.clear(); }

  static QString candidateType(const Json* values);
  // A flag that is the boolean true, or a text that trimmed and lower-cased reads "true" or "1".
  static bool truthy(const Json& value);

private:
  RemoteLoggerService& _remote;
  QHash<int, double> _lastEnergy;
  QHash<int, double> _lastDuration;
  QHash<int, QString> _signatures;
  QSet<int> _firstPairLogged;
  QHash<int, QDateTime> _lastEvent;
};

}  // namespace tamrix
