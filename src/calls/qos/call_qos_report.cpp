/*
 * Condenses call state into report values: hints chosen by majority among the peers' ICE pair
 * signatures, counts over per-peer signal times, and one JSON snapshot of the media counters. The
 * functions keep no state of their own, and countRecentSignals is the only one that changes its
 * argument. buildQosSnapshot reads its loosely typed inputs through intRule, realRule and valueOr,
 * so a missing or wrongly typed counter becomes a zero or a null instead of an exception, and the
 * snapshot has the same keys for every call.
 */
#include "calls/qos/call_qos_report.h"

#include "core/wire_platform.h"
#include "utils/json_text_form.h"

#include <QStringList>

#include <algorithm>

namespace tamrix {

namespace {

constexpr int64_t kPruneMs = 180000;
constexpr int64_t kRecentMs = 45000;

// The most frequent text; on a tie the first counted wins.
QString mostFrequent(const std::vector<QString>& texts) {
  // A vector instead of a map keeps the texts in order of first appearance, which the tie rule
  // depends on. The linear search suits short lists such as one entry per peer.
  std::vector<std::pair<QString, int>> counts;
  for (const QString& text : texts) {
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& entry) { return entry.first == text; });
    if (it == counts.end())
      counts.emplace_back(text, 1);
    else
      ++it->second;
  }
  QString best;
  int bestCount = 0;
  for (const auto& [text, count] : counts)
    if (count > bestCount) {
      best = text;
      bestCount = count;
    }
  return best;
}

// Reads a counter as a whole number. A fractional number is cut toward zero, so 12.9 gives 12; a
// bool or a numeric text is not a number here and gives 0.
int64_t intRule(const Json& stats, const char* key) {
  // The contains test must come before the lookup: operator[] on a const Json may not be used with
  // an absent key.
  if (!stats.is_object() || !stats.contains(key)) return 0;
  const Json& value = stats[key];
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number()) return int64_t(value.get<double>());
  return 0;
}

double realRule(const Json& stats, const char* key) {
  if (!stats.is_object() || !stats.contains(key)) return 0.0;
  const Json& value = stats[key];
  return value.is_number() ? value.get<double>() : 0.0;
}

// Returns a copy, with null standing both for a missing key and for a stored null.
Json valueOr(const Json& map, const char* key) {
  if (!map.is_object() || !map.contains(key)) return Json();
  return map[key];
}

// Each native input device as "<id>:<type>", joined with ","; null without a native snapshot.
Json nativeInputDevices(const Json& audio) {
  // A value that is already text passes through unchanged. An empty array gives an empty text, not
  // null, so "no devices" stays distinct from "no snapshot".
  const Json list = valueOr(audio, "native_input_devices");
  if (list.is_string()) return list;
  if (!list.is_array()) return Json();
  QStringList parts;
  for (const Json& device : list) {
    if (device.is_object())
      parts << jsonTextOrEmpty(valueOr(device, "id")) + QLatin1Char(':') + jsonTextOrEmpty(valueOr(device, "type"));
    else
      parts << jsonTextOrEmpty(device);
  }
  return toStd(parts.join(QLatin1Char(',')));
}

}  // namespace

// Counts the part before the first slash, so "host->srflx/udp/wifi" votes for "host->srflx".
// Trimming and lower-casing come before the count, so spellings that differ only in case share one
// entry.
QString CallQosReport::resolveCandidateTypeHint(const std::vector<QString>& signatures) {
  std::vector<QString> texts;
  for (const QString& signature : signatures) {
    const QString head = signature.section(QLatin1Char('/'), 0, 0).trimmed().toLower();
    if (!head.isEmpty()) texts.push_back(head);
  }
  const QString best = mostFrequent(texts);
  return best.isEmpty() ? QStringLiteral("unknown") : best;
}

// Votes on the second slash-separated part only: "host->srflx/udp/wifi" gives "ice_udp". The
// "unknown" result carries no "ice_" prefix.
QString CallQosReport::resolveTransportRouteHint(const std::vector<QString>& signatures) {
  std::vector<QString> texts;
  for (const QString& signature : signatures) {
    const QStringList parts = signature.split(QLatin1Char('/'));
    // A signature without a slash has no second part to index and takes no part in the vote.
    if (parts.size() < 2) continue;
    const QString protocol = parts[1].trimmed().toLower();
    if (!protocol.isEmpty()) texts.push_back(protocol);
  }
  const QString best = mostFrequent(texts);
  return best.isEmpty() ? QStringLiteral("unknown") : QStringLiteral("ice_") + best;
}

// With entries aged 45 s, 46 s and 181 s it erases the last, leaves two in the map and returns 1.
// Both limits are inclusive: an entry aged exactly 180 s stays.
int CallQosReport::countRecentSignals(SignalMap& map, const QDateTime& now) {
  for (auto it = map.begin(); it != map.end();) {
    if (it->second.msecsTo(now) > kPruneMs)
      it = map.erase(it);
    else
      ++it;
  }
  return countWithin(map, now, kRecentMs);
}

// The age is signed, so an entry stamped later than now has a negative age and is counted too.
int CallQosReport::countWithin(const SignalMap& map, const QDateTime& now, int64_t withinMs) {
  int count = 0;
  for (const auto& [peer, at] : map)
    if (at.msecsTo(now) <= withinMs) ++count;
  return count;
}

// The window is half-open, start included and end excluded, so a signal on the border of two
// adjoining windows is counted once. A missing bound leaves that side open.
int CallQosReport::countSignalsInWindow(const SignalMap& map, const std::optional<QDateTime>& start,
                                        const std::optional<QDateTime>& untilExclusive) {
  int count = 0;
  for (const auto& [peer, at] : map) {
    if (start && at < *start) continue;
    if (untilExclusive && !(at < *untilExclusive)) continue;
    ++count;
  }
  return count;
}

QString CallQosReport::videoResolutionLabel(int level) {
  switch (level) {
    case 0:
      return QStringLiteral("480p");
    case 1:
      return QStringLiteral("540p");
    case 2:
      return QStringLiteral("720p");
    default:
      return QStringLiteral("unknown");
  }
}

Json CallQosReport::buildQosSnapshot(const SnapshotFacts& f) {
  const Json& s = f.stats;
  // The type test must precede get<bool>, which throws on a value that is not a bool.
  const bool opus = s.is_object() && s.contains("opusEnabled") && s["opusEnabled"].is_boolean() &&
                    s["opusEnabled"].get<bool>();
  const Json preset = valueOr(s, "audioProfileMode");
  // Points into f.video, so no copy of the telemetry map is made. A null pointer means the call
  // has no video service, and the video values taken from it below become 0, false or empty text.
  const VideoFacts* video = f.video ? &*f.video : nullptr;
  const auto videoTiming = [video](const char* key) -> int64_t { return video ? intRule(video->telemetry, key) : 0; };
  Json m = Json::object();
  m["call_id"] = toStd(f.callId);
  m["user_id"] = f.userId;
  m["peer_user_id"] = f.peerUserId;
  m["device_id"] = "";
  m["platform"] = wire::kClientPlatform;
  m["app_version"] = "";
  m["device_brand"] = "";
  // What carries the call's media, not what the service was first written for.
  m["transport"] = f.quicMediaCarriesCall ? "quic" : "webrtc";
  m["audio_codec"] = opus ? "opus" : "pcm";
  m["video_codec"] = f.withVideo ? "h264" : "";
  m["audio_preset"] = preset.is_null() ? std::string() : toStd(jsonTextOrEmpty(preset));
  m["with_video"] = f.withVideo;
  m["is_outgoing"] = f.isHost;
  m["call_type"] = f.group ? "group" : "direct";
  m["e2ee"] = f.e2ee;
  m["audio_bitrate_bps"] = intRule(s, "adaptiveBitrateBps");
  m["audio_complexity"] = intRule(s, "adaptiveComplexity");
  m["audio_loss_pct"] = realRule(s, "rxLossPct");
  m["audio_jitter_ms"] = realRule(s, "rxJitterMs");
  m["audio_sent_total"] = intRule(s, "audioSentTotal");
  m["audio_rx_total"] = intRule(s, "rxCount");
  m["audio_starvation_gap_max_ms"] = intRule(s, "audioStarvationGapMaxMs");
  m["audio_queue_peak_depth"] = intRule(s, "audioQueuePeakDepth");
  m["audio_queue_current_depth"] = intRule(s, "audioQueueCurrentDepth");
  m["audio_fec_recovered"] = intRule(s, "fecRecoveredFrames");
  // The video service's own bitrate; the audio encoder's is not the video's.
  m["video_bitrate_kbps"] = video ? video->bitrateKbps : 0;
  // These frame counts come from the media statistics map, while raw_stats below takes its own
  // from the video service, so the two pairs may differ.
  m["video_tx_frames"] = intRule(s, "videoTxFrames");
  m["video_rx_frames"] = intRule(s, "videoRxFrames");
  // Empty text means there is no video service; "unknown" means there is one with a level outside
  // 0 to 2.
  m["video_resolution"] = video ? toStd(videoResolutionLabel(video->qualityIndex)) : std::string();
  m["video_queue_peak_depth"] = intRule(s, "videoQueuePeakDepth");
  m["video_fragments_dropped"] = intRule(s, "fragmentsDropped");
  // The connection's measured round trip; the jitter is no round trip.
  m["rtt_ms"] = f.mediaRttMs > 0 ? f.mediaRttMs : 0.0;
  m["send_buffer_space"] = intRule(s, "sendBufferSpace");
  m["send_errors"] = intRule(s, "sendErrors");
  m["rx_burst_loss"] = intRule(s, "rxMaxBurstLoss");
  m["rx_reordered"] = intRule(s, "rxReorderedPackets");
  m["init_opus_ms"] = intRule(s, "initOpusMs");
  m["init_video_pipeline_ms"] = videoTiming("pipeline_local_texture_ms");
  m["init_quic_media_ms"] = intRule(s, "initQuicMediaMs");
  m["init_camera_first_frame_ms"] = videoTiming("pipeline_first_encoded_frame_ms");
  m["time_to_first_remote_frame_ms"] = videoTiming("pipeline_first_rx_video_frame_ms");
  m["warmup_applied"] = f.warmupApplied;

  Json raw = Json::object();
  for (const char* key : {"pipeline_local_texture_ms", "pipeline_remote_texture_ms", "pipeline_first_encoded_frame_ms",
                          "pipeline_first_send_video_frame_ms", "pipeline_first_rx_video_frame_ms",
                          "encoder_init_failed", "decoder_init_failed"})
    raw[key] = videoTiming(key);
  raw["tx_video_frames"] = video ? video->txFrames : 0;
  raw["rx_video_frames"] = video ? video->rxFrames : 0;
  raw["quic_video_active"] = video && video->active;
  raw["with_video_state"] = f.withVideo;
  raw["is_quic_video_enabled"] = f.quicVideoEnabled;
  const Json& a = f.audio;
  Json audio = Json::object();
  audio["audio_route"] = valueOr(a, "audio_route");
  // Unlike the other audio fields, which may be null, this one is forced to a bool: a missing or
  // non-bool value is reported as false.
  audio["speaker_on"] = valueOr(a, "speaker_on").is_boolean() ? valueOr(a, "speaker_on") : Json(false);
  for (const char* key : {"selected_output_id", "selected_output_label", "selected_output_type", "native_audio_mode",
                          "native_speakerphone_on", "native_microphone_mute", "native_has_input_device",
                          "native_current_input_device_id", "native_current_input_device_type"})
    audio[key] = valueOr(a, key);
  // The source keys do not say "output" while the reported ones do, so these two cannot join the
  // loop above, which uses one name for both sides.
  audio["native_current_output_device_id"] = valueOr(a, "native_current_device_id");
  audio["native_current_output_device_type"] = valueOr(a, "native_current_device_type");
  audio["native_input_devices"] = nativeInputDevices(a);
  raw["macos_audio"] = audio;
  m["raw_stats"] = raw;
  return m;
}

}  // namespace tamrix
