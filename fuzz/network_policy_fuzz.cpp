// The server-pushed network policy and runtime-control readers on payloads read from the input.
// A policy's canonical text is its fingerprint: read back, it gives the same policy and the same
// text, and every number in it stays inside the policy's limits.

#include "fuzz_support.h"
#include "services/policy/audio_profile_policy.h"
#include "services/policy/client_network_policy.h"
#include "services/policy/runtime_action_handled_list.h"
#include "utils/policy_readers.h"

namespace {

using tamrix::ClientNetworkPolicy;
using tamrix::Json;

void readPolicy(const Json& payload) {
  const ClientNetworkPolicy policy = ClientNetworkPolicy::fromPayload(payload);
  TAMRIX_FUZZ_CHECK(policy.ttlSec >= ClientNetworkPolicy::kMinTtlSec);
  TAMRIX_FUZZ_CHECK(policy.quicCapabilityProbeTimeoutMs >= 1000 && policy.quicCapabilityProbeTimeoutMs <= 30000);
  TAMRIX_FUZZ_CHECK(policy.quicCapabilityProbeTimeoutGroupMs >= 1000 &&
                    policy.quicCapabilityProbeTimeoutGroupMs <= 30000);
  for (const QString& mode :
       {policy.mediaFrameE2EE, policy.e2eSignaling, policy.strictE2ESignaling, policy.pfs, policy.strictE2EECalls,
        policy.quicFrameE2EE, policy.forceOpusCodec, policy.adaptiveJitterBuffer}) {
    TAMRIX_FUZZ_CHECK(mode == QLatin1String("useLocal") || mode == QLatin1String("forceEnabled") ||
                      mode == QLatin1String("forceDisabled"));
  }
  const QString canonical = policy.canonicalText();
  const std::optional<Json> reread = tamrix::parseJson(canonical.toUtf8());
  TAMRIX_FUZZ_CHECK(reread.has_value());
  const ClientNetworkPolicy again = ClientNetworkPolicy::fromPayload(*reread);
  TAMRIX_FUZZ_CHECK(again == policy);
  TAMRIX_FUZZ_CHECK(again.canonicalText() == canonical);

  const tamrix::AudioProfilePolicy audio = tamrix::AudioProfilePolicy::fromJson(payload);
  TAMRIX_FUZZ_CHECK(tamrix::AudioProfilePolicy::fromJson(audio.toJson()) == audio);
}

}  // namespace

TAMRIX_FUZZ_QT_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<Json> parsed = tamrix::parseJson(tamrix::fuzz::bytesOf(data, size));
  if (!parsed) return 0;
  readPolicy(*parsed);
  // A runtime-control push carries the policy under `policy` and actions with ids.
  if (parsed->is_object()) {
    for (const auto& [key, value] : parsed->items()) {
      if (value.is_object()) readPolicy(value);
      (void)tamrix::parsePolicyInt(value);
      (void)tamrix::normalizePolicyMode(value);
      (void)ClientNetworkPolicy::parseBool(&value);
      (void)ClientNetworkPolicy::parseRouteMode(&value);
      (void)ClientNetworkPolicy::parseStringList(&value);
    }
  }
  const std::optional<QString> actionId = tamrix::RuntimeActionHandledList::extractActionId(*parsed);
  if (actionId) TAMRIX_FUZZ_CHECK(!actionId->trimmed().isEmpty());
  return 0;
}
