#pragma once

#include "calls/webrtc/webrtc_stats_analyzer.h"
#include "calls/webrtc/webrtc_stats_report.h"
#include "core/json.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <map>
#include <optional>
#include <vector>

namespace tamrix {

class Clock;
class ClockTimer;
class RemoteLoggerService;
class WebRtcPeerRegistry;

// The measuring side of the call's connections: each peer's statistics read from webrtcbin in
// their W3C form (with the inbound audio measured after decoding), and what `WebRtcStatsAnalyzer`
// works out of them: quality scores, the network telemetry summary, inbound audio metrics, and
// the periodic statistics log on its timer.
class WebRtcStatsReader : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kDefaultInterval{4000};

  WebRtcStatsReader(WebRtcPeerRegistry& peers, Clock& clock, RemoteLoggerService& remote, QObject* parent = nullptr);
  ~WebRtcStatsReader() override;

  // The peer's reports; throws without a connection or when webrtcbin gives none.
  QCoro::Task<WebRtcStatsReports> reportsForPeer(int peer);
  QCoro::Task<std::map<int, double>> qualityScores();
  QCoro::Task<Json> telemetrySummary();
  QCoro::Task<std::optional<InboundAudioMetrics>> inboundAudioMetrics(int peer);
  QCoro::Task<std::optional<double>> inboundAudioLevel(int peer);

  void enableLogging(bool enabled, std::optional<std::chrono::milliseconds> interval);
  std::chrono::milliseconds interval() const { return _interval; }
  QCoro::Task<void> logPass();
  std::optional<QString> lastSelectedPairSignature(int peer) const;
  // What a new or closed connection of the peer forgets.
  void forgetPeer(int peer) { _analyzer.forgetPeer(peer); }
  // The call ended: the log's timer stopped (nothing logged) and the selected pairs forgotten.
  void stop();

private:
  void _stopTimer();

  WebRtcPeerRegistry& _peers;
  Clock& _clock;
  WebRtcStatsAnalyzer _analyzer;
  std::chrono::milliseconds _interval = kDefaultInterval;
  QPointer<ClockTimer> _timer;
  // Statistics passes the timer started (they own their coroutines until they end).
  std::vector<QCoro::Task<void>> _passes;
};

}  // namespace tamrix
