/*
 * Reads each peer's statistics from webrtcbin, turns them into reports under W3C field names and
 * has the analyzer score, sum up or log them. The scores, the summary, the audio metrics and the
 * log pass all get their data from reportsForPeer, one peer after another. A peer, or this reader
 * itself, can go away while a coroutine is suspended. Code after a wait therefore checks a
 * QPointer to the reader before it touches members, and looks a peer up again instead of keeping
 * the pointer. reportsForPeer throws on failure; the coroutines that loop over peers log a warning
 * instead and keep what they have gathered.
 */
#include "calls/webrtc/webrtc_stats_reader.h"

#include "calls/webrtc/gst_promise_wait.h"
#include "calls/webrtc/webrtc_peer.h"
#include "calls/webrtc/webrtc_peer_registry.h"
#include "calls/webrtc/webrtc_selected_candidate_pair.h"
#include "core/clock.h"
#include "logging/leveled_logger.h"

#include <QRegularExpression>

#include <gst/webrtc/webrtc.h>

namespace tamrix {
namespace {

const LeveledLogger& logger() {
  static const LeveledLogger log(QStringLiteral("WebRTCService"));
  return log;
}

// "bytes-received" → "bytesReceived".
std::string w3cName(const char* gstName) {
  std::string out;
  // A separator is dropped and only raises the next character, so a run of separators acts as one
  // and a trailing one vanishes. Names without any pass through unchanged.
  bool upper = false;
  for (const char* c = gstName; *c; ++c) {
    if (*c == '-' || *c == '_') {
      upper = true;
      continue;
    }
    out.push_back(upper ? char(std::toupper(static_cast<unsigned char>(*c))) : *c);
    upper = false;
  }
  return out;
}

// Maps the scalar GValue types to JSON, widening integers to 64 bits where needed. A type outside
// this list, such as a nested structure, gives null, which reportsForPeer takes as the sign to
// leave the field out.
Json jsonOf(const GValue* value) {
  const GType type = G_VALUE_TYPE(value);
  if (type == G_TYPE_INT) return g_value_get_int(value);
  if (type == G_TYPE_UINT) return qint64(g_value_get_uint(value));
  if (type == G_TYPE_INT64) return qint64(g_value_get_int64(value));
  if (type == G_TYPE_UINT64) return qint64(g_value_get_uint64(value));
  if (type == G_TYPE_LONG) return qint64(g_value_get_long(value));
  if (type == G_TYPE_ULONG) return qint64(g_value_get_ulong(value));
  if (type == G_TYPE_DOUBLE) return g_value_get_double(value);
  if (type == G_TYPE_FLOAT) return double(g_value_get_float(value));
  if (type == G_TYPE_BOOLEAN) return bool(g_value_get_boolean(value));
  // A string GValue may hold a null pointer, from which std::string must not be built; it becomes
  // empty text and so still appears in the report.
  if (type == G_TYPE_STRING) return std::string(g_value_get_string(value) ? g_value_get_string(value) : "");
  if (G_TYPE_IS_ENUM(type)) {
    // The class reference keeps the enum's value table alive while the nick is read; the nick is
    // copied into the JSON before the reference is released. A number the enum doesn't know is
    // kept as that number.
    GEnumClass* klass = G_ENUM_CLASS(g_type_class_ref(type));
    GEnumValue* e = g_enum_get_value(klass, g_value_get_enum(value));
    Json out = e ? Json(std::string(e->value_nick)) : Json(g_value_get_enum(value));
    g_type_class_unref(klass);
    return out;
  }
  return Json();
}

// These names are what the rest of the code compares report types with, including the "-rtp"
// ending that picks out the stream reports, so a changed spelling would silently drop reports
// there.
const char* w3cType(int type) {
  switch (type) {
    case GST_WEBRTC_STATS_CODEC:
      return "codec";
    case GST_WEBRTC_STATS_INBOUND_RTP:
      return "inbound-rtp";
    case GST_WEBRTC_STATS_OUTBOUND_RTP:
      return "outbound-rtp";
    case GST_WEBRTC_STATS_REMOTE_INBOUND_RTP:
      return "remote-inbound-rtp";
    case GST_WEBRTC_STATS_REMOTE_OUTBOUND_RTP:
      return "remote-outbound-rtp";
    case GST_WEBRTC_STATS_CSRC:
      return "csrc";
    case GST_WEBRTC_STATS_PEER_CONNECTION:
      return "peer-connection";
    case GST_WEBRTC_STATS_DATA_CHANNEL:
      return "data-channel";
    case GST_WEBRTC_STATS_STREAM:
      return "stream";
    case GST_WEBRTC_STATS_TRANSPORT:
      return "transport";
    case GST_WEBRTC_STATS_CANDIDATE_PAIR:
      return "candidate-pair";
    case GST_WEBRTC_STATS_LOCAL_CANDIDATE:
      return "local-candidate";
    case GST_WEBRTC_STATS_REMOTE_CANDIDATE:
      return "remote-candidate";
    case GST_WEBRTC_STATS_CERTIFICATE:
      return "certificate";
  }
  // Also reached with type 0, the caller's initial value when a structure has no "type" field, as
  // the GStreamer enum starts at 1.
  return "unknown";
}

}  // namespace

WebRtcStatsReader::WebRtcStatsReader(WebRtcPeerRegistry& peers, Clock& clock, RemoteLoggerService& remote,
                                     QObject* parent)
    : QObject(parent), _peers(peers), _clock(clock), _analyzer(remote) {}

WebRtcStatsReader::~WebRtcStatsReader() = default;

// Asks webrtcbin for its statistics, converts each nested structure to a report and then fills in
// values from the peer's own state. That last step needs the same connection to be still there;
// otherwise the reports are returned as webrtcbin gave them.
QCoro::Task<WebRtcStatsReports> WebRtcStatsReader::reportsForPeer(int peerId) {
  WebRtcPeer* peer = _peers.find(peerId);
  if (!peer) throw std::runtime_error(QStringLiteral("PeerConnection null for peer=%1").arg(peerId).toStdString());
  // The peer id can come to stand for a new connection during the wait; the generation tells the
  // two apart afterwards.
  const quint64 generation = peer->generation;
  // The peer may be removed while the coroutine is suspended, so the element gets a reference of
  // its own until the reply has come.
  GstElement* webrtc = GST_ELEMENT(gst_object_ref(peer->webrtc));
  QPointer<WebRtcStatsReader> self(this);
  GstPromiseWait stats;
  // The null pad asks for the statistics of the whole connection rather than of one pad.
  g_signal_emit_by_name(webrtc, "get-stats", nullptr, stats.promise());
  co_await stats.wait();
  gst_object_unref(webrtc);
  if (!stats.reply()) throw std::runtime_error(("getStats failed: " + stats.errorText()).toStdString());
  WebRtcStatsReports reports;
  const GstStructure* all = stats.reply();
  const int fields = gst_structure_n_fields(all);
  for (int i = 0; i < fields; ++i) {
    const GValue* value = gst_structure_get_value(all, gst_structure_nth_field_name(all, i));
    // Only nested structures are reports; other fields of the reply are passed over.
    if (!GST_VALUE_HOLDS_STRUCTURE(value)) continue;
    const GstStructure* s = gst_value_get_structure(value);
    WebRtcStatsReport report;
    GstWebRTCStatsType type{};
    gst_structure_get(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr);
    report.type = QString::fromLatin1(w3cType(type));
    report.id = QString::fromUtf8(gst_structure_get_string(s, "id"));
    for (int f = 0; f < gst_structure_n_fields(s); ++f) {
      const char* name = gst_structure_nth_field_name(s, f);
      // Both are already held in the report's own members and would otherwise appear twice.
      if (!g_strcmp0(name, "type") || !g_strcmp0(name, "id")) continue;
      Json v = jsonOf(gst_structure_get_value(s, name));
      if (!v.is_null()) report.values[w3cName(name)] = std::move(v);
    }
    reports.push_back(std::move(report));
  }
  // Placed ahead of the early returns, so reports that miss the additions below have still been
  // through this step.
  WebRtcSelectedCandidatePair::mark(reports);
  if (!self) co_return reports;
  peer = _peers.find(peerId);
  // A different generation means that the descriptions and audio totals found here belong to
  // another connection than the reports.
  if (!peer || peer->generation != generation) co_return reports;
  // webrtcbin 1.22 gives every stream of a bundle the kind and codec of the first: the kind
  // follows from the a=ssrc lines of the descriptions instead. The inbound level is measured after
  // decoding.
  QHash<qint64, QString> kindOfSsrc;
  // Splitting at "\nm=" leaves the session part as section 0, hence the start at 1, and each
  // further section begins with its kind: "audio 9 UDP/TLS/RTP/SAVPF 111" gives "audio". The
  // remote description comes second, so its kind wins if both name the same SSRC.
  for (const QString* sdp : {&peer->localSdp, &peer->remoteSdp}) {
    const QStringList sections = sdp->split(QStringLiteral("\nm="));
    for (qsizetype i = 1; i < sections.size(); ++i) {
      const QString kind = sections[i].section(QLatin1Char(' '), 0, 0);
      static const QRegularExpression ssrcLine(QStringLiteral(R"(a=ssrc:(\d+))"));
      auto lines = ssrcLine.globalMatch(sections[i]);
      while (lines.hasNext()) kindOfSsrc.insert(lines.next().captured(1).toLongLong(), kind);
    }
  }
  for (auto& r : reports) {
    // The ending also matches the remote-inbound and remote-outbound reports. An SSRC found in
    // neither description leaves the reported kind as it was.
    if (r.type.endsWith(QLatin1String("-rtp")) && r.values.contains("ssrc") && r.values["ssrc"].is_number_integer()) {
      const QString kind = kindOfSsrc.value(r.values["ssrc"].get<qint64>());
      if (!kind.isEmpty()) r.values["kind"] = toStd(kind);
    }
    // Runs after the kind was corrected above, as it depends on it. A level counts as current for
    // under 1000 ms: one measured at 5000 is used at 5999 but not at 6000. A level that webrtcbin
    // reported itself is kept.
    if (r.type == QLatin1String("inbound-rtp") && r.values["kind"] == "audio" && peer->inboundLevel &&
        steadyMs() - peer->inboundLevelAtMs < 1000 && !r.values.contains("audioLevel")) {
      r.values["audioLevel"] = *peer->inboundLevel;
    }
    // The decoded audio's totals go with a current level only: a reader of the level falls back
    // on them without one, and would take a stopped stream's totals for audio still coming.
    if (r.type == QLatin1String("inbound-rtp") && r.values["kind"] == "audio" && peer->inboundLevel &&
        steadyMs() - peer->inboundLevelAtMs < 1000 && !r.values.contains("totalSamplesDuration")) {
      r.values["totalAudioEnergy"] = peer->inboundAudioEnergy;
      r.values["totalSamplesDuration"] = peer->inboundAudioSeconds;
    }
    if (r.type == QLatin1String("inbound-rtp") && r.values["kind"] == "video" && !r.values.contains("framesDecoded")) {
      r.values["framesDecoded"] = qint64(peer->videoFramesDecoded->load());
    }
  }
  co_return reports;
}

// A throw for one peer ends the loop, but scores already worked out are returned: with peers 1, 2
// and 3 and a failure at 2, the map holds only peer 1.
QCoro::Task<std::map<int, double>> WebRtcStatsReader::qualityScores() {
  std::map<int, double> scores;
  QPointer<WebRtcStatsReader> self(this);
  // The loop runs over a copy of the ids because connections can come and go during each wait. The
  // lookup below skips those gone by their turn, for which reportsForPeer would throw.
  const std::vector<int> peers = _peers.ids();
  try {
    for (int peer : peers) {
      if (!self) break;
      if (!_peers.find(peer)) continue;
      WebRtcStatsReports reports = co_await reportsForPeer(peer);
      if (!self) break;
      scores[peer] = _analyzer.qualityScore(peer, reports);
    }
  } catch (const std::exception& e) {
    logger().warning(QStringLiteral("⚠️ Error calculating call quality: %1").arg(QString::fromUtf8(e.what())));
  }
  co_return scores;
}

// Gathers the peers' reports first, then has qualityScores read them afresh for the mean MOS. An
// empty object means no peers, or that the reader went away on the way.
QCoro::Task<Json> WebRtcStatsReader::telemetrySummary() {
  if (_peers.empty()) co_return Json::object();
  QPointer<WebRtcStatsReader> self(this);
  WebRtcStatsAnalyzer::SummaryAccumulator gathered;
  // Counts each registered connection, also those skipped below because no answer has been applied
  // yet.
  gathered.peerCount = int(_peers.size());
  const std::vector<int> peers = _peers.ids();
  try {
    for (int peer : peers) {
      if (!self) co_return Json::object();
      // A connection still waiting for the peer's answer can carry nothing yet: counted among the
      // peers without inbound RTP, a group member that has not answered would read as a broken
      // path and restart the others' working ones.
      const WebRtcPeer* connection = _peers.find(peer);
      if (!connection || !connection->remoteApplied) continue;
      WebRtcStatsReports reports = co_await reportsForPeer(peer);
      if (!self) co_return Json::object();
      _analyzer.accumulate(peer, reports, gathered);
    }
  } catch (const std::exception& e) {
    logger().warning(
        QStringLiteral("⚠️ collectNetworkTelemetrySummary error: %1").arg(QString::fromUtf8(e.what())));
  }
  // The exception may have come after the reader was destroyed, and qualityScores needs a living
  // one.
  if (!self) co_return Json::object();
  std::map<int, double> scores = co_await qualityScores();
  double mos = 0;
  for (const auto& [peer, score] : scores) mos += score;
  // Scores of 4.0 and 3.0 give 3.5; without scores the mean stays 0, and the check avoids dividing
  // by zero.
  if (!scores.empty()) mos /= double(scores.size());
  if (!self) co_return Json::object();
  Json summary = WebRtcStatsAnalyzer::summary(gathered, mos, _interval);
  co_return summary;
}

// An unknown peer, a failed read and a reader destroyed during the wait all give nullopt, so
// callers need not handle exceptions from the reading.
QCoro::Task<std::optional<InboundAudioMetrics>> WebRtcStatsReader::inboundAudioMetrics(int peer) {
  if (!_peers.find(peer)) co_return std::nullopt;
  QPointer<WebRtcStatsReader> self(this);
  std::optional<InboundAudioMetrics> metrics;
  try {
    WebRtcStatsReports reports = co_await reportsForPeer(peer);
    if (self) metrics = _analyzer.inboundAudioMetrics(peer, reports);
  } catch (const std::exception&) {
    metrics.reset();
  }
  co_return metrics;
}

QCoro::Task<std::optional<double>> WebRtcStatsReader::inboundAudioLevel(int peer) {
  std::optional<InboundAudioMetrics> metrics = co_await inboundAudioMetrics(peer);
  // No metrics and metrics without a level look the same to the caller: nullopt.
  std::optional<double> level = metrics ? metrics->audioLevel : std::nullopt;
  co_return level;
}

void WebRtcStatsReader::enableLogging(bool enabled, std::optional<std::chrono::milliseconds> interval) {
  // Stopping first means that a repeated call replaces the timer instead of adding a second one.
  _stopTimer();
  // An interval of 500 ms or less is ignored and the earlier one stays. A valid one is stored even
  // when logging is being disabled, and telemetrySummary passes it on too.
  if (interval && *interval > std::chrono::milliseconds(500)) _interval = *interval;
  if (!enabled) {
    logger().info(QStringLiteral("📊 Stats logging disabled"));
    return;
  }
  logger().info(QStringLiteral("📊 Stats logging enabled (%1s)").arg(_interval.count() / 1000));
  _timer = _clock.createTimer(this);
  _timer->setSingleShot(false);
  connect(_timer, &ClockTimer::timeout, this, [this] {
    // Finished passes are dropped at each tick so the list doesn't grow. A pass slower than the
    // interval stays in it while the next one runs alongside.
    std::erase_if(_passes, [](const QCoro::Task<void>& pass) { return pass.isReady(); });
    _passes.push_back(logPass());
  });
  _timer->start(_interval);
}

QCoro::Task<void> WebRtcStatsReader::logPass() {
  QPointer<WebRtcStatsReader> self(this);
  const std::vector<int> peers = _peers.ids();
  try {
    for (int peer : peers) {
      if (!self) co_return;
      WebRtcPeer* p = _peers.find(peer);
      if (!p) continue;
      // Copied before the wait, since the peer pointer may no longer be valid after it.
      const std::optional<QDateTime> createdAt = p->createdAt;
      WebRtcStatsReports reports = co_await reportsForPeer(peer);
      if (!self) co_return;
      _analyzer.logPass(peer, reports, createdAt, _clock.nowUtc());
      // The reports are logged even if the peer has gone meanwhile; only the line below needs its
      // live state.
      p = _peers.find(peer);
      if (!p) continue;
      // Where a peer's audio stops, on the way out or in: each RTP stream webrtcbin reports, by
      // SSRC, and the buffers each local track's branch took from its capture and handed on.
      QStringList rtp;
      for (const auto& r : reports) {
        if (!r.type.endsWith(QLatin1String("-rtp"))) continue;
        // dump() writes JSON, so text keeps its quotes: an inbound stream may read ssrc=1234
        // kind="audio" rx=50 tx=-, where the dash marks a missing field.
        const auto valueOf = [&r](const char* key) {
          return r.values.contains(key) ? toQString(r.values.at(key).dump()) : QStringLiteral("-");
        };
        rtp.append(
            QStringLiteral("%1 ssrc=%2 kind=%3 rx=%4 tx=%5")
                .arg(r.type, valueOf("ssrc"), valueOf("kind"), valueOf("packetsReceived"), valueOf("packetsSent")));
      }
      QStringList branches;
      for (const auto& out : p->outbound)
        branches.append(
            QStringLiteral("%1 in=%2 out=%3").arg(out.kind).arg(out.buffersIn->load()).arg(out.packetsOut->load()));
      // An age of -1 means that no inbound level has been measured for this peer.
      logger().fine(QStringLiteral("📊[%1] RTP: %2 | branches: %3 | level_age_ms=%4")
                        .arg(peer)
                        .arg(rtp.join(QStringLiteral("; ")), branches.join(QStringLiteral("; ")))
                        .arg(p->inboundLevel ? steadyMs() - p->inboundLevelAtMs : -1));
    }
  } catch (const std::exception& e) {
    logger().warning(QStringLiteral("⚠️ Error getting stats: %1").arg(QString::fromUtf8(e.what())));
  }
}

std::optional<QString> WebRtcStatsReader::lastSelectedPairSignature(int peer) const {
  return _analyzer.lastSelectedPairSignature(peer);
}

// The QPointer turns null on deletion, so a second call does nothing. Passes already started are
// not cancelled here.
void WebRtcStatsReader::_stopTimer() {
  if (_timer) {
    _timer->stop();
    delete _timer.data();
  }
}

// The chosen interval outlives the call, so enabling the log again without one uses it.
void WebRtcStatsReader::stop() {
  _stopTimer();
  _analyzer.clearSignatures();
}

}  // namespace tamrix
