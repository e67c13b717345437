/*
 * Converts the server's network policy payload into a fully populated policy and back into JSON.
 * Each member is read through a tolerant parser, so a missing or malformed value falls back by
 * itself and does not reject the rest. Encryption constraints pass through an extra filter that
 * the other constraints skip. Since the JSON is built from the normalized values, `canonicalText`
 * gives one text for payloads that differ only in spelling, unknown members or out-of-range
 * numbers.
 */
#include "services/policy/client_network_policy.h"

#include "logging/logger.h"
#include "services/quic/quic_route_store.h"
#include "utils/policy_readers.h"

#include <algorithm>

namespace tamrix {
namespace {

// Never fails: anything that is not an object reads as a shared empty one, so nested lookups need
// no checks. Otherwise the result refers into `map`, which must outlive it.
const Json& memberObject(const Json& map, const char* key) {
  static const Json empty = Json::object();
  if (!map.is_object()) return empty;
  auto it = map.find(key);
  if (it == map.end() || !it->is_object()) return empty;
  return *it;
}

// Null means the member is absent; a member holding JSON null still gives a pointer, and the
// parsers treat it as a present value.
const Json* member(const Json& map, const char* key) {
  if (!map.is_object()) return nullptr;
  auto it = map.find(key);
  return it == map.end() ? nullptr : &*it;
}

// The server may tighten call encryption but never switch it off: for these constraints a
// "forceDisabled" stays with the user's own setting.
QString readEncryptionConstraint(const Json& constraints, const char* key) {
  // Compared after normalization, so every spelling that normalizes to "forceDisabled" is caught.
  const QString mode = ClientNetworkPolicy::parseConstraintMode(member(constraints, key));
  if (mode != QLatin1String("forceDisabled")) return mode;
  AppLogger::instance().w(QStringLiteral("⚠️ Remote network policy: forceDisabled ignored for %1, using useLocal")
                              .arg(QLatin1String(key)));
  return QStringLiteral("useLocal");
}

}  // namespace

bool ClientNetworkPolicy::parseBool(const Json* value, bool fallback) {
  if (!value) return fallback;
  if (value->is_boolean()) return value->get<bool>();
  // Case and surrounding spaces do not matter: " TRUE " is true, while "yes" is unreadable and
  // gives the fallback.
  const QString text = policyValueText(*value).trimmed().toLower();
  if (text == QLatin1String("true") || text == QLatin1String("1")) return true;
  if (text == QLatin1String("false") || text == QLatin1String("0")) return false;
  return fallback;
}

int64_t ClientNetworkPolicy::parsePositiveInt(const Json* value, int64_t fallback) {
  if (!value) return fallback;
  const std::optional<int64_t> parsed = parsePolicyInt(*value);
  if (!parsed) return fallback;
  // A readable number is clamped and never replaced by the fallback: 0 or -5 gives 1000, 60000
  // gives 30000. The fallback itself is returned unclamped.
  return std::clamp<int64_t>(*parsed, 1000, 30000);
}

QString ClientNetworkPolicy::parseConstraintMode(const Json* value) {
  return value ? normalizePolicyMode(*value) : QStringLiteral("useLocal");
}

QStringList ClientNetworkPolicy::parseStringList(const Json* value) {
  // A missing list and one with no usable entry both give the defaults, so an empty array does not
  // switch the triggers off.
  if (!value || !value->is_array()) return defaultDeferTriggers();
  QStringList out;
  for (const Json& entry : *value) {
    const QString text = policyValueText(entry).trimmed().toLower();
    // Duplicates are judged after trimming and lowercasing: entries reading "A", " a " and ""
    // leave a single "a", and the first occurrence sets the order.
    if (text.isEmpty() || out.contains(text)) continue;
    out.append(text);
  }
  return out.isEmpty() ? defaultDeferTriggers() : out;
}

QString ClientNetworkPolicy::parseRouteMode(const Json* value) {
  const QString text = value ? policyValueText(*value).trimmed() : QString();
  // Unlike the other parsers this one keeps case, so "QUIC" is not recognized and becomes
  // "useGlobal".
  if (text == QLatin1String("legacy") || text == QLatin1String("quic")) return text;
  return QStringLiteral("useGlobal");
}

ClientNetworkPolicy ClientNetworkPolicy::fromPayload(const Json& payload) {
  ClientNetworkPolicy policy;
  if (const Json* version = member(payload, "policyVersion"))
    policy.policyVersion = parsePolicyInt(*version).value_or(1);
  if (const Json* ttl = member(payload, "ttlSec")) policy.ttlSec = parsePolicyInt(*ttl).value_or(kDefaultTtlSec);
  // The minimum is applied outside the branch, so it also covers zero, negative and absent
  // lifetimes.
  policy.ttlSec = std::max<int64_t>(policy.ttlSec, kMinTtlSec);

  const Json& transport = memberObject(payload, "transport");
  policy.globalEnabled = parseBool(member(transport, "globalEnabled"), false);
  const Json& services = memberObject(transport, "services");
  // Walks the known service names, not the payload's: each known service gets an entry and unknown
  // ones are dropped.
  for (const QString& service : QuicRouteStore::serviceNames())
    policy.services[service] = parseRouteMode(member(services, service.toUtf8().constData()));

  const Json& constraints = memberObject(payload, "constraints");
  // These six go through the encryption filter; a new encryption constraint must do so too, or the
  // server could force it off. The codec and jitter-buffer modes below may be forced either way.
  policy.mediaFrameE2EE = readEncryptionConstraint(constraints, "mediaFrameE2EE");
  policy.e2eSignaling = readEncryptionConstraint(constraints, "e2eSignaling");
  policy.strictE2ESignaling = readEncryptionConstraint(constraints, "strictE2ESignaling");
  policy.pfs = readEncryptionConstraint(constraints, "pfs");
  policy.strictE2EECalls = readEncryptionConstraint(constraints, "strictE2EECalls");
  policy.quicFrameE2EE = readEncryptionConstraint(constraints, "quicFrameE2EE");
  policy.forceOpusCodec = parseConstraintMode(member(constraints, "forceOpusCodec"));
  policy.adaptiveJitterBuffer = parseConstraintMode(member(constraints, "adaptiveJitterBuffer"));
  policy.callsMediaDirectAudioOnly = parseBool(member(constraints, "callsMediaDirectAudioOnly"), true);
  policy.disableQuicForVideoCalls = parseBool(member(constraints, "disableQuicForVideoCalls"), true);
  policy.disableQuicForGroupCalls = parseBool(member(constraints, "disableQuicForGroupCalls"), true);
  policy.allowQuicMediaOverVpn = parseBool(member(constraints, "allowQuicMediaOverVpn"), false);
  policy.quicCapabilityProbeTimeoutMs = parsePositiveInt(member(constraints, "quicCapabilityProbeTimeoutMs"), 3000);
  // The group timeout is never shorter than the single-call one, which must therefore be parsed
  // first. With 8000 for single calls and no group value, the group's 5000 is raised to 8000.
  policy.quicCapabilityProbeTimeoutGroupMs =
      std::max(parsePositiveInt(member(constraints, "quicCapabilityProbeTimeoutGroupMs"), 5000),
               policy.quicCapabilityProbeTimeoutMs);
  policy.quicCapabilityProbeDeferTriggers = parseStringList(member(constraints, "quicCapabilityProbeDeferTriggers"));
  const Json* audio = member(constraints, "audioProfile");
  policy.audioProfile =
      AudioProfilePolicy::fromJson(audio && audio->is_object() ? std::optional<Json>(*audio) : std::nullopt);
  // Kept exactly as received, without normalization; a value that is not an object leaves it
  // unset.
  if (const Json* p2p = member(constraints, "p2p"); p2p && p2p->is_object()) policy.p2p = *p2p;
  return policy;
}

Json ClientNetworkPolicy::toJson() const {
  Json services = Json::object();
  for (const QString& service : QuicRouteStore::serviceNames()) {
    // The local JSON object hides the member map of the same name, hence `this->`. A service
    // without an entry is written as "useGlobal", the same value parsing gives it.
    auto it = this->services.find(service);
    services[toStd(service)] = toStd(it == this->services.end() ? QStringLiteral("useGlobal") : it->second);
  }
  Json triggers = Json::array();
  for (const QString& trigger : quicCapabilityProbeDeferTriggers) triggers.push_back(toStd(trigger));

  Json constraints = Json::object();
  constraints["callsMediaDirectAudioOnly"] = callsMediaDirectAudioOnly;
  constraints["disableQuicForVideoCalls"] = disableQuicForVideoCalls;
  constraints["disableQuicForGroupCalls"] = disableQuicForGroupCalls;
  constraints["allowQuicMediaOverVpn"] = allowQuicMediaOverVpn;
  constraints["mediaFrameE2EE"] = toStd(mediaFrameE2EE);
  constraints["e2eSignaling"] = toStd(e2eSignaling);
  constraints["strictE2ESignaling"] = toStd(strictE2ESignaling);
  constraints["pfs"] = toStd(pfs);
  constraints["strictE2EECalls"] = toStd(strictE2EECalls);
  constraints["quicFrameE2EE"] = toStd(quicFrameE2EE);
  constraints["forceOpusCodec"] = toStd(forceOpusCodec);
  constraints["adaptiveJitterBuffer"] = toStd(adaptiveJitterBuffer);
  constraints["quicCapabilityProbeTimeoutMs"] = quicCapabilityProbeTimeoutMs;
  constraints["quicCapabilityProbeTimeoutGroupMs"] = quicCapabilityProbeTimeoutGroupMs;
  constraints["quicCapabilityProbeDeferTriggers"] = std::move(triggers);
  constraints["audioProfile"] = audioProfile.toJson();
  // Last, and only when sent: the text of a policy without it is what it always was.
  if (p2p) constraints["p2p"] = *p2p;

  Json transport = Json::object();
  transport["globalEnabled"] = globalEnabled;
  transport["services"] = std::move(services);

  Json out = Json::object();
  out["policyVersion"] = policyVersion;
  out["ttlSec"] = ttlSec;
  out["transport"] = std::move(transport);
  out["constraints"] = std::move(constraints);
  return out;
}

// Members are set in a fixed order, so policies with equal values give equal text. Changing a
// name, the order or a default in `toJson` changes this text for policies that are otherwise the
// same.
QString ClientNetworkPolicy::canonicalText() const { return QString::fromUtf8(dumpJson(toJson())); }

}  // namespace tamrix
