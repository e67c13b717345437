#pragma once

#include "core/json.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace tamrix {

// The pieces of the two quality streams that are plain functions of what the call holds: the
// route and candidate-type hints from the peers' selected ICE pairs, the counts over the per-peer
// signal maps, and the snapshot map of the QUIC media counters.
class CallQosReport {
public:
  using SignalMap = std::map<int64_t, QDateTime>;

  // The peers' last selected candidate pair signatures ("host->srflx/udp/wifi"), in peer order.
  static QString resolveCandidateTypeHint(const std::vector<QString>& signatures);
  static QString resolveTransportRouteHint(const std::vector<QString>& signatures);

  // Drops the entries older than 180 s for good, then counts those at most 45 s old.
  static int countRecentSignals(SignalMap& map, const QDateTime& now);
  static int countSignalsInWindow(const SignalMap& map, const std::optional<QDateTime>& start,
                                  const std::optional<QDateTime>& untilExclusive);
  static int countWithin(const SignalMap& map, const QDateTime& now, int64_t withinMs);

  // The QUIC video service of the call as the snapshot reads it.
  struct VideoFacts {
    int bitrateKbps = 0;
    int qualityIndex = 0;
    int txFrames = 0;
    int rxFrames = 0;
    bool active = false;
    Json telemetry = Json::object();  // the pipeline timings and init flags
  };
  struct SnapshotFacts {
    QString callId;
    int64_t userId = 0;
    int64_t peerUserId = 0;
    bool withVideo = false;
    bool isHost = false;
    bool group = false;
    bool e2ee = false;
    // The QUIC media service's statistics map; null without one.
    Json stats;
    // Whether QUIC media carries the call; otherwise its media is WebRTC.
    bool quicMediaCarriesCall = false;
    // The media connection's round trip from the QUIC layer; 0 when unknown.
    double mediaRttMs = 0;
    std::optional<VideoFacts> video;
    bool quicVideoEnabled = false;
    bool warmupApplied = false;
    // The call audio manager's debug snapshot.
    Json audio = Json::object();
  };
  static Json buildQosSnapshot(const SnapshotFacts& facts);

  // "480p", "540p", "720p" for the levels 0 to 2, "unknown" above.
  static QString videoResolutionLabel(int level);
};

}  // namespace tamrix
