/*
 * Turns the WebRTC statistics reports of a call's peers into quality scores, an inbound audio
 * level, a call summary, log lines and remote events. The field readers at the top separate a
 * missing value from one of the wrong type: the strict ones throw, so callers of the methods that
 * use them must expect std::runtime_error. For a summary, accumulate adds one peer at a time to a
 * shared accumulator, and summary then averages what was gathered. logPass takes one peer's
 * reports per pass and compares them with what it stored for that peer, to decide what is worth
 * reporting again. The audio level also depends on earlier calls, because it is derived from the
 * growth of running totals kept per peer.
 */
#include "calls/webrtc/webrtc_stats_analyzer.h"

#include "logging/leveled_logger.h"
#include "logging/remote_logger_service.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace tamrix {
namespace {

// Built on first use, which avoids depending on the order in which static objects of other source
// files are initialised.
const LeveledLogger& logger() {
  static const LeveledLogger log(QStringLiteral("WebRTCService"));
  return log;
}

// A JSON null counts as absent, and so does any field of a value that is not an object. The
// pointer leads into `values`, so it must not outlive it or a change to it.
const Json* field(const Json& values, const char* name) {
  if (!values.is_object()) return nullptr;
  auto it = values.find(name);
  if (it == values.end() || it->is_null()) return nullptr;
  return &*it;
}

// Absent gives nullopt, but a present value of the wrong type throws: 12 and 12.0 both give 12,
// while 12.5 and the text "12" throw.
std::optional<qint64> intField(const Json& values, const char* name) {
  const Json* v = field(values, name);
  if (!v) return std::nullopt;
  if (v->is_number_integer()) return v->get<qint64>();
  // A whole double (GStreamer hands some counters as doubles) still counts.
  if (v->is_number_float() && std::floor(v->get<double>()) == v->get<double>()) {
    return static_cast<qint64>(v->get<double>());
  }
  throw std::runtime_error(std::string("field ") + name + " is not an integer");
}

std::optional<double> numberField(const Json& values, const char* name) {
  const Json* v = field(values, name);
  if (!v) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  throw std::runtime_error(std::string("field ") + name + " is not a number");
}

// A number, or a text that reads as one; nullopt for anything else (never throws).
std::optional<double> lenientNumber(const Json& values, const char* name) {
  const Json* v = field(values, name);
  if (!v) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) {
    bool ok = false;
    const double d = toQString(v->get<std::string>()).trimmed().toDouble(&ok);
    if (ok) return d;
  }
  return std::nullopt;
}

// Non-text values come back in their JSON form, so a port given as the number 5000 reads "5000"
// like one given as text. A missing field and an empty text both give an empty string, and callers
// treat the two alike.
QString textField(const Json& values, const char* name) {
  const Json* v = field(values, name);
  if (!v) return {};
  if (v->is_string()) return toQString(v->get<std::string>());
  return toQString(v->dump());
}

bool isKind(const WebRtcStatsReport& r, const char* type, const char* kind) {
  return r.type == QLatin1String(type) && textField(r.values, "kind") == QLatin1String(kind);
}

// Several pairs of one connection can be in this state at once, so a match does not mean that the
// pair carries the media; logPass checks further flags for that.
bool succeededPair(const WebRtcStatsReport& r) {
  return r.type == QLatin1String("candidate-pair") && textField(r.values, "state") == QLatin1String("succeeded");
}

// The empty case avoids 0/0, which would put NaN into the summary. A mean of 0 can therefore also
// mean that nothing was measured.
double mean(const std::vector<double>& values) {
  if (values.empty()) return 0;
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

// Rounds by way of decimal text, so 3.14159 with 2 decimals becomes the double nearest to 3.14.
double rounded(double value, int decimals) { return QString::number(value, 'f', decimals).toDouble(); }

// A missing value becomes JSON null, so its key stays in the event instead of disappearing.
Json optionalJson(const std::optional<qint64>& v) { return v ? Json(*v) : Json(); }
Json optionalJson(const std::optional<double>& v) { return v ? Json(*v) : Json(); }

}  // namespace

// Loss is in percent, the two times in milliseconds. With 2% loss, 20 ms jitter and 100 ms round
// trip, r = 93.2 - 5 - 10 - 2 = 76.2, and the result is about 3.87.
double WebRtcStatsAnalyzer::mos(double lossPct, double jitterMs, double rttMs) {
  const double r = std::clamp(93.2 - 2.5 * lossPct - 0.5 * jitterMs - 0.02 * rttMs, 0.0, 100.0);
  // The cubic term is negative for r between 0 and 60 and can pull the sum just under 1: r = 5
  // gives 1 + 0.175 - 0.183 = 0.992, which the clamp lifts to 1.
  return std::clamp(1 + 0.035 * r + 0.000007 * r * (r - 60) * (100 - r), 1.0, 5.0);
}

QString WebRtcStatsAnalyzer::mosLabel(double mos) {
  if (mos >= 4.0) return QStringLiteral("🟢 Отлично");
  if (mos >= 3.5) return QStringLiteral("🟡 Хорошо");
  if (mos >= 3.0) return QStringLiteral("🟠 Удовлетворительно");
  return QStringLiteral("🔴 Плохо");
}

// Scores one peer from a single set of reports, without touching stored state. If several reports
// match, the last one supplies the value.
double WebRtcStatsAnalyzer::qualityScore(int peerUserId, const WebRtcStatsReports& reports) const {
  qint64 lost = 0;
  qint64 received = 0;
  std::optional<double> jitter;
  std::optional<qint64> rtt;
  for (const WebRtcStatsReport& r : reports) {
    if (isKind(r, "inbound-rtp", "audio")) {
      lost = intField(r.values, "packetsLost").value_or(0);
      received = intField(r.values, "packetsReceived").value_or(0);
      jitter = numberField(r.values, "jitter");
    } else if (succeededPair(r)) {
      // Seconds become whole milliseconds with the fraction cut off, so 0.0456 gives 45. Unlike
      // accumulate and logPass, this read throws when the field is present but not a number.
      if (auto current = numberField(r.values, "currentRoundTripTime")) rtt = static_cast<qint64>(*current * 1000);
    }
  }
  // 5 lost and 95 received give 5%. With nothing received the loss counts as 0, whatever
  // packetsLost says.
  const double lossPct = received >= 1 ? double(lost) / double(lost + received) * 100 : 0;
  // An unknown round trip counts as 100 ms and unknown jitter as 0. Empty reports thus score
  // mos(0, 0, 100), about 4.37, so a high score does not prove that audio arrives.
  const double score = mos(lossPct, jitter.value_or(0) * 1000, double(rtt.value_or(100)));
  logger().info(QStringLiteral("📊[%1] Call Quality: MOS=%2 (%3)")
                    .arg(peerUserId)
                    .arg(QString::number(score, 'f', 2), mosLabel(score)));
  return score;
}

// Prefers a level given directly, as a number or numeric text, and returns it unclamped without
// updating the stored totals. Otherwise it derives the level from the energy and duration totals,
// which it stores for the next call, so calling it has an effect on later results.
std::optional<double> WebRtcStatsAnalyzer::inboundAudioLevel(int peerUserId, const Json& values) {
  if (const Json* level = field(values, "audioLevel")) {
    if (level->is_number()) return level->get<double>();
    if (level->is_string()) {
      bool ok = false;
      const double d = toQString(level->get<std::string>()).trimmed().toDouble(&ok);
      if (ok) return d;
    }
  }
  const auto energy = lenientNumber(values, "totalAudioEnergy");
  const auto duration = lenientNumber(values, "totalSamplesDuration");
  if (!energy || !duration || *duration <= 0) return std::nullopt;
  // The earlier totals must be read before the inserts below replace them, or both differences
  // would be 0.
  const auto previousEnergy =
      _lastEnergy.contains(peerUserId) ? std::optional(_lastEnergy.value(peerUserId)) : std::nullopt;
  const auto previousDuration =
      _lastDuration.contains(peerUserId) ? std::optional(_lastDuration.value(peerUserId)) : std::nullopt;
  _lastEnergy.insert(peerUserId, *energy);
  _lastDuration.insert(peerUserId, *duration);
  // Energy is the squared level times seconds, so the root of its growth per second is the level
  // since the last call. Going from 0.50 at 10 s to 0.54 at 11 s gives sqrt(0.04 / 1) = 0.2.
  // Duration must have grown, which rules out a division by zero, and totals that fell, as after a
  // restart of the counters, are not compared.
  if (previousEnergy && previousDuration && *energy - *previousEnergy >= 0 && *duration - *previousDuration > 0) {
    return std::clamp(std::sqrt((*energy - *previousEnergy) / (*duration - *previousDuration)), 0.0, 1.0);
  }
  // The average over the whole totals, used on the first call, after a counter went back, and when
  // the duration has not moved. A second call with the same reports therefore gets this average
  // rather than the recent level.
  return std::clamp(std::sqrt(*energy / *duration), 0.0, 1.0);
}

InboundAudioMetrics WebRtcStatsAnalyzer::inboundAudioMetrics(int peerUserId, const WebRtcStatsReports& reports) {
  InboundAudioMetrics metrics;
  bool first = true;
  for (const WebRtcStatsReport& r : reports) {
    if (!isKind(r, "inbound-rtp", "audio")) continue;
    if (auto bytes = intField(r.values, "bytesReceived")) metrics.bytesReceived = *bytes;
    if (auto packets = intField(r.values, "packetsReceived")) metrics.packetsReceived = *packets;
    // The results of these two reads are dropped, but a value of the wrong type still throws here,
    // as it does in accumulate.
    intField(r.values, "packetsLost");
    numberField(r.values, "jitter");
    // The level comes from the first audio report alone: the stored totals are keyed by peer, so a
    // second stream would be compared with the totals of the first. The byte and packet counts
    // come from the last report that has them.
    if (first) metrics.audioLevel = inboundAudioLevel(peerUserId, r.values);
    first = false;
  }
  return metrics;
}

// Adds one peer's figures to `into`; call it once per peer and pass, since it advances the audio
// level's stored totals and raises the counters. It does not touch peerCount, which summary
// divides by.
void WebRtcStatsAnalyzer::accumulate(int peerUserId, const WebRtcStatsReports& reports, SummaryAccumulator& into) {
  std::optional<qint64> lost, received, bytes;
  std::optional<double> jitter, level, rtt;
  bool first = true;
  for (const WebRtcStatsReport& r : reports) {
    if (isKind(r, "inbound-rtp", "audio")) {
      lost = intField(r.values, "packetsLost");
      received = intField(r.values, "packetsReceived");
      bytes = intField(r.values, "bytesReceived");
      jitter = numberField(r.values, "jitter");
      if (first) level = inboundAudioLevel(peerUserId, r.values);
      first = false;
    } else if (succeededPair(r)) {
      const Json* current = field(r.values, "currentRoundTripTime");
      if (current && current->is_number()) rtt = current->get<double>() * 1000;
    }
  }
  // Missing or negative measurements are left out instead of counting as 0, which would pull the
  // averages down. Jitter arrives in seconds and is stored in milliseconds; rtt was converted
  // above.
  if (rtt && *rtt >= 0) into.rtt.push_back(*rtt);
  if (jitter && *jitter >= 0) into.jitter.push_back(*jitter * 1000);
  if (received.value_or(0) > 0 && lost && *lost >= 0) {
    into.loss.push_back(double(*lost) / double(*received + *lost) * 100);
  }
  // A peer from which nothing has arrived is counted here and leaves before the level check, so it
  // is never also counted as silent. Its round trip and jitter, if known, have already been added.
  if (bytes.value_or(0) < 1 && received.value_or(0) < 1) {
    ++into.noInboundPeers;
    return;
  }
  if (level) {
    into.levels.push_back(*level);
    if (*level <= 0.005) ++into.silentPeers;
  }
}

Json WebRtcStatsAnalyzer::summary(const SummaryAccumulator& gathered, double meanMos,
                                  std::chrono::milliseconds interval) {
  // With 1 silent peer of 3 the ratio is 0.333. A peerCount of 0 gives 0 instead of a division by
  // zero, and the clamp holds the ratio at 1 if more silent peers than peers were counted.
  const double ratio =
      gathered.peerCount > 0 ? std::clamp(double(gathered.silentPeers) / double(gathered.peerCount), 0.0, 1.0) : 0.0;
  Json out = Json::object();
  out["peer_count"] = gathered.peerCount;
  out["rtt_ms"] = rounded(mean(gathered.rtt), 2);
  out["jitter_ms"] = rounded(mean(gathered.jitter), 2);
  out["packet_loss_pct"] = rounded(mean(gathered.loss), 2);
  out["mos"] = rounded(meanMos, 2);
  out["audio_level_avg"] = rounded(mean(gathered.levels), 4);
  out["silent_rtp_peers"] = gathered.silentPeers;
  out["silent_rtp_ratio"] = rounded(ratio, 3);
  out["no_inbound_rtp_peers"] = gathered.noInboundPeers;
  // Whole seconds, cut off: 2500 ms is reported as 2.
  out["stats_interval_sec"] = static_cast<qint64>(interval.count() / 1000);
  return out;
}

QString WebRtcStatsAnalyzer::candidateType(const Json* values) {
  if (!values) return QStringLiteral("unknown");
  QString type = textField(*values, "candidateType").trimmed();
  if (type.isEmpty()) type = textField(*values, "type").trimmed();
  return type.isEmpty() ? QStringLiteral("unknown") : type;
}

// Accepts true, the number 1, and the texts "true" and "1" in any case and with spaces around
// them. Everything else is false, including the number 2 and the text "yes".
bool WebRtcStatsAnalyzer::truthy(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_null()) return false;
  const QString text =
      (value.is_string() ? toQString(value.get<std::string>()) : toQString(value.dump())).trimmed().toLower();
  return text == QLatin1String("true") || text == QLatin1String("1");
}

// Reads the reports in one loop, then logs the selected pair if it is new or changed, writes a
// statistics line, and sends a remote event when one is due. `now` is passed in and serves both
// the elapsed time and the event interval.
void WebRtcStatsAnalyzer::logPass(int peerUserId, const WebRtcStatsReports& reports, std::optional<QDateTime> createdAt,
                                  const QDateTime& now) {
  QHash<QString, Json> candidates;
  std::optional<qint64> bytesReceived, packetsReceived, packetsLost, bytesSent;
  std::optional<double> jitter;
  QString codec;
  std::optional<qint64> rttMs;
  bool selectedFound = false;
  QString pairId, localId, remoteId, transport;
  // These point into `reports` rather than copying the values, which holds because `reports`
  // outlives their use in this method.
  const Json* videoIn = nullptr;
  const Json* videoOut = nullptr;
  for (const WebRtcStatsReport& r : reports) {
    if (r.type == QLatin1String("local-candidate") || r.type == QLatin1String("remote-candidate")) {
      candidates.insert(r.id, r.values);
    } else if (isKind(r, "inbound-rtp", "audio")) {
      bytesReceived = intField(r.values, "bytesReceived");
      packetsReceived = intField(r.values, "packetsReceived");
      packetsLost = intField(r.values, "packetsLost");
      jitter = numberField(r.values, "jitter");
      codec = textField(r.values, "codecId");
    } else if (isKind(r, "outbound-rtp", "audio")) {
      bytesSent = intField(r.values, "bytesSent");
      intField(r.values, "packetsSent");
    } else if (isKind(r, "inbound-rtp", "video")) {
      videoIn = &r.values;
    } else if (isKind(r, "outbound-rtp", "video")) {
      videoOut = &r.values;
    } else if (succeededPair(r)) {
      const Json* current = field(r.values, "currentRoundTripTime");
      // Taken from each succeeded pair, selected or not, so the last one in the list decides, and
      // it resets the value to unknown if it has no numeric round trip.
      rttMs =
          current && current->is_number() ? std::optional<qint64>(qint64(current->get<double>() * 1000)) : std::nullopt;
      bool selected = false;
      // Any one of the three flags marks the pair as in use. If several pairs are marked, the last
      // one is kept.
      for (const char* name : {"selected", "nominated", "activeConnection"}) {
        if (const Json* v = field(r.values, name); v && truthy(*v)) {
          selected = true;
          break;
        }
      }
      if (selected) {
        selectedFound = true;
        pairId = r.id;
        localId = textField(r.values, "localCandidateId");
        remoteId = textField(r.values, "remoteCandidateId");
        transport = textField(r.values, "transport");
      }
    }
  }

  if (selectedFound) {
    // Resolved after the loop because a pair may be listed before its candidates. Checking
    // contains first keeps operator[] from inserting an empty entry, so `local` stays valid while
    // `remote` is looked up.
    const Json* local = candidates.contains(localId) ? &candidates[localId] : nullptr;
    const Json* remote = candidates.contains(remoteId) ? &candidates[remoteId] : nullptr;
    const QString localType = candidateType(local);
    const QString remoteType = candidateType(remote);
    auto pick = [](const Json* values, const char* a, const char* b, const QString& otherwise) {
      if (values) {
        if (QString v = textField(*values, a); !v.isEmpty()) return v;
        if (b) {
          if (QString v = textField(*values, b); !v.isEmpty()) return v;
        }
      }
      return otherwise;
    };
    // The local candidate's protocol wins over the pair's transport. Lower case keeps "UDP" and
    // "udp" from looking like a change of route in the signature.
    const QString protocol =
        pick(local, "protocol", nullptr, transport.isEmpty() ? QStringLiteral("unknown") : transport).toLower();
    const QString networkType = pick(local, "networkType", nullptr, QStringLiteral("unknown"));
    const QString localAddress = pick(local, "address", "ip", QStringLiteral("unknown"));
    const QString localPort = pick(local, "port", "portNumber", QStringLiteral("n/a"));
    const QString remoteAddress = pick(remote, "address", "ip", QStringLiteral("unknown"));
    const QString remotePort = pick(remote, "port", "portNumber", QStringLiteral("n/a"));
    // For example "host->srflx/udp/wifi". Ids, addresses and ports are not part of it, so a switch
    // between two pairs of the same kind is not logged as a change.
    const QString signature = localType + "->" + remoteType + "/" + protocol + "/" + networkType;

    // Without createdAt the peer is not marked, so a later pass that has it can still report. The
    // time runs to this pass, not to the moment the pair succeeded, so it is only as fine as the
    // spacing of the passes.
    if (!_firstPairLogged.contains(peerUserId) && createdAt) {
      const qint64 elapsed = createdAt->msecsTo(now);
      _firstPairLogged.insert(peerUserId);
      logger().info(QStringLiteral("🧊[%1] First successful candidate pair in %2ms").arg(peerUserId).arg(elapsed));
      _remote.i(QStringLiteral("WebRTC First Candidate Pair Time"), Json{{"peerUserId", peerUserId},
                                                                         {"timeToFirstSelectedPairMs", elapsed},
                                                                         {"pairId", toStd(pairId)},
                                                                         {"localType", toStd(localType)},
                                                                         {"remoteType", toStd(remoteType)},
                                                                         {"protocol", toStd(protocol)},
                                                                         {"localNetworkType", toStd(networkType)}});
    }
    if (_signatures.value(peerUserId) != signature || !_signatures.contains(peerUserId)) {
      _signatures.insert(peerUserId, signature);
      // The multi-argument arg() fills all markers in one step. Chained calls would search values
      // already inserted, and a scoped IPv6 address can contain a percent sign followed by a
      // digit.
      logger().info(
          QStringLiteral("🧊[%1] Selected candidate pair: %2 (pair=%3, local=%4:%5, remote=%6:%7)")
              .arg(QString::number(peerUserId), signature, pairId, localAddress, localPort, remoteAddress, remotePort));
      _remote.i(QStringLiteral("WebRTC Selected Candidate Pair: peer=%1 pair=%2 local=%3/%4/%5 %6:%7 remote=%8 %9:")
                        .arg(QString::number(peerUserId), pairId, localType, protocol, networkType, localAddress,
                             localPort, remoteType, remoteAddress) +
                    remotePort,
                Json{{"peerUserId", peerUserId},
                     {"pairId", toStd(pairId)},
                     {"localCandidateId", toStd(localId)},
                     {"remoteCandidateId", toStd(remoteId)},
                     {"localType", toStd(localType)},
                     {"remoteType", toStd(remoteType)},
                     {"protocol", toStd(protocol)},
                     {"localNetworkType", toStd(networkType)},
                     {"localAddress", toStd(localAddress)},
                     {"localPort", toStd(localPort)},
                     {"remoteAddress", toStd(remoteAddress)},
                     {"remotePort", toStd(remotePort)}});
    }
  }

  // -1 stands for an unknown loss: it prints as N/A and can never reach the 8% limit below.
  const double lossPct = packetsReceived.value_or(0) >= 1 && packetsLost
                             ? double(*packetsLost) / double(*packetsReceived + *packetsLost) * 100
                             : -1;
  const QString lossText = lossPct < 0 ? QStringLiteral("N/A") : QString::number(lossPct, 'f', 1);
  logger().info(QStringLiteral("📊[STATS][%1] Audio: recv=%2B, sent=%3B, lost=%4 (%5%), jitter=%6s, rtt=%7ms, codec=%8")
                    .arg(QString::number(peerUserId), QString::number(bytesReceived.value_or(0)),
                         QString::number(bytesSent.value_or(0)),
                         packetsLost ? QString::number(*packetsLost) : QStringLiteral("null"), lossText,
                         jitter ? QString::number(*jitter, 'f', 3) : QStringLiteral("N/A"),
                         rttMs ? QString::number(*rttMs) : QStringLiteral("N/A"), codec));

  // Jitter is in seconds here, so the limit is 80 ms. While a limit is crossed an event goes out
  // on every pass; otherwise at most one per 10 seconds, with the first pass of a peer always due.
  // At 3% loss, 0.02 s jitter and 120 ms, an event sent 4 s ago holds the next one back.
  const bool crossed = lossPct >= 8 || jitter.value_or(0) > 0.08 || rttMs.value_or(0) > 280;
  const bool due = !_lastEvent.contains(peerUserId) || _lastEvent.value(peerUserId).msecsTo(now) >= 10'000;
  if (crossed || due) {
    // Events sent for a crossed limit also restart the 10 seconds.
    _lastEvent.insert(peerUserId, now);
    // A null value in place of missing video: the field readers treat it as having no fields, so
    // the video entries become null without separate checks. It must live as long as the
    // references below.
    const Json none;
    const Json& in = videoIn ? *videoIn : none;
    const Json& out = videoOut ? *videoOut : none;
    // Both sides are needed, as in "1280x720"; with either one missing the entry is null.
    auto size = [](const Json& v) -> Json {
      const auto w = intField(v, "frameWidth");
      const auto h = intField(v, "frameHeight");
      if (!w || !h) return Json();
      return toStd(QStringLiteral("%1x%2").arg(*w).arg(*h));
    };
    const QString limit = textField(out, "qualityLimitationReason");
    Json extra = Json::object();
    extra["peerUserId"] = peerUserId;
    extra["bytesReceived"] = optionalJson(bytesReceived);
    extra["bytesSent"] = optionalJson(bytesSent);
    extra["packetsLost"] = optionalJson(packetsLost);
    extra["packetsReceived"] = optionalJson(packetsReceived);
    // Sent as text, since it may be "N/A"; the other figures are numbers or null.
    extra["lossPercent"] = toStd(lossText);
    extra["jitter"] = optionalJson(jitter);
    extra["rttMs"] = optionalJson(rttMs);
    extra["codec"] = codec.isEmpty() ? Json() : Json(toStd(codec));
    extra["video_in_bytes"] = optionalJson(intField(in, "bytesReceived"));
    extra["video_in_packets"] = optionalJson(intField(in, "packetsReceived"));
    extra["video_in_packetsLost"] = optionalJson(intField(in, "packetsLost"));
    extra["video_in_jitter"] = optionalJson(numberField(in, "jitter"));
    extra["video_framesDecoded"] = optionalJson(intField(in, "framesDecoded"));
    extra["video_keyFramesDecoded"] = optionalJson(intField(in, "keyFramesDecoded"));
    extra["video_framesDropped"] = optionalJson(intField(in, "framesDropped"));
    extra["video_freezeCount"] = optionalJson(intField(in, "freezeCount"));
    extra["video_totalFreezesDuration"] = optionalJson(numberField(in, "totalFreezesDuration"));
    extra["video_frameWxH_in"] = size(in);
    extra["video_fps_in"] = optionalJson(numberField(in, "framesPerSecond"));
    extra["video_pli"] = optionalJson(intField(in, "pliCount"));
    extra["video_fir"] = optionalJson(intField(in, "firCount"));
    extra["video_nack"] = optionalJson(intField(in, "nackCount"));
    extra["video_out_bytes"] = optionalJson(intField(out, "bytesSent"));
    extra["video_out_packets"] = optionalJson(intField(out, "packetsSent"));
    extra["video_framesEncoded"] = optionalJson(intField(out, "framesEncoded"));
    extra["video_keyFramesEncoded"] = optionalJson(intField(out, "keyFramesEncoded"));
    extra["video_framesSent"] = optionalJson(intField(out, "framesSent"));
    extra["video_targetBitrate"] = optionalJson(numberField(out, "targetBitrate"));
    extra["video_frameWxH_out"] = size(out);
    extra["video_fps_out"] = optionalJson(numberField(out, "framesPerSecond"));
    extra["video_quality_limit"] = limit.isEmpty() ? Json() : Json(toStd(limit));
    _remote.i(QStringLiteral("WebRTC Stats"), extra);
  }

  // These warnings go to the log alone and do not wait for the event interval. packetsLost is a
  // running total in WebRTC statistics, so once it is above 50 the warning comes back on each
  // pass. The jitter and round-trip limits lie a little above those that trigger an event.
  if (packetsLost.value_or(0) > 50) {
    logger().warning(
        QStringLiteral("⚠️[%1] Высокая потеря пакетов: %2").arg(peerUserId).arg(*packetsLost));
  }
  if (jitter.value_or(0) > 0.1)
    logger().warning(QStringLiteral("⚠️[%1] Высокий jitter: %2s").arg(peerUserId).arg(*jitter));
  if (rttMs.value_or(0) > 300)
    logger().warning(QStringLiteral("⚠️[%1] Высокий RTT: %2ms").arg(peerUserId).arg(*rttMs));
}

// nullopt until logPass has seen a selected pair. Later passes without one leave the last
// signature in place, so this is the last known route and not necessarily a current one.
std::optional<QString> WebRtcStatsAnalyzer::lastSelectedPairSignature(int peerUserId) const {
  if (!_signatures.contains(peerUserId)) return std::nullopt;
  return _signatures.value(peerUserId);
}

// Makes the peer new again to logPass: its next selected pair is logged even if unchanged, the
// time to the first pair can be reported once more, and the next statistics event is due at once.
void WebRtcStatsAnalyzer::forgetPeer(int peerUserId) {
  _signatures.remove(peerUserId);
  _firstPairLogged.remove(peerUserId);
  _lastEvent.remove(peerUserId);
}

}  // namespace tamrix
