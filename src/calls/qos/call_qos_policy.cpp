/*
 * Turns a loosely typed JSON map into a complete policy object, falling back field by field
 * instead of rejecting the map. fromMap starts from an object that holds the class defaults, looks
 * keys up through member, and hands the value found to the converter for the field's type together
 * with the default still in place. No state is kept between calls, and an unreadable value is not
 * reported.
 */
#include "calls/qos/call_qos_policy.h"

#include "utils/json_text_form.h"

namespace tamrix {

namespace {

// Folds a missing key, an explicit null and a map that is no object into one nullptr, so callers
// have a single absent case. The pointer refers into map and lasts only while map is alive and
// unchanged.
const Json* member(const Json& map, const char* key) {
  if (!map.is_object()) return nullptr;
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return nullptr;
  return &*it;
}

// Texts are taken as they came: no trimming, no case change; a number or a bool in its JSON form.
QString textOr(const Json& map, const char* key, const QString& fallback) {
  const Json* value = member(map, key);
  if (!value) return fallback;
  return jsonTextOrEmpty(*value);
}

std::optional<int> parseDecimal(const QString& text) {
  bool ok = false;
  const int value = text.toInt(&ok, 10);
  if (!ok) return std::nullopt;
  return value;
}

bool fitsInt(int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

}  // namespace

// Takes 12 and the text "12" alike. An integer beyond the int range gives the fallback instead of
// being cut: 3000000000 is above 2147483647.
int CallQosPolicy::_asInt(const Json& value, int fallback) {
  if (value.is_number_integer()) {
    const int64_t raw = value.get<int64_t>();
    return fitsInt(raw) ? int(raw) : fallback;
  }
  // A fractional number (8.0 among them) is no integer text and gives the fallback.
  return parseDecimal(value.is_null() ? QString() : jsonTextOrEmpty(value)).value_or(fallback);
}

bool CallQosPolicy::_asBool(const Json& value, bool fallback) {
  if (value.is_boolean()) return value.get<bool>();
  const QString text = (value.is_null() ? QString() : jsonTextOrEmpty(value)).trimmed().toLower();
  if (text == QLatin1String("true") || text == QLatin1String("1")) return true;
  if (text == QLatin1String("false") || text == QLatin1String("0")) return false;
  return fallback;
}

// Null, unreadable text and an out-of-range integer all come out as nullopt, so a caller cannot
// tell them apart.
std::optional<int> CallQosPolicy::_asNullableInt(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string() && value.get<std::string>().empty()) return std::nullopt;
  if (value.is_number_integer()) {
    const int64_t raw = value.get<int64_t>();
    return fitsInt(raw) ? std::optional<int>(int(raw)) : std::nullopt;
  }
  return parseDecimal(jsonTextOrEmpty(value));
}

CallQosPolicy CallQosPolicy::fromMap(const Json& map) {
  CallQosPolicy p;
  const Json none;
  // The explicit reference return type avoids copying the value; none is a local of fromMap so
  // that the reference outlives the lambda call.
  const auto at = [&map, &none](const char* key) -> const Json& {
    const Json* value = member(map, key);
    return value ? *value : none;
  };
  p.profile = textOr(map, "profile", p.profile);
  p.revision = _asInt(at("revision"), p.revision);
  p.routingMode = textOr(map, "routing_mode", p.routingMode);
  p.forceRelay = _asBool(at("force_relay"), p.forceRelay);
  p.telemetryIntervalSec = _asInt(at("telemetry_interval_sec"), p.telemetryIntervalSec);
  p.statsIntervalSec = _asInt(at("stats_interval_sec"), p.statsIntervalSec);
  p.keyRotationIntervalSec = _asInt(at("key_rotation_interval_sec"), p.keyRotationIntervalSec);
  p.antiDowngrade = _asBool(at("anti_downgrade"), p.antiDowngrade);
  p.policyEpoch = textOr(map, "policy_epoch", p.policyEpoch);
  p.sfuAvailable = _asBool(at("sfu_available"), p.sfuAvailable);
  p.minAudioBitrateKbps = _asNullableInt(at("min_audio_bitrate_kbps"));
  if (const Json* ice = member(map, "preferred_ice_transport_policy")) p.preferredIceTransportPolicy = jsonTextOrEmpty(*ice);
  return p;
}

}  // namespace tamrix
